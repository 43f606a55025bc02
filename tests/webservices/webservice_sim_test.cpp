// The MDF-e web services against nordel-sefaz-sim over mutual TLS: the
// simulator is started on a free loopback port with certificates made here,
// the address table points at it, and saved files are checked with xmllint.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "webservices/http_client.h"
#include "webservices/mdfe_webservices.h"
#include "dfe/test_certificates.h"
#include "document/access_key.h"
#include "document/time_zone.h"
#include "operations/status_report.h"
#include "ui/headless.h"
#include "sample_manifests.h"
#include "test_shell.h"

namespace fs = std::filesystem;
using namespace nordel;
using namespace nordel::dfe;

namespace {

// Runs the MDF-e web service calls against the nordel-sefaz-sim program, started as a child
// process on a loopback port, over mutual TLS with certificates generated once per process. The
// SimuladorSefaz fixture gives each test its own temp folder; iniciar starts the simulator, and
// motor then builds a TNordelMDFe whose address table sends SP homologation to it, whose retry
// waits go into esperas_ instead of being slept, and whose log goes into log_. Tests check the
// returned fields, the files saved under docs and their schema validity through xmllint; failure
// tests check exception texts and that no answer file was saved. kCnpj is the client certificate's
// CNPJ and the events' issuer.
const std::string kCnpj = "11222333000181";

// Reads the whole file in binary, so CRLF and declaration bytes stay as written for the exact
// comparisons.
std::string lerArquivo(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void gravar(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

using Saida = nordel::shelltest::Shell;
// The Shell result gives the exit status in rc and the captured text in out.
Saida executar(const std::string& cmd) { return nordel::shelltest::shell(cmd); }

// An unset variable gives an empty string, which makes SetUp skip every fixture test.
std::string schemas() {
    const char* s = std::getenv("NORDEL_SCHEMAS");
    return s ? s : "";
}

// xmllint against an official schema; empty when valid.
std::string validarXmllint(const fs::path& arquivo, const std::string& schema) {
    // Paths are wrapped in single quotes for the shell; xmllint's output is returned only on a
    // nonzero exit, so an empty result means the file matched the schema under PL_MDFe_300a.
    Saida r = executar("xmllint --noout --schema '" + schemas() + "/PL_MDFe_300a/" + schema + "' '" + arquivo.string() + "'");
    return r.rc == 0 ? std::string() : r.out;
}

std::vector<fs::path> arquivos(const fs::path& pasta) {
    std::vector<fs::path> r;
    // With the error_code overload a missing folder yields an empty list instead of throwing, as
    // happens when a failed call saved nothing.
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(pasta, ec))
        if (e.is_regular_file()) r.push_back(e.path());
    return r;
}

// ca signs both servidor and cliente; caIntrusa signs servidorIntruso with the same server
// options, so the two servers differ only in their trust chain.
struct Certificados {
    fs::path dir;
    teste::TCertificadoTeste ca, servidor, cliente, caIntrusa, servidorIntruso;
};

Certificados& certs() {
    // The function-local static is built on the first call and shared by every test in the
    // process, so the certificates are generated once.
    static Certificados c = [] {
        Certificados r;
        std::string tmpl = (fs::temp_directory_path() / "nordel-ws-certs-XXXXXX").string();
        r.dir = mkdtemp(tmpl.data());
        r.ca = teste::CriarCATeste("AC NORDEL TESTE WS");
        teste::TOpcoesCertificado os;
        os.NomeComum = "127.0.0.1";
        os.IPs = {"127.0.0.1"};
        r.servidor = teste::CriarCertificadoTeste(r.ca, os);
        teste::TOpcoesCertificado oc;
        oc.NomeComum = "TRANSPORTES TESTE LTDA";
        oc.CNPJNoNome = kCnpj;
        // The PFX password is what semSegredos later searches for in every saved file and in the
        // log.
        oc.SenhaPFX = "s3gr3d0-PFX";
        r.cliente = teste::CriarCertificadoTeste(r.ca, oc);
        r.caIntrusa = teste::CriarCATeste("AC INTRUSA");
        r.servidorIntruso = teste::CriarCertificadoTeste(r.caIntrusa, os);
        gravar(r.dir / "ca.pem", r.ca.CertificadoPEM);
        gravar(r.dir / "server.pem", r.servidor.CertificadoPEM);
        gravar(r.dir / "server.key", r.servidor.ChavePEM);
        gravar(r.dir / "rogue-server.pem", r.servidorIntruso.CertificadoPEM);
        gravar(r.dir / "rogue-server.key", r.servidorIntruso.ChavePEM);
        gravar(r.dir / "rogue-ca.pem", r.caIntrusa.CertificadoPEM);
        gravar(r.dir / "cliente.pfx", r.cliente.PFX);
        // atexit accepts only a lambda without captures, so the folder name is kept in a static
        // string the lambda can reach; the folder is removed when the process exits.
        static std::string pasta;
        pasta = r.dir.string();
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(pasta, ec);
        });
        return r;
    }();
    return c;
}

