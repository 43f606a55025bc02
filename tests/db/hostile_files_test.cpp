// Damaged or hostile tables and indexes: a message naming the file and what is
// wrong, a non-zero exit, nothing written, and never a hang, an overflow or a
// value read as another. Each damaged file is a few byte writes on a small
// table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "db/dbf/cdx.h"
#include "db/dbf/dbf_connection.h"
#include "db/dbf/dbf_table.h"
#include "db_test_util.h"

using namespace nordel;
using namespace nordel::db::dbf;
using namespace nordel::dbtest;

namespace {

struct Fd {
    const char* name;
    char type;
    int len;
    int dec = 0;
};

void le16(std::string& s, size_t at, uint32_t v) {
    s[at] = char(v);
    s[at + 1] = char(v >> 8);
}
void le32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = char(v >> (8 * i));
}
uint32_t readLe32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(s[at + i]);
    return v;
}
uint32_t readBe32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | uint8_t(s[at + i]);
    return v;
}

// A table as its header describes it; rows are the field bytes after the deletion byte.
std::string dbfBytes(uint8_t version, const std::vector<Fd>& fields, const std::vector<std::string>& rows) {
    const bool vfp = version == 0x30;
    uint32_t recLen = 1;
    for (auto& f : fields) recLen += uint32_t(f.len);
    std::string h(32, '\0');
    h[0] = char(version);
    h[1] = 124, h[2] = 1, h[3] = 1;
    le32(h, 4, uint32_t(rows.size()));
    le16(h, 8, uint32_t(32 + 32 * fields.size() + 1 + (vfp ? 263 : 0)));
    le16(h, 10, recLen);
    h[29] = 0x03;
    uint32_t off = 1;
    for (auto& f : fields) {
        std::string d(32, '\0');
        d.replace(0, std::strlen(f.name), f.name);
        d[11] = f.type;
        le32(d, 12, off);
        d[16] = char(f.len);
        d[17] = char(f.dec);
        h += d;
        off += uint32_t(f.len);
    }
    h += '\x0D';
    if (vfp) h += std::string(263, '\0');
    for (auto& r : rows) {
        std::string rec = " " + r;
        rec.resize(recLen, ' ');
        h += rec;
    }
    return h + '\x1A';
}

std::string checksums(const std::string& dir, const std::string& table) {
    return run("cd " + shq(dir) + " && sha256sum " + table + ".*").out;
}

void be32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = char(v >> (24 - 8 * i));
}

// Runs nordel-tool, stopped if it were to run away.
RunResult runTool(const std::string& args) { return run("timeout 60 " + tool() + " " + args); }

// What a damaged table must give: the tool and the program's SQL fail naming
// the table and the damage, and leave every file as it was.
void expectRefused(const std::string& dir, const std::string& table, const std::vector<std::string>& expect, bool readsStillWork) {
    std::string before = checksums(dir, table);
    auto info = runTool("dbf-info " + shq(dir + "/" + table + ".DBF"));
    EXPECT_NE(info.rc, 0) << info.out;
    EXPECT_NE(info.out.find("Tabela " + table + ".DBF: "), std::string::npos) << info.out;
    for (auto& e : expect) EXPECT_NE(info.out.find(e), std::string::npos) << "dbf-info sem \"" << e << "\":\n" << info.out;
    auto ins = runTool("sql " + shq(dir) + " " + shq("INSERT INTO " + table + " (COD) VALUES ('NOVO')"));
    EXPECT_NE(ins.rc, 0) << ins.out;
    EXPECT_NE(ins.out.find(table + ".DBF"), std::string::npos) << ins.out;
    for (auto& e : expect) EXPECT_NE(ins.out.find(e), std::string::npos) << "sql sem \"" << e << "\":\n" << ins.out;
    auto sel = runTool("sql " + shq(dir) + " " + shq("SELECT COD FROM " + table + " WHERE COD = 'A'"));
    if (readsStillWork) {
        EXPECT_EQ(sel.rc, 0) << sel.out;  // by a scan of the table
        EXPECT_EQ(sel.out, "COD\nA\n");
    } else {
        EXPECT_NE(sel.rc, 0) << sel.out;
        for (auto& e : expect) EXPECT_NE(sel.out.find(e), std::string::npos) << "sql sem \"" << e << "\":\n" << sel.out;
    }
    EXPECT_EQ(checksums(dir, table), before);
}

}  // namespace

