// The program's tables: creation in a company folder written by another program.
#include <gtest/gtest.h>

#include "db/dbf/dbf_table.h"
#include "db/dbf/locks.h"
#include "db/registry.h"
#include "platform/paths.h"
#include "db_test_util.h"

using namespace nordel;
using namespace nordel::dbtest;

namespace {

// The suite's own tables, written by Perl XBase.
void makeSuiteTables(const std::string& company, const std::string& suite) {
    // Perl XBase writes the tables another program owns, each with one row. DADOSSIS and SIPARCOD
    // go in the company folder and SICEP goes in the suite folder above it. The caller later
    // compares their bytes to show CriaTabela leaves them alone.
    auto r = perl(R"PL(
my ($company, $suite) = @ARGV;
my $d = XBase->create(name => "$company/DADOSSIS", field_names => ['CGC','EMPRESA','UF'], field_types => ['C','C','C'],
    field_lengths => [14, 60, 2], field_decimals => [0, 0, 0]) or die XBase->errstr;
$d->set_record(0, '12345678000195', 'Transportes Teste', 'SP'); $d->close;
my $p = XBase->create(name => "$company/SIPARCOD", field_names => ['CHAVE','OPCAO'], field_types => ['N','C'],
    field_lengths => [5, 40], field_decimals => [0, 0]) or die XBase->errstr;
$p->set_record(0, 1, 'S'); $p->close;
my $c = XBase->create(name => "$suite/SICEP", field_names => ['COCEP','COMUNICIPI','NOMUNICIPI'], field_types => ['C','C','C'],
    field_lengths => [5, 7, 40], field_decimals => [0, 0, 0]) or die XBase->errstr;
$c->set_record(0, '01001', '3550308', 'SAO PAULO'); $c->close;
)PL",
                  shq(company) + " " + shq(suite));
    // A nonzero exit means the script died; the output then carries XBase's errstr.
    ASSERT_EQ(r.rc, 0) << r.out;
}

// Header of a DBF as Perl XBase reads it: "NAME TYPE LEN DEC" per field.
std::string perlFields(const std::string& dbf) {
    // Reads the header with XBase rather than the program's DBF code, so what the program writes
    // is checked by a second reader. Missing decimals print as 0.
    return perl(R"PL(
my $t = XBase->new($ARGV[0]) or die XBase->errstr;
my @n = $t->field_names; my @t = $t->field_types; my @l = $t->field_lengths; my @d = $t->field_decimals;
print join("\n", map { "$n[$_] $t[$_] $l[$_] " . ($d[$_] || 0) } 0 .. $#n), "\n";
)PL",
                shq(dbf))
        .out;
}

// Builds the text perlFields should return for a layout. Names are upper-cased to match the
// header. A D field always reports length 8, whatever length the layout gives.
std::string expectedFields(const db::TableLayout& t) {
    std::string s;
    for (auto& f : t.fields) {
        uint32_t len = f.type == 'D' ? 8 : f.length;
        s += platform::upperAscii(f.name) + " " + f.type + " " + std::to_string(len) + " " + std::to_string(f.decimals) + "\n";
    }
    return s;
}

}  // namespace

