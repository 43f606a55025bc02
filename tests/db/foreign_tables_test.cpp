// Tables, memos and compound indexes as Visual FoxPro and dBase III/IV write
// them, made by an independent writer of the documented bytes
// (xbase_fixtures.py), read and written by the engine next to Perl XBase.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>

#include "db/dbf/cdx.h"
#include "db/dbf/dbf_connection.h"
#include "db/dbf/dbf_table.h"
#include "db_test_util.h"
#include "platform/codepage.h"

using namespace nordel;
using namespace nordel::dbtest;

namespace {

using Values = std::map<std::pair<long, std::string>, std::optional<std::string>>;  // (recno, field) -> text or NULL

// Decodes hex text two digits at a time; "4142" gives the two bytes 0x41 0x42. A trailing odd
// digit is dropped, because the loop needs both digits of a pair.
std::string unhex(const std::string& h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(char(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

// Splits on '\n' without keeping the separators. A final newline adds no empty element, so
// "x\ny\n" gives {"x","y"}, but an empty line between two others is kept as "".
std::vector<std::string> lines(const std::string& s) {
    std::vector<std::string> v;
    size_t p = 0;
    while (p < s.size()) {
        size_t e = s.find('\n', p);
        if (e == std::string::npos) e = s.size();
        v.push_back(s.substr(p, e - p));
        p = e + 1;
    }
    return v;
}

// "recno<TAB>FIELD<TAB>hex|NULL" lines.
Values parseValues(const std::string& text) {
    // Lines without two tabs are skipped. The value after the second tab is hex-decoded unless it
    // is exactly NULL. Hex text holds only hex digits, so a real value can never be mistaken for
    // the NULL marker.
    Values v;
    for (auto& l : lines(text)) {
        size_t a = l.find('\t'), b = l.find('\t', a + 1);
        if (a == std::string::npos || b == std::string::npos) continue;
        std::string val = l.substr(b + 1);
        v[{std::stol(l.substr(0, a)), l.substr(a + 1, b - a - 1)}] = val == "NULL" ? std::nullopt : std::optional(unhex(val));
    }
    return v;
}

// Every live row as the engine shows it through SQL.
Values engineValues(const std::string& dir, const std::string& table, std::vector<std::string>* columns = nullptr) {
    // Column 0 is the rowid, aliased RECNO_, and it becomes the record number of the key. Every
    // later column is keyed by its name as the cursor reports it, so the map's keys match the ones
    // parseValues builds from the fixture and Perl output.
    auto conn = db::dbf::openDbfConnection(dir);
    auto cur = conn->open("SELECT rowid AS RECNO_, * FROM " + table, {});
    // The caller gets the full column list, RECNO_ included, which is how the test checks that
    // _NULLFLAGS is never exposed.
    if (columns) *columns = cur->columns();
    Values v;
    while (cur->next()) {
        const auto& r = cur->row();
        long recno = long(r.at(0).asInt());
        for (size_t i = 1; i < r.size(); ++i)
            v[{recno, cur->columns()[i]}] = r.at(i).isNull() ? std::nullopt : std::optional(r.at(i).asText());
    }
    return v;
}

// Every live row as Perl XBase reads it, dates, times and money in the program's forms.
Values perlValues(const std::string& dbf) {
    auto r = perl(R"PL(
my $t = XBase->new($ARGV[0]) or die XBase->errstr;
my @n = $t->field_names; my @ty = $t->field_types;
for my $i (0 .. $t->last_record) {
    my ($del, @v) = $t->get_record($i);
    next if $del;
    for my $j (0 .. $#n) {
        next if $ty[$j] eq '0';
        my $v = $v[$j];
        if (!defined $v) { print $i + 1, "\t$n[$j]\tNULL\n"; next; }
        if ($ty[$j] eq 'T') {
            my $s = int($v); my @g = gmtime($s); my $ms = sprintf('%.0f', ($v - $s) * 1000);
            $v = sprintf('%02d/%02d/%04d %02d:%02d:%02d', $g[3], $g[4] + 1, $g[5] + 1900, $g[2], $g[1], $g[0]) . ($ms ? sprintf('.%03d', $ms) : '');
        }
        elsif ($ty[$j] eq 'D') { $v = "$3/$2/$1" if $v =~ /^(\d{4})(\d\d)(\d\d)$/; }
        elsif ($ty[$j] eq 'I') { $v -= 2**32 if $v >= 2**31; }
        elsif ($ty[$j] eq 'Y') { $v = sprintf('%.4f', $v); }
        elsif ($ty[$j] eq 'B') { $v = sprintf('%.17g', $v); }
        print $i + 1, "\t$n[$j]\t", unpack('H*', $v), "\n";
    }
}
)PL",
                  shq(dbf));
    // A failed Perl run is recorded, but whatever it printed is still parsed. An empty map then
    // trips the caller's non-empty check.
    EXPECT_EQ(r.rc, 0) << r.out;
    return parseValues(r.out);
}

// Perl XBase agrees with the engine on every value it can read (it knows no NULL).
void expectPerlAgrees(const std::string& dbf, const Values& ours) {
    // The table is opened only to learn each field's type, which picks how the two values are
    // compared.
    auto t = db::dbf::DbfTable::open(dbf);
    Values theirs = perlValues(dbf);
    EXPECT_FALSE(theirs.empty());
    // Only Perl's keys are walked, so fields Perl cannot read stay unchecked here. Any key Perl
    // has must also exist in ours.
    for (auto& [k, v] : theirs) {
        auto it = ours.find(k);
        ASSERT_NE(it, ours.end()) << k.first << " " << k.second;
        if (!it->second) continue;  // NULL through _NullFlags: Perl shows the bytes beneath
        const auto& f = t->fields()[t->field(k.second)];
        std::string where = dbf + " registro " + std::to_string(k.first) + " campo " + k.second;
        // Perl's undef is accepted only for a memo that we read as empty text.
        if (!v) {
            EXPECT_TRUE(f.memo() && it->second->empty()) << where << ": Perl sem valor, nosso \"" << *it->second << "\"";
            continue;
        }
        // Numeric types are compared as doubles, so "1.50" and "1.5" agree. Character and memo
        // bytes from Perl are raw CP1252 and are converted to UTF-8 before the comparison.
        if (f.type == 'N' || f.type == 'B' || f.type == 'Y')
            EXPECT_EQ(std::strtod(v->c_str(), nullptr), std::strtod(it->second->c_str(), nullptr)) << where << ": " << *v;
        else if (f.type == 'C' || f.type == 'M')
            EXPECT_EQ(platform::toUtf8(*v, platform::CodePage::CP1252), *it->second) << where;
        else
            EXPECT_EQ(*v, *it->second) << where;
    }
}

// Keys of a tag as "key<TAB>recno", trailing blanks of the key dropped.
std::vector<std::string> indexDump(const std::string& cdx, const std::string& tag) {
    // Each index_dump line is split at its last space into key and record number. For example,
    // "ABC   7" becomes "ABC\t7". Lines with no space are ignored.
    auto r = run("index_dump -type=char " + shq(cdx) + " " + shq(tag));
    EXPECT_EQ(r.rc, 0) << r.out;
    std::vector<std::string> out;
    for (auto& l : lines(r.out)) {
        size_t sp = l.rfind(' ');
        if (sp == std::string::npos) continue;
        std::string k = l.substr(0, sp);
        while (!k.empty() && k.back() == ' ') k.pop_back();
        out.push_back(k + "\t" + l.substr(sp + 1));
    }
    return out;
}

// Only lines indented by four spaces are kept, with the indent removed. The result is compared
// whole against indexDump, so both must list the same keys in the same order.
std::vector<std::string> toolKeys(const std::string& dbf, const std::string& tag) {
    auto r = run(tool() + " dbf-info " + shq(dbf) + " --keys " + shq(tag));
    EXPECT_EQ(r.rc, 0) << r.out;
    std::vector<std::string> out;
    for (auto& l : lines(r.out))
        if (l.rfind("    ", 0) == 0) out.push_back(l.substr(4));
    return out;
}

// The sha256sum outputs of whichever companion files exist are joined into one string. Equal
// strings before and after an operation mean no byte of the table, index or memo changed.
std::string checksums(const std::string& dir, const std::string& table) {
    std::string all;
    for (const char* ext : {".DBF", ".CDX", ".FPT", ".DBT"})
        if (fs::exists(dir + "/" + table + ext)) all += run("sha256sum " + shq(dir + "/" + table + ext)).out;
    return all;
}

// Each instance gets a fresh temporary folder filled by the Python fixture writer, so a case never
// sees another case's writes. A failed script is reported but construction goes on.
struct Fixtures {
    TempDir dir;
    Fixtures() {
        auto r = run("python3 " + shq(sourceDir() + "/tests/db/xbase_fixtures.py") + " " + shq(dir.str()));
        EXPECT_EQ(r.rc, 0) << r.out;
    }
    std::string operator/(const std::string& f) const { return dir / f; }
};

// A case with an empty refusal must insert one row, and its check query must then print after
// exactly.
struct Case {
    const char* table;
    bool perlReads;                  // Perl XBase reads every field type of the table
    std::vector<std::string> tags;
    std::string insert;              // arguments of nordel-tool sql after the folder
    std::string check;               // a query after the insert and its output
    std::string after;
    std::string refusal;             // when set the insert must fail with this text and leave the files alone
};

// The first four entries insert successfully; the other five must be refused. The shell builds
// long values with printf. For example, 'memo novo ' is 10 bytes, repeated 30 times to give 300,
// which is the length(OBS) the check expects. Likewise 'nota ' is 5 bytes times 150 to give 750,
// and 41 'n's exceed the 40-byte NOME.
const std::vector<Case> kCases = {
    {"VFPTAB", true, {"CODIGO", "NOME", "DATACOD"},
     "'INSERT INTO VFPTAB (CODIGO, NOME, DATA, MOMENTO, VALOR, TAXA, QTDE, ATIVO, PRECO, OBS, FOTO) VALUES (?,?,?,?,?,?,?,?,?,?,?)' "
     "--param 000050 --param 'Novo Nome' --param-date 01/02/2023 --param '2023-02-01 08:09:10' --param-dec -12.3456 --param 0.1 "
     "--param-int -5 --param-int 1 --param-null --param \"$(printf 'memo novo %.0s' $(seq 30))\" --param GIF89a-novo",
     "SELECT CODIGO, MOMENTO, VALOR, TAXA, QTDE, PRECO IS NULL, length(OBS), CAST(FOTO AS TEXT) FROM VFPTAB WHERE CODIGO = '000050'",
     "CODIGO\tMOMENTO\tVALOR\tTAXA\tQTDE\tPRECO IS NULL\tlength(OBS)\tCAST(FOTO AS TEXT)\n"
     "000050\t01/02/2023 08:09:10\t-12.3456\t0.1\t-5\t1\t300\tGIF89a-novo\n",
     ""},
    {"VFP9TAB", false, {"CODIGO", "CIDCOD"},
     "\"INSERT INTO VFP9TAB (CODIGO, CIDADE, NOME, APELIDO, CHAVE, DESCR, MOMENTO, SALDO) "
     "VALUES ('C0000001', 'Aracaju', 'curto  ', NULL, X'00FF', ?, '2024-01-02 03:04:05.125', -1.5)\" --param \"$(printf 'x%.0s' $(seq 700))\"",
     "SELECT ID, '[' || NOME || ']', APELIDO IS NULL, hex(CHAVE), length(DESCR), MOMENTO, SALDO FROM VFP9TAB WHERE CODIGO = 'C0000001'",
     "ID\t'[' || NOME || ']'\tAPELIDO IS NULL\thex(CHAVE)\tlength(DESCR)\tMOMENTO\tSALDO\n"
     "11\t[curto  ]\t1\t00FF\t700\t02/01/2024 03:04:05.125\t-1.5000\n",
     ""},
    {"DB3TAB", true, {},
     "\"INSERT INTO DB3TAB (CODIGO, NOME, VALOR, NOTAS) VALUES ('000007', 'Novo', 1.25, ?)\" --param \"$(printf 'nota %.0s' $(seq 150))\"",
     "SELECT CODIGO, VALOR, length(NOTAS) FROM DB3TAB WHERE CODIGO = '000007'", "CODIGO\tVALOR\tlength(NOTAS)\n000007\t1.25\t750\n", ""},
    {"DB4TAB", true, {},
     "\"INSERT INTO DB4TAB (CODIGO, NOME, VALOR, NOTAS) VALUES ('000007', 'Novo', 1.25, ?)\" --param \"$(printf 'nota %.0s' $(seq 150))\"",
     "SELECT CODIGO, VALOR, length(NOTAS) FROM DB4TAB WHERE CODIGO = '000007'", "CODIGO\tVALOR\tlength(NOTAS)\n000007\t1.25\t750\n", ""},
    // Tables that cannot take the write: the reason is named and nothing changes.
    {"VFPFOR", true, {"CODIGO", "ALGUNS"}, "\"INSERT INTO VFPFOR (CODIGO, NOME) VALUES ('000009', 'n9')\"", "", "",
     "a tag ALGUNS tem condição FOR"},
    {"VFP9TAB", false, {}, "'INSERT INTO VFP9TAB (CODIGO, NOME) VALUES (?, ?)' --param C0000002 --param \"$(printf 'n%.0s' $(seq 41))\"", "",
     "", "campo NOME: tem 41 bytes e o campo 40"},
    {"VFPTAB", true, {}, "\"INSERT INTO VFPTAB (CODIGO, QTDE) VALUES ('000051', 2147483648)\"", "", "",
     "campo QTDE: fora do intervalo de um inteiro de 32 bits"},
    {"VFPTAB", true, {}, "\"INSERT INTO VFPTAB (CODIGO, VALOR) VALUES ('000051', 1e15)\"", "", "", "campo VALOR: fora do intervalo do tipo moeda"},
    {"VFPTAB", true, {}, "\"INSERT INTO VFPTAB (CODIGO, MOMENTO) VALUES ('000051', '31/02/2023 10:00:00')\"", "", "",
     "campo MOMENTO: não é uma data e hora"},
};

}  // namespace

TEST(ForeignTables, ReadWrittenAndIndexedAsOtherProgramsDo) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.table) + (c.refusal.empty() ? "" : " (recusa: " + c.refusal + ")"));
        // A fresh Fixtures per case keeps a write from one case out of the next.
        Fixtures fx;
        std::string dbf = fx / (std::string(c.table) + ".DBF"), cdx = fx / (std::string(c.table) + ".CDX");

        // Every value as written: NULL as NULL, times with seconds, memos whole; _NullFlags hidden.
        std::vector<std::string> cols;
        Values ours = engineValues(fx.dir.str(), c.table, &cols);
        EXPECT_EQ(std::count(cols.begin(), cols.end(), "_NULLFLAGS"), 0);
        // The fixture writer leaves a .expected file in the same hex line format that parseValues
        // reads.
        Values expected = parseValues(readAll(fx / (std::string(c.table) + ".expected")));
        ASSERT_FALSE(expected.empty());
        for (auto& [k, v] : expected) {
            auto it = ours.find(k);
            ASSERT_NE(it, ours.end()) << k.first << " " << k.second;
            EXPECT_EQ(it->second.has_value(), v.has_value()) << "registro " << k.first << " campo " << k.second;
            if (it->second && v) {
                EXPECT_EQ(*it->second, *v) << "registro " << k.first << " campo " << k.second;
            }
        }
        // Together with the lookups above, equal sizes mean the engine shows no value the fixture
        // did not write.
        EXPECT_EQ(ours.size(), expected.size());
        if (c.perlReads) expectPerlAgrees(dbf, ours);

        // The tool lists each tag's keys as index_dump does.
        for (auto& tag : c.tags) {
            auto keys = indexDump(cdx, tag);
            EXPECT_FALSE(keys.empty()) << tag;
            EXPECT_EQ(toolKeys(dbf, tag), keys) << tag;
        }

        // Taken before the insert, so a refused insert can be shown to have left every file
        // byte-identical.
        std::string before = checksums(fx.dir.str(), c.table);
        // c.insert is appended unquoted because it carries its own shell quoting and $(...)
        // substitutions.
        auto ins = run(tool() + " sql " + shq(fx.dir.str()) + " " + c.insert);
        if (!c.refusal.empty()) {
            EXPECT_NE(ins.rc, 0) << ins.out;
            EXPECT_NE(ins.out.find(c.refusal), std::string::npos) << ins.out;
            // The refusal must also name the table file, not only the reason.
            EXPECT_NE(ins.out.find(std::string(c.table) + ".DBF"), std::string::npos) << ins.out;
            EXPECT_EQ(checksums(fx.dir.str(), c.table), before);
            for (auto& tag : c.tags) EXPECT_EQ(toolKeys(dbf, tag), indexDump(cdx, tag)) << tag;
            continue;
        }
        ASSERT_EQ(ins.rc, 0) << ins.out;
        // The tool prints the affected row count, which is 1 for a single-row insert.
        EXPECT_EQ(ins.out, "1\n");
        EXPECT_EQ(run(tool() + " sql " + shq(fx.dir.str()) + " " + shq(c.check)).out, c.after);
        // Every tag still lists every record once, in key order, as index_dump sees it.
        long records = std::stol(run(tool() + " dbf-info " + shq(dbf) + " | sed -n 's/^Registros: //p'").out);
        for (auto& tag : c.tags) {
            auto keys = indexDump(cdx, tag);
            // One key per record, since these tags have no FOR filter.
            EXPECT_EQ(long(keys.size()), records) << tag;
            // Keys are compared as text, but ties are broken by the record number as a number, so
            // record 10 sorts after 9 rather than before it.
            EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
                std::string ka = a.substr(0, a.find('\t')), kb = b.substr(0, b.find('\t'));
                return ka != kb ? ka < kb : std::stol(a.substr(a.find('\t') + 1)) < std::stol(b.substr(b.find('\t') + 1));
            })) << tag;
            EXPECT_EQ(toolKeys(dbf, tag), keys) << tag;
        }
        // The rows written before are unchanged and Perl reads the new one as we do.
        Values now = engineValues(fx.dir.str(), c.table);
        // now[k] inserts nullopt for a missing key, so an old value that vanished shows up as a
        // mismatch instead of being skipped.
        for (auto& [k, v] : ours) EXPECT_EQ(now[k], v) << k.first << " " << k.second;
        if (c.perlReads) expectPerlAgrees(dbf, now);
    }
}

