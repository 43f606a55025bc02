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
    bool assincrono = false;  // sent as a lot with a receipt, so that action 17 asks by receipt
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
    // The receipt answers the authorisation (100): the key's situation tells the rest, and P never becomes A.
    {"cancelamento com resposta perdida, ação 17 pelo recibo", "dbf", "9", "--falha 'evento=atraso:2500@1'",
     "NORDEL_TIMEOUTWS=1000", "UPDATE SIMDFE SET STATUS = 'P' WHERE CODIGO_MD = ", "17", true},
    {"encerramento com resposta perdida, ação 17 pelo recibo", "firebird", "8", "--falha 'evento=atraso:2500@1'",
     "NORDEL_TIMEOUTWS=1000", "UPDATE SIMDFE SET STATUS = 'P' WHERE CODIGO_MD = ", "17", true},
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
        const std::string servicos = f.assincrono ? "--servicos-assincronos " : "";
        ASSERT_TRUE(s.startSim(servicos));
        auto r = s.nordel("4", "2", f.assincrono ? "NORDEL_ENVIOASSINCRONO=1" : "");
        ASSERT_EQ(r.rc, 0) << r.out;
        const std::string chave = keyOf(r.out);
        ASSERT_TRUE(s.startSim(servicos + f.simulador));
        r = acao(s, f.acao, f.ambiente);
        EXPECT_NE(r.rc, 0) << r.out;
        // SEFAZ registers the event while its answer is late: wait for it.
        const std::string tipo = std::string(f.acao) == "9" ? "110111" : "110112";
        for (int i = 0; i < 50 && s.simSql("SELECT COUNT(*) FROM eventos WHERE tipo = '" + tipo + "'") != "1\n"; ++i)
            s.run("sleep 0.1");
        ASSERT_EQ(s.simSql("SELECT COUNT(*) FROM eventos WHERE tipo = '" + tipo + "'"), "1\n");
        if (*f.depois) s.sql(f.depois + s.cod("2"));
        ASSERT_TRUE(s.startSim(servicos));
        const int recibos = s.requests("retrecepcao");
        r = acao(s, f.reexecucao, "");
        EXPECT_EQ(r.rc, 0) << r.out;
        if (f.assincrono) {
            EXPECT_GT(s.requests("retrecepcao"), recibos) << r.out;
        }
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

namespace {

// A small file system mounted over the manifest folder for one test, unmounted however it ends.
struct Montagem {
    std::string pasta;
    bool ok = false;
    explicit Montagem(const fs::path& p) : pasta(p.string()) {
        fs::create_directories(p);
        ok = nordel::shelltest::shell("mount -t tmpfs -o size=256k tmpfs " + shq(pasta)).rc == 0;
    }
    ~Montagem() {
        if (ok) nordel::shelltest::shell("umount " + shq(pasta));
    }
};

}  // namespace

