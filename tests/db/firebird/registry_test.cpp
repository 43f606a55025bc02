// Registry rows, document links, company load and data sources on a real
// Firebird database, read back independently with isql-fb.
#include <fstream>
#include <functional>
#include <sstream>

#include "setup/company.h"
#include "db/data_sources.h"
#include "db/firebird/data_module.h"
#include "db/firebird/registry.h"
#include "db/registry.h"
#include "fb_test_util.h"
#include "log/timing_log.h"
#include "platform/codepage.h"
#include "ui/headless.h"

using namespace nordel;
using namespace nordel::db;
using nordel::fbtest::FbTest;
using nordel::fbtest::listValue;

namespace {

const std::string kChave = "35260312345678000199580010000000121234567891";  // numeric code 23456789 at 36..43

class FirebirdRegistryTest : public FbTest {};

// The program's one registry writer, on the Firebird connection.
TEST_F(FirebirdRegistryTest, RegistryRowWithApostropheReadsBackIntact) {
    // Apostrophes and accented letters check quoting on the way in and UTF8 on the way out through
    // isql.
    const std::string msg = "Rejeição: 'duplicidade' d'água";
    using Writer = std::function<void(const std::string& msg, const std::string& codigo)>;
    // Every writer entry gets the same checks against an emptied SIMDFEREG; the loop runs once per
    // entry.
    const std::pair<const char*, Writer> writers[] = {
        {"GravaSIMDFEREG (DataSources)",
         [this](const std::string& m, const std::string& cod) {
             DataSources ds(conn);
             db::GravaSIMDFEREG(ds, kChave, "351000012345678", "135260000012345", m, "q1w2e3r4t5y6u7i8o9p0+/abcde=", "05/03/2026",
                                "14:30:15", cod, "1", "77");
         }},
    };
    for (const auto& [name, write] : writers) {
        SCOPED_TRACE(name);
        conn->exec("DELETE FROM SIMDFEREG");
        // Code "12"; the writer's other arguments fill RECIBO, PROTOCOLO, ASSINAT, the date,
        // HORA_AUTO, SERIE_MD and NO_REG, all checked below.
        write(msg, "12");
        // COUNT(*) OVER () adds the table's row count to the row, so one query checks both; DIA
        // and MES confirm 05/03/2026 was read day first.
        auto out = fbtest::isql(target,
                                "SELECT CODIGO_MD, SERIE_MD, MENSAGEM, CHAVE, CHAVE_MDFE, LOTE, CANCELADA, PROTOCOLO, RECIBO, "
                                "ASSINAT, HORA_AUTO, NO_REG, EXTRACT(DAY FROM DATA_AUTO) AS DIA, "
                                "EXTRACT(MONTH FROM DATA_AUTO) AS MES, COUNT(*) OVER () AS LINHAS FROM SIMDFEREG;");
        ASSERT_EQ(out.rc, 0) << out.out;
        EXPECT_EQ(listValue(out.out, "LINHAS"), "1") << out.out;
        EXPECT_EQ(listValue(out.out, "CODIGO_MD"), "12");
        EXPECT_EQ(listValue(out.out, "SERIE_MD"), "1");
        EXPECT_EQ(listValue(out.out, "MENSAGEM"), msg);
        EXPECT_EQ(listValue(out.out, "CHAVE"), kChave);
        EXPECT_EQ(listValue(out.out, "CHAVE_MDFE"), "23456789");
        // LOTE and CANCELADA are not passed in; the writer fills them itself.
        EXPECT_EQ(listValue(out.out, "LOTE"), "10");
        EXPECT_EQ(listValue(out.out, "CANCELADA"), "N");
        EXPECT_EQ(listValue(out.out, "PROTOCOLO"), "135260000012345");
        EXPECT_EQ(listValue(out.out, "RECIBO"), "351000012345678");
        EXPECT_EQ(listValue(out.out, "ASSINAT"), "q1w2e3r4t5y6u7i8o9p0+/abcde=");
        EXPECT_EQ(listValue(out.out, "HORA_AUTO"), "14:30:15");
        EXPECT_EQ(listValue(out.out, "NO_REG"), "77");
        EXPECT_EQ(listValue(out.out, "DIA"), "5");
        EXPECT_EQ(listValue(out.out, "MES"), "3");
        // The program finds it again by code and series.
        auto r = conn->queryOne("SELECT MENSAGEM FROM SIMDFEREG WHERE CODIGO_MD = ? AND SERIE_MD = ?", {"000000012", "1"});
        ASSERT_TRUE(r);
        EXPECT_EQ((*r)["MENSAGEM"].asText(), msg);
    }
}

// An empty protocol makes the writer store no row, yet the timing lines before and after it still
// reach the log.
TEST_F(FirebirdRegistryTest, EmptyProtocolWritesNothingButLogsBothLines) {
    fbtest::TempDir logDir;
    // Every reading a second later, so that each step is long enough to be logged.
    struct SteppingClock : log::Clock {
        // Time in days: each reading adds 1/86400, one second.
        double t = 46000.5;
        double now() override { return t += 1.0 / 86400; }
    };
    log::TimingLog tlog(std::make_shared<SteppingClock>());
    tlog.setLogFile(logDir / "tempo.txt");
    tlog.ZeraTempoLogGeral("teste");
    DataSources ds(conn);
    RegistryHooks hooks;
    hooks.timing = [&tlog](const std::string& l) { tlog.AdicionaTempoLog(l); };
    // The protocol argument is empty; the hooks route the writer's timing lines into tlog.
    db::GravaSIMDFEREG(ds, kChave, "1", "", "msg", "a", "05/03/2026", "10:00:00", "12", "1", "1", hooks);
    EXPECT_TRUE(conn->query("SELECT * FROM SIMDFEREG").empty());
    std::ifstream in(logDir / "tempo.txt", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    // Both markers must be present, and Antes must come before Fim.
    size_t a = text.find("Antes GravaSIMDFEREG"), f = text.find("Fim GravaSIMDFEREG");
    EXPECT_NE(a, std::string::npos) << text;
    EXPECT_NE(f, std::string::npos) << text;
    EXPECT_LT(a, f);
}

TEST_F(FirebirdRegistryTest, ValuesTheTableCannotHoldAsGiven) {
    // A reason longer than the column is cut to its width (as the DBF kind
    // does) instead of losing the row of an authorised manifest.
    std::string longMsg;
    // 90 characters but 150 bytes in UTF-8, since ç and ã take two bytes each; the expected cut
    // below counts characters, not bytes.
    for (int i = 0; i < 30; ++i) longMsg += "ção";
    DataSources ds(conn);
    // An empty date and an empty NO_REG are stored as NULL, and the padded code "000000012" as 12.
    db::GravaSIMDFEREG(ds, kChave, "1", "135", longMsg, "a", "", "10:00:00", "000000012", "1", "");
    auto r = conn->queryOne("SELECT MENSAGEM, NO_REG, DATA_AUTO, CODIGO_MD FROM SIMDFEREG");
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["MENSAGEM"].asText(), longMsg.substr(0, 26 * 5 + 4));  // 80 characters: 26 x "ção" + "çã"
    EXPECT_TRUE((*r)["NO_REG"].isNull());
    EXPECT_TRUE((*r)["DATA_AUTO"].isNull());
    EXPECT_EQ((*r)["CODIGO_MD"].asInt(), 12);
    // A date that is not one raises, naming the table; nothing is written.
    EXPECT_THROW(db::GravaSIMDFEREG(ds, kChave, "1", "136", "m", "a", "31/02/2026", "10:00:00", "13", "1", ""),
                 EDatabaseError);
    // Still one row: the failed call with 31/02/2026 left nothing behind.
    EXPECT_EQ(conn->query("SELECT * FROM SIMDFEREG").size(), 1u);
}

TEST_F(FirebirdRegistryTest, DocumentsOfTheManifestGetItsCode) {
    struct Doc {
        int codigoMd;
        int tp;
        int cod;
        const char* serie;
    };
    // Manifest 12 lists documents of types 1 to 5, and the last entry belongs to manifest 13.
    // Series appear both with and without zero padding, "1" and "001".
    const Doc docs[] = {{12, 1, 100, "1"}, {12, 3, 101, "001"}, {12, 2, 200, "1"}, {12, 4, 201, "2"},
                        {12, 5, 300, "1"}, {13, 1, 102, "1"}};
    for (auto& d : docs)
        conn->exec("INSERT INTO MDFEDOC (CODIGO_MD, SERIE_MD, TP_DOC, COD_DOC, SERIE_DOC) VALUES (?, '1', ?, ?, ?)",
                   {d.codigoMd, d.tp, d.cod, d.serie});
    // SINF holds 100 and 101 with the other padding of their series, 102 of manifest 13, and 300,
    // which is listed with type 5.
    for (auto [cod, serie] : {std::pair{100, "001"}, {101, "1"}, {102, "1"}, {300, "1"}})
        conn->exec("INSERT INTO SINF (CODIGO_NF, SERIE_NF) VALUES (?, ?)", {cod, serie});
    // SICRTC has 201 in two series; only series 2 is listed in the manifest.
    for (auto [cod, serie] : {std::pair{200, "1"}, {201, "2"}, {201, "3"}})
        conn->exec("INSERT INTO SICRTC (CODIGO_CRT, SERIE_CRT) VALUES (?, ?)", {cod, serie});

    // 4 rows changed: SINF 100 and 101 (types 1 and 3) and SICRTC 200/1 and 201/2 (types 2 and 4);
    // 102, 300 and 201/3 keep NO_MDFE unset.
    EXPECT_EQ(firebird::AlteraDocumentosFiscais(*conn, "000000012", "1"), 4);

    // LIST over each ordered subquery puts a whole table on one line, with an unset NO_MDFE shown
    // as 0.
    auto out = fbtest::isql(target,
                            "SELECT CAST(LIST(CODIGO_NF || '=' || COALESCE(NO_MDFE, 0), ',') AS VARCHAR(200)) AS NF FROM "
                            "(SELECT * FROM SINF ORDER BY CODIGO_NF); "
                            "SELECT CAST(LIST(CODIGO_CRT || '/' || SERIE_CRT || '=' || COALESCE(NO_MDFE, 0), ',') AS VARCHAR(200)) AS CT FROM "
                            "(SELECT * FROM SICRTC ORDER BY CODIGO_CRT, SERIE_CRT);");
    EXPECT_EQ(listValue(out.out, "NF"), "100=12,101=12,102=0,300=0") << out.out;
    EXPECT_EQ(listValue(out.out, "CT"), "200/1=12,201/2=12,201/3=0") << out.out;
}

// The program's company load on Firebird: the row joined to its postal code;
// without either, the result window says so and the run goes on with nothing.
TEST_F(FirebirdRegistryTest, CompanyIsReadJoinedToItsPostalCode) {
    // HeadlessUi writes the result window into janela, which each check reads after clearing it.
    std::ostringstream janela;
    ui::HeadlessUi ui(janela);
    // Without the company row or its postal code the load still returns true, shows the error text
    // and leaves the CNPJ empty.
    auto semEmpresa = [&](const char* porque) {
        janela.str("");
        db::DadosEmpresa vazio;
        EXPECT_TRUE(setup::CarregaDadosEmpresa(*conn, ui, vazio)) << porque;
        EXPECT_NE(janela.str().find("Erro ao ler dos dados da empresa!"), std::string::npos) << porque << janela.str();
        EXPECT_EQ(vazio.EmpCNPJ, "") << porque;
    };
    semEmpresa("no company row");
    conn->exec("INSERT INTO DADOSSIS (CGC, INSEST, EMPRESA, ENDERECO, NUMERO, COMPL, BAIRRO, CIDADE, UF, CEP, TELEFONE, EMAIL, "
               "RNTRC, CFG_MDFE, CFG_MDFETP, FUSO_HOR, MOD_MDFE) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
               {"12345678000199", "111222333444", "Transportes D'Ávila Ltda", "Rua do Ouro", "100", "Galpão 2", "Centro",
                "São Paulo", "SP", "01310-100", "1133334444", "mdfe@exemplo.com.br", "12345678", "P", "1", "02", "2"});
    semEmpresa("postal code not registered");
    // SICEP is matched on the CEP's first five digits: 01310 gives city 3550308, and the neighbour
    // 01309 must not be picked.
    conn->exec("INSERT INTO SICEP (COCEP, COMUNICIPI, NOMUNICIPI) VALUES ('01309', '9999999', 'OUTRA')");
    conn->exec("INSERT INTO SICEP (COCEP, COMUNICIPI, NOMUNICIPI) VALUES ('01310', '3550308', 'SAO PAULO')");
    janela.str("");
    db::DadosEmpresa e;
    ASSERT_TRUE(setup::CarregaDadosEmpresa(*conn, ui, e));
    // A full load writes nothing to the window.
    EXPECT_EQ(janela.str(), "");
    EXPECT_EQ(e.EmpCNPJ, "12345678000199");
    EXPECT_EQ(e.EmpRazaoSocial, "Transportes D'Ávila Ltda");
    EXPECT_EQ(e.EmpLogradouro, "Rua do Ouro");
    EXPECT_EQ(e.EmpCompl, "Galpão 2");
    EXPECT_EQ(e.EmpCidade, "São Paulo");
    EXPECT_EQ(e.EmpCEP, "01310-100");
    EXPECT_EQ(e.EmpUF, "SP");
    EXPECT_EQ(e.EmpAmbienteMDFe, "P");
    EXPECT_EQ(e.EmpTipoMDFe, "1");
    EXPECT_EQ(e.EmpRNTRC, "12345678");
    EXPECT_EQ(e.EmpCodCidade, "3550308");
    // Not read in this kind.
    EXPECT_EQ(e.FusoHorario, "");
    EXPECT_EQ(e.MOD_MDFE, "");
}

TEST_F(FirebirdRegistryTest, EveryDataSourceWorksOnTheFirebirdConnection) {
    // bindDataSources gives the named sources on this connection, marked as the Firebird kind.
    DataSources ds = firebird::bindDataSources(conn);
    ASSERT_TRUE(ds.bound());
    EXPECT_EQ(ds.kind(), StorageKind::Firebird);
    for (const auto& def : dataSourceDefs()) {
        SCOPED_TRACE(def.name);
        auto& s = ds[def.name];
        // Table sources opened without SQL show the empty tables; the other kind runs the query it
        // is given, here a count of 0.
        if (def.kind == SourceKind::Table) EXPECT_TRUE(s.open().empty());
        else EXPECT_EQ(s.open("SELECT COUNT(*) AS N FROM SIMDFE").front()["N"].asInt(), 0);
        s.close();
    }
    // Field names are accepted in any case on append, in locate's field list and in update; the
    // padded code again finds code 12.
    ds["dsSIMDFE"].append({{"CODIGO_MD", 12}, {"SERIE", "1"}, {"STATUS", "P"}, {"infAdic", "d'água"}});
    auto row = ds["dsSIMDFE"].locate({"codigo_md", "serie"}, {"000000012", "1"});
    ASSERT_TRUE(row);
    EXPECT_EQ((*row)["INFADIC"].asText(), "d'água");
    // update returns the number of rows changed, here the one appended.
    EXPECT_EQ(ds["dsSIMDFE"].update({"codigo_md", "serie"}, {12, "1"}, {{"STATUS", "A"}}), 1);
    EXPECT_EQ(ds["dsSIMDFE"].open().front()["STATUS"].asText(), "A");
}

}  // namespace
