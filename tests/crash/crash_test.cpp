// A process ended before each of its writes under the company folder (a
// plain end, and a write cut in half), as SQLite's crash tests do: afterwards
// every table holds all of the statement's rows or none, every index tag
// reads whole and agrees with its table, Perl XBase reads the table, and the
// next INSERT is taken. Without the rollback journal an INSERT ... SELECT cut
// between two index pages left "índice ... corrompido" and refused every
// later write, and an UPDATE cut midway left some rows changed and stray keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "operations/suite_fixture.h"
#include "test_shell.h"

namespace fs = std::filesystem;
using nordel::shelltest::readAll;
using nordel::shelltest::shell;
using nordel::shelltest::shq;
using nordel::suitetest::Suite;

namespace {

const std::string kRows =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) ";
const std::string kInsert500 = kRows +
    "INSERT INTO MDFEDOC (CODIGO_MD, SERIE_MD, TP_DOC, COD_DOC, SERIE_DOC) "
    "SELECT printf('9%08d', i), '1', 1, printf('%06d', i), '1' FROM n";

struct Case {
    const char* name;
    std::string prepare;    // run before the snapshot ("" for none)
    std::string statement;  // the one ended at each write ("" : action 4)
    std::string all, none;  // what SELECT COUNT(*) ... shows after all of it, and after none of it
    std::string count;      // the count query
};

// Writes under the company folder of one run with the shim counting.
int writesOf(Suite& s, const std::string& cmd) {
    fs::path f = s.dir() / "writes.txt";
    fs::remove(f);
    s.run("NORDEL_CRASH_DIR=" + shq(s.company().string()) + " NORDEL_CRASH_COUNT=" + shq(f.string()) +
          " LD_PRELOAD=" + shq(NORDEL_CRASH_SHIM) + " " + cmd + " >/dev/null 2>&1 || true");
    return std::atoi(readAll(f.string()).c_str());
}

// The points tried: all of them when few, otherwise the first, the last and an even spread.
std::vector<int> points(int total) {
    std::set<int> p;
    const int want = 40;
    for (int i = 1; i <= total; ++i)
        if (total <= want || i <= 3 || i > total - 3 || i % (total / want + 1) == 0) p.insert(i);
    return {p.begin(), p.end()};
}

// Every tag of the table's index reads whole and has one key per record.
void checkTable(Suite& s, const std::string& table, const std::string& where) {
    const std::string file = (s.company() / (table + ".DBF")).string();
    auto info = s.run("\"$B/nordel-tool\" dbf-info " + shq(file));
    ASSERT_EQ(info.rc, 0) << where << "\n" << info.out;
    const auto rp = info.out.find("Registros: ");
    ASSERT_NE(rp, std::string::npos) << info.out;
    const long records = std::atol(info.out.c_str() + rp + 11);
    std::istringstream lines(info.out.substr(info.out.find("Tags:")));
    std::string l;
    std::getline(lines, l);
    while (std::getline(lines, l)) {
        if (l.rfind("  ", 0) != 0 || l.rfind("    ", 0) == 0) continue;
        const std::string tag = l.substr(2, l.find('\t') - 2);
        auto keys = s.run("\"$B/nordel-tool\" dbf-info " + shq(file) + " --keys " + tag);
        ASSERT_EQ(keys.rc, 0) << where << " tag " << tag << "\n" << keys.out;
        long n = 0;
        std::istringstream kl(keys.out);
        std::string k;
        while (std::getline(kl, k)) n += k.rfind("    ", 0) == 0 && k.find('\t') != std::string::npos;
        EXPECT_EQ(n, records) << where << " tag " << tag;
        auto dump = s.run("cd " + shq(s.company().string()) + " && index_dump -type=char " + table + ".CDX " + tag + " >/dev/null");
        EXPECT_EQ(dump.rc, 0) << where << " tag " << tag << "\n" << dump.out;
    }
    auto dbf = s.run("cd " + shq(s.company().string()) + " && dbf_dump " + table + ".DBF >/dev/null");
    EXPECT_EQ(dbf.rc, 0) << where << "\n" << dbf.out;
}