// A disk that fills while the authorised manifest is saved: nothing is
// recorded and the run fails naming the file and the cause; once there is
// room again the rerun settles it through SEFAZ (204 and the situation query).
TEST(Confiabilidade, DiscoCheioNaAutorizacaoNaoRegistraNada) {
    Suite s("dbf", "nordel_disco");
    ASSERT_TRUE(s.ok()) << s.setupOutput();
    ASSERT_TRUE(s.startSim());
    Montagem m(s.company() / "MDFe" / "XML");
    if (!m.ok) GTEST_SKIP() << "tmpfs não pode ser montado aqui";
    // 20 KB left: the signed manifest fits, the processed one beside it does not.
    auto r = s.run("cd " + shq(m.pasta) + " && livre=$(df -k --output=avail . | tail -1) && "
                   "dd if=/dev/zero of=enche bs=1k count=$((livre - 20)) 2>/dev/null; true");
    r = s.nordel("4", "2");
    EXPECT_NE(r.rc, 0) << r.out;
    EXPECT_NE(r.out.find("autorizado na SEFAZ"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("-mdfe.xml: disco cheio"), std::string::npos) << r.out;
    EXPECT_EQ(s.sql("SELECT CHAVE FROM SIMDFEREG WHERE CODIGO_MD = " + s.cod("2")), "CHAVE\n");
    EXPECT_EQ(s.sql("SELECT STATUS FROM SIMDFE WHERE CODIGO_MD = " + s.cod("2")).find("\nA"), std::string::npos);
    EXPECT_EQ(s.simSql("SELECT COUNT(*) FROM manifestos"), "1\n");

    fs::remove(fs::path(m.pasta) / "enche");
    r = s.nordel("4", "2");
    ASSERT_EQ(r.rc, 0) << r.out;
    const std::string chave = keyOf(r.out);
    const std::string xml = nordel::shelltest::readAll((fs::path(m.pasta) / (chave + "-mdfe.xml")).string());
    EXPECT_NE(xml.find("<protMDFe"), std::string::npos);
    EXPECT_TRUE(fs::exists(fs::path(m.pasta) / "Eventos" / "Enviados" / (chave + "-mdfe.xml")));
    EXPECT_TRUE(fs::exists(s.company() / "MDFe" / "LogMDe" / (chave + "-mdfe.xml")));
    EXPECT_NE(s.sql("SELECT STATUS FROM SIMDFE WHERE CODIGO_MD = " + s.cod("2")).find("\nA"), std::string::npos);
    EXPECT_EQ(s.simSql("SELECT COUNT(*) FROM manifestos"), "1\n");
}

// A manifest closed or cancelled at SEFAZ whose registry row was lost: the
// send's 204 is settled by the situation and recorded as what it is.
TEST(Confiabilidade, EnvioDeManifestoJaEncerradoOuCanceladoNaSefaz) {
    struct Caso {
        const char* acao;  // how SEFAZ came to hold it: "8" closed, "9" cancelled
        const char* status;
        const char* mensagem;
        int saida;
    };
    const Caso casos[] = {{"8", "E", "encerrado na SEFAZ", 0}, {"9", "C", "MDF-e cancelado na SEFAZ", 1}};
    Suite s("dbf", "nordel_situacao");
    ASSERT_TRUE(s.ok()) << s.setupOutput();
    ASSERT_TRUE(s.startSim());
    int codigo = 2;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.acao);
        const std::string n = std::to_string(codigo++);
        auto r = s.nordel("4", n);
        ASSERT_EQ(r.rc, 0) << r.out;
        const std::string chave = keyOf(r.out);
        const std::string protocolo = s.sql("SELECT PROTOCOLO FROM SIMDFEREG WHERE CODIGO_MD = " + s.cod(n));
        r = std::string(c.acao) == "9" ? s.run(" \"$B/nordel\" '\\FIRMA01' 9 " + n + " 1 USR" + kMotivo)
                                        : s.nordel(c.acao, n);
        ASSERT_EQ(r.rc, 0) << r.out;
        // The local record lost: no registry row, the manifest back to "P", no event file.
        s.sql("DELETE FROM SIMDFEREG WHERE CODIGO_MD = " + s.cod(n));
        s.sql("UPDATE SIMDFE SET STATUS = 'P' WHERE CODIGO_MD = " + s.cod(n));
        fs::remove_all(s.company() / "MDFe" / "XML" / "Eventos" / "Encerramento");
        fs::remove_all(s.company() / "MDFe" / "XML" / "Eventos" / "Cancelamento");

        r = s.nordel("4", n);
        EXPECT_EQ(r.rc, c.saida) << r.out;
        EXPECT_NE(r.out.find(c.mensagem), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Autorizado"), std::string::npos) << r.out;
        EXPECT_NE(s.sql("SELECT STATUS FROM SIMDFE WHERE CODIGO_MD = " + s.cod(n)).find(std::string("\n") + c.status),
                  std::string::npos);
        EXPECT_EQ(s.sql("SELECT PROTOCOLO FROM SIMDFEREG WHERE CODIGO_MD = " + s.cod(n)), protocolo);
        const bool cancela = std::string(c.acao) == "9";
        const fs::path evento = s.company() / "MDFe" / "XML" / "Eventos" / (cancela ? "Cancelamento" : "Encerramento") /
                                ((cancela ? "110111" : "110112") + chave + "01-procEventoMDFe.xml");
        EXPECT_TRUE(fs::exists(evento)) << evento;
        if (cancela) {
            EXPECT_NE(s.sql("SELECT CANCELADA FROM SIMDFEREG WHERE CODIGO_MD = " + s.cod(n)).find("\nS"),
                      std::string::npos);
        }
    }
}

