// Engine configuration: the library shorthand, bounded settings, the folder
// rule, and setters that keep the security facade in step.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine/nordel_mdfe.h"
#include "platform/errors.h"

using namespace nordel;
using namespace nordel::dfe;
namespace fs = std::filesystem;

namespace {

// Makes a fresh temporary folder per test and deletes it with all its contents on destruction. The
// error_code overload of remove_all keeps the destructor from throwing if deletion fails.
class Pasta {
public:
    Pasta() {
        // mkdtemp rewrites the trailing XXXXXX in place, so the template must live in a writable
        // buffer; the non-const data() of the local string provides one.
        std::string modelo = (fs::temp_directory_path() / "nordel-conf-XXXXXX").string();
        caminho = mkdtemp(modelo.data());
    }
    ~Pasta() {
        std::error_code ec;
        fs::remove_all(caminho, ec);
    }
    std::string caminho;
};

}  // namespace

// The shorthand is derived from the three separate libraries. It reads libNone at start and
// libCustom while the parts match no known row. Once crypt, HTTP and signing are cryWinCrypt,
// httpWinHttp and xsLibXml2 it reads libWinCrypt, and swapping HTTP to WinINet drops it back to
// libCustom.
TEST(ConfiguracaoMDFe, BibliotecasEAtalhoSSLLib) {
    TNordelMDFe motor;
    auto& g = motor.Configuracoes.Geral;
    EXPECT_EQ(g.SSLLib(), libNone);
    g.SetSSLCryptLib(cryWinCrypt);
    EXPECT_EQ(g.SSLLib(), libCustom);
    g.SetSSLHttpLib(httpWinHttp);
    g.SetSSLXmlSignLib(xsLibXml2);
    EXPECT_EQ(g.SSLLib(), libWinCrypt);
    // Forwarded to the facade.
    EXPECT_EQ(motor.SSL.SSLCryptLib(), cryWinCrypt);
    EXPECT_EQ(motor.SSL.SSLHttpLib(), httpWinHttp);
    EXPECT_EQ(motor.SSL.SSLXmlSignLib(), xsLibXml2);
    g.SetSSLHttpLib(httpWinINet);
    EXPECT_EQ(g.SSLLib(), libCustom);

    // Setting the shorthand pushes that row's parts to the facade, so libOpenSSL shows up there as
    // cryOpenSSL and httpOpenSSL.
    g.SetSSLLib(libOpenSSL);
    EXPECT_EQ(g.SSLLib(), libOpenSSL);
    EXPECT_EQ(motor.SSL.SSLCryptLib(), cryOpenSSL);
    EXPECT_EQ(motor.SSL.SSLHttpLib(), httpOpenSSL);
    // A row the facade refuses leaves the shorthand matching what was applied.
    EXPECT_THROW(g.SetSSLLib(libCapicom), ENordelDFeException);
    EXPECT_NE(g.SSLLib(), libCapicom);
}

