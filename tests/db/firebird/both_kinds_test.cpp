// The operations' statements run unchanged on a DBF company and on a
// Firebird database holding the same data, and give the same rows.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include "db/dbf/dbf_connection.h"
#include "db/registry.h"
#include "platform/busy.h"
#include "platform/text.h"
#include "fb_test_util.h"

using namespace nordel;
using namespace nordel::db;

namespace {

// Codes are "000000012" in DBF and 12 in Firebird: compare numbers by value.
std::string normalized(const Value& v) {
    // Text made only of digits loses its leading zeros, so "000000012" becomes "12" and "000"
    // becomes "0". Empty text, signs, decimals and letters are kept as they are.
    std::string t = v.asText();
    if (!t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
        size_t nz = t.find_first_not_of('0');
        return nz == std::string::npos ? "0" : t.substr(nz);
    }
    return t;
}

// Builds a table whose first row is the column names in upper case, so names compare whatever case
// each kind reports. The following rows hold the normalized values, in cursor order.
std::vector<std::vector<std::string>> table(Connection& c, const std::string& sql, const Params& p) {
    std::vector<std::vector<std::string>> out;
    auto cur = c.open(sql, p);
    std::vector<std::string> head;
    for (auto& n : cur->columns()) {
        std::string u = n;
        for (auto& ch : u) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        head.push_back(u);
    }
    out.push_back(head);
    while (cur->next()) {
        std::vector<std::string> r;
        for (auto& v : cur->row().values()) r.push_back(normalized(v));
        out.push_back(r);
    }
    return out;
}

class FirebirdAndDbf : public fbtest::FbTest {
protected:
    // FbTest supplies the Firebird connection conn. This setup adds a DBF company inside a
    // temporary suite folder and lists both connections in kinds.
    void SetUp() override {
        FbTest::SetUp();
        // When the base setup skipped the test or failed, no company is created and kinds stays
        // empty.
        if (IsSkipped() || HasFatalFailure()) return;
        company = suite / "FIRMA01";
        std::filesystem::create_directories(company);
        ASSERT_TRUE(db::CriaTabela(company));
        dbf = dbf::openDbfConnection(company, suite.str());
        // The pointers are owned by dbf and conn, which live as long as the fixture.
        kinds = {dbf.get(), conn.get()};
    }

