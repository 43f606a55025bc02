// DBF tables shared with other xBase programs: what they write we read, and
// what we write they read.
#include <gtest/gtest.h>

#include "db/data_sources.h"
#include "db/dbf/dbf_connection.h"
#include "db/dbf/dbf_table.h"
#include "db/registry.h"
#include "db_test_util.h"

using namespace nordel;
using namespace nordel::dbtest;

// Perl XBase writes the table itself: one character field holding raw CP1252 bytes, one blank
// date, and a third record that is then deleted. The DBF connection must show only the two live
// records, each with typed values.
TEST(DbfRead, TablesWrittenByAnotherProgram) {
    TempDir dir;
    // The script gets the directory as its first argument, quoted by shq. It dies with XBase's
    // error text, so a failed create shows up in r.out.
    auto r = perl(R"PL(
my $t = XBase->create(name => "$ARGV[0]/SINF", field_names => ['CODIGO_NF','SERIE_NF','VALOR','EMISSAO','PAGO','OBS','NO_MDFE'],
    field_types => ['C','C','N','D','L','C','C'], field_lengths => [6, 3, 12, 8, 1, 30, 9], field_decimals => [0, 0, 2, 0, 0, 0, 0])
    or die XBase->errstr;
$t->set_record(0, '000001', '1', 1234.56, '20240229', 'T', "Caf\xe9 \xc7", '');
$t->set_record(1, '000002', '1', -7.5, '', 'F', '', '');
$t->set_record(2, '000003', '2', 1, '20230101', 'T', 'removida', '');
$t->delete_record(2);
$t->close;
)PL",
                  shq(dir.str()));
    ASSERT_EQ(r.rc, 0) << r.out;
    auto conn = db::dbf::openDbfConnection(dir.str());
    // The file was created as SINF and is queried here as sinf and below as SINF, so table names
    // are matched without regard to case.
    auto rows = conn->query("SELECT * FROM sinf ORDER BY CODIGO_NF");
    ASSERT_EQ(rows.size(), 2u);  // the deleted row is hidden
    EXPECT_EQ(rows[0]["CODIGO_NF"].asText(), "000001");
    // VALOR was declared with length 12 and 2 decimals, so its text always carries two places:
    // 1234.56 here, and -7.5 read back as "-7.50" for row 1.
    EXPECT_EQ(rows[0]["VALOR"].asDecimal().toString(), "1234.56");
    EXPECT_EQ(rows[0]["EMISSAO"].asDate()->iso(), "2024-02-29");
    // A logical T comes back as the integer 1.
    EXPECT_EQ(rows[0]["PAGO"].asInt(), 1);
    EXPECT_EQ(rows[0]["OBS"].asText(), "Café Ç");  // an ANSI table: CP1252
    EXPECT_EQ(rows[1]["VALOR"].asText(), "-7.50");
    // The empty date string Perl wrote reads back as SQL NULL, not as a zero date.
    EXPECT_TRUE(rows[1]["EMISSAO"].isNull());
    // Decimal{0, 0} binds zero. Of the two live rows only 1234.56 is greater than it, so the count
    // is 1.
    EXPECT_EQ(conn->query("SELECT COUNT(*) AS N FROM SINF WHERE VALOR > ?", {db::Decimal{0, 0}})[0]["N"].asInt(), 1);

    // An update through SQL is read back by Perl XBase, other fields byte for byte
    // (Perl XBase itself wrote the empty date as "0" and "F" as true).
    EXPECT_EQ(conn->exec("UPDATE SINF SET NO_MDFE = ? WHERE CODIGO_NF = ? AND SERIE_NF = ?", {"000000012", "000002", "1"}), 1);
    // Perl reads all three physical records, the deleted one included. Each printed line begins
    // with the deletion flag (0 live, 1 deleted) and then the field values joined by '|'.
    auto back = perl("my $t = XBase->new($ARGV[0]) or die; for (0..2) { my @r = $t->get_record($_); print join('|', @r), \"\\n\"; }",
                     shq(dir / "SINF.dbf"));
    // Only the last field of the second record changed. Every other value, including the deleted
    // third record, is exactly what Perl wrote.
    EXPECT_EQ(back.out,
              "0|000001|1|1234.56|20240229|1|Caf\xe9 \xc7|\n"
              "0|000002|1|-7.5|0|1||000000012\n"
              "1|000003|2|1|20230101|1|removida|\n");
}

