// The program itself, headless, prints manifests of a sample suite of each
// storage kind: the manifest is authorised by the SEFAZ simulator (action 4),
// then actions 12 and 21 write PDFs that poppler and zbar read back. Under
// Xvfb, when installed, action 12 opens its preview window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "test_shell.h"

namespace fs = std::filesystem;
using nordel::shelltest::envText;
using nordel::shelltest::readAll;

namespace {

// Returns the text after the first occurrence of a, up to the next b. It returns empty when a is
// absent. When b is missing, the npos length makes substr run to the end of s. For example,
// between("<nProt>123</nProt>", "<nProt>", "</nProt>") gives "123".
std::string between(const std::string& s, const std::string& a, const std::string& b) {
    auto i = s.find(a);
    if (i == std::string::npos) return {};
    i += a.size();
    return s.substr(i, s.find(b, i) - i);
}

// Exit code and merged stdout and stderr of one program run; rc stays -1 only if it was never
// filled.
struct Saida {
    int rc = -1;
    std::string out;
};

// A procEventoMDFe as the SEFAZ returns it for the manifest's key.
std::string procEvento(const std::string& key, const std::string& tpEvento, const std::string& det,
                       const std::string& protEvento) {
    // The Id is "ID" + tpEvento + key + "01", the same pattern the tests use for the event file
    // names. cStat 135 and protEvento go in the return part, which the printed event page is
    // expected to show.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><procEventoMDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\" versao=\"3.00\">"
           "<eventoMDFe versao=\"3.00\"><infEvento Id=\"ID" + tpEvento + key + "01\"><cOrgao>41</cOrgao><tpAmb>2</tpAmb>"
           "<CNPJ>12345678000195</CNPJ><chMDFe>" + key + "</chMDFe><dhEvento>2026-12-13T14:00:00-03:00</dhEvento>"
           "<tpEvento>" + tpEvento + "</tpEvento><nSeqEvento>1</nSeqEvento><detEvento versaoEvento=\"3.00\">" + det +
           "</detEvento></infEvento></eventoMDFe><retEventoMDFe versao=\"3.00\"><infEvento>"
           "<tpAmb>2</tpAmb><cOrgao>41</cOrgao><cStat>135</cStat><xMotivo>Evento registrado e vinculado a MDF-e</xMotivo>"
           "<chMDFe>" + key + "</chMDFe><tpEvento>" + tpEvento + "</tpEvento><nSeqEvento>1</nSeqEvento>"
           "<dhRegEvento>2026-12-13T14:00:05-03:00</dhRegEvento><nProt>" + protEvento + "</nProt></infEvento></retEventoMDFe>"
           "</procEventoMDFe>";
}

// The nProt inside the closing body is the protocol of the manifest being closed. It differs from
// the event's own protocol passed to procEvento, so the tests can tell the two apart on the page.
const char* const kEncerramento =
    "<evEncMDFe><descEvento>Encerramento</descEvento><nProt>941260000000001</nProt><dtEnc>2026-12-13</dtEnc>"
    "<cUF>31</cUF><cMun>3106200</cMun></evEncMDFe>";
// Its xJust text is what the cancellation report must show on the "Motivo do Cancelamento" line.
const char* const kCancelamento =
    "<evCancMDFe><descEvento>Cancelamento</descEvento><nProt>941260000000001</nProt>"
    "<xJust>Manifesto emitido com erro de digitacao</xJust></evCancMDFe>";

// Splits the key into groups of four separated by single spaces, the way the printed key appears.
// For example, "ABCDEFGH" becomes "ABCD EFGH", and a 44-character key gives 11 groups.
std::string grupos(const std::string& key) {
    std::string g;
    for (size_t i = 0; i < key.size(); i += 4) g += (i ? " " : "") + key.substr(i, 4);
    return g;
}

// Parameter: the storage kind of the suite ("dbf" or "firebird").
class Impressao : public ::testing::TestWithParam<std::string> {
protected:
    // Static and shared by every test of one kind, so the suite built by the first test is reused.
    // SetUp and TearDownTestSuite reset these fields when the kind changes.
    static inline fs::path dir;
    static inline std::string kind, key, xml;