void sweep(const Case& c) {
    Suite s("dbf", std::string("nordel_crash_") + c.name);
    ASSERT_TRUE(s.ok()) << s.setupOutput();
    const bool send = c.statement.empty();
    if (send) {
        ASSERT_TRUE(s.startSim());
    }
    if (!c.prepare.empty()) {
        ASSERT_EQ(s.sql(c.prepare), "500\n");
    }
    const fs::path suite = s.dir() / "suite", snap = s.dir() / "suite.snap";
    fs::copy(suite, snap, fs::copy_options::recursive);
    const std::string cmd = send ? "\"$B/nordel\" '\\FIRMA01' 4 1 1 USR"
                                 : "\"$B/nordel-tool\" sql " + shq(s.company().string()) + " " + shq(c.statement);
    const int total = writesOf(s, cmd);
    ASSERT_GT(total, 2) << c.name;
    for (const char* half : {"0", "1"}) {
        for (int at : points(total)) {
            const std::string where = std::string(c.name) + ": fim antes da escrita " + std::to_string(at) + " de " +
                                      std::to_string(total) + (half[1] == 0 && half[0] == '1' ? " (escrita cortada ao meio)" : "");
            fs::remove_all(suite);
            fs::copy(snap, suite, fs::copy_options::recursive);
            s.run("NORDEL_CRASH_DIR=" + shq(s.company().string()) + " NORDEL_CRASH_AT=" + std::to_string(at) +
                  " NORDEL_CRASH_HALF=" + half + " LD_PRELOAD=" + shq(NORDEL_CRASH_SHIM) + " " + cmd + " >/dev/null 2>&1 || true");
            if (!send) {
                const std::string seen = s.sql(c.count);
                EXPECT_TRUE(seen == c.all || seen == c.none) << where << ": " << seen;
                checkTable(s, "MDFEDOC", where);
            } else {
                for (const char* t : {"SIMDFE", "SIMDFEREG", "MDFEDOC"}) checkTable(s, t, where);
            }
            EXPECT_EQ(s.sql("INSERT INTO MDFEDOC (CODIGO_MD, SERIE_MD, COD_DOC) VALUES ('777777777', '1', 'X')"), "1\n") << where;
            if (::testing::Test::HasFailure()) return;
        }
    }
}

}  // namespace