// Two GravaSIMDFEREG calls go to one set of data sources, and the timing hook records each call's
// start and end. Only the first call has a protocol, so only it may leave a row.
TEST(DbfWrite, RegistryRowsReadByOtherReadersWithOemText) {
    TempDir root;
    std::string company = root / "FIRMA01";
    fs::create_directories(company);
    ASSERT_TRUE(db::CriaTabela(company));
    db::DataSources ds(db::dbf::openDbfConnection(company, root.str()));
    std::vector<std::string> log;
    db::RegistryHooks hooks;
    hooks.timing = [&](const std::string& l) { log.push_back(l); };
    std::string chave = "35240312345678000195580010000000121123456780";
    db::GravaSIMDFEREG(ds, chave, "351000012345678", "935240000012345", "Autorizado o uso do MDF-e: Ação Ç", "digest=",
                       "05/03/2024", "10:11:12", "12", "1", "77", hooks);
    db::GravaSIMDFEREG(ds, chave, "", "", "x", "", "05/03/2024", "", "13", "1", "78", hooks);  // no protocol: nothing
    // Both calls log the same begin and end pair, so the hook fires even when the call writes
    // nothing.
    EXPECT_EQ(log, (std::vector<std::string>{"Antes GravaSIMDFEREG", "Fim GravaSIMDFEREG", "Antes GravaSIMDFEREG", "Fim GravaSIMDFEREG"}));

    // The row is looked up by code and series. The "12" passed to the call is stored zero-padded
    // to nine digits, and "77" becomes NO_REG.
    auto row = ds["dsSIMDFEREG"].locate({"CODIGO_MD", "SERIE_MD"}, {"000000012", "1"});
    ASSERT_TRUE(row);
    EXPECT_EQ((*row)["TIPO_REG"].asInt(), 99);
    EXPECT_EQ((*row)["NO_REG"].asInt(), 77);
    // CHAVE_MDFE holds the eight digits just before the last digit of the 44-digit key:
    // chave.substr(35, 8) is "12345678".
    EXPECT_EQ((*row)["CHAVE_MDFE"].asText(), "12345678");
    EXPECT_EQ((*row)["LOTE"].asText(), "10");
    // The date argument "05/03/2024" is read as day/month/year and stored as 2024-03-05.
    EXPECT_EQ((*row)["DATA_AUTO"].asDate()->iso(), "2024-03-05");
    EXPECT_EQ((*row)["MENSAGEM"].asText(), "Autorizado o uso do MDF-e: Ação Ç");
    EXPECT_EQ((*row)["CANCELADA"].asText(), "N");

    // OEM table: the file holds CP850 bytes (Ç = 0x80, ã = 0xC6).
    std::string bytes = readAll(company + "/SIMDFEREG.DBF");
    // Finding these bytes shows the UTF-8 text was converted to the table's code page when
    // written, not copied as UTF-8.
    EXPECT_NE(bytes.find("A\x87\xC6o \x80"), std::string::npos);
    // pgdbf, told the file's code page, prints the row tab-separated. The expected line fixes the
    // column order of the registry table: empty fields print as nothing, and the last column is
    // null (\N).
    auto pg = run("pgdbf -s cp850 " + shq(company + "/SIMDFEREG.DBF"));
    EXPECT_EQ(pg.rc, 0) << pg.out;
    EXPECT_NE(pg.out.find("99\t77\t000000012\t1\t" + chave + "\t12345678\t935240000012345\t10\t351000012345678\t2024-03-05\t10:11:12\t"
                          "Autorizado o uso do MDF-e: Ação Ç\tN\t\tdigest=\t\t\\N"),
              std::string::npos)
        << pg.out;
    auto dv = run("dbview -b " + shq(company + "/SIMDFEREG.DBF"));
    EXPECT_EQ(dv.rc, 0);
    // dbview -b prints fields separated by colons with their padding kept, so the series "1"
    // appears with its trailing spaces.
    EXPECT_NE(dv.out.find(":000000012:1  :" + chave + ":12345678:"), std::string::npos) << dv.out;
}

