// Two programs appending to the same registry at the same time.
#include <gtest/gtest.h>

#include <thread>

#include "db/dbf/dbf_connection.h"
#include "db/registry.h"
#include "db_test_util.h"

using namespace nordel;
using namespace nordel::dbtest;

// Both processes write to one company folder at once; the counts, the Perl check of the CODIGO_MD
// tag and pgdbf's reading of the table must all show 1000 rows.
TEST(DbfConcurrency, TwoProcessesAppendingKeepEveryRowAndKey) {
    TempDir root;
    std::string company = root / "FIRMA01";
    fs::create_directories(company);
    ASSERT_TRUE(db::CriaTabela(company));
    // Each process inserts 500 rows, one append (with its locks) per row.
    auto insert = [&](int first, RunResult* out) {
        // Each run passes `first` twice: once to offset the key (i = 1, first = 1 gives
        // '000007920'), once to mark the message as p1 or p2.
        std::string sql =
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 499) "
            "INSERT INTO SIMDFEREG (CODIGO_MD, SERIE_MD, MENSAGEM) SELECT printf('%09d', (i * 7919 + ?) % 100000), '1', 'p' || ? FROM n";
        *out = run(tool() + " sql " + shq(company) + " " + shq(sql) + " --param-int " + std::to_string(first) + " --param-int " +
                   std::to_string(first));
    };
    RunResult a, b;
    // Each thread starts a separate nordel-tool process, so the two appends meet only through the
    // files.
    std::thread ta(insert, 1, &a), tb(insert, 2, &b);
    ta.join();
    tb.join();
    ASSERT_EQ(a.rc, 0) << a.out;
    ASSERT_EQ(b.rc, 0) << b.out;
    EXPECT_EQ(a.out, "500\n");
    EXPECT_EQ(b.out, "500\n");

    auto conn = db::dbf::openDbfConnection(company);
    EXPECT_EQ(conn->queryOne("SELECT COUNT(*) AS N FROM SIMDFEREG")->at(0).asInt(), 1000);
    EXPECT_EQ(conn->queryOne("SELECT COUNT(*) AS N FROM SIMDFEREG WHERE MENSAGEM = 'p1'")->at(0).asInt(), 500);
    auto check = checkIndexWithPerl(company + "/SIMDFEREG.DBF", company + "/SIMDFEREG.CDX", "SIMDFEREG", "CODIGO_MD");
    EXPECT_EQ(check.rc, 0) << check.out;
    // records 1000 keys 1000: one key per row, none lost to the other process.
    EXPECT_NE(check.out.find("records 1000 keys 1000"), std::string::npos) << check.out;
    auto pg = run("pgdbf " + shq(company + "/SIMDFEREG.DBF") + " | grep -c '\tp[12]\t'");
    EXPECT_EQ(pg.out, "1000\n");
}
