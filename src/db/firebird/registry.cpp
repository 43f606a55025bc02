#include "db/firebird/registry.h"

#include "db/registry_sql.h"
#include "log/timing_log.h"

namespace nordel::db::firebird {
void GravaSIMDFEREG(Connection& conn, const std::string& chave, const std::string& recibo, const std::string& protocolo,
                    const std::string& msgRetorno, const std::string& assinaturaXML, const std::string& dataAuto,
                    const std::string& horaAuto, const std::string& codigoMDFe, const std::string& serieMDFe,
                    const std::string& noReg, log::TimingLog* log) {
    if (log) log->AdicionaTempoLog("Antes GravaSIMDFEREG");
    if (!protocolo.empty())
        InsereSIMDFEREG(conn, chave, recibo, protocolo, msgRetorno, assinaturaXML, dataAuto, horaAuto, codigoMDFe,
                        serieMDFe, noReg);
    if (log) log->AdicionaTempoLog("Fim GravaSIMDFEREG");
}

int AlteraDocumentosFiscais(Connection& conn, const std::string& codigo, const std::string& serie) {
    Value manifesto = numberOrText(codigo);
    auto docs = conn.query(" SELECT *  FROM MDFEDOC  WHERE CODIGO_MD = ?  AND SERIE_MD = ?", {manifesto, serie});
    Transaction tx(conn);
    int n = 0;
    for (const Row& d : docs) {
        int64_t tp = d["TP_DOC"].asInt();
        Value cod = numberOrText(d["COD_DOC"].asText());
        Value ser = numberOrText(d["SERIE_DOC"].asText());
        // The suite compares series as numbers here ("1" matches "001").
        std::string serieMark = ser.type() == Value::Type::Integer ? "CAST(? AS INTEGER)" : "?";
        if (tp == 1 || tp == 3)
            n += int(conn.exec(" UPDATE SINF    SET NO_MDFE = ? WHERE CODIGO_NF = ? AND SERIE_NF = " + serieMark,
                               {manifesto, cod, ser}));
        else if (tp == 2 || tp == 4)
            n += int(conn.exec(" UPDATE SICRTC    SET NO_MDFE = ? WHERE CODIGO_CRT = ? AND SERIE_CRT = " + serieMark,
                               {manifesto, cod, ser}));
    }
    tx.commit();
    return n;
}

}  // namespace nordel::db::firebird