class SimuladorSefaz : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP in SetUp keeps the test body from running; TearDown still runs afterwards.
        if (schemas().empty()) GTEST_SKIP() << "NORDEL_SCHEMAS não definido";
        const char* bin = std::getenv("NORDEL_TEST_BIN");
        // A failed ASSERT in SetUp returns from SetUp, and gtest then skips the test body.
        ASSERT_TRUE(bin && *bin);
        bin_ = fs::path(bin) / "nordel-sefaz-sim";
        std::string tmpl = (fs::temp_directory_path() / "nordel-ws-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        certs();
        // The time zone mode is process-wide, so TearDown sets it back to tzSistema for tests that
        // run later.
        document::TimeZoneConf().setModoDeteccao(document::TTimeZoneModoDeteccao::tzPCN);
    }

    void TearDown() override {
        // The simulator is stopped before the engine is destroyed.
        parar();
        motor_.reset();
        document::TimeZoneConf().setModoDeteccao(document::TTimeZoneModoDeteccao::tzSistema);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    void iniciar(const std::vector<std::string>& extra = {}, bool intruso = false) {
        // Stopping first lets a test call iniciar again to restart with other options.
        parar();
        const auto& c = certs();
        // Port 0 lets the simulator choose a free port, read back through sim_.porta(); intruso
        // swaps in the certificate signed by the rogue CA; each start gets a new state folder
        // (estado1, estado2, ...) through ++inicios_.
        std::vector<std::string> args = {bin_.string(), "--porta", "0", "--cert",
                                         (c.dir / (intruso ? "rogue-server.pem" : "server.pem")).string(), "--chave",
                                         (c.dir / (intruso ? "rogue-server.key" : "server.key")).string(),
                                         "--ca-clientes", (c.dir / "ca.pem").string(), "--schemas", schemas(),
                                         "--estado", (dir_ / ("estado" + std::to_string(++inicios_))).string(),
                                         // The engine's own tests also use the retired asynchronous path.
                                         "--servicos-assincronos"};
        args.insert(args.end(), extra.begin(), extra.end());
        // Waits up to 30000 ms for the simulator to start; a non-empty return is the error text.
        std::string erro = sim_.iniciar(args, 30000);
        ASSERT_EQ(erro, "");
        porta_ = sim_.porta();
    }

    void parar() { sim_.parar(); }

    // The address table: SP homologation goes to the simulator.
    std::vector<std::string> tabela() const {
        // The addresses are built from porta_, so tabela is only correct after iniciar.
        std::string h = "https://127.0.0.1:" + std::to_string(porta_);
        // Only SP homologation is redirected to MDFe_SIM; the QR code base stays the public portal
        // address.
        return {"[MDFe_SP_H]", "Usar=MDFe_SIM",
                "[MDFe_SIM]",
                "MDFeStatusServico_3.00=" + h + "/ws/mdfestatusservico/MDFeStatusServico.asmx",
                "MDFeRecepcao_3.00=" + h + "/ws/mdferecepcao/MDFeRecepcao.asmx",
                "MDFeRetRecepcao_3.00=" + h + "/ws/mdferetrecepcao/MDFeRetRecepcao.asmx",
                "MDFeRecepcaoSinc_3.00=" + h + "/ws/MDFeRecepcaoSinc/MDFeRecepcaoSinc.asmx",
                "MDFeConsultaProtocolo_3.00=" + h + "/ws/mdfeconsulta/MDFeConsulta.asmx",
                "RecepcaoEvento_3.00=" + h + "/ws/mdferecepcaoevento/MDFeRecepcaoEvento.asmx",
                "MDFeConsNaoEnc_3.00=" + h + "/ws/mdfeconsnaoenc/MDFeConsNaoEnc.asmx",
                "URL-QRCode=https://dfe-portal.svrs.rs.gov.br/mdfe/qrCode"};
    }

    TNordelMDFe& motor(bool comCertificado = true, const std::string& caBundle = "ca.pem") {
        // Each call replaces the engine in motor_, so manifests and results held by a previous
        // engine are gone.
        motor_ = std::make_unique<TNordelMDFe>();
        auto& m = *motor_;
        auto& ws = WebServicesDe(m);  // registers the HTTP client before the library choice
        auto& c = m.Configuracoes;
        c.Geral.SetSSLLib(libOpenSSL);
        c.Geral.RetirarAcentos = false;
        if (comCertificado) {
            c.Certificados.SetArquivoPFX((certs().dir / "cliente.pfx").string());
            c.Certificados.SetSenha(certs().cliente.SenhaPFX);
        }
        c.Arquivos.SetPathSchemas(schemas() + "/PL_MDFe_300a/");
        c.Arquivos.SetPathSalvar((dir_ / "docs").string());
        c.Arquivos.PathEvento = (dir_ / "eventos").string();
        c.WebServices.SetUF("SP");
        c.WebServices.Ambiente = document::TTipoAmbiente::taHomologacao;
        c.WebServices.SetSSLType(LT_TLSv1_2);
        c.WebServices.SetTimeOut(15000);
        c.WebServices.Salvar = true;
        // Three attempts, a 500 ms interval and a 500 ms initial wait; the asynchronous tests
        // still expect 1000 ms between receipt queries, so the interval used is not below one
        // second.
        c.WebServices.SetTentativas(3);
        c.WebServices.SetIntervaloTentativas(500);
        c.WebServices.AguardarConsultaRet = 500;
        c.WebServices.TimeZoneConf.setModoDeteccao(document::TTimeZoneModoDeteccao::tzPCN);
        c.WebServices.Params = tabela();
        // The client is expected to be the curl one; its CaBundle decides which server chains are
        // trusted, ca.pem by default.
        auto* http = dynamic_cast<TDFeHttpCurl*>(&m.SSL.SSLHttpClass());
        EXPECT_NE(http, nullptr);
        if (http) http->CaBundle = (certs().dir / caBundle).string();
        esperas_.clear();
        // Waits are recorded instead of slept, so retries finish quickly and their lengths can be
        // compared.
        ws.Aguardar = [this](int ms) { esperas_.push_back(ms); };
        // Each log message is kept on its own line; the bool argument is left untouched.
        ws.DefinirLog([this](const std::string& msg, bool&) { log_ += msg + "\n"; });
        return m;
    }

    // A road manifest of the sample, numbered n with its own plate.
    document::Manifesto& manifesto(int n) {
        // Distinct nMDF, cMDF and plate give each manifest its own access key, so sendings in one
        // test do not collide; trailers are removed.
        auto mdfe = document::amostras::manifestoCompleto(document::TModalMDFe::moRodoviario);
        mdfe.Ide.nMDF = n;
        mdfe.Ide.cMDF = 12345670 + n;
        mdfe.rodo.veicTracao.placa = "ABC" + std::to_string(1000 + n);
        mdfe.rodo.veicReboque.clear();
        // The manifest is added to the current engine, so motor must be called before manifesto.
        auto& m = motor_->Manifestos.Add();
        m.MDFe() = mdfe;
        return m;
    }

    events::TInfEventoCollectionItem& novoEvento(events::TTpEvento tipo, const std::string& chave) {
        auto& ev = EventoMDFeDe(*motor_);
        // The list is cleared first, so the new event is the only one and both front() and back()
        // refer to it.
        ev.Evento.clear();
        ev.Evento.emplace_back();
        auto& inf = ev.Evento.back().InfEvento;
        inf.chMDFe = chave;
        inf.CNPJCPF = kCnpj;
        // A fixed event time keeps the event XML the same from run to run.
        inf.dhEvento = document::DateTime::at(2026, 12, 13, 9, 0, 0);
        inf.tpEvento = tipo;
        inf.nSeqEvento = 1;
        return ev.Evento.back();
    }

    // Every saved file: none holds the certificate's password or key.
    void semSegredos() {
        // Every file under docs and the whole log are searched for the PFX password, and the files
        // also for any PEM private key marker.
        for (const auto& f : arquivos(dir_ / "docs")) {
            std::string t = lerArquivo(f);
            EXPECT_EQ(t.find(certs().cliente.SenhaPFX), std::string::npos) << f;
            EXPECT_EQ(t.find("PRIVATE KEY"), std::string::npos) << f;
        }
        EXPECT_EQ(log_.find(certs().cliente.SenhaPFX), std::string::npos);
    }

    std::vector<std::string> nomesSalvos() {
        std::vector<std::string> r;
        for (const auto& f : arquivos(dir_ / "docs")) r.push_back(f.filename().string());
        return r;
    }

    bool existeComSufixo(const std::string& sufixo) {
        for (const auto& n : nomesSalvos())
            if (n.size() >= sufixo.size() && n.compare(n.size() - sufixo.size(), sufixo.size(), sufixo) == 0) return true;
        return false;
    }

    // porta_ stays 0 until iniciar runs; inicios_ counts the starts and names the state folders.
    fs::path bin_, dir_;
    nordel::shelltest::ProgramaComPorta sim_;
    int porta_ = 0;
    int inicios_ = 0;
    std::unique_ptr<TNordelMDFe> motor_;
    std::vector<int> esperas_;
    std::string log_;
};

