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

// Returns the text between the first a and the next b after it, or empty if a is absent; if b is
// absent, find gives npos and substr takes the rest. Example: entre("<x>12</x>", "<x>", "</x>")
// starts at 3, finds "</x>" at 5 and returns "12".
std::string entre(const std::string& t, const std::string& a, const std::string& b) {
    auto i = t.find(a);
    if (i == std::string::npos) return {};
    i += a.size();
    return t.substr(i, t.find(b, i) - i);
}

// One event to send: its type code, the subfolder of MDFe/XML/Eventos where its proc file is
// saved, and the arguments after the type.
struct Caso {
    std::string tipo, pasta, args;
};

// Runs the tool's evento command for company '\FIRMA01', manifest codigo (1 unless given) and 1,
// then type and args; Firebird suites also get --banco FIRMA01, which every tool call there needs.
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
    // Authorises manifest 1; its key, read from the output by keyOf, names every event file
    // checked below.
    auto r = s.nordel("4", "1");
    ASSERT_EQ(r.rc, 0) << r.out;
    const std::string chave = keyOf(r.out);
    const std::string man = readAll((s.company() / "MDFe" / "XML" / (chave + "-mdfe.xml")).string());
    // The 110115 arguments come from the authorised manifest itself: city code and shell-quoted
    // city name for loading, then the same for unloading plus the NF-e key, so each name stays one
    // argument.
    const std::string carga = entre(man, "<cMunCarrega>", "</cMunCarrega>") + " " +
                              shq(entre(man, "<xMunCarrega>", "</xMunCarrega>"));
    const std::string descarga = entre(man, "<cMunDescarga>", "</cMunDescarga>") + " " +
                                 shq(entre(man, "<xMunDescarga>", "</xMunDescarga>")) + " " +
                                 entre(man, "<chNFe>", "</chNFe>");
    // Without an NF-e key in the manifest, the descarga arguments would end short and the 110115
    // case would test nothing useful.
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
        // Type, key and two-digit sequence; the first event of each type takes sequence 01.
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
        // 110116 was sent as "1.500,50": both values must be saved as 1500.50, thousands mark
        // dropped and comma turned to point.
        if (c.tipo == "110116") {
            const std::string xml = readAll(arq.string());
            EXPECT_NE(xml.find("<vComp>1500.50</vComp>"), std::string::npos) << xml;
            EXPECT_NE(xml.find("<vContrato>1500.50</vContrato>"), std::string::npos) << xml;
        }
    }

    // An amount that cannot be read whole is refused, naming it; nothing goes out.
    const int enviados = s.requests("evento");
    // Each value must end with rc 2 and be quoted back as given.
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

    // A type outside 110115 to 110118 ends with rc 2, like the bad amounts.
    r = evento(s, "110119", "");
    EXPECT_EQ(r.rc, 2) << r.out;

    // Registered at SEFAZ but not saved here (folder read-only, answer later than
    // TimeOutWS): said as registered, no success; the rerun saves SEFAZ's copy and
    // takes the sequence after it, one event per sequence.
    const fs::path confirma = s.company() / "MDFe" / "XML" / "Eventos" / "ConfirmaServico";
    // ConfirmaServico file name for sequence n, padded to two digits: n = 3 gives
    // "...03-procEventoMDFe.xml", n = 12 gives "...12-...".
    auto arquivoConfirma = [&](int n) {
        return confirma / ("110117" + chave + (n < 10 ? "0" : "") + std::to_string(n) + "-procEventoMDFe.xml");
    };
    const std::string banco = s.kind() == "firebird" ? " --banco FIRMA01" : "";
    struct Falha {
        const char* nome;
        bool somenteLeitura;
    };
    // Sequences 01 and 02 are already used. Each failure case uses two (the lost one and the
    // rerun's next), so read-only takes 3 and 4 and the lost answer 5 and 6; if the read-only case
    // is skipped, perdido is not advanced and the lost answer takes 3 and 4.
    int perdido = 3;
    for (const Falha f : {Falha{"pasta somente leitura", true}, Falha{"resposta perdida", false}}) {
        SCOPED_TRACE(f.nome);
        if (f.somenteLeitura) {
            const std::string d = shq(confirma.string());
            // Bind-mounts the folder onto itself and remounts it read-only; where mounting is not
            // allowed the case is skipped. The umount follows the run at once so later saves can
            // write.
            if (shell("mount --bind " + d + " " + d + " && mount -o remount,bind,ro " + d).rc != 0) continue;
            r = evento(s, "110117", "");
            shell("umount " + d);
            EXPECT_EQ(r.rc, 1) << r.out;
            EXPECT_NE(r.out.find("Evento registrado na SEFAZ (protocolo "), std::string::npos) << r.out;
            EXPECT_NE(r.out.find(arquivoConfirma(perdido).filename().string()), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("sistema de arquivos somente leitura"), std::string::npos) << r.out;
        } else {
            // The simulator delays its first evento answer longer than the tool's timeout, so
            // SEFAZ registers the event while the tool gives up with rc 1.
            ASSERT_TRUE(s.startSim("--falha 'evento=atraso:2500@1'"));
            r = s.run("NORDEL_TIMEOUTWS=1000 \"$B/nordel-tool\" evento '\\FIRMA01' 1 1 110117" + banco);
            EXPECT_EQ(r.rc, 1) << r.out;
        }
        const std::string n = std::to_string(perdido) + "\n";
        // Polls up to 50 times, 0.1 s apart, until the simulator holds perdido confirmations,
        // since the delayed registration can land after the tool has returned.
        for (int i = 0; i < 50 && s.simSql("select count(*) from eventos where tipo = '110117'") != n; ++i)
            s.run("sleep 0.1");
        ASSERT_EQ(s.simSql("select count(*) from eventos where tipo = '110117'"), n);
        // Restarted without the failure option so the rerun gets normal answers.
        ASSERT_TRUE(s.startSim());
        EXPECT_FALSE(fs::exists(arquivoConfirma(perdido)));
        // The rerun must save SEFAZ's copy under the lost sequence and send a new event at the
        // next; count and distinct sequences both equal perdido + 1, for example 4 and 4.
        r = evento(s, "110117", "");
        EXPECT_EQ(r.rc, 0) << r.out;
        EXPECT_TRUE(fs::exists(arquivoConfirma(perdido))) << r.out;
        EXPECT_TRUE(fs::exists(arquivoConfirma(perdido + 1))) << r.out;
        const std::string m = std::to_string(perdido + 1);
        EXPECT_EQ(s.simSql("select count(*), count(distinct seq) from eventos where tipo = '110117'"), m + "\t" + m + "\n");
        perdido += 2;
    }

    // Closed: SEFAZ refuses, the tool says its text and fails.
    r = s.nordel("8", "1");
    ASSERT_EQ(r.rc, 0) << r.out;
    r = evento(s, "110117", "");
    EXPECT_NE(r.rc, 0) << r.out;
    EXPECT_NE(r.out.find("609 - Rejeicao: MDF-e ja encerrado"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(arquivoConfirma(perdido)));

    // Cancelled at SEFAZ: refused with its text too.
    r = s.nordel("4", "2");
    ASSERT_EQ(r.rc, 0) << r.out;
    s.simSql("update manifestos set situacao = 'C' where chave = '" + keyOf(r.out) + "'");
    r = evento(s, "110117", "", "2");
    EXPECT_NE(r.rc, 0) << r.out;
    EXPECT_NE(r.out.find("218 - Rejeicao: MDF-e ja esta cancelado na base de dados da SEFAZ"), std::string::npos) << r.out;
}