TEST(ConfiguracaoMDFe, ValoresLimitadosEPadroes) {
    TNordelMDFe motor;
    auto& c = motor.Configuracoes;
    // Out-of-range values are corrected rather than stored: an interval of 500 is raised to 1000,
    // and zero attempts become 5.
    c.WebServices.SetIntervaloTentativas(500);
    EXPECT_EQ(c.WebServices.IntervaloTentativas(), 1000);
    c.WebServices.SetTentativas(0);
    EXPECT_EQ(c.WebServices.Tentativas(), 5);
    // Lowercase "pr" is not taken, so the default SP stays. An unknown UF "XX" also leaves code
    // 35, while "PR" gives 41.
    c.WebServices.SetUF("pr");
    EXPECT_EQ(c.WebServices.UF(), "SP");
    c.WebServices.SetUF("XX");
    EXPECT_EQ(c.WebServices.UFCodigo(), 35);
    c.WebServices.SetUF("PR");
    EXPECT_EQ(c.WebServices.UFCodigo(), 41);
    EXPECT_EQ(c.WebServices.ResourceName, "NordelMDFeServicos");
    EXPECT_EQ(c.WebServices.Ambiente, document::TTipoAmbiente::taHomologacao);

    // A format without markers falls back to kFormatoAlertaPadrao; one with %TAG% and %MSG% is
    // kept as written.
    c.Geral.SetFormatoAlerta("sem marcadores");
    EXPECT_EQ(c.Geral.FormatoAlerta(), kFormatoAlertaPadrao);
    c.Geral.SetFormatoAlerta("%TAG% - %MSG%");
    EXPECT_EQ(c.Geral.FormatoAlerta(), "%TAG% - %MSG%");

    c.WebServices.SetTimeOut(1234);
    EXPECT_EQ(motor.SSL.TimeOut, 1234);
    c.WebServices.SetProxyHost("proxy.local");
    EXPECT_EQ(motor.SSL.ProxyHost, "proxy.local");
    // The serial number is stripped of spaces and uppercased before it reaches the facade: " 0a 1b
    // " becomes "0A1B".
    c.Certificados.SetNumeroSerie(" 0a 1b ");
    EXPECT_EQ(motor.SSL.NumeroSerie(), "0A1B");
    c.Certificados.SetSenha("segredo");
    EXPECT_EQ(c.Certificados.Senha(), "segredo");

    // Day and month folders are linked. Turning day on also turns month on, and turning month off
    // also turns day off.
    c.Arquivos.SetSepararPorDia(true);
    EXPECT_TRUE(c.Arquivos.SepararPorMes());
    c.Arquivos.SetSepararPorMes(false);
    EXPECT_FALSE(c.Arquivos.SepararPorDia());
    // The schema path is trimmed and given a trailing slash.
    c.Arquivos.SetPathSchemas("  /opt/schemas  ");
    EXPECT_EQ(c.Arquivos.PathSchemas(), "/opt/schemas/");

    try {
        TConfiguracoesMDFe semDono(nullptr);
        FAIL() << "sem exceção";
    } catch (const ENordelDFeException& e) {
        EXPECT_STREQ(e.what(), "Owner de TConfiguracoes deve ser do tipo TNordelDFe");
    }
}

TEST(ConfiguracaoMDFe, RegraDePastas) {
    Pasta p;
    {
        TNordelMDFe motor;
        auto& a = motor.Configuracoes.Arquivos;
        a.SetPathSalvar(p.caminho + "/docs");
        a.SepararPorCNPJ = true;
        a.SetSepararPorMes(true);
        // The CNPJ loses its punctuation and the month folder is yyyymm: 10 March 2024 with that
        // CNPJ gives docs/11222333000181/202403/. The folder is also created on disk.
        std::string pasta = a.GetPathMDFe("11.222.333/0001-81", "", document::DateTime::date(2024, 3, 10));
        EXPECT_EQ(pasta, p.caminho + "/docs/11222333000181/202403/");
        EXPECT_TRUE(fs::is_directory(pasta));
        // The order is fixed by the first use.
        a.SepararPorAno = true;
        // Even with SepararPorCNPJ now false, the CNPJ level stays in the path, and the new year
        // split turns 202403 into 2024/03.
        a.SepararPorCNPJ = false;
        EXPECT_EQ(a.GetPathMDFe("11222333000181", "", document::DateTime::date(2024, 3, 10)),
                  p.caminho + "/docs/11222333000181/2024/03/");
    }
    {
        TNordelMDFe motor;
        auto& a = motor.Configuracoes.Arquivos;
        a.PathEvento = p.caminho + "/xml/Evento";
        // With AdicionarLiteral on, the event name and the literal MDFe are appended as extra
        // folder levels.
        a.AdicionarLiteral = true;
        EXPECT_EQ(a.GetPathEvento("Cancelamento"), p.caminho + "/xml/Evento/Cancelamento/");
        a.PathMDFe = p.caminho + "/xml";
        EXPECT_EQ(a.GetPathMDFe(), p.caminho + "/xml/MDFe/");
        EXPECT_TRUE(fs::is_directory(p.caminho + "/xml/Evento/Cancelamento"));
    }
}

TEST(ConfiguracaoMDFe, ArquivoDeSchemaPorVersao) {
    Pasta p;
    for (const char* n : {"MDFe_v1.00.xsd", "mdfe_v3.00.xsd", "mdfeModalRodoviario_v3.00.xsd", "leia.txt"})
        std::ofstream(p.caminho + "/" + n) << "<x/>";
    EXPECT_EQ(fs::path(ArquivoSchema(p.caminho, "MDFe", 3.0)).filename(), "mdfe_v3.00.xsd");
    EXPECT_EQ(fs::path(ArquivoSchema(p.caminho, "MDFe", 2.0)).filename(), "MDFe_v1.00.xsd");
    EXPECT_EQ(ArquivoSchema(p.caminho, "MDFe", 0.5), "");
    EXPECT_EQ(ArquivoSchema(p.caminho + "/nada", "MDFe", 3.0), "");
}