// Two and eight processes sending one manifest at once: one authorisation,
// one registry row; every other process finds it sent or says it is being sent.
TEST(Confiabilidade, EnviosSimultaneosDeUmManifesto) {
    for (const char* kind : {"dbf", "firebird"}) {
        Suite s(kind, "nordel_corrida");
        ASSERT_TRUE(s.ok()) << s.setupOutput();
        ASSERT_TRUE(s.startSim());
        const std::string banco = std::string(kind) == "firebird" ? " FIRMA01" : "";
        int codigo = 1;
        for (int processos : {2, 8}) {
            SCOPED_TRACE(std::string(kind) + ", " + std::to_string(processos) + " processos");
            const std::string n = std::to_string(codigo++);
            auto r = s.run("for i in $(seq " + std::to_string(processos) + "); do (\"$B/nordel\" '\\FIRMA01' 4 " + n +
                           " 1 USR" + banco + " >\"$D/corrida$i\" 2>&1; echo $? >>\"$D/corrida$i\") & done; wait");
            ASSERT_EQ(r.rc, 0) << r.out;
            int autorizados = 0;
            for (int i = 1; i <= processos; ++i) {
                const std::string out = nordel::shelltest::readAll((s.dir() / ("corrida" + std::to_string(i))).string());
                EXPECT_EQ(out.find("não confirmado"), std::string::npos) << out;
                const bool outro = out.find("já transmitido anteriormente.") != std::string::npos ||
                                   out.find("está sendo transmitido por outro usuário") != std::string::npos;
                if (!outro) {
                    ++autorizados;
                    EXPECT_NE(out.find("\n0\n"), std::string::npos) << out;
                }
            }
            EXPECT_EQ(autorizados, 1);
            EXPECT_NE(s.sql("SELECT COUNT(*) FROM SIMDFEREG WHERE CODIGO_MD = " + s.cod(n)).find("\n1\n"),
                      std::string::npos);
            EXPECT_EQ(s.simSql("SELECT COUNT(*) FROM manifestos WHERE CAST(numero AS INTEGER) = " + n), "1\n");
        }
    }
}

