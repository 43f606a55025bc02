// Damaged, locked or unkeepable tables: a clear message naming the table, nothing written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "db/dbf/cdx.h"
#include "db/dbf/dbf_connection.h"
#include "db/dbf/dbf_table.h"
#include "db/dbf/locks.h"
#include "db/registry.h"
#include "db_test_util.h"

using namespace nordel;
using namespace nordel::dbtest;

namespace {

const char* kInsert = "INSERT INTO SIMDFEREG (CODIGO_MD, SERIE_MD, PROTOCOLO) VALUES (?, '1', '123')";

struct Company {
    TempDir root;
    std::string dir = root / "FIRMA01";
    Company(int rows = 3) {
        fs::create_directories(dir);
        EXPECT_TRUE(db::CriaTabela(dir));
        auto c = db::dbf::openDbfConnection(dir);
        for (int i = 1; i <= rows; ++i) c->exec(kInsert, {"00000000" + std::to_string(i)});
    }
    std::string file(const std::string& f) const { return dir + "/" + f; }
    std::string snapshot() const { return readAll(file("SIMDFEREG.DBF")) + readAll(file("SIMDFEREG.CDX")); }
    // The message of a failed statement on a fresh connection.
    std::string failure(const std::string& sql, const db::Params& p = {}) const {
        try {
            db::dbf::openDbfConnection(dir)->exec(sql, p);
        } catch (const db::EDatabaseError& e) {
            return e.what();
        }
        return "(sem erro)";
    }
};

void patch(const std::string& path, long off, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), off), ssize_t(bytes.size()));
    ::close(fd);
}

}  // namespace

TEST(DbfFailures, DamagedTablesAreNamedAndLeftAsTheyWere) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> damage;
        const char* expect;
    } cases[] = {
        {"truncado", [](const std::string& f) { fs::resize_file(f, fs::file_size(f) - 500); }, "truncado"},
        {"cabeçalho", [](const std::string& f) { patch(f, 10, std::string("\x07\x00", 2)); }, "corrompido"},
        {"lixo", [](const std::string& f) { patch(f, 0, std::string(64, '\x55')); }, "não é uma tabela DBF"},
        {"vazio", [](const std::string& f) { fs::resize_file(f, 10); }, "truncado"},
    };
    for (auto& c : cases) {
        Company co;
        c.damage(co.file("SIMDFEREG.DBF"));
        std::string before = co.snapshot();
        std::string m = co.failure(kInsert, {"000000009"});
        EXPECT_NE(m.find("SIMDFEREG.DBF"), std::string::npos) << c.what << ": " << m;
        EXPECT_NE(m.find(c.expect), std::string::npos) << c.what << ": " << m;
        EXPECT_EQ(co.snapshot(), before) << c.what;
        std::string q = co.failure("SELECT * FROM SIMDFEREG");
        EXPECT_NE(q.find("SIMDFEREG.DBF"), std::string::npos) << c.what << ": " << q;
    }
}

