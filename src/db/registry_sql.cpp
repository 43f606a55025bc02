#include "db/registry_sql.h"

#include "platform/text.h"

namespace nordel::db {

void InsereSIMDFEREG(Connection& conn, const std::string& chave, const std::string& recibo,
                     const std::string& protocolo, const std::string& msgRetorno, const std::string& assinaturaXML,
                     const std::string& dataAuto, const std::string& horaAuto, const std::string& codigoMDFe,
                     const std::string& serieMDFe, const std::string& noReg) {
    const std::string dia = platform::trim(dataAuto);
    Value data;
    if (!dia.empty()) {
        auto d = Date::parse(dia);
        if (!d || !d->valid()) throw EDatabaseError("Data de autorização inválida para a tabela SIMDFEREG: " + dataAuto);
        data = Value(*d);
    }
    // Characters 36 to 43 of the access key: its numeric code.
    const std::string codigoChave = chave.size() > 35 ? chave.substr(35, 8) : std::string();
    conn.exec(
        "INSERT INTO SIMDFEREG (NO_REG, CODIGO_MD, SERIE_MD, LOTE, CHAVE_MDFE, CHAVE, MENSAGEM, RECIBO, PROTOCOLO, "
        "ASSINAT, DATA_AUTO, HORA_AUTO, CANCELADA) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {platform::trim(noReg).empty() ? Value() : numberOrText(noReg), numberOrText(codigoMDFe), serieMDFe, "10",
         codigoChave, chave, platform::subChars(msgRetorno, 0, kLarguraMensagem), recibo, protocolo, assinaturaXML,
         data, horaAuto, "N"});
}

}  // namespace nordel::db
