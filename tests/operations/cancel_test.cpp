// Cancellation (action 9) and driver inclusion (action 14) as the suite runs
// them: the program, headless, on a sample suite whose manifests it sent to
// the SEFAZ simulator. Event files are read back with xmllint and xmlsec1.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "operations/cancelamento.h"
#include "suite_fixture.h"
#include "test_shell.h"

namespace fs = std::filesystem;
using nordel::shelltest::envText;
using nordel::shelltest::readAll;
using nordel::shelltest::shell;
using nordel::shelltest::shq;
using nordel::suitetest::keyOf;
using nordel::suitetest::Suite;

namespace {

void validaEAssinado(Suite& s, const fs::path& evento) {
    auto v = shell("xmllint --noout --schema " + shq(envText("NORDEL_SCHEMAS") + "/PL_MDFe_300a/procEventoMDFe_v3.00.xsd") +
                   " " + shq(evento.string()));
    EXPECT_EQ(v.rc, 0) << v.out;
    auto sig = shell("xmlsec1 --verify --id-attr:Id infEvento --trusted-pem " +
                     shq((s.dir() / "suite" / "sefaz" / "ca.pem").string()) + " " + shq(evento.string()));
    EXPECT_EQ(sig.rc, 0) << sig.out;
}

// Manifest 2 carries two CT-e (SICRTC) and manifest 1 two NF-e (SINF); one
// more NF-e is linked to code 2 of series 2, which this cancellation must
// leave alone.
void cancela(const std::string& kind) {
    Suite s(kind, "nordel_cancela");
    ASSERT_TRUE(s.ok()) << s.setupOutput();
    ASSERT_TRUE(s.startSim());
    auto r = s.nordel("4", "2");
    ASSERT_EQ(r.rc, 0) << r.out;
    const std::string chave = keyOf(r.out);
    const bool fb = kind == "firebird";
    const std::string outroDoc = fb ? "9999" : "'009999'";
    s.sql("INSERT INTO SINF (CODIGO_NF, SERIE_NF, NO_MDFE) VALUES (" + outroDoc + ", '1', " + s.cod("2") + ")");
    s.sql("INSERT INTO MDFEDOC (CODIGO_MD, SERIE_MD, TP_DOC, COD_DOC, SERIE_DOC) VALUES (" + s.cod("2") + ", '2', 1, " +
          outroDoc + ", '1')");
    const std::string ligados = s.sql("SELECT COUNT(*) FROM SICRTC WHERE NO_MDFE = " + s.cod("2"));
    ASSERT_NE(ligados.find("\n2"), std::string::npos) << ligados;

    // A reason too short goes nowhere.
    r = s.nordel("9", "2", "", "Curto");
    EXPECT_NE(r.rc, 0);
    EXPECT_NE(r.out.find("15 a 255 caracteres"), std::string::npos) << r.out;
    EXPECT_EQ(s.requests("\tevento\t"), 0);

    // Firebird names the database after the company folder for this action.
    r = s.run(std::string(" \"$B/nordel\" '\\FIRMA01' 9 2 1 USR Erro de digitacao no documento"));
    ASSERT_EQ(r.rc, 0) << r.out;
    // The first character dropped; the trailing blank the reason keeps cannot
    // travel (the schema's text type has no blank at either end).
    EXPECT_NE(s.simSql("SELECT proc_xml FROM eventos WHERE tipo = '110111'").find(
                  "<xJust>rro de digitacao no documento</xJust>"),
              std::string::npos);
    EXPECT_NE(s.sql("SELECT STATUS FROM SIMDFE WHERE CODIGO_MD = " + s.cod("2")).find("\nC"), std::string::npos);
    const std::string reg = s.sql("SELECT CANCELADA, MOTIVO FROM SIMDFEREG WHERE CODIGO_MD = " + s.cod("2"));
    EXPECT_NE(reg.find("\nS\trro de digitacao no documento"), std::string::npos) << reg;
    EXPECT_NE(s.sql("SELECT COUNT(*) FROM SICRTC WHERE NO_MDFE = " + s.cod("2")).find("\n0"), std::string::npos);
    EXPECT_NE(s.sql("SELECT COUNT(*) FROM SINF WHERE NO_MDFE = " + s.cod("2")).find("\n1"), std::string::npos);
    const fs::path evento =
        s.company() / "MDFe" / "XML" / "Eventos" / "Cancelamento" / ("110111" + chave + "01-procEventoMDFe.xml");
    ASSERT_TRUE(fs::exists(evento));
    validaEAssinado(s, evento);
    EXPECT_TRUE(fs::exists(s.company() / "MDFe" / "PDF" / ("110111" + chave + "01-procEventoMDFe.pdf")));
    EXPECT_TRUE(fs::exists(s.company() / "MDFe" / "LogMDe" / (chave + "-can.XML")));

    r = s.run(std::string(" \"$B/nordel\" '\\FIRMA01' 9 2 1 USR Erro de digitacao no documento"));
    EXPECT_NE(r.rc, 0);
    EXPECT_NE(r.out.find("MDF-e já cancelado!"), std::string::npos) << r.out;
}

}  // namespace

