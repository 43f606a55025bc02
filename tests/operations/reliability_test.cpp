// Cancellation and closing whose answer was lost, or whose run ended between
// its writes, then a rerun: everything SEFAZ registered ends recorded here,
// once, in the order event file, registry, documents, STATUS.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "suite_fixture.h"
#include "test_shell.h"

namespace fs = std::filesystem;
using nordel::shelltest::shq;
using nordel::suitetest::keyOf;
using nordel::suitetest::Suite;

namespace {

constexpr const char* kMotivo = " Erro de digitacao no documento";

// How the first attempt goes wrong.
struct Falha {
    const char* nome;
    const char* kind;
    const char* acao;         // "9" cancel, "8" close
    const char* simulador;    // options of the simulator during the first attempt
    const char* ambiente;     // settings of the first attempt
    const char* depois;       // SQL run after the first attempt (a state an older run left)
    const char* reexecucao;   // the action that must settle it
};

const Falha kFalhas[] = {
    {"cancelamento com resposta perdida", "dbf", "9", "--falha 'evento=atraso:2500@1'", "NORDEL_TIMEOUTWS=1000", "", "9"},
    {"cancelamento com resposta perdida, ação 18", "dbf", "9", "--falha 'evento=atraso:2500@1'",
     "NORDEL_TIMEOUTWS=1000", "", "18"},
    {"cancelamento com resposta perdida", "firebird", "9", "--falha 'evento=atraso:2500@1'", "NORDEL_TIMEOUTWS=1000",
     "", "9"},
    {"cancelamento encerrado após o arquivo do evento", "dbf", "9", "",
     "NORDEL_TESTE_ENCERRAR_EM='Cancelamento: evento gravado'", "", "9"},
    {"cancelamento encerrado após SIMDFEREG", "dbf", "9", "",
     "NORDEL_TESTE_ENCERRAR_EM='Cancelamento: SIMDFEREG gravado'", "", "9"},
    {"cancelamento encerrado após os documentos", "dbf", "9", "",
     "NORDEL_TESTE_ENCERRAR_EM='Cancelamento: documentos liberados'", "", "9"},
    {"cancelamento encerrado após os documentos", "firebird", "9", "",
     "NORDEL_TESTE_ENCERRAR_EM='Cancelamento: documentos liberados'", "", "18"},
    // The order of earlier versions: STATUS "C" first, then the end.
    {"STATUS C sem registro nem documentos", "dbf", "9", "",
     "NORDEL_TESTE_ENCERRAR_EM='Cancelamento: evento gravado'", "UPDATE SIMDFE SET STATUS = 'C' WHERE CODIGO_MD = ", "9"},
    {"encerramento com resposta perdida", "dbf", "8", "--falha 'evento=atraso:2500@1'", "NORDEL_TIMEOUTWS=1000", "",
     "8"},
    {"encerramento com resposta perdida, ação 18", "dbf", "8", "--falha 'evento=atraso:2500@1'",
     "NORDEL_TIMEOUTWS=1000", "", "18"},
    {"encerramento com resposta perdida", "firebird", "8", "--falha 'evento=atraso:2500@1'", "NORDEL_TIMEOUTWS=1000",
     "", "8"},
};

nordel::shelltest::Shell acao(Suite& s, const std::string& a, const std::string& env) {
    // Firebird names the database after the company folder for action 9.
    if (a == "9") return s.run(env + " \"$B/nordel\" '\\FIRMA01' 9 2 1 USR" + kMotivo);
    return s.nordel(a, "2", env);
}

void confere(Suite& s, const Falha& f, const std::string& chave) {
    const bool cancela = std::string(f.acao) == "9";
    const std::string status = s.sql("SELECT STATUS FROM SIMDFE WHERE CODIGO_MD = " + s.cod("2"));
    EXPECT_NE(status.find(cancela ? "\nC" : "\nE"), std::string::npos) << status;
    const fs::path pasta = s.company() / "MDFe" / "XML" / "Eventos";
    const fs::path evento = cancela ? pasta / "Cancelamento" / ("110111" + chave + "01-procEventoMDFe.xml")
                                    : pasta / "Encerramento" / ("110112" + chave + "01-procEventoMDFe.xml");
    EXPECT_TRUE(fs::exists(evento)) << evento;
    EXPECT_EQ(s.simSql(std::string("SELECT COUNT(*) FROM eventos WHERE tipo = '") + (cancela ? "110111" : "110112") +
                       "'"),
              "1\n");
    if (!cancela) return;
    const std::string reg = s.sql("SELECT CANCELADA FROM SIMDFEREG WHERE CODIGO_MD = " + s.cod("2"));
    EXPECT_NE(reg.find("\nS"), std::string::npos) << reg;
    const std::string ligados = s.sql("SELECT COUNT(*) FROM SICRTC WHERE NO_MDFE = " + s.cod("2"));
    EXPECT_NE(ligados.find("\n0"), std::string::npos) << ligados;
}

TEST(Confiabilidade, EventoInterrompidoSeCompletaNaReexecucao) {
    for (const Falha& f : kFalhas) {
        SCOPED_TRACE(std::string(f.nome) + " (" + f.kind + ")");
        Suite s(f.kind, "nordel_confiab");
        ASSERT_TRUE(s.ok()) << s.setupOutput();
        ASSERT_TRUE(s.startSim());
        auto r = s.nordel("4", "2");
        ASSERT_EQ(r.rc, 0) << r.out;
        const std::string chave = keyOf(r.out);
        ASSERT_TRUE(s.startSim(f.simulador));
        r = acao(s, f.acao, f.ambiente);
        EXPECT_NE(r.rc, 0) << r.out;
        // SEFAZ registers the event while its answer is late: wait for it.
        const std::string tipo = std::string(f.acao) == "9" ? "110111" : "110112";
        for (int i = 0; i < 50 && s.simSql("SELECT COUNT(*) FROM eventos WHERE tipo = '" + tipo + "'") != "1\n"; ++i)
            s.run("sleep 0.1");
        ASSERT_EQ(s.simSql("SELECT COUNT(*) FROM eventos WHERE tipo = '" + tipo + "'"), "1\n");
        if (*f.depois) s.sql(f.depois + s.cod("2"));
        ASSERT_TRUE(s.startSim());
        r = acao(s, f.reexecucao, "");
        EXPECT_EQ(r.rc, 0) << r.out;
        EXPECT_EQ(r.out.find("já cancelado"), std::string::npos) << r.out;
        confere(s, f, chave);
        // Settled for good: a further run changes nothing and sends nothing new.
        if (std::string(f.acao) == "9") {
            r = acao(s, "9", "");
            EXPECT_NE(r.out.find("MDF-e já cancelado!"), std::string::npos) << r.out;
        }
        confere(s, f, chave);
    }
}

}  // namespace