    fbtest::TempDir suite;
    std::string company;
    std::shared_ptr<Connection> dbf;
    std::vector<Connection*> kinds;
};

TEST_F(FirebirdAndDbf, SameStatementsSameRows) {
    struct Step {
        const char* sql;
        Params params;
    };
    // The suite's data, written by the same statements in both kinds.
    const Step data[] = {
        {"INSERT INTO SIMDFE (CODIGO_MD, SERIE, TP_EMIT, STATUS, MODAL, DT_EMI, HS_EMI, UF_INI, UF_FIM, qNFe, vCarga, qCarga, "
         "cUnid, infAdic, UF_PERCUS, COMUNCAR, C_LCAR_LAT) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
         {"000000012", "1", 2, "P", 1, Date{2026, 3, 5}, "08:30:00", "SP", "MG", 2, Decimal{1250075, 2}, Decimal{15000, 4}, "01",
          "Entrega no galpão d'água", "SPMG", "3550308", Decimal{-23550520, 6}}},
        {"INSERT INTO SIMDFE (CODIGO_MD, SERIE, TP_EMIT, STATUS, MODAL) VALUES (?, ?, ?, ?, ?)", {"000000013", "1", 1, "A", 1}},
        {"INSERT INTO MDFEDOC (CODIGO_MD, SERIE_MD, TP_DOC, COD_DOC, SERIE_DOC, CHAVE_NFE, VR_DOC) VALUES (?, ?, ?, ?, ?, ?, ?)",
         {"000000012", "1", 5, "000100", "1", "35260312345678000199550010000001001000001001", Decimal{50000, 2}}},
        {"INSERT INTO MDFEDOC (CODIGO_MD, SERIE_MD, TP_DOC, COD_DOC, SERIE_DOC, CHAVE_NFE, VR_DOC) VALUES (?, ?, ?, ?, ?, ?, ?)",
         {"000000012", "1", 1, "000101", "1", "", Decimal{75075, 2}}},
        {"INSERT INTO MDFELAC (CODIGO, CODIGO_MD, NLACRE) VALUES (?, ?, ?)", {"1", "000000012", "LACRE-B"}},
        {"INSERT INTO MDFELAC (CODIGO, CODIGO_MD, NLACRE) VALUES (?, ?, ?)", {"2", "000000012", "LACRE-A"}},
        {"INSERT INTO MDFEAVERB (CODIGO, CODIGO_MD, SERIE_MD, SEG_AVERB, XSEG, CNPJ, NAPOL, INFRESP) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
         {"1", "000000012", "1", "AV0002", "Seguradora X", "11222333000144", "APOL1", 1}},
        {"INSERT INTO MDFEAVERB (CODIGO, CODIGO_MD, SERIE_MD, SEG_AVERB, XSEG, CNPJ, NAPOL, INFRESP) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
         {"2", "000000012", "1", "AV0001", "Seguradora X", "11222333000144", "APOL1", 1}},
    };
    // Every data statement must insert exactly one row in each kind, DBF first, then Firebird.
    for (auto* k : kinds)
        for (const auto& s : data) ASSERT_EQ(k->exec(s.sql, s.params), 1) << s.sql;

    // What the operations run: the manifest, its documents, seals, endorsements,
    // the status update of an authorisation, the registry row.
    const Step steps[] = {
        {"SELECT CODIGO_MD, SERIE, TP_EMIT, STATUS, MODAL, DT_EMI, HS_EMI, UF_INI, UF_FIM, qNFe, vCarga, qCarga, cUnid, infAdic, "
         "UF_PERCUS, COMUNCAR, C_LCAR_LAT FROM SIMDFE WHERE CODIGO_MD = ? AND SERIE = ?",
         {"000000012", "1"}},
        {"SELECT TP_DOC FROM MDFEDOC WHERE CODIGO_MD = ? AND SERIE_MD = ? ORDER BY TP_DOC", {"000000012", "1"}},
        {"SELECT m.CODIGO_MD, d.CHAVE_NFE AS chave, d.TP_DOC, d.VR_DOC, lm.NLACRE AS lacreMD FROM SIMDFE m "
         "LEFT JOIN MDFELAC lm ON lm.CODIGO_MD = m.CODIGO_MD "
         "INNER JOIN MDFEDOC d ON m.CODIGO_MD = d.CODIGO_MD AND m.SERIE = d.SERIE_MD "
         "WHERE m.CODIGO_MD = ? AND m.SERIE = ? ORDER BY d.COD_DOC, d.SERIE_DOC, d.TP_DOC, lm.NLACRE",
         {"000000012", "1"}},
        {"SELECT SEG_AVERB, XSEG, CNPJ, NAPOL, INFRESP FROM MDFEAVERB WHERE CODIGO_MD = ? ORDER BY CNPJ, NAPOL, SEG_AVERB",
         {"000000012"}},
        {"SELECT COUNT(*) AS N, SUM(VR_DOC) AS TOTAL FROM MDFEDOC WHERE CODIGO_MD = ?", {"000000012"}},
        {"SELECT CODIGO_MD, STATUS, COALESCE(RECIBO_MD, '') AS RECIBO FROM SIMDFE WHERE STATUS = ? ORDER BY CODIGO_MD", {"A"}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.sql);
        auto a = table(*dbf, s.sql, s.params);
        auto b = table(*conn, s.sql, s.params);
        // Headers and rows must match after normalization. Row order counts, which is why every
        // step sorts or reads a single row.
        EXPECT_EQ(a, b);
        EXPECT_GT(a.size(), 1u) << "no rows: the comparison proves nothing";
    }

    // An authorisation: status update and registry row, then read back alike.
    for (auto* k : kinds)
        EXPECT_EQ(k->exec("UPDATE SIMDFE SET STATUS = ?, RECIBO_MD = ? WHERE CODIGO_MD = ? AND SERIE = ?",
                          {"A", "351000012345678", "000000012", "1"}),
                  1);
    // Each DataSources wraps one connection, so the registry entry point runs unchanged on both
    // kinds.
    DataSources dsDbf(dbf), dsFb(conn);
    for (DataSources* ds : {&dsDbf, &dsFb})
        db::GravaSIMDFEREG(*ds, "35260312345678000199580010000000121234567891", "351000012345678", "135260000012345",
                           "Autorizado o uso do MDF-e d'Oeste", "DIGEST=", "05/03/2026", "10:11:12", "12", "1", "5");
    for (const Step& s : {Step{"SELECT CODIGO_MD, STATUS, RECIBO_MD FROM SIMDFE WHERE STATUS = ? ORDER BY CODIGO_MD", {"A"}},
                          Step{"SELECT CODIGO_MD, SERIE_MD, CHAVE, CHAVE_MDFE, PROTOCOLO, LOTE, MENSAGEM, DATA_AUTO, HORA_AUTO, "
                               "CANCELADA, NO_REG FROM SIMDFEREG WHERE CODIGO_MD = ? AND SERIE_MD = ?",
                               {"000000012", "1"}}}) {
        SCOPED_TRACE(s.sql);
        auto a = table(*dbf, s.sql, s.params);
        EXPECT_EQ(a, table(*conn, s.sql, s.params));
        EXPECT_GT(a.size(), 1u);
    }
}

// The registry row of an authorisation, written through the program's one
// entry point in each kind from the same values: a reason longer than the
// column and no authorisation date.
TEST_F(FirebirdAndDbf, SameRegistryRowInBothKinds) {
    std::string motivo;
    // Each piece, "Autoriza", one digit and "ç", is ten characters, with ç counted once.
    for (int i = 0; i < 10; ++i) motivo += "Autoriza" + std::to_string(i) + "ç";  // 100 characters
    DataSources dsDbf(dbf), dsFb(conn);
    for (DataSources* ds : {&dsDbf, &dsFb}) {
        SCOPED_TRACE(ds->kind() == StorageKind::Dbf ? "DBF" : "Firebird");
        // The authorisation date is passed empty.
        EXPECT_NO_THROW(db::GravaSIMDFEREG(*ds, "35260312345678000199580010000000121234567891", "351000012345678",
                                           "135260000012345", motivo, "DIGEST=", "", "10:11:12", "12", "1", "5"));
    }
    const char* sql =
        "SELECT CODIGO_MD, SERIE_MD, CHAVE, CHAVE_MDFE, PROTOCOLO, RECIBO, LOTE, MENSAGEM, ASSINAT, DATA_AUTO, HORA_AUTO, "
        "CANCELADA, NO_REG FROM SIMDFEREG WHERE CODIGO_MD = ? AND SERIE_MD = ?";
    auto a = table(*dbf, sql, {"000000012", "1"});
    auto b = table(*conn, sql, {"000000012", "1"});
    // One header row plus one data row.
    ASSERT_EQ(a.size(), 2u) << "one row in the DBF kind";
    EXPECT_EQ(a, b);
    const size_t mensagem = 7, data = 9;
    // MENSAGEM keeps the first 80 characters. subChars counts characters, not bytes, so the
    // multi-byte ç is never cut in half.
    EXPECT_EQ(a[1][mensagem], platform::subChars(motivo, 0, 80));
    EXPECT_EQ(a[1][data], "");
    auto fb = conn->queryOne("SELECT DATA_AUTO FROM SIMDFEREG");
    ASSERT_TRUE(fb);
    EXPECT_TRUE((*fb)["DATA_AUTO"].isNull());
}

}  // namespace