TEST(CancelamentoPrograma, Acao9DBF) { cancela("dbf"); }
TEST(CancelamentoPrograma, Acao9Firebird) { cancela("firebird"); }

// Two drivers: sequences 1 and 2, two files; declining the print shows the answer.
TEST(CancelamentoPrograma, Acao14DoisCondutores) {
    Suite s("dbf", "nordel_condutor");
    ASSERT_TRUE(s.ok()) << s.setupOutput();
    ASSERT_TRUE(s.startSim());
    auto r = s.nordel("4", "1");
    ASSERT_EQ(r.rc, 0) << r.out;
    const std::string chave = keyOf(r.out);
    r = s.nordel("14", "1", "", "JOAO DA SILVA 123");
    EXPECT_NE(r.rc, 0);
    EXPECT_NE(r.out.find("CPF do condutor inválido"), std::string::npos) << r.out;

    r = s.nordel("14", "1", "NORDEL_CONFIRM=S", "JOAO DA SILVA 11144477735");
    EXPECT_EQ(r.rc, 0) << r.out;
    r = s.nordel("14", "1", "NORDEL_CONFIRM=N", "MARIA SOUZA 52998224725");
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_NE(r.out.find("Situação: 135- Evento registrado e vinculado a MDF-e"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Chave MDF-e: " + chave), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Protocolo: 9"), std::string::npos) << r.out;
    EXPECT_EQ(s.simSql("SELECT seq FROM eventos WHERE tipo = '110114' ORDER BY ordem"), "1\n2\n");
    for (const char* seq : {"01", "02"}) {
        fs::path f = s.company() / "MDFe" / "XML" / "Eventos" / "InclusaoCondutor" /
                     ("110114" + chave + seq + "-procEventoMDFe.xml");
        ASSERT_TRUE(fs::exists(f)) << f;
        validaEAssinado(s, f);
    }
    EXPECT_TRUE(fs::exists(s.company() / "MDFe" / "PDF" / ("110114" + chave + "01-procEventoMDFe.pdf")));
}

TEST(CancelamentoTextos, MotivoECPF) {
    using nordel::operations::ProblemaNoCPF;
    using nordel::operations::ProblemaNoMotivo;
    EXPECT_EQ(ProblemaNoMotivo("rro de digitacao no documento "), "");
    EXPECT_NE(ProblemaNoMotivo("curto demais"), "");
    EXPECT_NE(ProblemaNoMotivo(std::string(256, 'a')), "");
    EXPECT_EQ(ProblemaNoMotivo("ção ção ção ção"), "");  // characters, not bytes
    for (const char* ok : {"11144477735", "52998224725"}) EXPECT_EQ(ProblemaNoCPF(ok), "") << ok;
    for (const char* ruim : {"11144477736", "1114447773", "111444777355", "1114447773A", ""})
        EXPECT_NE(ProblemaNoCPF(ruim), "") << ruim;
}