// Two runs at once take the same sequence; SEFAZ holds the first and answers the
// other 631. The same event is saved from SEFAZ's copy; another one goes to the next sequence.
TEST_P(EventosDaFerramenta, DuasExecucoesAoMesmoTempoUmEventoPorSequencia) {
    Suite s(GetParam(), "nordel_eventos_par");
    ASSERT_TRUE(s.ok()) << s.setupOutput();
    ASSERT_TRUE(s.startSim());
    auto r = s.nordel("4", "1");
    ASSERT_EQ(r.rc, 0) << r.out;
    const std::string chave = keyOf(r.out);
    const std::string banco = s.kind() == "firebird" ? " --banco FIRMA01" : "";
    struct Par {
        std::string tipo, pasta, a, b;
        int eventos;
    };
    // eventos is how many distinct events SEFAZ must hold: the same confirmation twice is one, two
    // different payment changes are two, at sequences 01 and 02.
    const Par pares[] = {
        {"110117", "ConfirmaServico", "", "", 1},
        {"110118", "AlteracaoPagamento", "11222333000181 100,00 a@b.com.br", "11222333000181 200,00 a@b.com.br", 2},
    };
    for (const auto& p : pares) {
        SCOPED_TRACE(p.tipo);
        // The first event request waits: the other run is registered meanwhile.
        ASSERT_TRUE(s.startSim("--falha 'evento=atraso:1500@1'"));
        const std::string cmd = "\"$B/nordel-tool\" evento '\\FIRMA01' 1 1 " + p.tipo + " ";
        // Run A starts in the background and waits on the delayed answer; run B starts 0.3 s
        // later. Each writes output and exit code to files, and the codes are printed first so the
        // output must begin "0\n0\n".
        r = s.run("(" + cmd + p.a + banco + " > \"$D/a.out\" 2>&1; echo $? > \"$D/a.rc\") & sleep 0.3; " + cmd + p.b +
                  banco + " > \"$D/b.out\" 2>&1; echo $? > \"$D/b.rc\"; wait; cat \"$D/a.rc\" \"$D/b.rc\" \"$D/a.out\" \"$D/b.out\"");
        EXPECT_EQ(r.out.substr(0, 4), "0\n0\n") << r.out;
        EXPECT_EQ(s.simSql("select count(*), count(distinct seq) from eventos where chave = '" + chave +
                           "' and tipo = '" + p.tipo + "'"),
                  std::to_string(p.eventos) + "\t" + std::to_string(p.eventos) + "\n");
        // Padding with a single "0" holds since eventos is at most 2.
        for (int n = 1; n <= p.eventos; ++n)
            EXPECT_TRUE(fs::exists(s.company() / "MDFe" / "XML" / "Eventos" / p.pasta /
                                   (p.tipo + chave + "0" + std::to_string(n) + "-procEventoMDFe.xml")))
                << n << "\n" << r.out;
    }
}

// Instances are named after the parameter, dbf and firebird.
INSTANTIATE_TEST_SUITE_P(Tipos, EventosDaFerramenta, ::testing::Values("dbf", "firebird"),
                         [](const auto& info) { return info.param; });

}  // namespace
