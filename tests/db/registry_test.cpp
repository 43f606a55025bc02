// Registry rows and the linking of fiscal documents, in both storage kinds.
#include <gtest/gtest.h>

#include "db/dbf/dbf_connection.h"
#include "db/dbf/dbf_table.h"
#include "db/registry.h"
#include "db_test_util.h"

using namespace nordel;
using namespace nordel::dbtest;

namespace {

// A Firebird-kind connection that records what it is asked to run.
class RecordingConnection : public db::Connection {
public:
    // Each exec call appends its statement text and bound params here, in call order, so the test
    // can read back exactly what was sent.
    std::vector<std::pair<std::string, db::Params>> execs;
    db::StorageKind kind() const override { return db::StorageKind::Firebird; }
    std::string describe() const override { return "teste"; }
    // Queries throw, so GravaSIMDFEREG can pass this test only by writing through exec alone.
    std::unique_ptr<db::Cursor> open(std::string_view, const db::Params&) override { throw db::EDatabaseError("sem consultas"); }
    // Reports one affected row for every statement, whatever it is.
    int64_t exec(std::string_view sql, const db::Params& p) override {
        execs.emplace_back(std::string(sql), p);
        return 1;
    }
    bool supportsTransactions() const override { return true; }
    void begin() override {}
    void commit() override {}
    void rollback() override {}
};

}  // namespace

// The message argument holds an apostrophe, so a statement with no quote character at all shows
// that every value went in as one of the 13 bound parameters rather than as text inside the SQL.
TEST(GravaSIMDFEREG, FirebirdKindBindsEveryValue) {
    auto conn = std::make_shared<RecordingConnection>();
    db::DataSources ds(conn);
    std::string chave = "35240312345678000195580010000000121123456780";
    // The arguments are taken as passed; a hand-written "it's" and the accented text are the cases
    // a pasted literal would break.
    db::GravaSIMDFEREG(ds, chave, "351000012345678", "935240000012345", "Rejeição: it's", "dg==", "03/04/2024", "10:11:12", "12", "1", "77");
    ASSERT_EQ(conn->execs.size(), 1u);
    auto& [sql, p] = conn->execs[0];
    EXPECT_EQ(sql.find('\''), std::string::npos) << sql;  // no literal pasted into the statement
    EXPECT_NE(sql.find("INSERT INTO SIMDFEREG (NO_REG, CODIGO_MD, SERIE_MD, LOTE, CHAVE_MDFE, CHAVE, MENSAGEM, RECIBO, PROTOCOLO, "
                       "ASSINAT, DATA_AUTO, HORA_AUTO, CANCELADA)"),
              std::string::npos);
    // Thirteen params match the thirteen columns of the INSERT, in the same order: NO_REG first,
    // CANCELADA last.
    ASSERT_EQ(p.size(), 13u);
    EXPECT_EQ(p[0].asText(), "77");
    EXPECT_EQ(p[1].asText(), "12");  // as passed, without padding
    // Neither "10" nor "12345678" is passed verbatim as an argument, so these two params are
    // worked out inside GravaSIMDFEREG.
    EXPECT_EQ(p[3].asText(), "10");
    EXPECT_EQ(p[4].asText(), "12345678");
    EXPECT_EQ(p[6].asText(), "Rejeição: it's");
    // "03/04/2024" is read day first, giving 2024-04-03.
    ASSERT_EQ(p[10].type(), db::Value::Type::Date);  // 3 April, not March 4
    EXPECT_EQ(p[10].asDate()->iso(), "2024-04-03");
    // CANCELADA is bound as "N" without any argument supplying it.
    EXPECT_EQ(p[12].asText(), "N");
}

// Manifest 000000012 series 1 lists four documents with TP_DOC 1, 3, 2 and 5. After linking, the
// SINF rows named by types 1 and 3 and the SICRTC row named by type 2 carry the manifest number in
// NO_MDFE. The type-5 row's SINF match is left blank.
TEST(AlteraDocumentosFiscais, LinksInvoicesAndTransportDocuments) {
    TempDir root;
    std::string company = root / "FIRMA01";
    fs::create_directories(company);
    // CriaTabela makes MDFEDOC, which the inserts below need.
    ASSERT_TRUE(db::CriaTabela(company));
    // SINF and SICRTC are not program tables, so they are made by hand with only the fields the
    // linking reads and writes.
    db::dbf::DbfTable::create(company + "/SINF.DBF", {{"CODIGO_NF", 'C', 6}, {"SERIE_NF", 'C', 3}, {"NO_MDFE", 'C', 9}}, platform::CodePage::CP1252);
    db::dbf::DbfTable::create(company + "/SICRTC.DBF", {{"CODIGO_CRT", 'C', 6}, {"SERIE_CRT", 'C', 3}, {"NO_MDFE", 'C', 9}},
                              platform::CodePage::CP1252);
    auto conn = db::dbf::openDbfConnection(company);
    for (auto [c, s] : {std::pair{"000001", "1"}, {"000002", "1"}, {"000001", "2"}})
        conn->exec("INSERT INTO SINF (CODIGO_NF, SERIE_NF) VALUES (?, ?)", {c, s});
    conn->exec("INSERT INTO SICRTC (CODIGO_CRT, SERIE_CRT) VALUES ('000007', '1')");
    for (auto [tp, c, s] : {std::tuple{1, "000001", "1"}, {3, "000001", "2"}, {2, "000007", "1"}, {5, "000002", "1"}})
        conn->exec("INSERT INTO MDFEDOC (CODIGO_MD, SERIE_MD, TP_DOC, COD_DOC, SERIE_DOC) VALUES ('000000012', '1', ?, ?, ?)", {tp, c, s});
    db::DataSources ds(conn);
    db::AlteraDocumentosFiscais(ds, "000000012", "1");
    // Ordering by series and then code fixes the rows as 000001/1, 000002/1, 000001/2.
    auto nf = conn->query("SELECT CODIGO_NF || '/' || SERIE_NF || '=' || NO_MDFE AS X FROM SINF ORDER BY SERIE_NF, CODIGO_NF");
    ASSERT_EQ(nf.size(), 3u);
    EXPECT_EQ(nf[0]["X"].asText(), "000001/1=000000012");
    EXPECT_EQ(nf[1]["X"].asText(), "000002/1=");  // type 5 is skipped
    EXPECT_EQ(nf[2]["X"].asText(), "000001/2=000000012");
    EXPECT_EQ(conn->queryOne("SELECT NO_MDFE FROM SICRTC")->at(0).asText(), "000000012");
    // The separate dbf-info tool reads SIMDFE back from outside the program's own code, to check
    // the CDX tag on CODIGO_MD and the 5000-wide INFCPL field.
    auto info = run(tool() + " dbf-info " + shq(company + "/SIMDFE.DBF"));
    EXPECT_NE(info.out.find("  SIMDFE\tSIMDFE.CDX\t\"CODIGO_MD\"\tchave 9"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("  INFCPL\tC\t5000\t0"), std::string::npos) << info.out;
}
