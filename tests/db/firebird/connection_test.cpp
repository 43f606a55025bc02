// The Firebird connection against a real server: typed values through bound
// parameters, transactions, failures.
#include "db/firebird/firebird_connection.h"
#include "fb_test_util.h"

using namespace nordel;
using namespace nordel::db;
using nordel::fbtest::FbTest;

namespace {

// Adds nothing to FbTest: each test gets a fresh database with the suite's tables and conn open on
// it.
class FirebirdConnectionTest : public FbTest {};

// Each case writes one value into one column of its own SIMDFE row, then reads it back through the
// same connection and compares its text and its nullness.
TEST_F(FirebirdConnectionTest, TypedValuesRoundTripThroughParameters) {
    struct Case {
        const char* column;
        Value in;
        std::string text;  // asText() of what comes back
    };
    // The order sets each row's CODIGO_MD: the date case is fifth, so it lands in row 5, which the
    // isql check after the loop reads. QCARGA shows the text follows what was stored: -3.1 comes
    // back with four decimal places.
    const Case cases[] = {
        {"INFADIC", Value("Obs: d'água; \"aspas\" e ç/ã/é"), "Obs: d'água; \"aspas\" e ç/ã/é"},
        {"VCARGA", Value(Decimal{1250, 2}), "12.50"},
        {"QCARGA", Value(Decimal{-31, 1}), "-3.1000"},
        {"QNFE", Value(7), "7"},
        {"DT_EMI", Value(Date{2026, 3, 5}), "05/03/2026"},
        {"C_LCAR_LAT", Value(Decimal{-23550520, 6}), "-23.550520"},
        {"UF_INI", Value(), ""},
        {"COD_EMIT", Value(12), "12"},  // an integer into a text column
    };
    // Rises by one per case so every row has its own key; SERIE is always "1".
    int code = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column);
        // Only the column name is pasted into the SQL; the key, the series and the value all go
        // through parameters.
        conn->exec(std::string("INSERT INTO SIMDFE (CODIGO_MD, SERIE, ") + c.column + ") VALUES (?, ?, ?)", {code, "1", c.in});
        auto r = conn->queryOne(std::string("SELECT ") + c.column + " FROM SIMDFE WHERE CODIGO_MD = ?", {code});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->at(0).asText(), c.text);
        // The UF_INI case checks that an empty Value is stored as NULL and reads back null with
        // empty text, while every other case must come back non-null.
        EXPECT_EQ(r->at(0).isNull(), c.in.isNull());
        ++code;
    }
    // The server itself sees the date as 5 March, not 3 May.
    auto out = fbtest::isql(target, "SELECT EXTRACT(MONTH FROM DT_EMI) AS MES FROM SIMDFE WHERE CODIGO_MD = 5;");
    // With SET LIST ON, isql prints the column name padded with spaces and then the value; finding
    // 3 there means Date{2026, 3, 5} reached the server as year, month, day.
    EXPECT_NE(out.out.find("MES                             3"), std::string::npos) << out.out;
}

TEST_F(FirebirdConnectionTest, HostileTextIsStoredAsData) {
    const std::string evil = "x'); DELETE FROM SIMDFE; --";
    // Row 1 is a witness: if the bound text ran as SQL, its DELETE would remove this row and the
    // count below would drop.
    conn->exec("INSERT INTO SIMDFE (CODIGO_MD, SERIE, INFCPL) VALUES (1, '1', 'keep')");
    conn->exec("INSERT INTO SIMDFE (CODIGO_MD, SERIE, INFCPL) VALUES (?, ?, ?)", {2, "1", evil});
    auto rows = conn->query("SELECT CODIGO_MD, INFCPL FROM SIMDFE ORDER BY CODIGO_MD");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1]["INFCPL"].asText(), evil);
    // Matching the text as a bound parameter finds exactly one row, so it was stored byte for
    // byte.
    EXPECT_EQ(conn->query("SELECT * FROM SIMDFE WHERE INFCPL = ?", {evil}).size(), 1u);
}

TEST_F(FirebirdConnectionTest, ResultsCarryTypesNamesAndCounts) {
    conn->exec("INSERT INTO SIMDFE (CODIGO_MD, SERIE, STATUS) VALUES (1, '1', 'P')");
    conn->exec("INSERT INTO SIMDFE (CODIGO_MD, SERIE, STATUS) VALUES (2, '1', 'P')");
    conn->exec("INSERT INTO SIMDFE (CODIGO_MD, SERIE, STATUS) VALUES (3, '2', 'P')");
    // exec returns the affected row count: rows 1 and 2 have SERIE '1', so 2; no row has SERIE
    // '9', so 0.
    EXPECT_EQ(conn->exec("UPDATE SIMDFE SET STATUS = ? WHERE SERIE = ?", {"A", "1"}), 2);
    EXPECT_EQ(conn->exec("UPDATE SIMDFE SET STATUS = ? WHERE SERIE = ?", {"A", "9"}), 0);
    // Row 3 keeps STATUS 'P', so the cursor sees rows 1 and 2; the bound text cast to a text BLOB
    // checks that blob columns read back as text.
    auto c = conn->open("SELECT m.CODIGO_MD AS COD, CAST('ab' AS CHAR(5)) AS FIXO, CAST(? AS BLOB SUB_TYPE TEXT) AS TXT "
                        "FROM SIMDFE m WHERE m.STATUS = 'A' ORDER BY 1",
                        {"memo longo"});
    ASSERT_EQ(c->columns().size(), 3u);
    EXPECT_EQ(c->columns()[0], "COD");
    ASSERT_TRUE(c->next());
    // Column lookup by name ignores case: "cod" finds COD.
    EXPECT_EQ(c->row()["cod"].type(), Value::Type::Integer);
    EXPECT_EQ(c->row()["FIXO"].asText(), "ab");  // CHAR read trimmed, as DBF fields are
    EXPECT_EQ(c->row()["TXT"].asText(), "memo longo");
    ASSERT_TRUE(c->next());
    EXPECT_EQ(c->row()["COD"].asInt(), 2);
    EXPECT_FALSE(c->next());
}