// Fields read at a fixed size refuse the table when shorter (or longer): they
// would be read past the record.
TEST(HostileFiles, FieldLengthsAgainstTheirType) {
    struct Case {
        uint8_t version;
        Fd field;
        std::string value;
        std::string expect;
    } cases[] = {
        {0x30, {"QTDE", 'I', 1}, "\x05", "campo QTDE de tipo I com tamanho 1 (o tipo ocupa 4 bytes)"},
        {0x30, {"TAXA", 'B', 1}, "\x05", "campo TAXA de tipo B com tamanho 1 (o tipo ocupa 8 bytes)"},
        {0x30, {"VALOR", 'Y', 1}, "\x05", "campo VALOR de tipo Y com tamanho 1 (o tipo ocupa 8 bytes)"},
        {0x30, {"MOMENTO", 'T', 4}, "\x05\x00\x00\x00", "campo MOMENTO de tipo T com tamanho 4 (o tipo ocupa 8 bytes)"},
        {0x03, {"DATA", 'D', 4}, "2024", "campo DATA de tipo D com tamanho 4 (o tipo ocupa 8 bytes)"},
        {0x03, {"ATIVO", 'L', 2}, "TT", "campo ATIVO de tipo L com tamanho 2 (o tipo ocupa 1 byte)"},
        {0x03, {"VALOR", 'N', 10, 30}, "      1.50", "campo VALOR N(10,30) com mais casas decimais do que um número guarda (no máximo 18)"},
        {0x03, {"VALOR", 'F', 20, 19}, "                 1.5", "campo VALOR F(20,19) com mais casas decimais do que um número guarda (no máximo 18)"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.expect);
        TempDir dir;
        // The damaged field is the last one, right at the end of the record.
        writeAll(dir / "T.DBF", dbfBytes(c.version, {{"COD", 'C', 4}, c.field}, {"A   " + c.value, "B   " + c.value}));
        try {
            DbfTable::open(dir / "T.DBF");
            ADD_FAILURE() << "aberta";
        } catch (const db::EDatabaseError& e) {
            EXPECT_EQ(std::string(e.what()), "Tabela T.DBF: " + c.expect);
        }
        expectRefused(dir.str(), "T", {c.expect}, false);
    }
    // A record length that the fields do not fill.
    TempDir dir;
    std::string t = dbfBytes(0x03, {{"COD", 'C', 4}, {"N", 'N', 3}}, {"A     1"});
    le16(t, 10, 9);
    writeAll(dir / "T.DBF", t);
    expectRefused(dir.str(), "T", {"os campos somam 8 bytes e o tamanho do registro, bytes 10-11, é 9"}, false);
}

// The key evaluator refuses fields it would read beyond their size.
TEST(HostileFiles, KeyExpressionFieldsOfTheWrongSize) {
    Fields f = {{"I", 'I', 1, 1, 0, 0}, {"D", 'D', 2, 4, 0, 0}};
    EXPECT_THROW(KeyExpr("I", f), std::runtime_error);
    EXPECT_THROW(KeyExpr("DTOS(D)", f), std::runtime_error);
    EXPECT_THROW(KeyExpr(std::string(600, '('), f), std::runtime_error);
}

// More decimals than the digits of an exact number: read exactly (fewer
// decimals shown, never another number); values that cannot be kept are refused.
TEST(HostileFiles, NumbersWithManyDecimalsReadExactly) {
    TempDir dir;
    auto row = [](const std::string& cod, const std::string& v) { return cod + "   " + std::string(20 - v.size(), ' ') + v; };
    writeAll(dir / "T.DBF", dbfBytes(0x03, {{"COD", 'C', 4}, {"V", 'N', 20, 16}},
                                     {row("A", "50100"), row("B", "1.5000000000000000"), row("C", "-0.0000000000000001"), row("D", "-922")}));
    auto t = DbfTable::open(dir / "T.DBF");
    std::string rec;
    std::vector<std::string> got;
    for (uint32_t i = 1; i <= 4; ++i) {
        ASSERT_TRUE(t->read(i, rec));
        got.push_back(t->value(rec.data(), 1).asText());
    }
    EXPECT_EQ(got, (std::vector<std::string>{"50100.00000000000000", "1.5000000000000000", "-0.0000000000000001", "-922.0000000000000000"}));
    // Perl XBase reads the same numbers.
    auto perlOut = perl("my $t = XBase->new($ARGV[0]) or die; for my $i (0..3) { my (undef, $v) = $t->get_record($i, 'V'); print \"$v\\n\"; }",
                        shq(dir / "T.DBF"));
    ASSERT_EQ(perlOut.rc, 0) << perlOut.out;
    std::istringstream in(perlOut.out);
    for (auto& g : got) {
        std::string p;
        std::getline(in, p);
        EXPECT_EQ(std::strtod(p.c_str(), nullptr), std::strtod(g.c_str(), nullptr)) << g;
    }
    // Through SQL the same exact texts.
    auto sel = runTool("sql " + shq(dir.str()) + " \"SELECT V FROM T WHERE COD = 'A'\"");
    EXPECT_EQ(sel.out, "V\n50100.00000000000000\n");
    // Writing: what fits N(20,16) is kept, what does not is refused.
    Record r = t->blankRecord();
    t->setValue(r, 1, db::Value(123));
    EXPECT_EQ(r.bytes.substr(5, 20), "123.0000000000000000");
    for (db::Value v : {db::Value(1000), db::Value(db::Decimal{50100, 0}), db::Value("-999.5")}) {
        try {
            t->setValue(r, 1, v);
            ADD_FAILURE() << v.asText() << " aceito: " << r.bytes.substr(5, 20);
        } catch (const db::EDatabaseError& e) {
            EXPECT_NE(std::string(e.what()).find("Tabela T.DBF: valor \"" + v.asText() + "\" inválido para o campo V: não cabe em N(20,16)"),
                      std::string::npos)
                << e.what();
        }
    }
}