TEST_F(SimuladorSefaz, StatusDoServicoResponde107EGravaPedidoERespostaComOsNomesDoPrefixo) {
    iniciar();
    auto& m = motor();
    auto& st = WebServicesDe(m).StatusServico;
    // Executar returning false fails the test and prints st.Msg.
    ASSERT_TRUE(st.Executar()) << st.Msg;
    EXPECT_EQ(st.cStat, 107);
    EXPECT_EQ(st.tpAmb, document::TTipoAmbiente::taHomologacao);
    EXPECT_EQ(st.cUF, 35);
    EXPECT_FALSE(st.xMotivo.empty());
    EXPECT_TRUE(st.dhRecbto.isSet());
    // Four files: prefix + "-" + stem, once as the message and once as the SOAP text.
    auto nomes = nomesSalvos();
    ASSERT_EQ(nomes.size(), 4u);
    for (const char* suf : {"-ped-sta.xml", "-sta.xml", "-ped-sta-soap.xml", "-sta-soap.xml"})
        EXPECT_TRUE(existeComSufixo(suf)) << suf;
    // Every saved name has its first '-' at index 14, so the prefix before it is 14 characters
    // long.
    for (const auto& n : nomes) EXPECT_EQ(n.find('-'), 14u) << n;
    for (const auto& f : arquivos(dir_ / "docs")) {
        std::string t = lerArquivo(f);
        // Every saved file, SOAP or message, begins with an XML declaration that names an
        // encoding.
        EXPECT_EQ(t.rfind("<?xml version=\"1.0\" encoding=\"", 0), 0u) << f;
        if (f.filename().string().find("-ped-sta.xml") != std::string::npos) {
            EXPECT_EQ(validarXmllint(f, "consStatServMDFe_v3.00.xsd"), "");
        }
        // find equal to 14 selects only the answer file: in a -ped-sta.xml name the match is at
        // 18, and -sta-soap.xml does not contain the suffix.
        if (f.filename().string().find("-sta.xml") == 14) {
            EXPECT_EQ(validarXmllint(f, "retConsStatServMDFe_v3.00.xsd"), "");
        }
    }
    // The log carries the status code of the answer.
    EXPECT_NE(log_.find("Status Código: 107"), std::string::npos);
    semSegredos();
}