namespace {

// Text with no statement is refused by open and exec alike, and the
// connection goes on working.
TEST_F(FirebirdAndDbf, BlankStatementsAreRefused) {
    for (auto* k : kinds) {
        // Empty text, whitespace, a bare semicolon, and line and block comments with nothing else,
        // each tried through both open and exec.
        for (const char* sql : {"", " \t\r\n", ";", "-- x", "-- a\n-- b", "/* c */", " /* c */ ;\n-- d"}) {
            SCOPED_TRACE(std::string(k->kind() == StorageKind::Dbf ? "dbf: " : "firebird: ") + sql);
            for (bool query : {true, false}) {
                try {
                    if (query) k->open(sql);
                    else k->exec(sql);
                    ADD_FAILURE() << "accepted";
                } catch (const EDatabaseError& e) {
                    // The message must match exactly, in both kinds.
                    EXPECT_EQ(std::string(e.what()), "comando SQL vazio");
                }
            }
        }
        // A real statement with trailing comments still runs afterwards. SIMDFE is empty in this
        // fixture, so the count is 0.
        EXPECT_EQ(k->query("SELECT COUNT(*) AS N FROM SIMDFE /* todas */ -- fim")[0].at(0).asText(), "0");
    }
}

}  // namespace

namespace {

// Long statements on the window thread let the windows paint: the pump the
// program installs runs during them, on this thread only, never inside itself.
TEST_F(FirebirdAndDbf, LongStatementsLetTheWindowsPaint) {
    const auto self = std::this_thread::get_id();
    int pumps = 0, elsewhere = 0, depth = 0, nested = 0;
    // The pump counts its calls, calls from other threads and re-entries. The keepAlive inside it
    // must not call the pump again, so nested has to stay 0.
    platform::setBusyPump([&] {
        ++pumps;
        if (std::this_thread::get_id() != self) ++elsewhere;
        if (depth++) ++nested;
        platform::keepAlive();  // a pump that reaches long work again does not nest
        --depth;
    });
    struct Case {
        Connection* conn;
        const char* sql;
    };
    const Case cases[] = {
        {dbf.get(), "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000000) SELECT COUNT(*) FROM n"},
        {conn.get(), "SELECT a.RDB$FIELD_POSITION FROM RDB$RELATION_FIELDS a CROSS JOIN RDB$RELATIONS b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        pumps = 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(60));  // the first pump is due
        c.conn->query(c.sql);
        EXPECT_GE(pumps, 1);
    }
    // Work a worker thread runs (a request off the window thread) never pumps from there.
    pumps = 0;
    std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        dbf->query(cases[0].sql);
    }).join();
    EXPECT_EQ(pumps, 0);
    // The pump is cleared before the checks, so later work never calls a lambda whose captured
    // counters have gone out of scope.
    platform::setBusyPump(nullptr);
    EXPECT_EQ(elsewhere, 0);
    EXPECT_EQ(nested, 0);
}

}  // namespace
