/*
 * Tests loading a certificate from an HTTPS address. A local httplib server, certified by the test
 * CA, serves PKCS#12 bytes. The facade downloads them with CaBundle as its trust list, saves them
 * in the cache file given as ArquivoPFX, and reads that cache on later loads. The server counts
 * requests for /cert.pfx, so acessos shows whether a load used the network or the cache. Failures
 * cover an HTTP error, invalid content, plain HTTP, an untrusted peer, and a replacement
 * certificate with another CNPJ.
 */
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <atomic>
#include <thread>

#include "dfe_test_support.h"
#include "engine/nordel_mdfe.h"

using namespace dfe_teste;

namespace {

// A local HTTPS peer with a certificate from the test CA, serving PKCS#12 files.
class ServidorPFX {
public:
    explicit ServidorPFX(const PastaTemp& pasta) {
        auto& c = Certificados::instancia();
        TOpcoesCertificado op;
        op.NomeComum = "localhost";
        op.NomesDNS = {"localhost"};
        op.IPs = {"127.0.0.1"};  // 2048 bits: TLS refuses smaller keys
        auto srv = CriarCertificadoTeste(c.ca, op);
        certPem = pasta.arquivo("servidor.pem");
        chavePem = pasta.arquivo("servidor.key");
        gravar(certPem, srv.CertificadoPEM);
        gravar(chavePem, srv.ChavePEM);
        servidor = std::make_unique<httplib::SSLServer>(certPem.c_str(), chavePem.c_str());
        // The handler runs on the server thread. acessos is atomic because the test thread reads
        // it. conteudo is read at request time, so tests set it after construction and before the
        // first load.
        servidor->Get("/cert.pfx", [this](const httplib::Request&, httplib::Response& r) {
            ++acessos;
            r.set_content(conteudo, "application/x-pkcs12");
        });
        // Paths other than these two get the server's 404.
        servidor->Get("/lixo.pfx", [](const httplib::Request&, httplib::Response& r) {
            r.set_content("isto nao e um certificado", "application/x-pkcs12");
        });
        // bind_to_any_port picks a free port, and listen_after_bind then serves it on a separate
        // thread.
        porta = servidor->bind_to_any_port("127.0.0.1");
        fio = std::thread([this] { servidor->listen_after_bind(); });
        // The constructor waits up to 200 × 10 ms, two seconds in all, for the server to run
        // before it returns.
        for (int i = 0; i < 200 && !servidor->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~ServidorPFX() {
        // stop ends listen_after_bind, so the thread can be joined.
        servidor->stop();
        fio.join();
    }
    std::string url(const std::string& caminho) const { return "https://127.0.0.1:" + std::to_string(porta) + caminho; }

    std::string certPem, chavePem, conteudo;
    std::atomic<int> acessos{0};
    int porta = 0;

private:
    std::unique_ptr<httplib::SSLServer> servidor;
    std::thread fio;
};

// The file is set before the URL, since setting the URL keeps the file as the download cache. The
// test CA in CaBundle is what lets the server's certificate verify.
void configurarURL(TDFeSSL& ssl, const std::string& url, const std::string& cache, const std::string& senha = "1234") {
    ssl.SetSSLCryptLib(cryOpenSSL);
    ssl.SetSSLXmlSignLib(xsLibXml2);
    ssl.CaBundle = Certificados::instancia().caPem;
    ssl.SetArquivoPFX(cache);
    ssl.SetURLPFX(url);
    ssl.SetSenha(senha);
}

}  // namespace

// Downloaded over verified HTTPS, kept in the cache file, read from the cache
// while it has more than 15 days left.
TEST(CertificadoPorURL, BaixaGuardaEmCacheEReusa) {
    PastaTemp pasta;
    ServidorPFX srv(pasta);
    srv.conteudo = Certificados::instancia().empresa.PFX;
    std::string cache = pasta.arquivo("cache/empresa.pfx");
    // The cache lives in a subfolder that is created beforehand.
    std::filesystem::create_directories(pasta.arquivo("cache"));
    {
        TDFeSSL ssl;
        configurarURL(ssl, srv.url("/cert.pfx"), cache);
        // The cache file doesn't exist yet, so this load downloads once and writes the bytes
        // there.
        ssl.CarregarCertificado();
        EXPECT_EQ(ssl.CertCNPJ(), cCNPJ);
        EXPECT_EQ(srv.acessos, 1);
        EXPECT_EQ(lerArquivo(cache), srv.conteudo);
        // After the load both URL and file are cleared, and the facade holds the bytes.
        EXPECT_EQ(ssl.URLPFX(), "");
        EXPECT_EQ(ssl.ArquivoPFX(), "");
        std::string assinado = ssl.Assinar(amostraMDFe(), "MDFe", "infMDFe");
        std::string msg;
        EXPECT_TRUE(ssl.VerificarAssinatura(assinado, msg, "infMDFe")) << msg;
    }
    {
        TDFeSSL ssl;
        // A new facade with the same settings finds the cache valid for long enough, so no request
        // is made.
        configurarURL(ssl, srv.url("/cert.pfx"), cache);
        ssl.CarregarCertificado();
        EXPECT_EQ(ssl.CertCNPJ(), cCNPJ);
        EXPECT_EQ(srv.acessos, 1);  // from the cache
    }
}

// A cached certificate with 15 days or fewer left is downloaded again, unless
// the file was written today; a new one with another CNPJ is refused.
TEST(CertificadoPorURL, CacheProximoDoVencimento) {
    auto& c = Certificados::instancia();
    PastaTemp pasta;
    ServidorPFX srv(pasta);
    TOpcoesCertificado op;
    op.CNPJNoNome = cCNPJ;
    // Ten days of validity, inside the 15-day window that calls for a new download.
    op.FimSegundos = 10L * 86400;
    op.Bits = 1024;
    auto quaseVencido = CriarCertificadoTeste(c.ca, op);
    std::string cache = pasta.arquivo("empresa.pfx");
    gravar(cache, quaseVencido.PFX);
    srv.conteudo = c.empresa.PFX;
    {
        TDFeSSL ssl;  // written today: kept
        configurarURL(ssl, srv.url("/cert.pfx"), cache);
        ssl.CarregarCertificado();
        EXPECT_EQ(srv.acessos, 0);
        EXPECT_EQ(ssl.CertNumeroSerie(), quaseVencido.NumeroSerie);
    }
    // Backdating the file by three days means it was no longer written today, so the next load
    // downloads and overwrites the cache.
    std::filesystem::last_write_time(cache, std::filesystem::file_time_type::clock::now() - std::chrono::hours(72));
    {
        TDFeSSL ssl;
        configurarURL(ssl, srv.url("/cert.pfx"), cache);
        ssl.CarregarCertificado();
        EXPECT_EQ(srv.acessos, 1);
        EXPECT_EQ(ssl.CertNumeroSerie(), c.empresa.NumeroSerie);
        EXPECT_EQ(lerArquivo(cache), c.empresa.PFX);
    }
    gravar(cache, quaseVencido.PFX);
    std::filesystem::last_write_time(cache, std::filesystem::file_time_type::clock::now() - std::chrono::hours(72));
    TOpcoesCertificado outra;
    outra.CNPJNoNome = "11444777000161";
    outra.Bits = 1024;
    // The server now serves a certificate with another CNPJ. The download is refused and the old
    // cache stays in place.
    srv.conteudo = CriarCertificadoTeste(c.ca, outra).PFX;
    TDFeSSL ssl;
    configurarURL(ssl, srv.url("/cert.pfx"), cache);
    EXPECT_EQ(erroAoCarregar(ssl), "CNPJ do Certificado obtido de " + srv.url("/cert.pfx") + " é diferente do CNPJ atual");
    EXPECT_EQ(lerArquivo(cache), quaseVencido.PFX);  // the cache is not replaced
}

TEST(CertificadoPorURL, FalhasDoDownload) {
    PastaTemp pasta;
    ServidorPFX srv(pasta);
    std::string cache = pasta.arquivo("empresa.pfx");
    {
        TDFeSSL ssl;
        configurarURL(ssl, srv.url("/nao-existe.pfx"), cache);
        // The error names the HTTP status and the URL, and nothing is written to the cache.
        EXPECT_EQ(erroAoCarregar(ssl), "Http erro 404, baixando Certificado de " + srv.url("/nao-existe.pfx"));
        EXPECT_EQ(ssl.URLPFX(), srv.url("/nao-existe.pfx"));  // sources kept for a new attempt
        EXPECT_EQ(ssl.ArquivoPFX(), cache);
        EXPECT_FALSE(std::filesystem::exists(cache));
    }
    {
        TDFeSSL ssl;
        configurarURL(ssl, srv.url("/lixo.pfx"), cache);
        // /lixo.pfx returns plain text, which cannot be opened as PKCS#12.
        EXPECT_EQ(erroAoCarregar(ssl), "Certificado obtido de " + srv.url("/lixo.pfx") + " é inválido");
    }
    {
        TDFeSSL ssl;
        configurarURL(ssl, "http://127.0.0.1:" + std::to_string(srv.porta) + "/cert.pfx", cache);
        // Plain http is refused because of its scheme.
        EXPECT_EQ(erroAoCarregar(ssl).rfind("O endereço do certificado deve usar HTTPS: ", 0), 0u);
    }
    {
        // A peer the trusted CAs do not vouch for is refused.
        auto outraCA = CriarCATeste("AC ESTRANHA", 1024);
        gravar(pasta.arquivo("outra-ca.pem"), outraCA.CertificadoPEM);
        TDFeSSL ssl;
        configurarURL(ssl, srv.url("/cert.pfx"), cache);
        // CaBundle is replaced by an unrelated CA after configurarURL, so the server's certificate
        // fails verification.
        ssl.CaBundle = pasta.arquivo("outra-ca.pem");
        EXPECT_EQ(erroAoCarregar(ssl).rfind("Erro ao baixar o certificado de " + srv.url("/cert.pfx"), 0), 0u);
        // acessos is still 0 because no attempt on this server ever reached the /cert.pfx handler.
        EXPECT_EQ(srv.acessos, 0);
    }
}

// The engine's configuration keeps the cache file and the address it was
// given, while the facade holds the downloaded certificate as bytes.
TEST(CertificadoPorURL, ConfiguracaoGuardaArquivoEEndereco) {
    auto& c = Certificados::instancia();
    PastaTemp pasta;
    ServidorPFX srv(pasta);
    srv.conteudo = c.empresa.PFX;
    const std::string cache = pasta.arquivo("empresa.pfx"), url = srv.url("/cert.pfx");
    // Round 1 downloads. Round 2, with a new engine, reads the cache, so acessos stays at 1 both
    // times.
    for (int vez = 1; vez <= 2; ++vez) {
        SCOPED_TRACE(vez == 1 ? "baixado" : "do cache");
        nordel::dfe::TNordelMDFe motor;
        auto& conf = motor.Configuracoes;
        conf.Geral.SetSSLLib(libOpenSSL);
        motor.SSL.CaBundle = c.caPem;
        // Certificate settings go through conf.Certificados, and motor.SSL then loads from them.
        conf.Certificados.SetArquivoPFX(cache);
        conf.Certificados.SetURLPFX(url);
        conf.Certificados.SetSenha(c.empresa.SenhaPFX);
        motor.SSL.CarregarCertificado();
        EXPECT_EQ(motor.SSL.CertCNPJ(), cCNPJ);
        EXPECT_EQ(srv.acessos, 1);
        // The facade drops the file and URL after loading, but the configuration still reports the
        // values it was given.
        EXPECT_EQ(motor.SSL.ArquivoPFX(), "");
        EXPECT_EQ(motor.SSL.URLPFX(), "");
        EXPECT_EQ(conf.Certificados.ArquivoPFX(), cache);
        EXPECT_EQ(conf.Certificados.URLPFX(), url);
        // The same values set again change nothing: the certificate stays loaded.
        conf.Certificados.SetArquivoPFX(cache);
        conf.Certificados.SetURLPFX(url);
        EXPECT_EQ(motor.SSL.CertCNPJ(), cCNPJ);
    }
}