// Doubles from SQL into numeric fields: the number itself or a refusal naming
// it, never another number (1e15 at 4 decimals is past the 18 digits a
// number keeps, and used to be stored as -922337203685477.5808).
TEST(HostileFiles, DoublesBeyondTheFieldsDigits) {
    TempDir dir;
    writeAll(dir / "T.DBF", dbfBytes(0x03, {{"COD", 'C', 4}, {"V", 'N', 24, 4}, {"W", 'N', 12, 2}},
                                     {"A   " + std::string(24, ' ') + std::string(12, ' ')}));
    struct Caso {
        const char* expr;
        const char* v;  // stored text, or empty when refused
        const char* msg;
    };
    for (const Caso& c : std::initializer_list<Caso>{
             {"V = -1e14", "-100000000000000.0000", ""},  // 19 digits
             {"V = 123456789012.3456", "123456789012.3456", ""},
             {"V = 1e15", "", "valor \"1000000000000000.000\" inválido para o campo V: não cabe em N(24,4)"},
             {"V = 1e19", "", "valor \"1e+19\" inválido para o campo V"},
             {"V = 1e300", "", "valor \"1e+300\" inválido para o campo V"},
             {"W = 1e17", "", "valor \"100000000000000000.0\" inválido para o campo W: não cabe em N(12,2)"},
         }) {
        auto up = runTool("sql " + shq(dir.str()) + " \"UPDATE T SET " + c.expr + " WHERE COD = 'A'\"");
        auto sel = runTool("sql " + shq(dir.str()) + " \"SELECT V, W FROM T\"");
        if (*c.v) {
            EXPECT_EQ(up.out, "1\n") << c.expr;
            EXPECT_EQ(sel.out.substr(sel.out.find('\n') + 1, std::strlen(c.v) + 1), std::string(c.v) + "\t") << c.expr;
        } else {
            EXPECT_NE(up.rc, 0) << c.expr;
            EXPECT_NE(up.out.find(std::string("Tabela T.DBF: ") + c.msg), std::string::npos) << c.expr << ": " << up.out;
        }
    }
}

// DTOS of a number that is no date: an empty date, whatever the number.
TEST(HostileFiles, DtosOfAnyNumber) {
    Fields f = {{"N", 'N', 1, 24, 0, 0}, {"D", 'D', 25, 8, 0, 0}};
    auto key = [&](const std::string& expr, const std::string& n, const std::string& d = "20240101") {
        std::string rec = " " + std::string(24 - n.size(), ' ') + n + d;
        return KeyExpr(expr, f).key(rec.data(), 8);
    };
    EXPECT_EQ(key("DTOS(N)", "2460311"), "20240101");
    EXPECT_EQ(key("DTOS(D+N)", "31"), "20240201");
    for (const char* n : {"1e300", "-1e300", "99999999999999999999", "5373485", "1721425", "-5", "0", "nan", "inf", "-inf"})
        EXPECT_EQ(key("DTOS(N)", n), "        ") << n;
    EXPECT_EQ(key("DTOS(N)", "5373484"), "99991231");
    EXPECT_EQ(key("DTOS(N)", "1721426"), "00010101");
    for (const char* n : {"1e300", "-1e300", "nan", "-2460311"}) EXPECT_EQ(key("DTOS(D+N)", n), "        ") << n;
}