TEST(DbfFailures, DamagedOrForeignIndexesRefuseWrites) {
    struct Case {
        const char* what;
        std::function<void(const Company&)> damage;
        const char* expect;
    } cases[] = {
        {"página raiz com lixo",
         [](const Company& c) {
             // The tag's root page is the last one written.
             patch(c.file("SIMDFEREG.CDX"), long(fs::file_size(c.file("SIMDFEREG.CDX"))) - 512, std::string(512, '\xEE'));
         },
         "SIMDFEREG.CDX"},
        {"ordem de classificação",
         [](const Company& c) { patch(c.file("SIMDFEREG.CDX"), 1536 + 0x1D0, "GENERAL"); }, "GENERAL"},
        {"expressão desconhecida",
         [](const Company& c) {
             fs::remove(c.file("SIMDFEREG.CDX"));
             db::dbf::CdxFile::create(c.file("SIMDFEREG.CDX"), "SIMDFEREG", "NADA(CODIGO_MD)", 9, ' ', {});
         },
         "NADA(CODIGO_MD)"},
    };
    for (auto& c : cases) {
        Company co;
        c.damage(co);
        std::string before = co.snapshot();
        std::string m = co.failure(kInsert, {"000000009"});
        EXPECT_NE(m.find("SIMDFEREG.DBF"), std::string::npos) << c.what << ": " << m;
        EXPECT_NE(m.find(c.expect), std::string::npos) << c.what << ": " << m;
        EXPECT_NE(m.find("nada foi gravado"), std::string::npos) << c.what << ": " << m;
        EXPECT_EQ(co.snapshot(), before) << c.what;
        std::string u = co.failure("UPDATE SIMDFEREG SET PROTOCOLO = 'x' WHERE SERIE_MD = '1'");
        EXPECT_NE(u.find("nada foi gravado"), std::string::npos) << c.what << ": " << u;
        EXPECT_EQ(co.snapshot(), before) << c.what;
        // Reading still works, by a scan.
        EXPECT_EQ(db::dbf::openDbfConnection(co.dir)->query("SELECT * FROM SIMDFEREG WHERE CODIGO_MD = '000000002'").size(), 1u) << c.what;
    }
}

TEST(DbfFailures, LocksHeldByAnotherProgram) {
    db::dbf::setLockTimeoutMs(300);
    Company co;
    std::string before = co.snapshot();
    {
        // Appending needs the header lock.
        ExternalLock lock(co.file("SIMDFEREG.DBF"), db::dbf::headerLockOffset(), 1);
        ASSERT_TRUE(lock.held());
        std::string m = co.failure(kInsert, {"000000009"});
        EXPECT_NE(m.find("SIMDFEREG.DBF"), std::string::npos) << m;
        EXPECT_NE(m.find("bloqueada por outro usuário"), std::string::npos) << m;
        EXPECT_EQ(co.snapshot(), before);
        // Updating another row is fine meanwhile; reading too.
        EXPECT_EQ(db::dbf::openDbfConnection(co.dir)->exec("UPDATE SIMDFEREG SET PROTOCOLO = '456' WHERE CODIGO_MD = '000000003'"), 1);
    }
    before = co.snapshot();
    {
        ExternalLock lock(co.file("SIMDFEREG.DBF"), db::dbf::recordLockOffset(2), 1);
        ASSERT_TRUE(lock.held());
        std::string m = co.failure("UPDATE SIMDFEREG SET PROTOCOLO = '789' WHERE CODIGO_MD = '000000002'");
        EXPECT_NE(m.find("registro 2 bloqueado"), std::string::npos) << m;
        EXPECT_NE(m.find("SIMDFEREG.DBF"), std::string::npos) << m;
        EXPECT_EQ(co.snapshot(), before);
        EXPECT_EQ(db::dbf::openDbfConnection(co.dir)->query("SELECT * FROM SIMDFEREG").size(), 3u);
    }
    {
        // The index file is being written by another program.
        ExternalLock lock(co.file("SIMDFEREG.CDX"), db::dbf::headerLockOffset(), 1);
        ASSERT_TRUE(lock.held());
        std::string m = co.failure(kInsert, {"000000009"});
        EXPECT_NE(m.find("SIMDFEREG.CDX bloqueado"), std::string::npos) << m;
        EXPECT_EQ(co.snapshot(), before);
    }
    db::dbf::setLockTimeoutMs(10000);
}

