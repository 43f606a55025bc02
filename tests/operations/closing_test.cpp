// Closing (actions 8, 15 and 20) as the suite runs it: the program, headless,
// on a sample suite whose manifests it sent to the SEFAZ simulator. The event
// files are read back with xmllint and the official schemas, and xmlsec1.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "operations/encerramento.h"
#include "suite_fixture.h"
#include "test_shell.h"

namespace fs = std::filesystem;
using nordel::suitetest::keyOf;
using nordel::suitetest::Suite;
using nordel::shelltest::envText;
using nordel::shelltest::readAll;
using nordel::shelltest::shell;
using nordel::shelltest::shq;

namespace {

// Path of the closing event file: event code 110112, then the key, then sequence 01.
std::string eventoDe(Suite& s, const std::string& chave) {
    return (s.company() / "MDFe" / "XML" / "Eventos" / "Encerramento" / ("110112" + chave + "01-procEventoMDFe.xml"))
        .string();
}

// Returns the text between the first a and the next b, or an empty string when a is missing. If b
// is missing, find returns npos and substr takes the rest. For example, entre("<x>12</x>", "<x>",
// "</x>") gives "12".
std::string entre(const std::string& t, const std::string& a, const std::string& b) {
    auto i = t.find(a);
    if (i == std::string::npos) return {};
    i += a.size();
    return t.substr(i, t.find(b, i) - i);
}

// The sql output starts with "STATUS\n", which is 7 characters, so index 7 is the first row's
// value; "STATUS\nE\n" gives "E". Output with no row gives an empty string.
std::string statusDe(Suite& s, const std::string& n) {
    std::string r = s.sql("SELECT STATUS FROM SIMDFE WHERE CODIGO_MD = " + s.cod(n));
    return r.size() > 7 ? r.substr(7, 1) : "";
}

// Action 8 closes with the first unloading municipality; the event file
// validates and verifies; a second closing gets 609 and the row stays closed.
void fechaComXML(const std::string& kind) {
    Suite s(kind);
    ASSERT_TRUE(s.ok()) << s.setupOutput();
    ASSERT_TRUE(s.startSim());
    // Action 4 sends and authorises manifest 1. keyOf takes its key from the output.
    auto r = s.nordel("4", "1");
    ASSERT_EQ(r.rc, 0) << r.out;
    const std::string chave = keyOf(r.out);

    r = s.nordel("8", "1");
    ASSERT_EQ(r.rc, 0) << r.out;
    // "E" is the closed status, "A" the authorised one.
    EXPECT_EQ(statusDe(s, "1"), "E");
    const std::string evento = eventoDe(s, chave);
    ASSERT_TRUE(fs::exists(evento)) << r.out;
    auto v = shell("xmllint --noout --schema " + shq(envText("NORDEL_SCHEMAS") + "/PL_MDFe_300a/procEventoMDFe_v3.00.xsd") +
                   " " + shq(evento));
    EXPECT_EQ(v.rc, 0) << v.out;
    auto sig = shell("xmlsec1 --verify --id-attr:Id infEvento --trusted-pem " +
                     shq((s.dir() / "suite" / "sefaz" / "ca.pem").string()) + " " + shq(evento));
    EXPECT_EQ(sig.rc, 0) << sig.out;
    const std::string manifesto = readAll((s.company() / "MDFe" / "XML" / (chave + "-mdfe.xml")).string());
    const std::string ev = readAll(evento);
    // entre takes the first cMunDescarga, so the event must carry the manifest's first unloading
    // municipality.
    EXPECT_EQ(entre(ev, "<cMun>", "</cMun>"), entre(manifesto, "<cMunDescarga>", "</cMunDescarga>"));
    // The UF code is the first two digits of that municipality code. For example, 3550308 gives
    // 35.
    EXPECT_EQ(entre(ev, "<cUF>", "</cUF>"), entre(manifesto, "<cMunDescarga>", "</cMunDescarga>").substr(0, 2));
    EXPECT_TRUE(fs::exists(s.company() / "MDFe" / "PDF" / ("110112" + chave + "01-procEventoMDFe.pdf"))) << r.out;
    EXPECT_TRUE(fs::exists(s.company() / "MDFe" / "LogMDe" / (chave + "-enc.XML")));
    EXPECT_TRUE(fs::exists(s.company() / "MDFe" / "XML" / (chave + "-ret.XML")));

    // A second closing still exits 0 and says "encerrado", and the row stays closed.
    r = s.nordel("8", "1");
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_NE(r.out.find("encerrado"), std::string::npos) << r.out;
    EXPECT_EQ(statusDe(s, "1"), "E");
    // grep -c prints the count. "|| true" keeps the command from failing when the count is 0, so
    // the output alone is compared.
    EXPECT_EQ(s.run("grep -c '\t609\t' \"$D/estado/mensagens/indice.txt\" || true").out, "1\n");

    // Not authorised here, or its XML gone.
    r = s.nordel("8", "2");
    EXPECT_NE(r.rc, 0);
    EXPECT_NE(r.out.find(" Este MDF-e ainda não está autorizado!"), std::string::npos) << r.out;
    r = s.nordel("4", "2");
    ASSERT_EQ(r.rc, 0) << r.out;
    // The manifest is authorised but its XML is deleted, so action 8 must report the folder it
    // looked in and leave the status at "A".
    fs::remove(s.company() / "MDFe" / "XML" / (keyOf(r.out) + "-mdfe.xml"));
    r = s.nordel("8", "2");
    EXPECT_NE(r.rc, 0);
    EXPECT_NE(r.out.find("XML não encontrado no diretório: " + (s.company() / "MDFe" / "XML").string() + "/"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(statusDe(s, "2"), "A");
}

}  // namespace

TEST(EncerramentoPrograma, Acao8DBF) { fechaComXML("dbf"); }
TEST(EncerramentoPrograma, Acao8Firebird) { fechaComXML("firebird"); }

// Batch modes on manifests authorised today (and one dated yesterday); in
// the Firebird kind the database is the company folder's, or argument 7's.
static void modosDoLote(const std::string& kind) {
    Suite s(kind);
    ASSERT_TRUE(s.ok()) << s.setupOutput();
    ASSERT_TRUE(s.startSim());
    // Sized 4 so that index n matches manifest number n. Index 0 is unused.
    std::string chaves[4];
    for (int n = 1; n <= 3; ++n) {
        auto r = s.nordel("4", std::to_string(n));
        ASSERT_EQ(r.rc, 0) << r.out;
        chaves[n] = keyOf(r.out);
    }
    auto pdf = [&](int n) {
        return fs::exists(s.company() / "MDFe" / "PDF" / ("110112" + chaves[n] + "01-procEventoMDFe.pdf"));
    };
    // The baseline for counting event requests made to the simulator from here on.
    const int eventosAntes = s.requests("evento");
    // Mode 4: today's manifest stays open, nothing is sent, nothing is said.
    auto r = s.nordel("15", "1", "", "4");
    // rc 3 means nothing was done. Nothing is shown and no event is sent.
    EXPECT_EQ(r.rc, 3) << r.out;
    EXPECT_EQ(r.out.find("[Mensagem]"), std::string::npos) << r.out;
    EXPECT_EQ(statusDe(s, "1"), "A");
    EXPECT_EQ(s.requests("evento"), eventosAntes);
    // Mode 3 closes it without printing; mode 1 closes and prints.
    r = s.nordel("15", "1", "", "3");
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(statusDe(s, "1"), "E");
    EXPECT_FALSE(pdf(1));
    r = s.nordel("15", "2", "", "1");
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(statusDe(s, "2"), "E");
    EXPECT_TRUE(pdf(2));
    // Mode 2 skips today's and prints the others.
    r = s.nordel("15", "3", "", "2");
    EXPECT_EQ(r.rc, 3) << r.out;
    EXPECT_EQ(statusDe(s, "3"), "A");
    // Moving the authorisation date back one day makes manifest 3 no longer today's, so mode 2
    // closes and prints it on the next run.
    s.sql("UPDATE SIMDFEREG SET DATA_AUTO = " +
          std::string(kind == "firebird" ? "CURRENT_DATE - 1" : "date('now', 'localtime', '-1 day')") +
          " WHERE CODIGO_MD = " + s.cod("3"));
    r = s.nordel("15", "3", "", kind == "firebird" ? "2 FIRMA01" : "2");
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(statusDe(s, "3"), "E");
    EXPECT_TRUE(pdf(3));
    // Three events were sent: one each for manifests 1, 2 and 3.
    EXPECT_EQ(s.requests("evento"), eventosAntes + 3);
    if (kind == "firebird") {
        // The Firebird kind takes the database from argument 7, and the error names the database
        // file it tried to open.
        r = s.nordel("15", "4", "", "3 EMPRESA99");
        EXPECT_NE(r.rc, 0) << r.out;
        EXPECT_NE(r.out.find("EMPRESA99.fdb"), std::string::npos) << r.out;
    }
}

TEST(EncerramentoPrograma, Acao15ModosDBF) { modosDoLote("dbf"); }
TEST(EncerramentoPrograma, Acao15ModosFirebird) { modosDoLote("firebird"); }

// Action 20: the confirmation, the missing values, a success and 631.
TEST(EncerramentoPrograma, Acao20SemXML) {
    Suite s("dbf");
    ASSERT_TRUE(s.ok()) << s.setupOutput();
    ASSERT_TRUE(s.startSim());
    // Indexed by manifest number 1 or 2. Each manifest's XML is deleted, because action 20 works
    // without it.
    std::string chave[3];
    for (int n = 1; n <= 2; ++n) {
        auto r = s.nordel("4", std::to_string(n));
        ASSERT_EQ(r.rc, 0) << r.out;
        chave[n] = keyOf(r.out);
        fs::remove(s.company() / "MDFe" / "XML" / (chave[n] + "-mdfe.xml"));
    }
    // NORDEL_CONFIRM=N declines the question about a manifest authorised today. rc 3 then means
    // nothing was done.
    auto r = s.nordel("20", "1", "NORDEL_CONFIRM=N");
    EXPECT_EQ(r.rc, 3) << r.out;
    EXPECT_NE(r.out.find("MDF-e autorizado hoje, deseja encerrá-lo?"), std::string::npos) << r.out;
    EXPECT_EQ(statusDe(s, "1"), "A");

    r = s.nordel("20", "1", "NORDEL_CONFIRM=S");
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_NE(r.out.find(" MDF-e encerrado com Sucesso na base de dados da SEFAZ !"), std::string::npos) << r.out;
    EXPECT_EQ(statusDe(s, "1"), "E");
    EXPECT_TRUE(fs::exists(eventoDe(s, chave[1])));

    // With no destination municipality, closing is refused and the manifest stays open.
    s.sql("UPDATE SIMDFE SET COMUNDES = '' WHERE CODIGO_MD = " + s.cod("2"));
    r = s.nordel("20", "2", "NORDEL_CONFIRM=S");
    EXPECT_NE(r.rc, 0);
    EXPECT_NE(r.out.find(" Parâmetros vazios  Código Minicípio Destino do MDFE-e - Tabela SIMDFE .Não é possível "
                         "executar operação."),
              std::string::npos)
        << r.out;
    EXPECT_EQ(statusDe(s, "2"), "A");

    s.sql("UPDATE SIMDFE SET COMUNDES = '3550308' WHERE CODIGO_MD = " + s.cod("2"));
    // The simulator is restarted so that events answer 631. The program treats this as already
    // closed and marks the row "E".
    ASSERT_TRUE(s.startSim("--falha 'evento=rejeicao:631:Rejeicao: Duplicidade de evento'"));
    r = s.nordel("20", "2", "NORDEL_CONFIRM=S");
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_NE(r.out.find(" MDF-e já está encerrado na base de dados da SEFAZ, nova tentativa de encerramento !"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(statusDe(s, "2"), "E");
}

// Action 16 on a closed manifest whose files were deleted: the query rebuilds
// the manifest as it was authorised and the closing event file; run again,
// it changes nothing on disk.
TEST(EncerramentoPrograma, Acao16RefazOsArquivos) {
    Suite s("dbf");
    ASSERT_TRUE(s.ok()) << s.setupOutput();
    ASSERT_TRUE(s.startSim());
    auto r = s.nordel("4", "1");
    ASSERT_EQ(r.rc, 0) << r.out;
    const std::string chave = keyOf(r.out);
    ASSERT_EQ(s.nordel("8", "1").rc, 0);
    const fs::path xml = s.company() / "MDFe" / "XML" / (chave + "-mdfe.xml");
    // The original bytes are kept so the rebuilt file can be compared with them.
    const std::string original = readAll(xml.string());
    fs::remove(xml);
    // The copy under Eventos/Enviados is removed as well, so neither file is left to restore from.
    fs::remove(s.company() / "MDFe" / "XML" / "Eventos" / "Enviados" / (chave + "-mdfe.xml"));
    fs::remove(eventoDe(s, chave));

    r = s.nordel("16", "1");
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_NE(r.out.find("[XML Enviado]"), std::string::npos) << r.out;
    EXPECT_EQ(readAll(xml.string()), original);
    auto v = shell("xmllint --noout --schema " + shq(envText("NORDEL_SCHEMAS") + "/PL_MDFe_300a/procEventoMDFe_v3.00.xsd") +
                   " " + shq(eventoDe(s, chave)));
    EXPECT_EQ(v.rc, 0) << v.out;
    auto sig = shell("xmlsec1 --verify --id-attr:Id infEvento --trusted-pem " +
                     shq((s.dir() / "suite" / "sefaz" / "ca.pem").string()) + " " + shq(eventoDe(s, chave)));
    EXPECT_EQ(sig.rc, 0) << sig.out;

    // Takes the md5 of every file under MDFe except logTempo, sorted, so that two runs can be
    // compared.
    const std::string retrato = "cd " + shq((s.company() / "MDFe").string()) +
                                " && find . -type f ! -path './logTempo/*' -exec md5sum {} + | sort";
    const std::string antes = shell(retrato).out;
    r = s.nordel("16", "1");
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(shell(retrato).out, antes);
}

// Action 16 on a cancelled manifest whose XML is gone: the cancellation
// freed its CT-e, so the rows give another document. That one is never kept
// under the authorised key's name; the authorised XML comes from SEFAZ.
TEST(EncerramentoPrograma, Acao16CanceladoNaoRefazOutroDocumento) {
    Suite s("dbf");
    ASSERT_TRUE(s.ok()) << s.setupOutput();
    ASSERT_TRUE(s.startSim());
    auto r = s.nordel("4", "2");
    ASSERT_EQ(r.rc, 0) << r.out;
    const std::string chave = keyOf(r.out);
    const fs::path xml = s.company() / "MDFe" / "XML" / (chave + "-mdfe.xml");
    // The digest of the signed, authorised document, taken before the cancellation frees its CT-e.
    const std::string digest = entre(readAll(xml.string()), "<DigestValue>", "</DigestValue>");
    ASSERT_FALSE(digest.empty());
    r = s.run(" \"$B/nordel\" '\\FIRMA01' 9 2 1 USR Erro de digitacao no documento");
    ASSERT_EQ(r.rc, 0) << r.out;
    const fs::path evento =
        s.company() / "MDFe" / "XML" / "Eventos" / "Cancelamento" / ("110111" + chave + "01-procEventoMDFe.xml");
    fs::remove(xml);
    fs::remove(s.company() / "MDFe" / "XML" / "Eventos" / "Enviados" / (chave + "-mdfe.xml"));
    fs::remove(evento);

    r = s.nordel("16", "2");
    EXPECT_EQ(r.rc, 0) << r.out;
    // The rows now give another document, so the program says it cannot be rebuilt and queries
    // SEFAZ through distdfe.
    EXPECT_NE(r.out.find("não pode ser refeito a partir dos dados atuais"), std::string::npos) << r.out;
    EXPECT_GE(s.requests("distdfe"), 1);
    // Any of these files that exists must carry the authorised digest, not that of a document
    // rebuilt from the freed rows.
    for (const fs::path& f : {xml, s.company() / "MDFe" / "XML" / "Eventos" / "Enviados" / (chave + "-mdfe.xml")}) {
        if (!fs::exists(f)) continue;
        EXPECT_EQ(entre(readAll(f.string()), "<DigestValue>", "</DigestValue>"), digest) << f;
    }
    // What SEFAZ holds: the authorised document, signature intact.
    ASSERT_TRUE(fs::exists(xml)) << r.out;
    auto sig = shell("xmlsec1 --verify --id-attr:Id infMDFe --trusted-pem " +
                     shq((s.dir() / "suite" / "sefaz" / "ca.pem").string()) + " " + shq(xml.string()));
    EXPECT_EQ(sig.rc, 0) << sig.out;
    EXPECT_TRUE(fs::exists(evento));
    // The manifest stays cancelled.
    EXPECT_EQ(s.sql("SELECT STATUS FROM SIMDFE WHERE CODIGO_MD = " + s.cod("2")), "STATUS\nC\n");
}

// In every case, the last missing value in the order key, protocol, UF, municipality is the one
// named. When hoje is false the name is bracketed. For example, the fifth case lacks the key,
// protocol and UF, and only the UF is named.
TEST(EncerramentoTextos, SoOUltimoValorFaltanteENomeado) {
    using nordel::operations::FaltaParaEncerrar;
    struct Caso {
        bool hoje;
        const char *chave, *protocolo, *uf, *municipio, *esperado;
    } casos[] = {
        {true, "K", "P", "SP", "3550308", ""},
        {true, "", "P", "SP", "3550308", " Chave do MDFE-e"},
        {false, "", "P", "SP", "3550308", " [Chave do MDFE-e]"},
        {false, "", "", "SP", "3550308", " [Protocolo do MDFE-e - Tabela SIMDFEREG] "},
        {true, "", "", "", "3550308", " UF Destino do MDFE-e - Tabela SIMDFE"},
        {false, "K", "", "", "", " [Código Município Destino do MDFE-e - Tabela SIMDFE]"},
    };
    for (const auto& c : casos)
        EXPECT_EQ(FaltaParaEncerrar(c.hoje, c.chave, c.protocolo, c.uf, c.municipio), c.esperado) << c.esperado;
}