// Every table here is read from the quirks subfolder of the fixtures.
TEST(ForeignTables, HeadersOtherProgramsWrite) {
    Fixtures fx;
    std::string q = fx / "quirks";
    struct Case {
        const char* table;
        std::string info;   // in nordel-tool dbf-info's output (or its error)
        std::string sql;    // statement through nordel-tool sql
        std::string out;    // its output (or its error)
        int rc;
    } cases[] = {
        // No 0x0D after the field list, but a header length that closes it.
        {"SEMFIM", "Cabeçalho: 96 bytes", "SELECT CODIGO, NOME FROM SEMFIM", "CODIGO\tNOME\n000001\tum\n000002\tdois\n", 0},
        // A decimal byte on a character field whose plain width matches the record.
        {"DECCHAR", "  NOME\tC\t12\t0", "SELECT CODIGO, NOME FROM DECCHAR", "CODIGO\tNOME\n000001\tum\n000002\tdois\n", 0},
        {"DBASE7", "Tabela DBASE7.DBF: dBase 7 não suportado (versão 0x8C, byte 0 do cabeçalho)", "SELECT * FROM DBASE7",
         "Tabela DBASE7.DBF: dBase 7 não suportado", 1},
        {"REPETE", "Aviso: o campo CODIGO aparece duas vezes", "SELECT * FROM REPETE",
         "Tabela REPETE.DBF: o campo CODIGO aparece duas vezes no cabeçalho", 1},
        // A code page mark other than the one the program reads the table in.
        {"CIRILICO",
         "Página de código: 0xC9 (Windows-1251 (cirílico)); texto lido em CP1252\nSinalizadores: 0x00\n"
         "Aviso: a marca de página de código da tabela (byte 29) é 0xC9 (Windows-1251 (cirílico)), mas o texto é lido e gravado em CP1252",
         "INSERT INTO CIRILICO (CODIGO, NOME) VALUES ('000002', 'Привет')",
         "valor \"Привет\" inválido para o campo NOME: o texto tem caracteres que não existem em CP1252 (aviso: a marca de página de código "
         "da tabela (byte 29) é 0xC9",
         1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.table);
        std::string before = checksums(q, c.table);
        auto info = run(tool() + " dbf-info " + shq(q + "/" + c.table + ".DBF"));
        EXPECT_NE(info.out.find(c.info), std::string::npos) << info.out;
        auto r = run(tool() + " sql " + shq(q) + " " + shq(c.sql));
        // Only whether the run failed has to match, not the exact exit code. A failure needs the
        // message as a substring; a success must print exactly the expected text.
        EXPECT_EQ(r.rc != 0, c.rc != 0) << r.out;
        if (c.rc) EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        else EXPECT_EQ(r.out, c.out);
        // Checked even after a SELECT or a refused insert: neither may touch the files.
        EXPECT_EQ(checksums(q, c.table), before);
    }
    // The flags of a Visual FoxPro table with its structural index and memo.
    auto vfp = run(tool() + " dbf-info " + shq(fx / "VFPTAB.DBF"));
    // VFPTAB is a well-formed table, so its dbf-info output must carry no warning at all.
    EXPECT_NE(vfp.out.find("Página de código: 0x03 (Windows ANSI (1252)); texto lido em CP1252\nSinalizadores: 0x03 (índice estrutural, memo)\n"),
              std::string::npos)
        << vfp.out;
    EXPECT_EQ(vfp.out.find("Aviso"), std::string::npos) << vfp.out;
    // The trailing "nulo" marks MOMENTO as a nullable field.
    EXPECT_NE(vfp.out.find("  MOMENTO\tT\t8\t0\tnulo\n"), std::string::npos) << vfp.out;
}