TEST(DbfWrite, WideTextFieldsRoundTripAndOtherReadersAgree) {
    TempDir root;
    std::string company = root / "FIRMA01";
    fs::create_directories(company);
    ASSERT_TRUE(db::CriaTabela(company));
    auto conn = db::dbf::openDbfConnection(company);
    std::string infCpl;
    // The alphabet is repeated until the text reaches at least 5000 characters, then cut to
    // exactly 5000.
    for (int i = 0; infCpl.size() < 5000; ++i) infCpl += char('A' + i % 26);
    infCpl.resize(5000);
    infCpl.replace(0, 3, "Çã ");  // 2-byte UTF-8 characters, 1 byte each in the file
    std::string utf8 = infCpl;
    utf8.resize(utf8.size());  // keep as is
    // Decimals are an unscaled value plus a scale: {1234567, 2} is 12345.67, {15, 1} is 1.5, and
    // {-23550520, 6} is -23.550520.
    ASSERT_EQ(conn->exec("INSERT INTO SIMDFE (CODIGO_MD, SERIE, STATUS, infCpl, vCarga, qCarga, DT_EMI, C_LCAR_LAT) "
                         "VALUES (?, ?, 'P', ?, ?, ?, ?, ?)",
                         {"000000012", "1", utf8, db::Decimal{1234567, 2}, db::Decimal{15, 1}, db::Date{2024, 5, 6}, db::Decimal{-23550520, 6}}),
              1);
    auto row = conn->queryOne("SELECT * FROM SIMDFE WHERE CODIGO_MD = ?", {"000000012"});
    ASSERT_TRUE(row);
    EXPECT_EQ((*row)["infCpl"].asText(), utf8);
    EXPECT_EQ((*row)["vCarga"].asText(), "12345.67");
    // The column's four decimals pad the stored 1.5 to "1.5000". C_LCAR_LAT likewise keeps six
    // places.
    EXPECT_EQ((*row)["qCarga"].asText(), "1.5000");
    EXPECT_EQ((*row)["C_LCAR_LAT"].asText(), "-23.550520");
    // Perl XBase reads the wide field (Clipper convention) and the fields after it.
    auto p = perl("my $t = XBase->new($ARGV[0]) or die; my %h = $t->get_record_as_hash(0); "
                  "print length($h{INFCPL}), '|', $h{RECIBO_MD}, '|', $h{VCARGA}, '|', $h{C_LCAR_LAT}, '|', $h{DT_EMI};",
                  shq(company + "/SIMDFE.DBF"));
    EXPECT_EQ(p.out, "5000||12345.67|-23.55052|20240506");
    // Too wide a number is refused and nothing is written.
    std::string before = readAll(company + "/SIMDFE.DBF");
    EXPECT_THROW(conn->exec("INSERT INTO SIMDFE (CODIGO_MD, vCarga) VALUES ('000000013', 123456789012.5)"), db::EDatabaseError);
    // The failed insert leaves the file byte for byte as before: no partial record and no changed
    // header.
    EXPECT_EQ(readAll(company + "/SIMDFE.DBF"), before);
}