TEST(Quedas, CadaComandoFicaInteiroOuNaoAconteceQualquerQueSejaAEscritaInterrompida) {
    const std::string count9 = "SELECT COUNT(*) AS N FROM MDFEDOC WHERE CODIGO_MD LIKE '9%'";
    const Case cases[] = {
        {"insert_select", "", kInsert500, "N\n500\n", "N\n0\n", count9},
        {"update_chave", kInsert500, "UPDATE MDFEDOC SET CODIGO_MD = '8' || substr(CODIGO_MD, 2) WHERE CODIGO_MD LIKE '9%'",
         "N\n500\n", "N\n0\n", "SELECT COUNT(*) AS N FROM MDFEDOC WHERE CODIGO_MD LIKE '8%'"},
        {"delete", kInsert500, "DELETE FROM MDFEDOC WHERE CODIGO_MD LIKE '9%'", "N\n0\n", "N\n500\n", count9},
        {"envio", "", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sweep(c);
        if (::testing::Test::HasFailure()) return;
    }
}

// The usage queue created by a send that ends at each of its writes: the
// next send finds it whole (or makes it) and queues its usage.
TEST(Quedas, FilaDeUsoCriadaPelaMetadeEhRefeitaNoEnvioSeguinte) {
    Suite s("dbf", "nordel_crash_logenv");
    ASSERT_TRUE(s.ok()) << s.setupOutput();
    ASSERT_TRUE(s.startSim());
    const fs::path suite = s.dir() / "suite", snap = s.dir() / "suite.snap";
    const fs::path estado = s.dir() / "estado", estadoSnap = s.dir() / "estado.snap";
    for (const char* f : {"G_LOGENV.DBF", "G_LOGENV.CDX"}) fs::remove(suite / f);
    fs::copy(suite, snap, fs::copy_options::recursive);
    s.stopSim();
    fs::copy(estado, estadoSnap, fs::copy_options::recursive);
    ASSERT_TRUE(s.startSim());
    const std::string env = "NORDEL_CRASH_DIR=" + shq(suite.string()) + " NORDEL_CRASH_MATCH=G_LOGENV LD_PRELOAD=" + shq(NORDEL_CRASH_SHIM);
    fs::path counted = s.dir() / "writes.txt";
    s.run(env + " NORDEL_CRASH_COUNT=" + shq(counted.string()) + " \"$B/nordel\" '\\FIRMA01' 4 1 1 USR >/dev/null 2>&1 || true");
    const int total = std::atoi(readAll(counted.string()).c_str());
    ASSERT_GT(total, 1);
    for (const char* half : {"0", "1"}) {
        for (int at = 1; at <= total; ++at) {
            const std::string where = "fim antes da escrita " + std::to_string(at) + " de " + std::to_string(total) + " (metade " + half + ")";
            // SEFAZ as it was too: the next send is that manifest's first.
            s.stopSim();
            for (auto [live, saved] : {std::pair{suite, snap}, std::pair{estado, estadoSnap}}) {
                fs::remove_all(live);
                fs::copy(saved, live, fs::copy_options::recursive);
            }
            ASSERT_TRUE(s.startSim());
            s.run(env + " NORDEL_CRASH_AT=" + std::to_string(at) + " NORDEL_CRASH_HALF=" + half +
                  " \"$B/nordel\" '\\FIRMA01' 4 1 1 USR >/dev/null 2>&1 || true");
            auto r = s.nordel("4", "2");
            EXPECT_EQ(r.rc, 0) << where << "\n" << r.out;
            EXPECT_EQ(r.out.find("Atípica"), std::string::npos) << where << "\n" << r.out;
            auto dump = s.run("cd " + shq(suite.string()) + " && dbf_dump --fields CNPJ_CPF,APP_NOME G_LOGENV.DBF");
            EXPECT_EQ(dump.rc, 0) << where << "\n" << dump.out;
            EXPECT_NE(dump.out.find("12345678000195:Nordel"), std::string::npos) << where << "\n" << dump.out;
            auto idx = s.run("cd " + shq(suite.string()) + " && index_dump -type=char G_LOGENV.CDX CHAVE01");
            EXPECT_EQ(idx.rc, 0) << where << "\n" << idx.out;
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// A CDX with a page zeroed: the table names the repair, and reindexar
// rebuilds every tag with the keys a whole index holds, as Perl XBase reads them.
TEST(Reindexar, IndiceComPaginaZeradaEhReconstruidoComAsMesmasChaves) {
    Suite s("dbf", "nordel_reindexar");
    ASSERT_TRUE(s.ok()) << s.setupOutput();
    ASSERT_EQ(s.sql(kInsert500), "500\n");
    const std::string dbf = (s.company() / "MDFEDOC.DBF").string(), cdx = (s.company() / "MDFEDOC.CDX").string();
    auto keys = [&](const std::string& tag) { return s.run("\"$B/nordel-tool\" dbf-info " + shq(dbf) + " --keys " + tag); };
    auto xbase = [&](const std::string& tag) {
        return s.run("cd " + shq(s.company().string()) + " && index_dump -type=char MDFEDOC.CDX " + tag).out;
    };
    const std::vector<std::string> tags = {"CODIGO_MD", "COD_DOC"};
    std::vector<std::string> before, beforeXbase;
    for (auto& t : tags) {
        auto k = keys(t);
        ASSERT_EQ(k.rc, 0) << k.out;
        before.push_back(k.out);
        beforeXbase.push_back(xbase(t));
    }
    // The first page of the first tag's tree (after the directory and the tag's header).
    {
        std::fstream f(cdx, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(2560);
        f.write(std::string(512, '\0').data(), 512);
    }
    auto damaged = s.run("\"$B/nordel-tool\" dbf-info " + shq(dbf));
    EXPECT_EQ(damaged.rc, 1) << damaged.out;
    const std::string refused = s.sql("INSERT INTO MDFEDOC (CODIGO_MD, SERIE_MD, COD_DOC) VALUES ('777777777', '1', 'X')");
    EXPECT_NE(refused.find("nordel-tool reindexar"), std::string::npos) << refused;

    auto r = s.run("\"$B/nordel-tool\" reindexar " + shq(s.company().string()) + " MDFEDOC");
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(r.out, "Tag CODIGO_MD reconstruída\nTag COD_DOC reconstruída\n");
    for (size_t i = 0; i < tags.size(); ++i) {
        EXPECT_EQ(keys(tags[i]).out, before[i]) << tags[i];
        EXPECT_EQ(xbase(tags[i]), beforeXbase[i]) << tags[i];
    }
    for (auto& e : fs::directory_iterator(s.company()))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << "temporário esquecido: " << e.path();
    EXPECT_FALSE(fs::exists(dbf + ".njr"));
    // One tag alone: the other is copied as it is.
    r = s.run("\"$B/nordel-tool\" reindexar " + shq(s.company().string()) + " MDFEDOC --tag cod_doc");
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(r.out, "Tag COD_DOC reconstruída\n");
    for (size_t i = 0; i < tags.size(); ++i) EXPECT_EQ(keys(tags[i]).out, before[i]) << tags[i];
    EXPECT_EQ(s.sql("INSERT INTO MDFEDOC (CODIGO_MD, SERIE_MD, COD_DOC) VALUES ('777777777', '1', 'X')"), "1\n");
}