TEST_F(FirebirdConnectionTest, StatementWithoutResultGivenToOpenRunsOnceWhenRead) {
    // As in the DBF kind: no columns, and the change happens on the first read only.
    auto c = conn->open("INSERT INTO SIMDFE (CODIGO_MD, SERIE) VALUES (?, ?)", {1, "1"});
    EXPECT_TRUE(c->columns().empty());
    // Before the first next() the insert has not run.
    EXPECT_TRUE(conn->query("SELECT * FROM SIMDFE").empty());
    EXPECT_FALSE(c->next());
    // A second next() does not run it again, which the count of 1 below confirms.
    EXPECT_FALSE(c->next());
    EXPECT_EQ(conn->query("SELECT * FROM SIMDFE").size(), 1u);
    // A bad statement already fails in open, before any read.
    EXPECT_THROW(conn->open("INSERT INTO NAO_EXISTE (X) VALUES (1)"), EDatabaseError);
}

TEST_F(FirebirdConnectionTest, TransactionsCommitOrRollBack) {
    {
        Transaction tx(*conn);
        conn->exec("INSERT INTO SIMDFE (CODIGO_MD, SERIE) VALUES (1, '1')");
    }  // left without commit
    // Leaving the scope without commit() rolled the insert back.
    EXPECT_TRUE(conn->query("SELECT * FROM SIMDFE").empty());
    {
        Transaction tx(*conn);
        conn->exec("INSERT INTO SIMDFE (CODIGO_MD, SERIE) VALUES (2, '1')");
        tx.commit();
    }
    // Seen by another connection: really committed.
    auto other = db::firebird::openFirebirdConnection(target);
    EXPECT_EQ(other->query("SELECT * FROM SIMDFE").size(), 1u);
}

TEST_F(FirebirdConnectionTest, StatementErrorsNameTheDatabaseAndKeepTheConnectionUsable) {
    try {
        conn->exec("INSERT INTO TABELA_QUE_NAO_EXISTE (X) VALUES (?)", {1});
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        // The message carries both the database path and the server's text naming the table.
        EXPECT_NE(std::string(e.what()).find(target.database), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("TABELA_QUE_NAO_EXISTE"), std::string::npos) << e.what();
    }
    // Two placeholders but only one value: rejected.
    EXPECT_THROW(conn->exec("UPDATE SIMDFE SET STATUS = ? WHERE SERIE = ?", {"A"}), EDatabaseError);
    // A value too long for its column fails instead of being cut.
    EXPECT_THROW(conn->exec("INSERT INTO SIMDFE (CODIGO_MD, SERIE) VALUES (?, ?)", {1, "12345"}), EDatabaseError);
    // None of the three failures wrote anything, and the same connection still runs the insert
    // below.
    EXPECT_TRUE(conn->query("SELECT * FROM SIMDFE").empty());
    conn->exec("INSERT INTO SIMDFE (CODIGO_MD, SERIE) VALUES (?, ?)", {1, "1"});
    EXPECT_EQ(conn->query("SELECT * FROM SIMDFE").size(), 1u);
}

TEST_F(FirebirdConnectionTest, ConnectFailuresCarryTheServersText) {
    struct Case {
        const char* what;
        db::firebird::FirebirdTarget t;
        const char* serverSays;
    };
    // Each case copies the working target and spoils one field, so a failure can only come from
    // that field.
    auto missing = target;
    missing.database = dir / "NAOEXISTE.fdb";
    auto stopped = target;
    stopped.port = fbtest::closedPort();
    auto badPassword = target;
    badPassword.password = target.password + "x";
    const Case cases[] = {
        {"database file missing", missing, "NAOEXISTE.fdb"},
        {"server stopped", stopped, "Unable to complete network request"},
        {"wrong password", badPassword, "password"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            db::firebird::openFirebirdConnection(c.t);
            ADD_FAILURE() << "connected";
        } catch (const db::firebird::EConnectError& e) {
            std::string msg = e.what();
            // rfind from position 0 checks that the message starts with the prefix.
            EXPECT_EQ(msg.rfind("Erro ao conectar ao Banco de Dados! Erro: ", 0), 0u) << msg;
            // The whole message is the prefix plus the server's text, with nothing else added.
            EXPECT_EQ(msg, "Erro ao conectar ao Banco de Dados! Erro: " + e.serverText());
            EXPECT_NE(e.serverText().find(c.serverSays), std::string::npos) << e.serverText();
        }
    }
}

}  // namespace
