#include "db/registry_sql.h"

#include "platform/text.h"

namespace nordel::db {

Value DataAutorizacao(const std::string& dataAuto) {
    const std::string dia = platform::trim(dataAuto);
    if (dia.empty()) return Value();
    auto d = Date::parse(dia);
    if (!d || !d->valid()) throw EDatabaseError("Data de autorização inválida para a tabela SIMDFEREG: " + dataAuto);
    return Value(*d);
}

void InsereSIMDFEREG(Connection& conn, const std::string& chave, const std::string& recibo,
                     const std::string& protocolo, const std::string& msgRetorno, const std::string& assinaturaXML,
                     const std::string& dataAuto, const std::string& horaAuto, const std::string& codigoMDFe,
                     const std::string& serieMDFe, const std::string& noReg) {
    const Value data = DataAutorizacao(dataAuto);
    // Characters 36 to 43 of the access key: its numeric code.
    const std::string codigoChave = chave.size() > 35 ? chave.substr(35, 8) : std::string();
    conn.exec(
        "INSERT INTO SIMDFEREG (NO_REG, CODIGO_MD, SERIE_MD, LOTE, CHAVE_MDFE, CHAVE, MENSAGEM, RECIBO, PROTOCOLO, "
        "ASSINAT, DATA_AUTO, HORA_AUTO, CANCELADA) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {platform::trim(noReg).empty() ? Value() : numberOrText(noReg), numberOrText(codigoMDFe), serieMDFe, "10",
         codigoChave, chave, platform::subChars(msgRetorno, 0, kLarguraMensagem), recibo, protocolo, assinaturaXML,
         data, horaAuto, "N"});
}

int MarcaDocumentosFiscais(Connection& conn, const std::string& codigo, const std::string& serie, const Value& marca) {
    const bool dbf = conn.kind() == StorageKind::Dbf;
    // The DBF tables keep codes as the suite pads them; Firebird as numbers.
    auto chave = [dbf](const std::string& t) { return dbf ? Value(platform::trim(t)) : numberOrText(t); };
    std::string manifesto = platform::trim(codigo);
    if (dbf && manifesto.size() < 9) manifesto.insert(0, 9 - manifesto.size(), '0');
    auto docs = conn.query("SELECT * FROM MDFEDOC WHERE CODIGO_MD = ? AND SERIE_MD = ?",
                           {dbf ? Value(manifesto) : numberOrText(manifesto), platform::trim(serie)});
    if (dbf) {
        // One statement per table: a table's documents all change or none do
        // (its rollback journal), even when the process ends half-way. The
        // list of pairs keeps the look-up off the index; a scan of the suite's
        // table is cheap next to a SEFAZ request.
        int n = 0;
        for (const bool nf : {true, false}) {
            std::string pares;
            Params params{marca};
            for (const Row& d : docs) {
                const int64_t tp = d["TP_DOC"].asInt();
                if (nf ? (tp != 1 && tp != 3) : (tp != 2 && tp != 4)) continue;
                pares += pares.empty() ? "(?, ?)" : ", (?, ?)";
                params.push_back(chave(d["COD_DOC"].asText()));
                params.push_back(chave(d["SERIE_DOC"].asText()));
            }
            if (pares.empty()) continue;
            n += int(conn.exec(nf ? "UPDATE SINF SET NO_MDFE = ? WHERE (CODIGO_NF, SERIE_NF) IN (VALUES " + pares + ")"
                                  : "UPDATE SICRTC SET NO_MDFE = ? WHERE (CODIGO_CRT, SERIE_CRT) IN (VALUES " + pares + ")",
                               params));
        }
        return n;
    }
    Transaction tx(conn);
    int n = 0;
    for (const Row& d : docs) {
        int64_t tp = d["TP_DOC"].asInt();
        Value cod = chave(d["COD_DOC"].asText());
        Value ser = chave(d["SERIE_DOC"].asText());
        // Firebird compares series as numbers ("1" matches "001").
        std::string serieMark = ser.type() == Value::Type::Integer ? "CAST(? AS INTEGER)" : "?";
        if (tp == 1 || tp == 3)
            n += int(conn.exec("UPDATE SINF SET NO_MDFE = ? WHERE CODIGO_NF = ? AND SERIE_NF = " + serieMark,
                               {marca, cod, ser}));
        else if (tp == 2 || tp == 4)
            n += int(conn.exec("UPDATE SICRTC SET NO_MDFE = ? WHERE CODIGO_CRT = ? AND SERIE_CRT = " + serieMark,
                               {marca, cod, ser}));
    }
    tx.commit();
    return n;
}

}  // namespace nordel::db