// A company folder already holds suite tables. CriaTabela must create all 14 program tables with
// the layout's exact fields, plus the CDX indexes. It must show no message, leave the suite files
// byte-identical, and change nothing on a second run.
TEST(CriaTabela, CreatesTheProgramTablesAndTheirIndexesBesideTheSuiteTables) {
    TempDir root;
    std::string suite = root.str(), company = root / "FIRMA01";
    fs::create_directories(company);
    makeSuiteTables(company, suite);
    // Snapshots of the suite files are taken before CriaTabela runs, for the byte comparison at
    // the end.
    std::string dadossis = readAll(company + "/DADOSSIS.dbf"), siparcod = readAll(company + "/SIPARCOD.dbf"), sicep = readAll(suite + "/SICEP.dbf");

    std::vector<std::string> shown;
    db::RegistryHooks hooks;
    hooks.showInfo = [&](const std::string& m) { shown.push_back(m); };
    // Success shows nothing through showInfo.
    ASSERT_TRUE(db::CriaTabela(company, hooks));
    EXPECT_TRUE(shown.empty());

    // The count pins the layout list, so a table added to or dropped from programTables fails here
    // first.
    ASSERT_EQ(db::programTables().size(), 14u);
    for (auto& t : db::programTables()) {
        std::string f = company + "/" + t.name + ".DBF";
        ASSERT_TRUE(fs::exists(f)) << t.name;
        EXPECT_EQ(perlFields(f), expectedFields(t)) << t.name;
    }
    // A few widths straight from the layout: the wide text fields and the decimals.
    std::string simdfe = perlFields(company + "/SIMDFE.DBF");
    // Widths of 2000 and 5000 do not fit the single length byte of a DBF field descriptor. This
    // shows the wide lengths are written in a way XBase reads back whole.
    EXPECT_NE(simdfe.find("INFADIC C 2000 0\nINFCPL C 5000 0\n"), std::string::npos);
    EXPECT_NE(simdfe.find("VCARGA N 13 2\n"), std::string::npos);
    EXPECT_NE(simdfe.find("QCARGA N 15 4\n"), std::string::npos);
    EXPECT_NE(perlFields(company + "/SIMDFEREG.DBF").find("NO_REG N 15 0\nCODIGO_MD C 9 0\n"), std::string::npos);

    for (std::string t : {"SIMDFE", "SIMDFEREG"}) {
        // index_dump lists a CDX's tag names one per line. SIMDFE and SIMDFEREG each hold exactly
        // one tag, named after the table, whose key expression is CODIGO_MD alone.
        auto tags = run("index_dump -type=char " + shq(company + "/" + t + ".CDX"));
        EXPECT_EQ(tags.out, t + "\n");
        auto expr = perl("my $i = XBase::Index->new($ARGV[0], tag => $ARGV[1], type => 'C') or die XBase::Index->errstr; print $i->{key_string};",
                         shq(company + "/" + t + ".CDX") + " " + t);
        EXPECT_EQ(expr.out, "CODIGO_MD");
    }
    // The payment tables: one tag CODIGO_MD on code and series.
    for (std::string t : {"MDFEPAG", "MDFEPAGC", "MDFEPRAZ"}) {
        auto tags = run("index_dump -type=char " + shq(company + "/" + t + ".CDX"));
        EXPECT_EQ(tags.out, "CODIGO_MD\n") << t;
        auto expr = perl("my $i = XBase::Index->new($ARGV[0], tag => $ARGV[1], type => 'C') or die XBase::Index->errstr; print $i->{key_string};",
                         shq(company + "/" + t + ".CDX") + " CODIGO_MD");
        EXPECT_EQ(expr.out, "CODIGO_MD+SERIE_MD") << t;
    }
    EXPECT_NE(perlFields(company + "/MDFEPAG.DBF").find("VCONTRATO N 15 2\nINDPAG N 1 0\nVADIANT N 15 2\n"),
              std::string::npos);
    // The suite's tables are untouched, and a second run changes nothing.
    EXPECT_EQ(readAll(company + "/DADOSSIS.dbf"), dadossis);
    EXPECT_EQ(readAll(company + "/SIPARCOD.dbf"), siparcod);
    EXPECT_EQ(readAll(suite + "/SICEP.dbf"), sicep);
    // Concatenating one table and one index compares both in a single check after the second run.
    std::string before = readAll(company + "/SIMDFE.DBF") + readAll(company + "/SIMDFEREG.CDX");
    ASSERT_TRUE(db::CriaTabela(company, hooks));
    EXPECT_EQ(readAll(company + "/SIMDFE.DBF") + readAll(company + "/SIMDFEREG.CDX"), before);
    // Perl XBase named the file DADOSSIS.dbf. On a case-sensitive file system an upper-case
    // DADOSSIS.DBF would be a second, separate file.
    EXPECT_EQ(fs::exists(company + "/DADOSSIS.DBF") ? 1 : 0, 0);  // no second copy under another case
}

// SIMDFE already exists under a lower-case .dbf name, with only four fields, 300-character INFCPL
// values and rows out of code order. CriaTabela must keep that table and its index byte for byte,
// yet still create the other 13 tables.
TEST(CriaTabela, LeavesAnExistingManifestTableAndItsIndexUntouched) {
    TempDir root;
    std::string company = root / "FIRMA02";
    fs::create_directories(company);
    // SIMDFE written by Perl XBase (wide fields included), with rows, then its index.
    auto r = perl(R"PL(
my $t = XBase->create(name => "$ARGV[0]/SIMDFE", field_names => ['CODIGO_MD','SERIE','STATUS','INFCPL'],
    field_types => ['C','C','C','C'], field_lengths => [9, 3, 1, 5000], field_decimals => [0, 0, 0, 0]) or die XBase->errstr;
my $i = 0;
for my $c (qw(000000030 000000010 000000020)) { $t->set_record($i++, $c, '1', 'P', 'x' x 300); }
$t->close;
)PL",
                  shq(company));
    ASSERT_EQ(r.rc, 0) << r.out;
    // The arguments are company folder, table, tag name and key expression.
    ASSERT_TRUE(db::CriaIndices(company, "SIMDFE", "SIMDFE", "CODIGO_MD"));
    // Perl checks that the new index agrees with the table's rows before the snapshot is taken.
    auto check = checkIndexWithPerl(company + "/SIMDFE.dbf", company + "/SIMDFE.CDX", "SIMDFE", "CODIGO_MD");
    EXPECT_EQ(check.rc, 0) << check.out;
    std::string dbf = readAll(company + "/SIMDFE.dbf"), cdx = readAll(company + "/SIMDFE.CDX");

    ASSERT_TRUE(db::CriaTabela(company));
    EXPECT_EQ(readAll(company + "/SIMDFE.dbf"), dbf);
    EXPECT_EQ(readAll(company + "/SIMDFE.CDX"), cdx);
    // An upper-case SIMDFE.DBF may exist only as the same file, as on a case-insensitive file
    // system, never as a fresh empty table.
    EXPECT_FALSE(fs::exists(company + "/SIMDFE.DBF") && !fs::equivalent(company + "/SIMDFE.DBF", company + "/SIMDFE.dbf"));
    int created = 0;
    for (auto& t : db::programTables())
        if (t.name != "SIMDFE" && fs::exists(company + "/" + t.name + ".DBF")) ++created;
    // 13 is the 14 program tables less SIMDFE.
    EXPECT_EQ(created, 13);
    EXPECT_TRUE(fs::exists(company + "/SIMDFEREG.CDX"));
}