// Action 3 headless: the report reaches standard output through the result window.
TEST_F(SimuladorSefaz, StatusDaAcao3ImpressoSemJanela) {
    iniciar();
    auto& m = motor();
    std::ostringstream saida;
    ui::HeadlessUi ui(saida);
    auto acoes = launch::ActionTable::standard();
    // The action gets the engine through a getter lambda; the handler runs with an empty
    // RunContext and prints to saida through HeadlessUi.
    operations::RegistrarStatusServico(acoes, ui, [&m] { return &m; });
    launch::RunContext ctx;
    ASSERT_TRUE(acoes.find(launch::kAcaoStatusServico)->handler(ctx).succeeded());
    std::string t = saida.str();
    EXPECT_NE(t.find("Status Serviço"), std::string::npos) << t;
    EXPECT_NE(t.find("Ambiente:  Homologacao"), std::string::npos) << t;
    EXPECT_NE(t.find("Stat: 107"), std::string::npos) << t;
    EXPECT_NE(t.find("UF: 35"), std::string::npos) << t;
    // The sent XML is not part of the printed report.
    EXPECT_EQ(t.find("XML Enviado"), std::string::npos) << t;
}

// The lot answers 105 twice before 104: the receipt is asked three times, the
// first after AguardarConsultaRet and then with at least one second between.
TEST_F(SimuladorSefaz, EnvioAssincronoConsultaReciboAte100DentroDasTentativas) {
    // The simulator answers the receipt query with 105 two times before the final answer.
    iniciar({"--consultas-em-processamento", "2"});
    auto& m = motor();
    auto& man = manifesto(101);
    // "7" is the lot number, which becomes the prefix of the lot files checked below.
    ASSERT_TRUE(EnviarMDFe(m, "7"));
    auto& ws = WebServicesDe(m);
    EXPECT_EQ(ws.Enviar.cStat, 103);
    // 500 is AguardarConsultaRet before the first query; each later query waits 1000 ms, one wait
    // per 105 answer.
    EXPECT_EQ(esperas_, (std::vector<int>{500, 1000, 1000}));
    EXPECT_EQ(man.cStat(), 100);
    // The authorisation protocol has 15 characters.
    EXPECT_EQ(man.MDFe().procMDFe.nProt.size(), 15u);
    EXPECT_EQ(ws.Retorno.Protocolo, man.MDFe().procMDFe.nProt);
    EXPECT_EQ(ws.Retorno.ChaveMDFe, man.NumID());
    // The lot's "Lote processado" gives way to the first protocol's reason.
    EXPECT_EQ(ws.Retorno.cStat, 100);
    EXPECT_FALSE(man.MDFe().procMDFe.xMotivo.empty());
    EXPECT_EQ(ws.Retorno.xMotivo, man.MDFe().procMDFe.xMotivo);
    EXPECT_EQ(ws.Retorno.Msg, man.MDFe().procMDFe.xMotivo);
    // The authorised manifest on disk is a valid mdfeProc.
    ASSERT_FALSE(man.NomeArq.empty());
    EXPECT_EQ(validarXmllint(man.NomeArq, "procMDFe_v3.00.xsd"), "");
    std::string recibo = ws.Enviar.Recibo;
    ASSERT_FALSE(recibo.empty());
    // Lot files are named by the lot number, receipt files by the receipt number the sending
    // returned.
    EXPECT_TRUE(existeComSufixo("7-env-lot.xml"));
    EXPECT_TRUE(existeComSufixo("7-rec.xml"));
    EXPECT_TRUE(existeComSufixo(recibo + "-ped-rec.xml"));
    EXPECT_TRUE(existeComSufixo(recibo + "-pro-rec.xml"));
    semSegredos();
}