TEST(DbfSql, ToolInsertsKeepTheIndexInOrderForIndexDump) {
    TempDir root;
    std::string company = root / "FIRMA01";
    fs::create_directories(company);
    ASSERT_TRUE(db::CriaTabela(company));
    // Six separate tool runs each insert one row. The codes arrive out of order, and 3 appears
    // twice.
    for (int code : {17, 3, 12, 3, 99, 1}) {
        char c[16];
        // %09d zero-pads to nine digits, so 17 becomes 000000017.
        std::snprintf(c, sizeof c, "%09d", code);
        auto r = run(tool() + " sql " + shq(company) + " " +
                     shq("INSERT INTO SIMDFEREG (CODIGO_MD, SERIE_MD, MENSAGEM) VALUES (?, '1', 'ok')") + " --param " + c);
        ASSERT_EQ(r.rc, 0) << r.out;
        EXPECT_EQ(r.out, "1\n");
    }
    auto dump = run("index_dump -type=char " + shq(company + "/SIMDFEREG.CDX") + " SIMDFEREG");
    // index_dump lists keys in order, each with the record number it was appended as. Code 1 is
    // record 6, and the two entries for 3 stay in record order, 2 then 4.
    EXPECT_EQ(dump.out, "000000001 6\n000000003 2\n000000003 4\n000000012 3\n000000017 1\n000000099 5\n");
    auto sel = run(tool() + " sql " + shq(company) + " " + shq("SELECT CODIGO_MD, SERIE_MD, MENSAGEM FROM SIMDFEREG WHERE CODIGO_MD = ?") +
                   " --param 000000003");
    // Both records with the duplicate key come back.
    EXPECT_EQ(sel.out, "CODIGO_MD\tSERIE_MD\tMENSAGEM\n000000003\t1\tok\n000000003\t1\tok\n");
    auto plan = run(tool() + " sql " + shq(company) + " " + shq("EXPLAIN QUERY PLAN SELECT * FROM SIMDFEREG WHERE CODIGO_MD = ?") +
                    " --param 000000003");
    EXPECT_NE(plan.out.find("VIRTUAL TABLE INDEX 2:"), std::string::npos) << plan.out;  // the tag, not a scan
    // Changing the key field must move its entry in the tag: 000000099 becomes 000000050.
    // Afterwards the index must still pass checkIndexWithPerl.
    auto upd = run(tool() + " sql " + shq(company) + " " + shq("UPDATE SIMDFEREG SET CODIGO_MD = '000000050' WHERE CODIGO_MD = '000000099'"));
    EXPECT_EQ(upd.out, "1\n");
    auto check = checkIndexWithPerl(company + "/SIMDFEREG.DBF", company + "/SIMDFEREG.CDX", "SIMDFEREG", "CODIGO_MD");
    EXPECT_EQ(check.rc, 0) << check.out;
}

// SICEP is written in the suite root, one folder above the company. The connection gets both
// folders, and a name starting with a backslash refers to a table in the root.
TEST(DbfSql, SuiteFolderTablesByPathAndTemporaryTables) {
    TempDir root;
    std::string company = root / "FIRMA01";
    fs::create_directories(company);
    auto r = perl(R"PL(
my $c = XBase->create(name => "$ARGV[0]/SICEP", field_names => ['COCEP','COMUNICIPI','NOMUNICIPI'], field_types => ['C','C','C'],
    field_lengths => [5, 7, 40], field_decimals => [0, 0, 0]) or die XBase->errstr;
$c->set_record(0, '01001', '3550308', 'SAO PAULO'); $c->set_record(1, '20010', '3304557', 'RIO DE JANEIRO'); $c->close;
)PL",
                  shq(root.str()));
    ASSERT_EQ(r.rc, 0) << r.out;
    auto conn = db::dbf::openDbfConnection(company, root.str());
    // SELECT ... INTO #cep creates a temporary table from the root's SICEP. The quoted backslash
    // name here and the bracketed one on the next line address the same file.
    conn->exec("SELECT COCEP, NOMUNICIPI INTO #cep FROM \"\\SICEP\" WHERE COCEP = ?", {"20010"});
    auto rows = conn->query("SELECT c.NOMUNICIPI, TRIM(s.COMUNICIPI) AS IBGE FROM #cep c JOIN [\\SICEP] s ON s.COCEP = c.COCEP");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["NOMUNICIPI"].asText(), "RIO DE JANEIRO");
    // The alias IBGE is read back as "ibge", so column lookup ignores case.
    EXPECT_EQ(rows[0]["ibge"].asText(), "3304557");
    // A root-relative path that climbs out with ".." is refused, and so is a table with no file.
    EXPECT_THROW(conn->query("SELECT * FROM \"\\..\\FIRMA01\\X\""), db::EDatabaseError);
    EXPECT_THROW(conn->query("SELECT * FROM NADA"), db::EDatabaseError);
}