// Widths in a key expression beyond what a key holds: the tag is damaged.
TEST(HostileFiles, KeyWidthsBeyondAKey) {
    // Widths and precisions computed in the expression are bounded before any text is built.
    Fields f = {{"COD_DOC", 'C', 1, 10, 0, 0}};
    for (const char* e : {"STR(COD_DOC,1,----1.---------2.--1.-----1.1-1.----1.-----.---1.---------2111111111111111113)",
                          "STR(1,1-2)", "PADR(COD_DOC,200+41)", "STR(1,10,1000000000000000000000)"})
        EXPECT_THROW(KeyExpr(e, f), KeyTooWide) << e;
    EXPECT_EQ(KeyExpr("PADL(COD_DOC,200+40)", f).width(), 240u);
    struct Case {
        std::string expr;
        std::string width;  // the value of LARG in the first record
        std::string expect;
    } cases[] = {
        {"STR(1,999999999)", "5", "largura 999999999 em STR fora do limite de 0 a 240 bytes de uma chave"},
        {"STR(1,10,999999999)", "5", "casas decimais 999999999 em STR fora do limite"},
        {"PADL(COD,1500000000)", "5", "largura 1500000000 em PADL fora do limite"},
        {"PADR(COD,-3)", "5", "largura -3 em PADR fora do limite"},
        {"PADL(COD,LARG)", "1500000000", "largura 1500000000 em PADL fora do limite"},
        {"STR(LARG,LARG)", "1e300", "largura 1e+300 em STR fora do limite"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.expr);
        TempDir dir;
        writeAll(dir / "T.DBF", dbfBytes(0x03, {{"COD", 'C', 4}, {"LARG", 'N', 10}},
                                         {"A   " + std::string(10 - c.width.size(), ' ') + c.width, "B            7"}));
        CdxFile::create(dir / "T.CDX", "CHAVE", c.expr, 10, ' ', {{std::string(10, ' '), 1}, {std::string(10, ' '), 2}});
        expectRefused(dir.str(), "T", {"índice T.CDX corrompido (tag CHAVE", c.expr, c.expect}, true);
    }
    // A width within bounds in the first record and beyond them in a new one: the write is refused whole.
    TempDir dir;
    writeAll(dir / "T.DBF", dbfBytes(0x03, {{"COD", 'C', 4}, {"LARG", 'N', 10}}, {"A            6"}));
    CdxFile::create(dir / "T.CDX", "CHAVE", "PADL(COD,LARG)", 10, ' ', {{"  A       ", 1}});
    std::string before = checksums(dir.str(), "T");
    auto ins = runTool("sql " + shq(dir.str()) + " \"INSERT INTO T (COD, LARG) VALUES ('B', 1500000000)\"");
    EXPECT_NE(ins.rc, 0);
    EXPECT_NE(ins.out.find("Tabela T.DBF: a chave da tag CHAVE (\"PADL(COD,LARG)\") não pode ser calculada: largura 1500000000 em PADL"),
              std::string::npos)
        << ins.out;
    EXPECT_NE(ins.out.find("nada foi gravado"), std::string::npos) << ins.out;
    EXPECT_EQ(checksums(dir.str(), "T"), before);
    EXPECT_EQ(runTool("sql " + shq(dir.str()) + " \"INSERT INTO T (COD, LARG) VALUES ('B', 8)\"").out, "1\n");
    EXPECT_EQ(runTool("sql " + shq(dir.str()) + " \"SELECT COD, LARG FROM T WHERE COD = 'B'\"").out, "COD\tLARG\nB\t8\n");
}