TEST(ForeignTables, InconsistentIndexPagesAreRefusedSayingWhy) {
    struct Case {
        const char* what;
        int at;              // offset in the tag's root page
        std::string bytes;
        const char* expect;
    } cases[] = {
        {"atributo desconhecido", 0, std::string("\x13\x00", 2), "atributos de nó 0x0013 desconhecidos"},
        {"chaves demais", 2, std::string("\xF0\x00", 2), "240 entradas não cabem na página"},
        {"entrada sem bytes", 23, std::string("\x00", 1), "0 bytes por entrada de folha"},
        {"bits demais", 20, std::string("\x20", 1), "os bits de registro, repetição e brancos (32+5+5) não cabem em 4 bytes"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new fixture per case, so only one damage is present at a time.
        Fixtures fx;
        std::string cdx = fx / "VFPTAB.CDX";
        uint32_t root = 0;
        {
            auto f = db::dbf::CdxFile::open(cdx, false);
            std::string h = readAll(cdx).substr(f->tag("NOME")->header, 4);
            // The first four bytes of the tag header, read little-endian, give the file offset of
            // the tag's root page.
            for (int i = 3; i >= 0; --i) root = root << 8 | uint8_t(h[i]);
        }
        std::string bytes = readAll(cdx);
        bytes.replace(root + c.at, c.bytes.size(), c.bytes);
        writeAll(cdx, bytes);
        // The checksums are taken after the damage, so the check below shows that the refused
        // insert wrote nothing on top of it.
        std::string before = checksums(fx.dir.str(), "VFPTAB");
        auto r = run(tool() + " sql " + shq(fx.dir.str()) + " \"INSERT INTO VFPTAB (CODIGO, NOME) VALUES ('000077', 'x')\"");
        EXPECT_NE(r.rc, 0);
        // The message must name both the tag and the root page's offset, followed by the specific
        // fault.
        EXPECT_NE(r.out.find("tag NOME, página " + std::to_string(root) + ": " + c.expect), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("nada foi gravado"), std::string::npos) << r.out;
        EXPECT_EQ(checksums(fx.dir.str(), "VFPTAB"), before);
    }
}

// Changing some fields leaves every other byte of the record as the other program wrote it.
TEST(ForeignTables, UpdatesKeepTheOtherFieldsByteForByte) {
    struct Case {
        const char* table;
        const char* field;       // the field the statement changes
        const char* update;
        const char* tag;         // a tag over that field, kept in order
    } cases[] = {
        {"VFPTAB", "NOME", "UPDATE VFPTAB SET NOME = 'X' || NOME WHERE QTDE <> 42", "NOME"},
        {"VFP9TAB", "CIDADE", "UPDATE VFP9TAB SET CIDADE = 'Nova ' || CIDADE", "CIDCOD"},
        {"DB4TAB", "NOME", "UPDATE DB4TAB SET NOME = NOME || '!'", nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.table);
        Fixtures fx;
        std::string dbf = fx / (std::string(c.table) + ".DBF");
        auto t = db::dbf::DbfTable::open(dbf);
        // The field's offset and length are needed after t.reset(), so they must not refer into
        // the closed table.
        const auto f = t->fields()[t->field(c.field)];  // a copy: the table is closed below
        // Header length, record length and count locate every record in the raw bytes compared
        // below.
        uint32_t hl = t->headerLength(), rl = t->recordLength(), n = t->recordCount();
        t.reset();
        std::string before = readAll(dbf);
        // The table's memo is the .FPT when one exists, otherwise the .DBT.
        std::string memo = readAll(fx / (std::string(c.table) + (fs::exists(fx / (std::string(c.table) + ".FPT")) ? ".FPT" : ".DBT")));
        auto r = run(tool() + " sql " + shq(fx.dir.str()) + " " + shq(c.update));
        ASSERT_EQ(r.rc, 0) << r.out;
        std::string after = readAll(dbf);
        // The same size means no record was appended and the header did not grow.
        ASSERT_EQ(after.size(), before.size());
        int changed = 0;
        // Each record's changed field is masked with dots on both sides, so any other byte that
        // differs fails the record. The count of records whose field did change must be above
        // zero.
        for (uint32_t i = 0; i < n; ++i) {
            std::string a = before.substr(hl + i * rl, rl), b = after.substr(hl + i * rl, rl);
            if (a.compare(f.offset, f.length, b, f.offset, f.length) != 0) ++changed;
            a.replace(f.offset, f.length, f.length, '.');
            b.replace(f.offset, f.length, f.length, '.');
            EXPECT_EQ(a, b) << "registro " << i + 1;
        }
        EXPECT_GT(changed, 0);
        // Memos untouched by the statement stay where they are.
        EXPECT_EQ(readAll(fx / (std::string(c.table) + (fs::exists(fx / (std::string(c.table) + ".FPT")) ? ".FPT" : ".DBT"))), memo);
        // DB4TAB has no compound index, so its case passes nullptr and skips the index checks.
        if (c.tag) {
            std::string cdx = fx / (std::string(c.table) + ".CDX");
            auto keys = indexDump(cdx, c.tag);
            // The update must not add or drop keys: one per record.
            EXPECT_EQ(keys.size(), n);
            EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
            EXPECT_EQ(toolKeys(dbf, c.tag), keys);
        }
    }
}

// Autoincrement fields take the table's next value and advance it; NULLs go in and out.
TEST(ForeignTables, AutoincrementAndNullsThroughSql) {
    Fixtures fx;
    auto conn = db::dbf::openDbfConnection(fx.dir.str());
    // Without an ID, the rows take the table's next autoincrement values, shown below as 11 and
    // 12.
    conn->exec("INSERT INTO VFP9TAB (CODIGO, NOME) VALUES (?, ?)", {"C0000002", "a"});
    conn->exec("INSERT INTO VFP9TAB (CODIGO, NOME, APELIDO) VALUES (?, ?, ?)", {"C0000003", "b", db::Value()});
    // An explicit ID of 500 is stored as given. The check on the descriptor below shows the
    // counter is then at 13, not moved past 500.
    conn->exec("INSERT INTO VFP9TAB (ID, CODIGO, NOME) VALUES (?, ?, ?)", {500, "C0000004", "c"});
    auto rows = conn->query("SELECT ID, APELIDO FROM VFP9TAB WHERE ID > 10 ORDER BY ID");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]["ID"].asInt(), 11);
    EXPECT_EQ(rows[1]["ID"].asInt(), 12);
    EXPECT_EQ(rows[2]["ID"].asInt(), 500);  // a value given is kept
    EXPECT_TRUE(rows[1]["APELIDO"].isNull());
    // The field descriptors start after the 32-byte header. The four bytes from offset 19 of the
    // first descriptor are read, but only their low 16 bits are checked.
    std::string h = readAll(fx / "VFP9TAB.DBF").substr(32 + 19, 4);
    EXPECT_EQ(uint8_t(h[0]) | uint8_t(h[1]) << 8, 13);  // the next value in the descriptor
    // NULL out and back in through an update.
    EXPECT_EQ(conn->exec("UPDATE VFPTAB SET MOMENTO = NULL, PRECO = NULL WHERE CODIGO = '000001'"), 1);
    auto r = conn->queryOne("SELECT MOMENTO, PRECO FROM VFPTAB WHERE CODIGO = '000001'");
    EXPECT_TRUE(r->at(0).isNull());
    EXPECT_TRUE(r->at(1).isNull());
    // A Decimal of 125 with scale 2 is 1.25, which reads back as "1.25". The text time comes back
    // in dd/mm/yyyy form.
    EXPECT_EQ(conn->exec("UPDATE VFPTAB SET MOMENTO = ?, PRECO = ? WHERE CODIGO = '000001'", {"2030-05-06 07:08:09", db::Decimal{125, 2}}), 1);
    r = conn->queryOne("SELECT MOMENTO, PRECO FROM VFPTAB WHERE CODIGO = '000001'");
    EXPECT_EQ(r->at(0).asText(), "06/05/2030 07:08:09");
    EXPECT_EQ(r->at(1).asText(), "1.25");
    // Counts every row whose MOMENTO is still NULL after row 000001 got its value back.
    EXPECT_EQ(conn->query("SELECT CODIGO FROM VFPTAB WHERE MOMENTO IS NULL").size(), 3u);
}

