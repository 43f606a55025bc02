// The certificate picker's list: the PKCS#12 files of the certificates
// folder, opened with the passwords the run knows, the others by the user's.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <sstream>

#include "dfe/test_certificates.h"
#include "setup/certificate_picker.h"
#include "ui/headless.h"

using namespace nordel;
namespace fs = std::filesystem;

namespace {

// Temporary folder under the system temp directory, deleted with its contents when the object goes
// away; the error_code overload keeps the destructor from throwing.
struct PastaTemp {
    fs::path p;
    PastaTemp() {
        // mkdtemp needs a writable buffer ending in XXXXXX, which std::string::data() gives since
        // C++17.
        std::string m = (fs::temp_directory_path() / "nordel-certs-XXXXXX").string();
        p = mkdtemp(m.data());
    }
    ~PastaTemp() {
        std::error_code ec;
        fs::remove_all(p, ec);
    }
};

// Builds a test PKCS#12 certificate whose common name is "name:cnpj", valid from 400 days ago
// until fim seconds from now; a negative fim makes it already expired.
dfe::teste::TCertificadoTeste certificado(const std::string& nome, const std::string& cnpj, const std::string& senha,
                                          long fim) {
    // Static, so one test CA is created once and signs every certificate, giving all of them the
    // same issuer.
    static auto ca = dfe::teste::CriarCATeste("AC TESTE NORDEL RFB v5");
    dfe::teste::TOpcoesCertificado o;
    o.NomeComum = nome + ":" + cnpj;
    o.SenhaPFX = senha;
    o.InicioSegundos = -400L * 86400;
    o.FimSegundos = fim;
    return dfe::teste::CriarCertificadoTeste(ca, o);
}

TEST(SeletorCertificado, ListaOsArquivosDaPastaComOsDadosDeCadaUm) {
    PastaTemp pasta;
    auto empresa = certificado("TRANSPORTES NORDESTE LTDA", "11222333000181", "segredo-da-empresa", 200L * 86400);
    auto vencido = certificado("TRANSPORTES ANTIGOS LTDA", "11444777000161", "segredo-da-empresa", -3L * 86400);
    auto outro = certificado("OUTRA EMPRESA SA", "11222333000181", "senha-propria", 100L * 86400);
    dfe::teste::GravarArquivoTeste((pasta.p / "a_empresa.pfx").string(), empresa.PFX);
    dfe::teste::GravarArquivoTeste((pasta.p / "b_vencido.P12").string(), vencido.PFX);
    dfe::teste::GravarArquivoTeste((pasta.p / "c_outro.pfx").string(), outro.PFX);
    // Not a PKCS#12 extension, so it is left out of the list.
    dfe::teste::GravarArquivoTeste((pasta.p / "leia-me.txt").string(), "não é certificado");

    int pedidas = 0;
    // The callback supplies the password the run knows; it may be asked more than once.
    auto data = setup::ListaDeCertificados(pasta.p.string(), [&] {
        ++pedidas;
        return std::string("segredo-da-empresa");
    });
    // Both .pfx and .P12 are matched regardless of case, and the list follows file-name order a_,
    // b_, c_.
    ASSERT_EQ(data.certificados.size(), 3u) << "only the PKCS#12 files";
    EXPECT_GE(pedidas, 1);

    const auto& a = data.certificados[0];
    EXPECT_EQ(a.arquivo, "a_empresa.pfx");
    EXPECT_FALSE(a.precisaSenha);
    EXPECT_EQ(a.titular, "TRANSPORTES NORDESTE LTDA");
    EXPECT_EQ(a.cnpj, "11222333000181");
    // The issuer shows "AC TESTE NORDEL", shorter than the CA's full name.
    EXPECT_EQ(a.emissor, "AC TESTE NORDEL");
    EXPECT_EQ(a.numeroSerie, empresa.NumeroSerie);
    // The validity is a 10-character date.
    EXPECT_EQ(a.validade.size(), 10u);
    EXPECT_FALSE(a.vencido);

    const auto& b = data.certificados[1];
    EXPECT_EQ(b.arquivo, "b_vencido.P12");
    // A certificate that expired 3 days ago is still listed, marked as expired.
    EXPECT_TRUE(b.vencido);
    EXPECT_EQ(b.numeroSerie, vencido.NumeroSerie);

    // A file with a password of its own: listed by name, nothing read yet.
    auto& c = data.certificados[2];
    EXPECT_TRUE(c.precisaSenha);
    EXPECT_EQ(c.numeroSerie, "");
    EXPECT_EQ(c.titular, "");

    // The user's password: a wrong one is refused and wiped; the right one fills the entry.
    std::string errada = "nao-e-esta";
    // abrir returns an error text on failure and an empty one on success, and overwrites the
    // password string it is given in both cases.
    EXPECT_NE(data.abrir(c, errada), "");
    EXPECT_TRUE(c.precisaSenha);
    EXPECT_EQ(errada.find("nao-e-esta"), std::string::npos) << "the typed password is wiped";
    std::string certa = "senha-propria";
    EXPECT_EQ(data.abrir(c, certa), "");
    EXPECT_FALSE(c.precisaSenha);
    EXPECT_EQ(c.titular, "OUTRA EMPRESA SA");
    EXPECT_EQ(c.numeroSerie, outro.NumeroSerie);
    EXPECT_EQ(certa.find("senha-propria"), std::string::npos);

    // The headless form lists them and chooses nothing; no password is ever printed.
    std::ostringstream out;
    ui::HeadlessUi ui(out);
    // The headless form lists the certificates and returns an empty optional.
    EXPECT_FALSE(ui.escolherCertificado(data).has_value());
    EXPECT_NE(out.str().find("Selecione o Certificado que deseja utilizar:"), std::string::npos);
    EXPECT_NE(out.str().find("TRANSPORTES ANTIGOS LTDA"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("(vencido)"), std::string::npos) << out.str();
    // "segredo" is part of the known password, so it must not appear anywhere in the printed list.
    EXPECT_EQ(out.str().find("segredo"), std::string::npos) << out.str();
}

// Without a known password every file waits for the user's.
TEST(SeletorCertificado, SemSenhaConhecidaCadaArquivoPedeASua) {
    PastaTemp pasta;
    auto empresa = certificado("TRANSPORTES NORDESTE LTDA", "11222333000181", "segredo", 200L * 86400);
    dfe::teste::GravarArquivoTeste((pasta.p / "empresa.pfx").string(), empresa.PFX);
    // An empty callback means no password is known.
    auto data = setup::ListaDeCertificados(pasta.p.string(), {});
    ASSERT_EQ(data.certificados.size(), 1u);
    EXPECT_TRUE(data.certificados[0].precisaSenha);
    // A missing folder gives an empty list rather than an error.
    EXPECT_TRUE(setup::ListaDeCertificados((pasta.p / "nao-existe").string(), {}).certificados.empty());
}

}  // namespace