TEST(DbfWrite, MemoFieldsInAnFptFile) {
    TempDir dir;
    // The table has a memo field. Its text is kept in a separate FPT file, not in the record.
    db::dbf::DbfTable::create(dir / "NOTAS.DBF", {{"CODIGO", 'C', 6}, {"TEXTO", 'M', 10}}, platform::CodePage::CP1252);
    auto conn = db::dbf::openDbfConnection(dir.str());
    std::string longText(5000, 'x');
    longText.replace(0, 5, "Ação ");
    conn->exec("INSERT INTO NOTAS (CODIGO, TEXTO) VALUES (?, ?)", {"1", longText});
    conn->exec("INSERT INTO NOTAS (CODIGO, TEXTO) VALUES (?, ?)", {"2", "curto"});
    // Changing only CODIGO rewrites the record but must keep its reference to the existing memo.
    conn->exec("UPDATE NOTAS SET CODIGO = '3' WHERE CODIGO = '2'");  // the memo stays where it is
    // The 5000-character memo is replaced by a four-character one.
    conn->exec("UPDATE NOTAS SET TEXTO = 'novo' WHERE CODIGO = '1'");
    auto rows = conn->query("SELECT CODIGO, TEXTO FROM NOTAS ORDER BY CODIGO");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["TEXTO"].asText(), "novo");
    EXPECT_EQ(rows[1]["TEXTO"].asText(), "curto");
    // Perl XBase follows the memo references into the FPT file and sees the current values for
    // both records.
    auto p = perl("my $t = XBase->new($ARGV[0]) or die XBase->errstr; for (0..1) { my @r = $t->get_record($_); print \"$r[1]=$r[2]\\n\"; }",
                  shq(dir / "NOTAS.DBF"));
    EXPECT_EQ(p.out, "1=novo\n3=curto\n") << p.out;
    // Growing the memo back to 5000 characters after shrinking it must still return the whole
    // text.
    conn->exec("UPDATE NOTAS SET TEXTO = ? WHERE CODIGO = '1'", {longText});
    EXPECT_EQ(conn->queryOne("SELECT TEXTO FROM NOTAS WHERE CODIGO = '1'")->at(0).asText(), longText);
}

TEST(DbfSql, CompoundTagsServeFullAndLeadingFieldLookUps) {
    TempDir dir;
    db::dbf::DbfTable::create(dir / "SINF.DBF", {{"CODIGO_NF", 'C', 6}, {"SERIE_NF", 'C', 3}, {"VALOR", 'N', 8, 2}}, platform::CodePage::CP1252);
    {
        auto t = db::dbf::DbfTable::open(dir / "SINF.DBF");
        // The tag key is the two fields concatenated. The block ends t's lifetime before the
        // connection opens the same files.
        t->createIndex(dir / "SICODNF.CDX", "SICODNF", "CODIGO_NF+SERIE_NF");
    }
    auto conn = db::dbf::openDbfConnection(dir.str());  // SICODNF is one of SINF's extra indexes
    // Each row has code i % 100 in six digits, series i / 100 (0, 1 or 2) and value i. So each
    // code occurs three times; for example 000042 has values 42, 142 and 242.
    for (int i = 0; i < 300; ++i)
        conn->exec("INSERT INTO SINF (CODIGO_NF, SERIE_NF, VALOR) VALUES (printf('%06d', ?), ?, ?)", {i % 100, std::to_string(i / 100), i});
    for (const char* sql : {"SELECT VALOR FROM SINF WHERE CODIGO_NF = ? AND SERIE_NF = ?", "SELECT VALOR FROM SINF WHERE CODIGO_NF = ?"}) {
        // The parameters depend on whether the statement also filters on SERIE_NF.
        auto plan = conn->query(std::string("EXPLAIN QUERY PLAN ") + sql, std::string(sql).find("SERIE") != std::string::npos
                                                                               ? db::Params{"000042", "2"}
                                                                               : db::Params{"000042"});
        // Both the full two-field lookup and the leading-field-only lookup must name index 2 in
        // the plan's last column.
        EXPECT_NE(plan.at(0).values().back().asText().find("INDEX 2:"), std::string::npos) << sql;
    }
    // Code 000042 in series 2 is row i = 242.
    EXPECT_EQ(conn->queryOne("SELECT VALOR FROM SINF WHERE CODIGO_NF = ? AND SERIE_NF = ?", {"000042", "2"})->at(0).asInt(), 242);
    auto rows = conn->query("SELECT VALOR FROM SINF WHERE CODIGO_NF = ? ORDER BY VALOR", {"000042"});
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].at(0).asInt(), 242);
    EXPECT_TRUE(conn->query("SELECT VALOR FROM SINF WHERE CODIGO_NF = ?", {"00004"}).empty());  // a shorter value is not a prefix match
    auto c = checkIndexWithPerl(dir / "SINF.DBF", dir / "SICODNF.CDX", "SICODNF", "CODIGO_NF");
    // The checker must find one key per record: 300 of each.
    EXPECT_NE(c.out.find("records 300 keys 300"), std::string::npos) << c.out;
}