    // Writes a preamble plus script to s.sh and runs it with bash, overwriting the previous script
    // on every call. The preamble exports the suite's nordel.env when it exists, and the Firebird
    // env for that kind. It then restores NORDEL_SCHEMAS, which the env files could override, and
    // forces headless mode. A6 and BANCO stay empty for the DBF kind.
    static int sh(const std::string& script) {
        std::ofstream(dir / "s.sh") << "set -e; D='" << dir.string() << "'; B='" << envText("NORDEL_TEST_BIN") << "'\n"
                                    << "S=$NORDEL_SCHEMAS; set -a; [ ! -e \"$D/suite/nordel.env\" ] || . \"$D/suite/nordel.env\"\n"
                                    << (kind == "firebird" ? ". /var/lib/nordel-test/firebird.env\n" : "")
                                    << "set +a; export NORDEL_SCHEMAS=$S NORDEL_HEADLESS=1\n"
                                    << "A6='" << (kind == "firebird" ? " FIRMA01" : "") << "'; BANCO='"
                                    << (kind == "firebird" ? "--banco FIRMA01" : "") << "'\n"
                                    << script;
        // std::system returns the shell's wait status, so callers only treat 0 as success and
        // never decode an exit code from it.
        return std::system(("bash '" + (dir / "s.sh").string() + "'").c_str());
    }
    // nordel '\FIRMA01' <args>; a Firebird suite names its database as argument 6.
    static Saida nordel(const std::string& args) {
        // set +e keeps the script going after a failing nordel so rc.txt is still written. $A6
        // follows args directly, so args must not end in a space: "12 1 1 USR" becomes "12 1 1 USR
        // FIRMA01".
        sh("set +e; \"$B/nordel\" '\\FIRMA01' " + args + "$A6 >\"$D/out.txt\" 2>&1; echo $? >\"$D/rc.txt\"\n");
        // rc.txt holds "1\n" for a failure, and atoi stops at the newline, giving 1.
        return {std::atoi(readAll((dir / "rc.txt").string()).c_str()), readAll((dir / "out.txt").string())};
    }
    // One statement with bound values on the company's storage.
    static int sql(const std::string& stmt, const std::string& params) {
        // stmt is wrapped in double quotes, so it must not contain double quotes or $. params is
        // split by the shell, so "--param ''" passes an empty value. The tool's output is
        // discarded and only the status is returned.
        return sh("\"$B/nordel-tool\" sql \"$D/suite/FIRMA01\" $BANCO \"" + stmt + "\" " + params + " >/dev/null\n");
    }
    static std::string text(const std::string& pdf) {
        // -layout keeps columns and line breaks, which the note regex depends on. pdftotext
        // separates pages with form feeds, which the closing test uses to find the second page.
        sh("pdftotext -layout '" + pdf + "' \"$D/t.txt\"\n");
        return readAll((dir / "t.txt").string());
    }
    static std::string codes(const std::string& pdf) {
        // Old page images are deleted first so pages of a previous PDF are not decoded again.
        // zbarimg writes one "TYPE:data" line per code, and "|| true" keeps a page with no codes
        // from stopping the set -e script.
        sh("rm -f \"$D\"/pg-*.png; pdftoppm -r 200 -png '" + pdf + "' \"$D/pg\"; zbarimg -q \"$D\"/pg-*.png >\"$D/z.txt\" || true\n");
        return readAll((dir / "z.txt").string());
    }
    static fs::path firma() { return dir / "suite/FIRMA01"; }