TEST_F(SimuladorSefaz, LoteQueContinuaEmProcessamentoFalhaDepoisDeTentativasMaisUmaConsulta) {
    // Ten processing answers outlast the three attempts, so the sending must end in an exception.
    iniciar({"--consultas-em-processamento", "10"});
    auto& m = motor();
    manifesto(102);
    try {
        EnviarMDFe(m, "8");
        FAIL() << "deveria falhar";
    } catch (const ENordelDFeException& e) {
        EXPECT_EQ(WebServicesDe(m).Retorno.cStat, 105);
        // The exception text is exactly the reason of the last receipt answer.
        EXPECT_EQ(std::string(e.what()), WebServicesDe(m).Retorno.xMotivo);
    }
    // 500 before the first query, then Tentativas (3) more queries.
    EXPECT_EQ(esperas_, (std::vector<int>{500, 1000, 1000, 1000}));
    // The manifest keeps status 0 because it never received an answer.
    EXPECT_EQ(m.Manifestos.Items(0).cStat(), 0);
}

TEST_F(SimuladorSefaz, EnvioSincronoCompactadoRecebe100) {
    iniciar();
    auto& m = motor();
    auto& man = manifesto(103);
    // With these two extra arguments the sending takes the synchronous path: no waits are recorded
    // and the answer arrives in 9-pro-lot.xml.
    ASSERT_TRUE(EnviarMDFe(m, "9", false, true));
    auto& env = WebServicesDe(m).Enviar;
    EXPECT_EQ(env.cStat, 100);
    EXPECT_EQ(env.Protocolo, man.MDFe().procMDFe.nProt);
    EXPECT_TRUE(man.Confirmado());
    EXPECT_EQ(validarXmllint(man.NomeArq, "procMDFe_v3.00.xsd"), "");
    EXPECT_TRUE(existeComSufixo("9-env-lot.xml"));
    EXPECT_TRUE(existeComSufixo("9-pro-lot.xml"));
    EXPECT_TRUE(esperas_.empty());
    // The answer file holds SEFAZ's retMDFe, without the SOAP result wrapper.
    int respostas = 0;
    for (const auto& f : arquivos(dir_ / "docs")) {
        const std::string n = f.filename().string();
        // 13 is the length of "9-pro-lot.xml"; only files ending in it are checked and counted.
        if (n.size() < 13 || n.compare(n.size() - 13, 13, "9-pro-lot.xml") != 0) continue;
        ++respostas;
        std::string t = lerArquivo(f);
        EXPECT_EQ(t.find("mdfeRecepcaoResult"), std::string::npos) << t;
        EXPECT_EQ(validarXmllint(f, "retMDFe_v3.00.xsd"), "");
    }
    EXPECT_EQ(respostas, 1);
    // The second sending of the same key is a duplicate: SEFAZ's reason reaches the caller.
    try {
        // The same manifest and key are sent again under lot 10, so the simulator reports a
        // duplicate and the engine throws with that reason.
        EnviarMDFe(m, "10", false, true);
        FAIL() << "duplicidade aceita";
    } catch (const ENordelDFeException& e) {
        EXPECT_NE(std::string(e.what()).find("Duplicidade"), std::string::npos) << e.what();
    }
}