// A query keeps the index pages it reads under the index's read lock until it
// ends: another connection's write waits for it, its own writes go through,
// and the next query sees every write.
TEST(DbfSql, AQueryReadsOneStateAndTheNextSeesLaterWrites) {
    TempDir dir;
    db::dbf::DbfTable::create(dir / "SINF.DBF", {{"CODIGO_NF", 'C', 6}, {"SERIE_NF", 'C', 3}, {"VALOR", 'N', 8, 2}}, platform::CodePage::CP1252);
    {
        auto t = db::dbf::DbfTable::open(dir / "SINF.DBF");
        t->createIndex(dir / "SICODNF.CDX", "SICODNF", "CODIGO_NF+SERIE_NF");
    }
    auto a = db::dbf::openDbfConnection(dir.str());
    auto b = db::dbf::openDbfConnection(dir.str());
    // The same 300 rows as in the test above, inserted by one statement.
    a->exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 299) "
            "INSERT INTO SINF (CODIGO_NF, SERIE_NF, VALOR) SELECT printf('%06d', i % 100), i / 100, i FROM n");
    // Every row of k looks s up through the tag while the rows are read.
    const char* juncao = "SELECT s.VALOR FROM SINF k JOIN SINF s ON s.CODIGO_NF = k.CODIGO_NF AND s.SERIE_NF = k.SERIE_NF";
    // The previous timeout is saved and restored after the block. At 200 ms, b's blocked insert
    // fails quickly instead of waiting.
    const int antes = db::dbf::lockTimeoutMs();
    db::dbf::setLockTimeoutMs(200);
    {
        // The cursor is opened and its first row read, so the query is under way and holds the
        // read lock until the block ends.
        auto cur = a->open(juncao);
        ASSERT_TRUE(cur->next());
        try {
            // b is a separate connection, so its write must wait for a's read lock and fail with a
            // message containing "bloqueado".
            b->exec("INSERT INTO SINF (CODIGO_NF, SERIE_NF, VALOR) VALUES ('000042', '9', 999)");
            ADD_FAILURE() << "a escrita de outra conexão passou durante a leitura";
        } catch (const db::EDatabaseError& e) {
            EXPECT_NE(std::string(e.what()).find("bloqueado"), std::string::npos) << e.what();
        }
        // a's own update goes through even while its cursor is open.
        EXPECT_EQ(a->exec("UPDATE SINF SET VALOR = 1000 WHERE CODIGO_NF = '000001' AND SERIE_NF = '0'"), 1);
        int linhas = 1;
        while (cur->next()) ++linhas;
        // The update changed only VALOR, so every row still matches exactly itself: 300 rows in
        // all.
        EXPECT_EQ(linhas, 300);
    }
    db::dbf::setLockTimeoutMs(antes);
    // Once the cursor is gone, the same insert from b succeeds.
    EXPECT_EQ(b->exec("INSERT INTO SINF (CODIGO_NF, SERIE_NF, VALOR) VALUES ('000042', '9', 999)"), 1);
    auto rows = a->query("SELECT VALOR FROM SINF WHERE CODIGO_NF = ? ORDER BY VALOR", {"000042"});
    // Code 000042 now has four rows, 42, 142, 242 and 999, ordered by VALOR.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[3].at(0).asInt(), 999);
    EXPECT_EQ(a->queryOne("SELECT VALOR FROM SINF WHERE CODIGO_NF = ? AND SERIE_NF = ?", {"000001", "0"})->at(0).asInt(), 1000);
    // The new row matches itself too, giving 301.
    EXPECT_EQ(b->query(juncao).size(), 301u);
    auto c = checkIndexWithPerl(dir / "SINF.DBF", dir / "SICODNF.CDX", "SICODNF", "CODIGO_NF");
    EXPECT_NE(c.out.find("records 301 keys 301"), std::string::npos) << c.out;
}