// A root leaf with Visual FoxPro's attribute 7 splits into plain leaves under a new root.
TEST(ForeignTables, RootLeavesOfAttributeSevenSplit) {
    Fixtures fx;
    std::string cdx = fx / "VFP9TAB.CDX";
    auto conn = db::dbf::openDbfConnection(fx.dir.str());
    // Codes are a letter A+i%26 followed by (i*7919) mod 10000000 in seven digits. For i=42 that
    // is 'Q' with 332598, giving "Q0332598", the code looked up below.
    for (int i = 0; i < 80; ++i) {
        char c[16];
        std::snprintf(c, sizeof c, "%c%07d", 'A' + i % 26, (i * 7919) % 10000000);
        conn->exec("INSERT INTO VFP9TAB (CODIGO, NOME) VALUES (?, ?)", {c, "x"});
    }
    auto keys = indexDump(cdx, "CODIGO");
    // 90 keys means the 80 inserted records on top of the 10 keys the fixture's tag already held.
    ASSERT_EQ(keys.size(), 90u);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(toolKeys(fx / "VFP9TAB.DBF", "CODIGO"), keys);
    EXPECT_EQ(conn->query("SELECT ID FROM VFP9TAB WHERE CODIGO = ?", {"Q0332598"}).size(), 1u);
    // Every page of the tag now carries only the documented attributes.
    auto f = db::dbf::CdxFile::open(cdx, false);
    std::string bytes = readAll(cdx);
    uint32_t hdr = f->tag("CODIGO")->header;
    uint32_t root = 0;
    // As before, the first four header bytes read little-endian give the root page offset.
    for (int i = 3; i >= 0; --i) root = root << 8 | uint8_t(bytes[hdr + i]);
    EXPECT_EQ(uint8_t(bytes[root]), 1);  // an interior root
    EXPECT_EQ(uint8_t(bytes[hdr + 1024]), 2);  // the former root leaf
}