// Driver inclusion and closing are accepted with 135, their procEventoMDFe
// files follow the official schema, and the situation query reads the
// protocol and both events back (the closing's protocol wins).
TEST_F(SimuladorSefaz, EventosAceitosEConsultaDeSituacaoLeProtocoloEEventos) {
    iniciar();
    auto& m = motor();
    auto& man = manifesto(104);
    ASSERT_TRUE(EnviarMDFe(m, "11", false, true));
    const std::string chave = man.NumID();
    const std::string nProt = man.MDFe().procMDFe.nProt;
    auto& ws = WebServicesDe(m);

    // The driver inclusion event goes out first as lot 21; its saved procEventoMDFe name includes
    // the access key.
    auto& cond = novoEvento(events::TTpEvento::teInclusaoCondutor, chave);
    cond.InfEvento.detEvento.xNome = "MARIA SOUZA";
    cond.InfEvento.detEvento.CPF = "98765432100";
    ASSERT_TRUE(EnviarEventoMDFe(m, 21));
    EXPECT_EQ(ws.EnvEvento.cStat, 135);
    std::string arqCond = EventoMDFeDe(m).Evento.front().RetInfEvento.NomeArquivo;
    ASSERT_FALSE(arqCond.empty());
    EXPECT_NE(arqCond.find("110114" + chave + "01-procEventoMDFe.xml"), std::string::npos);
    EXPECT_EQ(validarXmllint(arqCond, "procEventoMDFe_v3.00.xsd"), "");

    // novoEvento clears the list, so the closing is now the only event and front() reads its
    // return.
    auto& enc = novoEvento(events::TTpEvento::teEncerramento, chave);
    enc.InfEvento.detEvento.nProt = nProt;
    enc.InfEvento.detEvento.dtEnc = document::DateTime::date(2026, 12, 13);
    enc.InfEvento.detEvento.cUF = 41;
    enc.InfEvento.detEvento.cMun = 4106902;
    ASSERT_TRUE(EnviarEventoMDFe(m, 22));
    EXPECT_EQ(ws.EnvEvento.cStat, 135);
    const auto& retEnc = EventoMDFeDe(m).Evento.front().RetInfEvento;
    EXPECT_EQ(retEnc.nProt.size(), 15u);
    EXPECT_EQ(validarXmllint(retEnc.NomeArquivo, "procEventoMDFe_v3.00.xsd"), "");
    EXPECT_TRUE(existeComSufixo("22-ped-eve.xml"));
    EXPECT_TRUE(existeComSufixo("22-eve.xml"));

    // The situation query is sent with the key, so it does not depend on the manifest loaded in
    // the engine.
    ASSERT_TRUE(ConsultarMDFe(m, chave));
    auto& c = ws.Consulta;
    EXPECT_EQ(c.cStat, 132);
    EXPECT_EQ(c.protMDFe.nProt, nProt);
    EXPECT_EQ(c.protMDFe.chMDFe, chave);
    // Events come back in the order they were sent: inclusion first, closing second.
    ASSERT_EQ(c.procEventoMDFe.size(), 2u);
    EXPECT_EQ(c.procEventoMDFe[0]->InfEvento.tpEvento, events::TTpEvento::teInclusaoCondutor);
    EXPECT_EQ(c.procEventoMDFe[1]->InfEvento.tpEvento, events::TTpEvento::teEncerramento);
    EXPECT_EQ(c.procEventoMDFe[1]->retEvento.at(0).cStat, 135);
    // Protocolo holds the closing's protocol, not the authorisation's nProt.
    EXPECT_EQ(c.Protocolo, retEnc.nProt);
    EXPECT_TRUE(existeComSufixo(chave + "-ped-sit.xml"));
    EXPECT_TRUE(existeComSufixo(chave + "-sit.xml"));
    semSegredos();
}

TEST_F(SimuladorSefaz, CancelamentoAceitoESituacao101NaoAnexaProtocolo) {
    iniciar();
    auto& m = motor();
    auto& man = manifesto(105);
    ASSERT_TRUE(EnviarMDFe(m, "12", false, true));
    const std::string chave = man.NumID();
    const std::string nProt = man.MDFe().procMDFe.nProt;
    auto& canc = novoEvento(events::TTpEvento::teCancelamento, chave);
    canc.InfEvento.detEvento.nProt = nProt;
    canc.InfEvento.detEvento.xJust = "Cancelamento por erro de digitacao";
    ASSERT_TRUE(EnviarEventoMDFe(m, 23));
    const auto& ret = EventoMDFeDe(m).Evento.front().RetInfEvento;
    EXPECT_EQ(ret.cStat, 135);
    EXPECT_EQ(validarXmllint(ret.NomeArquivo, "procEventoMDFe_v3.00.xsd"), "");

    // Query with the manifest loaded: the answer 101 is recorded, no protocol attached.
    std::string xmlAntes = man.XMLOriginal();
    auto& c = WebServicesDe(m).Consulta;
    // With MDFeChave empty the query takes the key of the loaded manifest.
    c.MDFeChave.clear();
    ASSERT_TRUE(ConsultarMDFe(m));
    EXPECT_EQ(c.cStat, 101);
    EXPECT_EQ(man.MDFe().procMDFe.cStat, 101);
    // The 101 answer updates cStat but leaves the manifest's original XML unchanged.
    EXPECT_EQ(man.XMLOriginal(), xmlAntes);
    EXPECT_EQ(c.Protocolo, ret.nProt);
}