// One INSERT ... SELECT is one statement: a row that cannot be kept leaves
// the table and its index as they were; a whole one is counted and indexed
// at once, and another reader sees every key in order.
TEST(DbfFailures, AStatementIsWrittenWholeOrNotAtAll) {
    Company co;
    const std::string before = co.snapshot();
    const std::string gerar =
        "INSERT INTO SIMDFEREG (CODIGO_MD, SERIE_MD, NO_REG) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
        "SELECT i + 1 FROM n WHERE i < %N%) SELECT printf('%09d', 100 + i), '1', %V% FROM n";
    auto sql = [&](const std::string& n, const std::string& v) {
        std::string s = gerar;
        s.replace(s.find("%N%"), 3, n);
        s.replace(s.find("%V%"), 3, v);
        return s;
    };
    const std::string m = co.failure(sql("50", "CASE WHEN i = 40 THEN 1e20 ELSE i END"));
    EXPECT_NE(m.find("SIMDFEREG.DBF"), std::string::npos) << m;
    EXPECT_EQ(co.snapshot(), before);

    EXPECT_EQ(db::dbf::openDbfConnection(co.dir)->exec(sql("1000", "i")), 1000);
    EXPECT_EQ(db::dbf::openDbfConnection(co.dir)->query("SELECT * FROM SIMDFEREG").size(), 1003u);
    auto dump = run("index_dump -type=char " + shq(co.file("SIMDFEREG.CDX")) + " SIMDFEREG | awk '{print $1}'");
    ASSERT_EQ(dump.rc, 0);
    std::vector<std::string> keys;
    std::istringstream in(dump.out);
    for (std::string k; std::getline(in, k);) keys.push_back(k);
    EXPECT_EQ(keys.size(), 1003u);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
}

// A process that ends in the middle of a statement leaves its rollback
// journal beside the table; the next opening puts table, memo and index back
// as they were before it. A journal cut before its header was whole is not
// hot (nothing was written under it): it is only removed.
TEST(DbfFailures, AStatementLeftByADeadProcessIsRolledBackOnTheNextOpening) {
    TempDir dir;
    const std::string dbf = dir / "NOTAS.DBF", journal = dbf + ".njr";
    db::dbf::DbfTable::create(dbf, {{"CODIGO", 'C', 6}, {"TEXTO", 'M', 10}}, platform::CodePage::CP1252);
    db::dbf::DbfTable::open(dbf)->createIndex(dir / "NOTAS.CDX", "CODIGO", "CODIGO");
    {
        auto conn = db::dbf::openDbfConnection(dir.str());
        for (const char* c : {"1", "2", "3"}) conn->exec("INSERT INTO NOTAS (CODIGO, TEXTO) VALUES (?, ?)", {c, std::string("texto ") + c});
    }
    auto snapshot = [&] { return readAll(dbf) + "|" + readAll(dir / "NOTAS.FPT") + "|" + readAll(dir / "NOTAS.CDX"); };
    const std::string before = snapshot();

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Enough rows that some reach the file, memos written, a row changed; then the end, no commit.
        auto t = db::dbf::DbfTable::open(dbf);
        t->beginStatement();
        for (int i = 0; i < 20000; ++i) {
            db::dbf::Record r = t->blankRecord();
            t->setValue(r, 0, db::Value(std::to_string(100000 + i)));
            if (i % 100 == 0) t->setValue(r, 1, db::Value(std::string(700, 'm')));
            t->append(r);
        }
        std::string rec;
        t->read(1, rec);
        db::dbf::Record r = t->recordOf(rec);
        t->setValue(r, 0, db::Value("999"));
        t->update(1, r);
        ::_exit(0);
    }
    int st = 0;
    ::waitpid(child, &st, 0);
    ASSERT_TRUE(fs::exists(journal));
    ASSERT_NE(snapshot(), before);  // the dead statement's appends and memos reached the files

    auto conn = db::dbf::openDbfConnection(dir.str());
    EXPECT_EQ(conn->query("SELECT CODIGO FROM NOTAS").size(), 3u);
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_EQ(snapshot(), before);
    conn.reset();

    // A torn journal: not hot, removed, the table untouched.
    { std::ofstream(journal, std::ios::binary) << std::string("NORDELJ1\x01\x02", 10); }
    EXPECT_EQ(db::dbf::openDbfConnection(dir.str())->query("SELECT CODIGO FROM NOTAS").size(), 3u);
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_EQ(snapshot(), before);
}