// Pages of a compound index that loop, point outside the file or carry
// impossible bit counts: the index is reported damaged (table, tag, page).
TEST(HostileFiles, DamagedIndexPages) {
    using Leaves = std::vector<uint32_t>;
    const uint32_t entry = 20 + 8;  // interior entry: key, record, child
    struct Case {
        const char* what;
        int rows;  // 0: an empty tag, one root leaf
        // Damage given the tag's root page and its leaves (left to right).
        std::function<void(std::string& cdx, uint32_t root, const Leaves& leaves)> damage;
        std::string expect;  // after "tag CHAVE, página "
        std::string lookup;  // a code whose look-up reaches the damage
    } cases[] = {
        {"folha que aponta para si", 3, [](std::string& c, uint32_t r, const Leaves&) { le32(c, r + 8, r); }, "ponteiro para a página seguinte", ""},
        {"folha vazia que aponta para si", 0, [](std::string& c, uint32_t r, const Leaves&) { le32(c, r + 8, r); },
         "ponteiro para a página seguinte", ""},
        {"ciclo entre folhas", 80, [](std::string& c, uint32_t, const Leaves& l) { le32(c, l.back() + 8, l.front()); },
         "ciclo: a página é apontada de novo", ""},
        {"folha que aponta para fora", 80, [](std::string& c, uint32_t, const Leaves& l) { le32(c, l.front() + 8, 0x7FFFFE00); },
         "ponteiro para a página seguinte (2147483136) inválido", ""},
        {"filhos que apontam para a raiz", 80,
         [&](std::string& c, uint32_t r, const Leaves& l) {
             for (size_t i = 0; i < l.size(); ++i) be32(c, r + 12 + i * entry + 24, r);
         },
         "ciclo: a página é apontada de novo", ""},
        {"filho fora do arquivo", 80, [&](std::string& c, uint32_t r, const Leaves&) { be32(c, r + 12 + 24, 0x40000000); },
         "página fora do arquivo", ""},
        {"bits de registro 165", 3, [](std::string& c, uint32_t r, const Leaves&) { c[r + 20] = char(165); }, "número de bits inválido (registro 165,", ""},
        {"bits de repetição 165", 3, [](std::string& c, uint32_t r, const Leaves&) { c[r + 21] = char(165); }, "repetição 165,", ""},
        {"bits de brancos 165", 3, [](std::string& c, uint32_t r, const Leaves&) { c[r + 22] = char(165); }, "brancos 165)", ""},
        {"bits de registro 64", 3,
         [](std::string& c, uint32_t r, const Leaves&) { c[r + 20] = 64, c[r + 21] = 0, c[r + 22] = 0, c[r + 23] = 8; },
         "número de bits inválido (registro 64, repetição 0, brancos 0)", ""},
        // Damage past the first leaf: the first key checks out, but every page is read before a write.
        {"bits na última folha", 80, [](std::string& c, uint32_t, const Leaves& l) { c[l.back() + 20] = char(165); }, "número de bits inválido",
         "K179"},
        {"ciclo depois da chave procurada", 80,
         [](std::string& c, uint32_t, const Leaves& l) {
             le32(c, l[l.size() - 1] + 8, l[l.size() - 2]);
         },
         "ciclo: a página é apontada de novo", ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // Codes with 16 more bytes in another field: few keys per leaf.
        const std::string pad(16, 'x');
        std::vector<std::string> rows;
        for (int i = 0; i < c.rows; ++i) rows.push_back((i ? "K" + std::to_string(100 + i) : std::string("A   ")) + pad);
        const std::vector<Fd> fields = {{"COD", 'C', 4}, {"PAD", 'C', 16}};
        writeAll(dir / "T.DBF", dbfBytes(0x03, fields, rows));
        {
            auto t = DbfTable::open(dir / "T.DBF");
            t->createIndex(dir / "T.CDX", "CHAVE", "COD+PAD");
        }
        std::string cdx = readAll(dir / "T.CDX");
        uint32_t root = readLe32(cdx, CdxFile::open(dir / "T.CDX", false)->tag("CHAVE")->header);
        Leaves leaves;
        if (uint8_t(cdx[root]) & 2) leaves.push_back(root);
        else
            for (uint32_t i = 0; i < uint8_t(cdx[root + 2]); ++i) leaves.push_back(readBe32(cdx, root + 12 + i * entry + 24));
        ASSERT_EQ(leaves.size() > 2, c.rows > 3) << leaves.size();
        c.damage(cdx, root, leaves);
        writeAll(dir / "T.CDX", cdx);
        if (!c.rows) writeAll(dir / "T.DBF", dbfBytes(0x03, fields, {"A   " + pad}));  // its empty tag is what the program checks on opening
        expectRefused(dir.str(), "T", {"índice ", "T.CDX corrompido (tag CHAVE, página ", c.expect}, true);
        // Listing the keys stops at the damage.
        auto keys = runTool("dbf-info " + shq(dir / "T.DBF") + " --keys CHAVE");
        EXPECT_NE(keys.rc, 0);
        EXPECT_NE(keys.out.find("Tabela T.DBF: índice "), std::string::npos) << keys.out;
        EXPECT_NE(keys.out.find(c.expect), std::string::npos) << keys.out;
        EXPECT_LT(keys.out.size(), 20000u);
        if (!c.lookup.empty()) {
            // A look-up that reaches the damaged page fails rather than return other rows.
            auto sel = runTool("sql " + shq(dir.str()) + " \"SELECT COD FROM T WHERE COD = '" + c.lookup + "'\"");
            EXPECT_NE(sel.rc, 0) << sel.out;
            EXPECT_NE(sel.out.find("T.CDX corrompido (tag CHAVE, página " + std::to_string(leaves.back()) + ": " + c.expect), std::string::npos)
                << sel.out;
        }
    }
}