TEST_F(SimuladorSefaz, ListaDeNaoEncerradosLeTodasAsChavesAbertas) {
    iniciar();
    auto& m = motor();
    std::vector<std::string> chaves;
    for (int n : {106, 107}) {
        // Clearing before each sending keeps one manifest per lot, so each lot yields one key.
        m.Manifestos.Clear();
        auto& man = manifesto(n);
        ASSERT_TRUE(EnviarMDFe(m, std::to_string(n), false, true));
        chaves.push_back(man.NumID());
    }
    // The CNPJ is passed with its punctuation.
    ASSERT_TRUE(ConsultarMDFeNaoEnc(m, "11.222.333/0001-81"));
    auto& ne = WebServicesDe(m).ConsMDFeNaoEnc;
    EXPECT_EQ(ne.cStat, 111);
    std::vector<std::string> lidas;
    for (const auto& i : ne.InfMDFe) {
        lidas.push_back(i.chMDFe);
        EXPECT_EQ(i.nProt.size(), 15u);
    }
    // Both lists are sorted because the answer's key order is not fixed.
    std::sort(lidas.begin(), lidas.end());
    std::sort(chaves.begin(), chaves.end());
    EXPECT_EQ(lidas, chaves);
    EXPECT_TRUE(existeComSufixo("-ped-cons.xml"));
}

// ---- transport failures ----

// The text right after the service's own two lines starts with the reason,
// which holds every piece of `motivo` (the server, the cause).
void motivoAntesDoErroInterno(const std::string& t, const std::vector<const char*>& motivo) {
    // The text must begin with the service's two CRLF-ended lines; the line after them is the
    // reason.
    const std::string prefixo = "WebService Consulta Status serviço:\r\n- Inativo ou Inoperante tente novamente.\r\n";
    ASSERT_EQ(t.rfind(prefixo, 0), 0u) << t;
    const auto fim = t.find("\r\n", prefixo.size());
    ASSERT_NE(fim, std::string::npos) << t;
    const std::string primeira = t.substr(prefixo.size(), fim - prefixo.size());
    for (const char* m : motivo) EXPECT_NE(primeira.find(m), std::string::npos) << m << "\n" << t;
    // "Erro Interno:" is 13 characters and must open the line right after the reason.
    EXPECT_EQ(t.compare(fim + 2, 13, "Erro Interno:"), 0) << t;
}

// Without an answer nothing claims success: no answer file is written.
void semRespostaGravada(const std::vector<std::string>& nomes) {
    // An answer file would have "-sta.xml" at index 14, as in the status test; none may exist
    // after a failure.
    for (const auto& n : nomes) EXPECT_NE(n.find("-sta.xml"), 14u) << n;
}

TEST_F(SimuladorSefaz, ServidorComCertificadoForaDoCaBundleERecusado) {
    // The server presents the rogue chain, which ca.pem does not cover, so the client must refuse
    // it.
    iniciar({}, true);
    auto& m = motor();
    try {
        WebServicesDe(m).StatusServico.Executar();
        FAIL() << "servidor não confiável aceito";
    } catch (const ENordelDFeException& e) {
        std::string t = e.what();
        EXPECT_EQ(t.rfind("WebService Consulta Status serviço:\r\n- Inativo ou Inoperante tente novamente.\r\n", 0), 0u) << t;
        EXPECT_NE(t.find("Erro Interno: 12045\r\nErro HTTP: 0\r\nURL: https://127.0.0.1:"), std::string::npos) << t;
        EXPECT_NE(t.find("Certificado raiz não é confiável pelo provedor de confiança"), std::string::npos) << t;
        motivoAntesDoErroInterno(t, {"O certificado do servidor 127.0.0.1:", "não é confiável", "CaBundle"});
    }
    semRespostaGravada(nomesSalvos());
}

