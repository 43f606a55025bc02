// The events sent through nordel-tool evento (110115 to 110118) against the
// SEFAZ simulator, on a sample suite whose manifest 1 the program authorised.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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

std::string entre(const std::string& t, const std::string& a, const std::string& b) {
    auto i = t.find(a);
    if (i == std::string::npos) return {};
    i += a.size();
    return t.substr(i, t.find(b, i) - i);
}

struct Caso {
    std::string tipo, pasta, args;
};

nordel::shelltest::Shell evento(Suite& s, const std::string& tipo, const std::string& args,
                                const std::string& codigo = "1") {
    std::string banco = s.kind() == "firebird" ? " --banco FIRMA01" : "";
    return s.run("\"$B/nordel-tool\" evento '\\FIRMA01' " + codigo + " 1 " + tipo + " " + args + banco);
}

class EventosDaFerramenta : public ::testing::TestWithParam<std::string> {};

TEST_P(EventosDaFerramenta, CadaTipoRegistradoValidadoEAssinadoEncerradoOuCanceladoRecusa) {
    Suite s(GetParam(), "nordel_eventos");
    ASSERT_TRUE(s.ok()) << s.setupOutput();
    ASSERT_TRUE(s.startSim());
    auto r = s.nordel("4", "1");
    ASSERT_EQ(r.rc, 0) << r.out;
    const std::string chave = keyOf(r.out);
    const std::string man = readAll((s.company() / "MDFe" / "XML" / (chave + "-mdfe.xml")).string());
    const std::string carga = entre(man, "<cMunCarrega>", "</cMunCarrega>") + " " +
                              shq(entre(man, "<xMunCarrega>", "</xMunCarrega>"));
    const std::string descarga = entre(man, "<cMunDescarga>", "</cMunDescarga>") + " " +
                                 shq(entre(man, "<xMunDescarga>", "</xMunDescarga>")) + " " +
                                 entre(man, "<chNFe>", "</chNFe>");
    ASSERT_FALSE(entre(man, "<chNFe>", "</chNFe>").empty()) << man;

    const Caso casos[] = {
        {"110115", "InclusaoDFe", carga + " " + descarga},
        // The amount as a clerk writes it: thousands mark and decimal comma.
        {"110116", "PagamentoOperacao", "1 1 11222333000181 1.500,50 financeiro@transportadora.com.br"},
        {"110117", "ConfirmaServico", ""},
        {"110118", "AlteracaoPagamento", "11222333000181 1750.50 financeiro@transportadora.com.br"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.tipo);
        r = evento(s, c.tipo, c.args);
        ASSERT_EQ(r.rc, 0) << r.out;
        EXPECT_NE(r.out.find("135 - "), std::string::npos) << r.out;
        const std::string nome = c.tipo + chave + "01-procEventoMDFe.xml";
        const fs::path arq = s.company() / "MDFe" / "XML" / "Eventos" / c.pasta / nome;
        ASSERT_TRUE(fs::exists(arq)) << r.out;
        auto v = shell("xmllint --noout --schema " +
                       shq(envText("NORDEL_SCHEMAS") + "/PL_MDFe_300a/procEventoMDFe_v3.00.xsd") + " " + shq(arq.string()));
        EXPECT_EQ(v.rc, 0) << v.out;
        auto sig = shell("xmlsec1 --verify --id-attr:Id infEvento --trusted-pem " +
                         shq((s.dir() / "suite" / "sefaz" / "ca.pem").string()) + " " + shq(arq.string()));
        EXPECT_EQ(sig.rc, 0) << sig.out;
        EXPECT_EQ(s.simSql("select count(*) from eventos where chave = '" + chave + "' and tipo = '" + c.tipo + "'"), "1\n");
        EXPECT_TRUE(fs::exists(s.company() / "MDFe" / "PDF" / (c.tipo + chave + "01-procEventoMDFe.pdf"))) << r.out;
        if (c.tipo == "110116") {
            const std::string xml = readAll(arq.string());
            EXPECT_NE(xml.find("<vComp>1500.50</vComp>"), std::string::npos) << xml;
            EXPECT_NE(xml.find("<vContrato>1500.50</vContrato>"), std::string::npos) << xml;
        }
    }

    // An amount that cannot be read whole is refused, naming it; nothing goes out.
    const int enviados = s.requests("evento");
    for (const char* valor : {"abc", "1,500.50", "1.500", "15,5,0", "1500.505"}) {
        SCOPED_TRACE(valor);
        r = evento(s, "110118", std::string("11222333000181 ") + shq(valor) + " financeiro@transportadora.com.br");
        EXPECT_EQ(r.rc, 2) << r.out;
        EXPECT_NE(r.out.find(std::string("Valor inválido: \"") + valor + "\""), std::string::npos) << r.out;
    }
    EXPECT_EQ(s.requests("evento"), enviados);

    // A second confirmation takes the next sequence.
    r = evento(s, "110117", "");
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_TRUE(fs::exists(s.company() / "MDFe" / "XML" / "Eventos" / "ConfirmaServico" /
                           ("110117" + chave + "02-procEventoMDFe.xml")));

    r = evento(s, "110119", "");
    EXPECT_EQ(r.rc, 2) << r.out;

    // Registered at SEFAZ, its folder read-only here: said as registered, naming the file; no success.
    const std::string confirma = shq((s.company() / "MDFe" / "XML" / "Eventos" / "ConfirmaServico").string());
    if (shell("mount --bind " + confirma + " " + confirma + " && mount -o remount,bind,ro " + confirma).rc == 0) {
        r = evento(s, "110117", "");
        shell("umount " + confirma);
        EXPECT_EQ(r.rc, 1) << r.out;
        EXPECT_NE(r.out.find("Evento registrado na SEFAZ (protocolo "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("110117" + chave + "03-procEventoMDFe.xml"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("sistema de arquivos somente leitura"), std::string::npos) << r.out;
        EXPECT_EQ(s.simSql("select count(*) from eventos where chave = '" + chave + "' and tipo = '110117'"), "3\n");
    }

    // Closed: SEFAZ refuses, the tool says its text and fails.
    r = s.nordel("8", "1");
    ASSERT_EQ(r.rc, 0) << r.out;
    r = evento(s, "110117", "");
    EXPECT_NE(r.rc, 0) << r.out;
    EXPECT_NE(r.out.find("609 - Rejeicao: MDF-e ja encerrado"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(s.company() / "MDFe" / "XML" / "Eventos" / "ConfirmaServico" /
                            ("110117" + chave + "03-procEventoMDFe.xml")));

    // Cancelled at SEFAZ: refused with its text too.
    r = s.nordel("4", "2");
    ASSERT_EQ(r.rc, 0) << r.out;
    s.simSql("update manifestos set situacao = 'C' where chave = '" + keyOf(r.out) + "'");
    r = evento(s, "110117", "", "2");
    EXPECT_NE(r.rc, 0) << r.out;
    EXPECT_NE(r.out.find("218 - Rejeicao: MDF-e ja esta cancelado na base de dados da SEFAZ"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Tipos, EventosDaFerramenta, ::testing::Values("dbf", "firebird"),
                         [](const auto& info) { return info.param; });

}  // namespace
