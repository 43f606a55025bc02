// CDX tags kept in step through appends and updates, with page splits.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "db/dbf/dbf_table.h"
#include "db_test_util.h"

using namespace nordel;
using namespace nordel::db::dbf;
using namespace nordel::dbtest;

namespace {

std::string code(std::mt19937& rng) {
    std::string s = std::to_string(rng() % 3000);  // duplicates on purpose
    return std::string(12 - s.size() - 2, '0') + s;
}

}  // namespace

TEST(Cdx, EveryTagStaysInStepThroughSplitsAndKeyChanges) {
    TempDir dir;
    std::string dbf = dir / "TESTE.DBF";
    DbfTable::create(dbf, {{"CODE", 'C', 12}, {"NUM", 'N', 10, 2}, {"DT", 'D', 8}, {"NAME", 'C', 30}}, platform::CodePage::CP1252);
    {
        auto t = DbfTable::open(dbf);
        // A structural index with two tags, and an extra index file with one.
        t->createIndex(dir / "TESTE.CDX", "CODE", "CODE");
        t->addTag("TESTE.CDX", "TESTDT", "DTOS(DT)+UPPER(LEFT(NAME,10))");
        t->createIndex(dir / "TESTNUM.CDX", "NUM", "NUM");
    }
    EXPECT_EQ(run("index_dump -type=char " + shq(dir / "TESTE.CDX")).out, "CODE\nTESTDT\n");
    auto t = DbfTable::open(dbf, {std::nullopt, {"TESTNUM"}});
    ASSERT_EQ(t->tags().size(), 3u);
    EXPECT_EQ(t->tags()[1].tag->name, "TESTDT");
    for (auto& tg : t->tags()) EXPECT_TRUE(t->usable(tg)) << tg.problem;

    std::mt19937 rng(7);
    const int rows = 4000;
    for (int i = 0; i < rows; ++i) {
        // The second half goes in as one statement: its keys reach the pages at its end.
        if (i == rows / 2) t->beginStatement();
        Record r = t->blankRecord();
        t->setValue(r, 0, code(rng));
        t->setValue(r, 1, db::Decimal{int64_t(rng() % 200000) - 100000, 2});
        if (i % 7) t->setValue(r, 2, db::Date{2000 + int(rng() % 25), 1 + int(rng() % 12), 1 + int(rng() % 28)});
        t->setValue(r, 3, std::string("nome ") + char('a' + rng() % 26) + std::to_string(rng() % 100));
        ASSERT_EQ(t->append(r), uint32_t(i + 1));
    }
    t->endStatement();
    // Change keys of some rows (old entry out, new in), leave others' keys alone.
    std::string rec;
    for (int i = 0; i < 600; ++i) {
        uint32_t n = 1 + rng() % rows;
        ASSERT_TRUE(t->read(n, rec));
        Record r = t->recordOf(rec);
        if (i % 3 == 0) t->setValue(r, 0, code(rng));
        if (i % 3 == 1) t->setValue(r, 1, db::Decimal{int64_t(rng() % 1000), 0});
        t->setValue(r, 3, "trocado " + std::to_string(i));
        t->update(n, r);
    }
    // Move a whole run of keys to the end: the leaves they filled empty out and leave the chain.
    for (uint32_t i = 1; i <= uint32_t(rows); ++i) {
        ASSERT_TRUE(t->read(i, rec));
        if (rec.substr(1, 10) < "0000001000" || rec.substr(1, 10) >= "0000001500") continue;
        Record r = t->recordOf(rec);
        t->setValue(r, 0, "ZZ" + rec.substr(3, 10));
        t->update(i, r);
    }
    t->markDeleted(5, true);  // deleted rows keep their keys, as in every xBase engine

    auto c = checkIndexWithPerl(dbf, dir / "TESTE.CDX", "CODE", "CODE");
    EXPECT_EQ(c.rc, 0) << c.out;
    auto n = checkIndexWithPerl(dbf, dir / "TESTNUM.CDX", "NUM", "NUM", "N");
    EXPECT_EQ(n.rc, 0) << n.out;

    // Every tag, walked leaf to leaf: every record once, in key order, keys as computed.
    for (auto& dt : t->tags()) {
        std::vector<std::pair<std::string, uint32_t>> expected;
        for (uint32_t i = 1; i <= t->recordCount(); ++i) {
            ASSERT_TRUE(t->read(i, rec));
            expected.emplace_back(dt.expr->key(rec.data(), dt.tag->keyLen), i);
        }
        std::sort(expected.begin(), expected.end());
        std::vector<std::pair<std::string, uint32_t>> got;
        dt.file->forEach(*dt.tag, [&](const std::string& k, uint32_t r) {
            got.emplace_back(k, r);
            return true;
        });
        EXPECT_EQ(got, expected) << dt.tag->name;
    }
    auto dump = run("index_dump -type=char " + shq(dir / "TESTE.CDX") + " TESTDT | wc -l");
    EXPECT_EQ(std::stoi(dump.out), rows);

    // Look-ups through the tag find exactly the rows with the key.
    std::map<std::string, std::vector<uint32_t>> byCode;
    for (uint32_t i = 1; i <= t->recordCount(); ++i) {
        t->read(i, rec);
        byCode[rec.substr(1, 12)].push_back(i);
    }
    int probes = 0;
    for (auto& [k, recs] : byCode) {
        if (++probes % 50) continue;
        EXPECT_EQ(t->seek(t->tags()[0], k), recs) << k;
    }
    EXPECT_TRUE(t->seek(t->tags()[0], "999999999999").empty());
}

TEST(Cdx, KeyExpressionsAndNumberKeys) {
    Fields f = {{"A", 'C', 1, 4, 0, 0}, {"N", 'N', 5, 6, 0, 0}, {"D", 'D', 11, 8, 0, 0}};
    std::string rec = " abcd  -4.520240131";
    EXPECT_EQ(KeyExpr("UPPER(A)+DTOS(D)", f).key(rec.data(), 12), "ABCD20240131");
    EXPECT_EQ(KeyExpr("STR(N,8,2)+A", f).key(rec.data(), 12), "   -4.50abcd");
    EXPECT_EQ(KeyExpr("SUBSTR(A,2,2)+RIGHT(DTOS(D),2)", f).key(rec.data(), 6), "bc31  ");
    EXPECT_EQ(KeyExpr("LEFT(A,2)-' x'", f).key(rec.data(), 4), "ab x");
    EXPECT_EQ(KeyExpr("D", f).type(), KeyExpr::Type::Date);
    EXPECT_EQ(decodeNumberKey(KeyExpr("N", f).key(rec.data(), 8)), -4.5);
    // Byte order of the encoded numbers is numeric order.
    std::vector<double> v = {-1e9, -3.25, -0.5, 0, 0.25, 1, 2, 1e12};
    for (size_t i = 1; i < v.size(); ++i) EXPECT_LT(encodeNumberKey(v[i - 1]), encodeNumberKey(v[i])) << v[i];
    for (const char* bad : {"FOO(A)", "A+", "NADA", "A+N+("}) EXPECT_THROW(KeyExpr(bad, f), std::runtime_error) << bad;
}