    // One suite per kind, prepared by the first test of that kind.
    void SetUp() override {
        // Only the first test of a kind builds the suite; a test of a new kind first tears down
        // the previous kind's suite.
        if (kind == GetParam()) return;
        TearDownTestSuite();
        kind = GetParam();
        // The process id keeps concurrent runs from sharing a directory.
        dir = fs::temp_directory_path() / ("nordel_impressao_" + kind + "_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        if (kind == "firebird" && !fs::exists("/var/lib/nordel-test/firebird.env")) GTEST_SKIP() << "sem Firebird";
        // A fourth endorsement row, so the note breaks after three.
        ASSERT_EQ(sh("P=$(python3 -c 'import socket; s=socket.socket(); s.bind((\"127.0.0.1\", 0)); print(s.getsockname()[1])')\n"
                     "\"$B/nordel-fixture\" \"$D/suite\" --kind " + kind + " --sefaz-porta $P >/dev/null; set -a; . \"$D/suite/nordel.env\"; set +a\n"
                     "\"$B/nordel-sefaz-sim\" --porta $P --cert \"$D/suite/sefaz/servidor.pem\" --chave \"$D/suite/sefaz/servidor.key\""
                     " --ca-clientes \"$D/suite/sefaz/ca.pem\" --schemas \"$NORDEL_SCHEMAS\" --estado \"$D/estado\" >\"$D/sim.log\" 2>&1 &\n"
                     "SIM=$!; trap 'kill $SIM; wait $SIM 2>/dev/null' EXIT\n"
                     "for i in $(seq 100); do grep -q '^PORTA' \"$D/sim.log\" && break; sleep 0.1; done\n"
                     "\"$B/nordel\" '\\FIRMA01' 4 1 1 USR$A6 >\"$D/envio.txt\" 2>&1\n"
                     "\"$B/nordel-tool\" sql \"$D/suite/FIRMA01\" $BANCO \"INSERT INTO MDFEAVERB (CODIGO_MD, SERIE_MD, SEG_AVERB) VALUES (?, ?, ?)\""
                     " --param 000000001 --param 1 --param AVBD >/dev/null\n"),
                  0)
            << readAll((dir / "envio.txt").string());
        // Finds the authorised manifest by its -mdfe.xml suffix. Directory order is unspecified,
        // so this relies on there being one such file.
        for (auto& e : fs::directory_iterator(firma() / "MDFe/XML"))
            if (e.path().filename().string().ends_with("-mdfe.xml")) xml = e.path().string();
        ASSERT_FALSE(xml.empty());
        // The file name begins with the 44-character access key, which every later check uses.
        key = fs::path(xml).filename().string().substr(0, 44);
    }
    // Runs after each instantiation and from SetUp when the kind changes. The error_code overload
    // keeps an already missing directory from throwing. Clearing kind makes the next SetUp rebuild
    // the suite.
    static void TearDownTestSuite() {
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
        kind.clear();
        key.clear();
        xml.clear();
    }
    // The DAMDFE is written under MDFe/PDF and named after the key.
    fs::path pdf() const { return firma() / "MDFe/PDF" / (key + "-mdfe.pdf"); }
};

// Prints the authorised manifest, then checks the PDF's text and codes against the XML. These are
// the grouped key, the protocol, the company name, the endorsement note, the QR code and the Code
// 128 barcode of the key.
TEST_P(Impressao, AutorizadoImprimeChaveProtocoloSeguroQRCodeEBarras) {
    // Removing the old PDF makes every check below apply to this run's output.
    fs::remove(pdf());
    Saida r = nordel("12 1 1 USR");
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_NE(r.out.find(pdf().string()), std::string::npos) << r.out;
    const std::string x = readAll(xml);
    const std::string t = text(pdf().string());
    EXPECT_NE(t.find(grupos(key)), std::string::npos) << t;
    // The suites leave MOD_MDFE empty: the alternative layout prints.
    EXPECT_NE(t.find("Protocolo de autorização de uso"), std::string::npos) << t;
    // Takes the first nProt in the authorised XML, which must appear on the page.
    const std::string prot = between(x, "<nProt>", "</nProt>");
    ASSERT_FALSE(prot.empty());
    EXPECT_NE(t.find(prot), std::string::npos);
    EXPECT_NE(t.find("TRANSPORTES NORDEL EXEMPLO LTDA"), std::string::npos);
    // The note splits at ";" into lines: "Apólice(s): ", "A - B - C", "D ".
    std::regex nota("Apólice\\(s\\):\\s*\\n\\s*AVB0+1 - AVB0+2 - AVB0+3\\s*\\n\\s*AVBD\\b");
    // Three endorsements on one line and the fourth, added by SetUp, alone on the next. \b keeps a
    // longer token from matching AVBD.
    EXPECT_TRUE(std::regex_search(t, nota)) << t;
    // The file keeps the authorised text.
    EXPECT_EQ(readAll(xml).find("AVBD"), std::string::npos);
    const std::string z = codes(pdf().string());
    std::string qr = between(x, "<qrCodMDFe>", "</qrCodMDFe>");
    // Strips a CDATA wrapper: 9 characters for "<![CDATA[" and 3 for "]]>". For example,
    // "<![CDATA[abc]]>" has size 15, and substr(9, 3) gives "abc".
    if (qr.rfind("<![CDATA[", 0) == 0) qr = qr.substr(9, qr.size() - 12);
    // The trailing newline makes zbar's decoded text match the whole QR content, not just a prefix
    // of it.
    EXPECT_NE(z.find("QR-Code:" + qr + "\n"), std::string::npos) << z << qr;
    EXPECT_NE(z.find("CODE-128:" + key + "\n"), std::string::npos) << z;
}

// Each case must end with exit code 1, print its message and write no DAMDFE.
TEST_P(Impressao, MensagensSemImpressao) {
    struct Caso {
        const char* args;
        const char* preparo;  // shell run before
        const char* mensagem;
    };
    // The cases run in order, and the second leaves the XML without its protocol until the restore
    // after the loop. The second case keeps .orig copies and uses chmod because the files may be
    // read-only. The third asks for action 21 with no closing event on disk.
    const Caso casos[] = {
        {"12 2 1 USR", "", " MDF-e não autorizado no sistema!"},
        // The XML of both folders without its protocol.
        {"12 1 1 USR",
         "for f in \"$D\"/suite/FIRMA01/MDFe/XML/*-mdfe.xml \"$D\"/suite/FIRMA01/MDFe/XML/Eventos/Enviados/*-mdfe.xml; do"
         " cp \"$f\" \"$f.orig\"; chmod u+w \"$f\"; python3 -c \"import re,sys; p=sys.argv[1]; s=open(p).read();"
         " open(p,'w').write(re.sub(r'<protMDFe.*</protMDFe>','',s,flags=re.S))\" \"$f\"; done\n",
         " XML sem os dados de autorização."},
        {"21 1 1 USR", "", " XML não encontrado nos diretórios encerrado: "},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.args);
        fs::remove(pdf());
        // An empty preparo runs only the preamble, which returns 0.
        ASSERT_EQ(sh(c.preparo), 0);
        Saida r = nordel(c.args);
        EXPECT_EQ(r.rc, 1) << r.out;
        EXPECT_NE(r.out.find(c.mensagem), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(pdf()));
    }
    // Back to the authorised XML for the other tests.
    sh("for f in \"$D\"/suite/FIRMA01/MDFe/XML/*.orig \"$D\"/suite/FIRMA01/MDFe/XML/Eventos/Enviados/*.orig; do"
       " [ -e \"$f\" ] && mv -f \"$f\" \"${f%.orig}\"; done; true\n");
}

// Writes a closing event under the name pattern the program looks for. Action 21 must then add a
// second page for the closing event and keep the authorisation protocol on the first.
TEST_P(Impressao, AutorizadoEncerradoImprimeAPaginaDoEncerramento) {
    const std::string ev = procEvento(key, "110112", kEncerramento, "941269999999999");
    fs::create_directories(firma() / "MDFe/XML/Eventos/Encerramento");
    std::ofstream(firma() / "MDFe/XML/Eventos/Encerramento" / ("110112" + key + "01-procEventoMDFe.xml")) << ev;
    fs::remove(pdf());
    Saida r = nordel("21 1 1 USR");
    ASSERT_EQ(r.rc, 0) << r.out;
    const std::string t = text(pdf().string());
    // The first form feed marks the start of the second page; only that part is checked for the
    // event data.
    const auto pagina = t.find('\f');
    ASSERT_NE(pagina, std::string::npos) << t;
    const std::string enc = t.substr(pagina);
    EXPECT_NE(enc.find("ENCERRAMENTO"), std::string::npos) << enc;
    EXPECT_NE(enc.find("110112"), std::string::npos);
    EXPECT_NE(enc.find("941269999999999"), std::string::npos);
    EXPECT_NE(enc.find("135 - Evento registrado"), std::string::npos);
    EXPECT_NE(enc.find("HOMOLOGAÇÃO - SEM VALOR FISCAL"), std::string::npos);
    // The first page still carries the manifest's own authorisation protocol.
    EXPECT_NE(t.find(between(readAll(xml), "<nProt>", "</nProt>")), std::string::npos);
    // Temporary template gone from the report folder.
    for (auto& e : fs::recursive_directory_iterator(dir / "suite"))
        EXPECT_NE(e.path().filename(), "Autorizado_Encerrado.fr3") << e.path();
    // The barcode of the key must be readable somewhere in the two-page PDF.
    const std::string z = codes(pdf().string());
    EXPECT_NE(z.find("CODE-128:" + key + "\n"), std::string::npos) << z;
}

// MOD_MDFE picks the template in the DBF kind; the SQL kind never reads it.
TEST_P(Impressao, ModeloDoDAMDFEConformeOTipoDeBanco) {
    // Sets MOD_MDFE to 1 for one print, then empties it before any ASSERT. A failed assertion
    // therefore cannot leave the setting for the other tests.
    ASSERT_EQ(sql("UPDATE DADOSSIS SET MOD_MDFE = ?", "--param 1"), 0);
    fs::remove(pdf());
    Saida r = nordel("12 1 1 USR");
    sql("UPDATE DADOSSIS SET MOD_MDFE = ?", "--param ''");
    ASSERT_EQ(r.rc, 0) << r.out;
    const std::string t = text(pdf().string());
    // In the Firebird kind the alternative layout is expected even with MOD_MDFE set.
    const bool alternativo = GetParam() == "firebird";
    EXPECT_EQ(t.find("Protocolo de autorização de uso") != std::string::npos, alternativo) << t;
    // The newline separates the standard layout's label from the alternative's longer "Protocolo
    // de autorização de uso".
    EXPECT_EQ(t.find("Protocolo de Autorização\n") != std::string::npos, !alternativo) << t;
    EXPECT_NE(t.find(grupos(key)), std::string::npos) << t;
}

// A cancelled or closed manifest prints its event report; any other status
// prints and says nothing.
TEST_P(Impressao, StatusDoRegistroEscolheOQueImprime) {
    // For each status, the test checks which event report is printed and what it contains.
    // tpEvento also names the event file, and linha is a line expected in the report.
    struct Caso {
        const char* status;
        const char* tpEvento;  // "" for no event
        const char* pasta;
        const char* det;
        const char* titulo;
        const char* linha;
    };
    const Caso casos[] = {
        {"C", "110111", "Cancelamento", kCancelamento, "CANCELAMENTO",
         "Motivo do Cancelamento     : Manifesto emitido com erro de digitacao"},
        {"E", "110112", "Encerramento", kEncerramento, "ENCERRAMENTO", "Protocolo do MDFe Encerrado: 941260000000001"},
        {"X", "", "", "", "", ""},
    };
    const fs::path pastaPDF = firma() / "MDFe/PDF";
    for (const auto& c : casos) {
        SCOPED_TRACE(c.status);
        // A fresh PDF folder per case, so the emptiness check and the missing DAMDFE refer to this
        // case only.
        fs::remove_all(pastaPDF);
        fs::create_directories(pastaPDF);
        fs::path arquivo;
        // A non-empty tpEvento means the case has an event file to write.
        if (*c.tpEvento) {
            fs::create_directories(firma() / "MDFe/XML/Eventos" / c.pasta);
            arquivo = firma() / "MDFe/XML/Eventos" / c.pasta / (std::string(c.tpEvento) + key + "01-procEventoMDFe.xml");
            std::ofstream(arquivo) << procEvento(key, c.tpEvento, c.det, "941269999999998");
        }
        // Builds, for example, "--param C --param 000000001" to set the record's status.
        ASSERT_EQ(sql("UPDATE SIMDFE SET STATUS = ? WHERE CODIGO_MD = ?", std::string("--param ") + c.status +
                                                                              " --param 000000001"),
                  0);
        Saida r = nordel("12 1 1 USR");
        EXPECT_EQ(r.rc, 0) << r.out;
        if (!*c.tpEvento) {
            EXPECT_TRUE(fs::is_empty(pastaPDF));
            // The "X" status must print nothing and mention neither the manifest nor an XML.
            EXPECT_EQ(r.out.find("MDF-e"), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find("XML"), std::string::npos) << r.out;
            continue;
        }
        // The report's PDF takes the event file's name with .pdf in place of .xml.
        const fs::path evPdf = pastaPDF / (std::string(c.tpEvento) + key + "01-procEventoMDFe.pdf");
        EXPECT_NE(r.out.find(evPdf.string()), std::string::npos) << r.out;
        const std::string t = text(evPdf.string());
        EXPECT_NE(t.find(c.titulo), std::string::npos) << t;
        EXPECT_NE(t.find(c.tpEvento), std::string::npos) << t;
        EXPECT_NE(t.find(c.linha), std::string::npos) << t;
        EXPECT_NE(t.find("941269999999998"), std::string::npos) << t;
        EXPECT_NE(t.find(grupos(key)), std::string::npos) << t;
        EXPECT_NE(t.find("TRANSPORTES NORDEL EXEMPLO LTDA"), std::string::npos) << t;
        // For C and E only the event report is printed, never the DAMDFE.
        EXPECT_FALSE(fs::exists(pdf()));
        EXPECT_NE(codes(evPdf.string()).find("CODE-128:" + key + "\n"), std::string::npos);
        // Removes the event file so later cases and tests do not find it.
        fs::remove(arquivo);
    }
    // Puts the record back to status A for the tests that follow.
    sql("UPDATE SIMDFE SET STATUS = ? WHERE CODIGO_MD = ?", "--param A --param 000000001");
}

// With a display the preview window opens on the DAMDFE, after the PDF is
// written; the test closes the program it started.
TEST_P(Impressao, ComTelaAbreAVisualizacao) {
    // The test needs Xvfb for the display and xwininfo to find the window, so it skips when either
    // is missing.
    if (std::system("command -v Xvfb >/dev/null && command -v xwininfo >/dev/null") != 0)
        GTEST_SKIP() << "Xvfb ou xwininfo ausente";
    fs::remove(pdf());
    // Starts Xvfb, which writes its display number through descriptor 3, then waits until it
    // answers. It starts the program at most twice, polling up to 30 s for a "DAMDFe" window or
    // the program's exit. It retries only if the program died with a display-connect error. The
    // window tree is saved, the window is closed with xkill, and if needed the program is killed
    // with SIGKILL before Xvfb is stopped.
    ASSERT_EQ(sh("unset NORDEL_HEADLESS QT_QPA_PLATFORM\n"
                 "Xvfb -displayfd 3 -screen 0 1280x1024x24 3>\"$D/tela.txt\" >\"$D/xvfb.log\" 2>&1 & X=$!\n"
                 "for i in $(seq 100); do [ -s \"$D/tela.txt\" ] && break; sleep 0.1; done\n"
                 "export DISPLAY=:$(head -1 \"$D/tela.txt\")\n"
                 // Started only once the display answers a client.
                 "for i in $(seq 100); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done\n"
                 // A second start only when the first could not reach the display (seen
                 // under the sanitizer suite on a loaded machine, never by hand).
                 "for t in 1 2; do\n"
                 "\"$B/nordel\" '\\FIRMA01' 12 1 1 USR$A6 >>\"$D/gui.txt\" 2>&1 & N=$!\n"
                 "for i in $(seq 300); do xwininfo -root -tree | grep -q '\"DAMDFe\"' && break;"
                 " kill -0 $N 2>/dev/null || break; sleep 0.1; done\n"
                 "kill -0 $N 2>/dev/null || ! grep -q 'could not connect to display' \"$D/gui.txt\" && break; wait $N || true; done\n"
                 "xwininfo -root -tree >\"$D/janelas.txt\" 2>&1 || true\n"
                 // Closing the window's X connection ends the program; in the Firebird
                 // kind a SIGTERM does not end an open preview.
                 "W=$(awk '/\"DAMDFe\"/ {print $1}' \"$D/janelas.txt\"); [ -z \"$W\" ] || xkill -id $W >/dev/null 2>&1 || true\n"
                 "for i in $(seq 100); do kill -0 $N 2>/dev/null || break; sleep 0.1; done\n"
                 "kill -KILL $N 2>/dev/null || true; wait $N 2>/dev/null || true; kill $X; wait $X 2>/dev/null || true\n"),
              0);
    const std::string janelas = readAll((dir / "janelas.txt").string());
    // xwininfo's tree lists a window's title and then its instance and class in parentheses, so
    // this checks the DAMDFe window belongs to nordel.
    EXPECT_NE(janelas.find("\"DAMDFe\": (\"nordel\""), std::string::npos)
        << janelas << readAll((dir / "gui.txt").string()) << "Xvfb:\n" << readAll((dir / "xvfb.log").string());
    // The PDF must exist even though the run ended in the preview, since it is written first.
    EXPECT_TRUE(fs::exists(pdf()));
}

// Both instantiations share the fixture's static fields; SetUp rebuilds the suite when the
// parameter changes.
INSTANTIATE_TEST_SUITE_P(Dbf, Impressao, ::testing::Values(std::string("dbf")));
INSTANTIATE_TEST_SUITE_P(Firebird, Impressao, ::testing::Values(std::string("firebird")));

}  // namespace