// A registry index restored from before a send does not hide the row: the
// rerun reads the table and sends nothing; dbf-info names the stale tag.
TEST(Confiabilidade, IndiceDoRegistroDesatualizadoNaoFazReenviar) {
    Suite s("dbf", "nordel_indice");
    ASSERT_TRUE(s.ok()) << s.setupOutput();
    ASSERT_TRUE(s.startSim());
    const std::string cdx = "$(find \"$D/suite/FIRMA01\" -maxdepth 1 -iname simdfereg.cdx)";
    ASSERT_EQ(s.run("cp " + cdx + " \"$D/antes.cdx\"").rc, 0);
    auto r = s.nordel("4", "2");
    ASSERT_EQ(r.rc, 0) << r.out;
    ASSERT_EQ(s.run("cp \"$D/antes.cdx\" " + cdx).rc, 0);

    auto info = s.run("\"$B/nordel-tool\" dbf-info \"$(find \"$D/suite/FIRMA01\" -maxdepth 1 -iname simdfereg.dbf)\" || "
                      "echo \"saida=$?\"");
    EXPECT_NE(info.out.find("saida=1"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("índice desatualizado (tag "), std::string::npos) << info.out;

    const int enviados = s.requests("recepcaosinc");
    r = s.nordel("4", "2");
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_NE(r.out.find("já transmitido anteriormente."), std::string::npos) << r.out;
    EXPECT_EQ(s.requests("recepcaosinc"), enviados);
    EXPECT_EQ(s.simSql("SELECT COUNT(*) FROM manifestos"), "1\n");
}

// A driver inclusion whose answer was lost: the rerun saves the one SEFAZ
// holds instead of registering it twice, and the next driver takes the next
// sequence SEFAZ has not used.
TEST(Confiabilidade, InclusaoDeCondutorComRespostaPerdida) {
    Suite s("dbf", "nordel_condutor");
    ASSERT_TRUE(s.ok()) << s.setupOutput();
    ASSERT_TRUE(s.startSim());
    auto r = s.nordel("4", "1");
    ASSERT_EQ(r.rc, 0) << r.out;
    const std::string chave = keyOf(r.out);
    ASSERT_TRUE(s.startSim("--falha 'evento=atraso:2500@1'"));
    r = s.nordel("14", "1", "NORDEL_TIMEOUTWS=1000", "JOAO DA SILVA 11144477735");
    EXPECT_NE(r.rc, 0) << r.out;
    for (int i = 0; i < 50 && s.simSql("SELECT COUNT(*) FROM eventos WHERE tipo = '110114'") != "1\n"; ++i)
        s.run("sleep 0.1");
    ASSERT_TRUE(s.startSim());
    r = s.nordel("14", "1", "", "JOAO DA SILVA 11144477735");
    EXPECT_EQ(r.rc, 0) << r.out;
    const fs::path pasta = s.company() / "MDFe" / "XML" / "Eventos" / "InclusaoCondutor";
    EXPECT_TRUE(fs::exists(pasta / ("110114" + chave + "01-procEventoMDFe.xml")));
    EXPECT_EQ(s.simSql("SELECT COUNT(*) FROM eventos WHERE tipo = '110114'"), "1\n");
    // Another driver, with the first file gone: SEFAZ's list gives sequence 02.
    fs::remove(pasta / ("110114" + chave + "01-procEventoMDFe.xml"));
    r = s.nordel("14", "1", "", "MARIA SOUZA 52998224725");
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_TRUE(fs::exists(pasta / ("110114" + chave + "02-procEventoMDFe.xml")));
    EXPECT_EQ(s.simSql("SELECT COUNT(*) FROM eventos WHERE tipo = '110114'"), "2\n");
}

// A company folder on a read-only file system is named as such, never as a
// record locked by another user.
TEST(Confiabilidade, PastaSomenteLeituraDitaComoTal) {
    Suite s("dbf", "nordel_leitura");
    ASSERT_TRUE(s.ok()) << s.setupOutput();
    ASSERT_TRUE(s.startSim());
    const std::string pasta = shq(s.company().string());
    if (s.run("mount --bind " + pasta + " " + pasta + " && mount -o remount,bind,ro " + pasta).rc != 0)
        GTEST_SKIP() << "montagem somente leitura indisponível aqui";
    struct Desmonta {
        Suite& s;
        std::string pasta;
        ~Desmonta() { s.run("umount " + pasta); }
    } desmonta{s, pasta};
    const auto sql = s.run("\"$B/nordel-tool\" sql " + pasta + " \"UPDATE SIMDFE SET STATUS = 'X'\" 2>&1 || true");
    EXPECT_NE(sql.out.find("sistema de arquivos somente leitura"), std::string::npos) << sql.out;
    EXPECT_EQ(sql.out.find("bloqueado por outro"), std::string::npos) << sql.out;
    auto r = s.nordel("4", "2");
    EXPECT_NE(r.rc, 0) << r.out;
    EXPECT_NE(r.out.find("sistema de arquivos somente leitura"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("bloqueado por outro"), std::string::npos) << r.out;
    EXPECT_EQ(s.requests("recepcaosinc"), 0);
}

// A send whose answer was lost leaves the signed XML only: action 18 joins it
// to the situation's protocol when the digests agree. When the data was edited
// since, it says SEFAZ holds another manifest and still records the authorisation.
TEST(Confiabilidade, Acao18RestauraOAutorizadoDeUmEnvioSemResposta) {
    struct Caso {
        const char* nome;
        bool editado;  // the local signed XML no longer the one SEFAZ authorised
    };
    for (const Caso& c : {Caso{"resposta perdida", false}, Caso{"dados editados depois", true}}) {
        for (const char* kind : {"dbf", "firebird"}) {
            SCOPED_TRACE(std::string(c.nome) + " (" + kind + ")");
            Suite s(kind, "nordel_restaura");
            ASSERT_TRUE(s.ok()) << s.setupOutput();
            ASSERT_TRUE(s.startSim("--falha recepcaosinc=atraso:2500@1"));
            auto r = s.nordel("4", "2", "NORDEL_TIMEOUTWS=1000");
            EXPECT_NE(r.rc, 0) << r.out;
            for (int i = 0; i < 50 && s.simSql("SELECT COUNT(*) FROM manifestos") != "1\n"; ++i) s.run("sleep 0.1");
            ASSERT_EQ(s.simSql("SELECT COUNT(*) FROM manifestos"), "1\n");
            const std::string chave = s.simSql("SELECT chave FROM manifestos").substr(0, 44);
            const std::string nprot = s.simSql("SELECT nprot FROM manifestos");
            const fs::path xml = s.company() / "MDFe" / "XML" / (chave + "-mdfe.xml");
            ASSERT_EQ(nordel::shelltest::readAll(xml.string()).find("<protMDFe"), std::string::npos);
            ASSERT_TRUE(s.startSim());
            if (c.editado) {
                // The resend signs the edited data under the same key: SEFAZ holds another digest.
                s.sql("UPDATE SIMDFE SET INFCPL = 'OBSERVACAO ALTERADA' WHERE CODIGO_MD = " + s.cod("2"));
                r = s.nordel("4", "2");
                EXPECT_NE(r.rc, 0) << r.out;
                EXPECT_NE(r.out.find("A SEFAZ tem autorizado este MDF-e com dados diferentes dos atuais"), std::string::npos)
                    << r.out;
                EXPECT_EQ(s.sql("SELECT CHAVE FROM SIMDFEREG WHERE CODIGO_MD = " + s.cod("2")), "CHAVE\n");
            }
            const std::string assinado = nordel::shelltest::readAll(xml.string());
            r = s.nordel("18", "2");
            EXPECT_EQ(r.rc, 0) << r.out;
            const std::string depois = nordel::shelltest::readAll(xml.string());
            if (c.editado) {
                EXPECT_NE(r.out.find("a SEFAZ tem autorizado (protocolo "), std::string::npos) << r.out;
                EXPECT_EQ(depois, assinado);
            } else {
                EXPECT_NE(depois.find("<protMDFe"), std::string::npos) << depois;
                auto v = nordel::shelltest::shell(
                    "xmllint --noout --schema " +
                    shq(nordel::shelltest::envText("NORDEL_SCHEMAS") + "/PL_MDFe_300a/procMDFe_v3.00.xsd") + " " +
                    shq(xml.string()));
                EXPECT_EQ(v.rc, 0) << v.out;
                auto sig = nordel::shelltest::shell("xmlsec1 --verify --id-attr:Id infMDFe --trusted-pem " +
                                                    shq((s.dir() / "suite" / "sefaz" / "ca.pem").string()) + " " +
                                                    shq(xml.string()));
                EXPECT_EQ(sig.rc, 0) << sig.out;
            }
            // Not locked out: the authorisation recorded from the query either way.
            const std::string reg = s.sql("SELECT PROTOCOLO FROM SIMDFEREG WHERE CODIGO_MD = " + s.cod("2"));
            EXPECT_NE(reg.find(nprot.substr(0, 15)), std::string::npos) << reg << " / " << nprot;
            EXPECT_NE(s.sql("SELECT STATUS FROM SIMDFE WHERE CODIGO_MD = " + s.cod("2")).find("\nA"), std::string::npos);
            EXPECT_EQ(s.simSql("SELECT COUNT(*) FROM manifestos"), "1\n");
        }
    }
}