TEST_F(SimuladorSefaz, ClienteSemCertificadoRecebeErroDeCanalSeguro) {
    iniciar();
    // Without a client certificate, the simulator, which checks clients against ca.pem, refuses
    // the TLS handshake.
    auto& m = motor(false);
    try {
        WebServicesDe(m).StatusServico.Executar();
        FAIL() << "aceito sem certificado";
    } catch (const ENordelDFeException& e) {
        std::string t = e.what();
        EXPECT_NE(t.find("Erro: 12157 - Erro relacionado ao Canal Seguro"), std::string::npos) << t;
        motivoAntesDoErroInterno(t, {"O servidor 127.0.0.1:", "recusou a conexão segura (TLS)"});
    }
    semRespostaGravada(nomesSalvos());
}

// nome names the instance, falha goes to --falha, and every entry of textos must appear in the
// exception text.
struct CasoFalha {
    const char* nome;
    const char* falha;
    std::vector<const char*> textos;
    // The reason in words, which leads the text before the Erro Interno/HTTP lines.
    std::vector<const char*> motivo = {};
};


// Combines the simulator fixture with the CasoFalha parameter.
class FalhasDeTransporte : public SimuladorSefaz, public ::testing::WithParamInterface<CasoFalha> {};

TEST_P(FalhasDeTransporte, DaoOTextoDoErroENenhumArquivoDeSucesso) {
    const auto& caso = GetParam();
    iniciar({"--falha", caso.falha});
    auto& m = motor();
    // The 1500 ms timeout runs out before the 4000 ms delay of the Atraso case.
    m.Configuracoes.WebServices.SetTimeOut(1500);
    bool lancou = false;
    try {
        WebServicesDe(m).StatusServico.Executar();
    } catch (const ENordelDFeException& e) {
        lancou = true;
        std::string t = e.what();
        EXPECT_EQ(t.rfind("WebService Consulta Status serviço:\r\n- Inativo ou Inoperante tente novamente.\r\n", 0), 0u) << t;
        for (const char* txt : caso.textos) EXPECT_NE(t.find(txt), std::string::npos) << txt << "\n" << t;
        if (!caso.motivo.empty()) motivoAntesDoErroInterno(t, caso.motivo);
    }
    EXPECT_TRUE(lancou);
    // A failure must not leave the success status from an earlier answer.
    EXPECT_NE(WebServicesDe(m).StatusServico.cStat, 107);
    semRespostaGravada(nomesSalvos());
}

// Malformado has no motivo, so the reason line check is skipped for it.
INSTANTIATE_TEST_SUITE_P(
    Simulador, FalhasDeTransporte,
    ::testing::Values(
        CasoFalha{"Atraso", "status=atraso:4000", {"Erro Interno: 12002\r\nErro HTTP: 0", "TimeOut de Requisição"},
                  {"A SEFAZ (127.0.0.1:", "não respondeu em 2 s: tempo esgotado (configuração TimeOutWS)"}},
        CasoFalha{"Http500", "status=http500", {"Erro Interno: 0\r\nErro HTTP: 500\r\nURL: https://127.0.0.1:", "Fault"},
                  {"A SEFAZ (127.0.0.1:", "respondeu com o erro HTTP 500"}},
        CasoFalha{"Queda", "status=queda", {"A conexão com o servidor foi redefinida"},
                  {"A conexão com 127.0.0.1:", "caiu antes da resposta"}},
        CasoFalha{"Malformado", "status=malformado", {"Erro ao obter resposta do webservice."}}),
    [](const auto& info) { return std::string(info.param.nome); });

TEST_F(SimuladorSefaz, TimeOutPorThreadDaOTextoDeTimeout) {
    iniciar({"--falha", "status=atraso:4000"});
    auto& m = motor();
    m.Configuracoes.WebServices.SetTimeOut(1500);  // whole seconds: 1 s
    m.Configuracoes.WebServices.SetTimeOutPorThread(true);
    try {
        WebServicesDe(m).StatusServico.Executar();
        FAIL() << "sem timeout";
    } catch (const ENordelDFeException& e) {
        EXPECT_NE(std::string(e.what()).find("\r\nTimeout - Não foi possível obter a resposta do servidor"), std::string::npos)
            << e.what();
    }
    // The configured value reaches the SSL layer as given, in milliseconds.
    EXPECT_EQ(m.SSL.TimeOut, 1500);
    semRespostaGravada(nomesSalvos());
}

TEST_F(SimuladorSefaz, ServicoParalisadoRespondeSemSucesso) {
    iniciar({"--falha", "status=paralisado:109"});
    auto& m = motor();
    auto& st = WebServicesDe(m).StatusServico;
    // A paralysed service answers normally with 109, so Executar returns false instead of
    // throwing.
    EXPECT_FALSE(st.Executar());
    EXPECT_EQ(st.cStat, 109);
}

}  // namespace