TEST(CriaTabela, IndexNeedsTheTableAlone) {
    TempDir root;
    std::string company = root / "FIRMA03";
    fs::create_directories(company);
    // The table is made first so that only index creation meets the lock.
    ASSERT_NO_THROW(db::dbf::DbfTable::create(company + "/SIMDFE.DBF", db::programTables()[0].fields, platform::CodePage::CP850));
    // A short lock wait makes the blocked index attempt fail quickly. The usual 10000 ms is set
    // back at the end.
    db::dbf::setLockTimeoutMs(200);
    // The suite holds the whole table (a file lock): the index cannot be created.
    ExternalLock lock(company + "/SIMDFE.DBF", db::dbf::kLockBase - db::dbf::kFileLockSize + 1, db::dbf::kFileLockSize);
    ASSERT_TRUE(lock.held());
    std::vector<std::string> shown;
    db::RegistryHooks hooks;
    hooks.showInfo = [&](const std::string& m) { shown.push_back(m); };
    hooks.suiteVersion = [] { return std::string("7.4.4.8"); };
    EXPECT_FALSE(db::CriaTabela(company, hooks));
    ASSERT_EQ(shown.size(), 2u);
    // rfind with position 0 tests only for this prefix; the tail holds the lock error, which names
    // the file. \r separates lines in the message.
    EXPECT_EQ(shown[0].rfind("Situação Atípica.\r\rErro ao criar o indice SIMDFE\r Na tabela SIMDFE.\r\r(", 0), 0u) << shown[0];
    EXPECT_NE(shown[0].find("SIMDFE.DBF"), std::string::npos);
    EXPECT_EQ(shown[1], "Versão recomendada do Tolvia7 é 7.4.4.9");
    EXPECT_FALSE(fs::exists(company + "/SIMDFE.CDX"));
    // A failed index ends the run, so no table after SIMDFE is made.
    EXPECT_FALSE(fs::exists(company + "/SIMDFEREG.DBF"));  // the run stops at the first failure
    db::dbf::setLockTimeoutMs(10000);
}

// Parts compare as numbers: 7.10 is above 7.4 because 10 > 4, where text would put "1" below "4".
// Missing parts count as lower, so "" and "7.4" fall below 7.4.4.9. Equal is not lower.
TEST(CriaTabela, VersionComparison) {
    EXPECT_TRUE(db::versionLower("", "7.4.4.9"));
    EXPECT_TRUE(db::versionLower("7.4.4.8", "7.4.4.9"));
    EXPECT_TRUE(db::versionLower("7.4", "7.4.4.9"));
    EXPECT_FALSE(db::versionLower("7.4.4.9", "7.4.4.9"));
    EXPECT_FALSE(db::versionLower("7.10.0.0", "7.4.4.9"));
}

TEST(CriaTabela, ATableThatCannotBeCreatedIsReportedAndTheOthersStillMade) {
    TempDir root;
    std::string company = root / "FIRMA04";
    fs::create_directories(company);
    // The link points into a folder that does not exist, so opening MDFELAC.DBF for writing fails.
    fs::create_symlink(root / "nada/MDFELAC.DBF", company + "/MDFELAC.DBF");  // a name that cannot be created
    std::vector<std::string> shown;
    db::RegistryHooks hooks;
    hooks.showInfo = [&](const std::string& m) { shown.push_back(m); };
    // Unlike an index failure, a table that cannot be created is reported, then the remaining
    // tables and indexes are still made, though the result is false.
    EXPECT_FALSE(db::CriaTabela(company, hooks));
    EXPECT_EQ(shown, std::vector<std::string>{"Erro na criação do arquivo MDFELAC.DBF"});
    EXPECT_TRUE(fs::exists(company + "/SILACUNC.DBF"));
    EXPECT_TRUE(fs::exists(company + "/SIMDFEREG.CDX"));
}
