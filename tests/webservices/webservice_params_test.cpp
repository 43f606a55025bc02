// The service address table: the compiled-in one, a file that replaces it,
// redirections, versions and the texts of its failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "webservices/mdfe_webservices.h"

namespace fs = std::filesystem;
using namespace nordel;
using namespace nordel::dfe;
using document::TTipoAmbiente;

namespace {

// Checks how TParametrosServicos turns INI-style lines into a service address: it picks the
// section for document, UF and environment (suffix H for homologation, P for production), follows
// Usar= redirections to other sections, and chooses a key by version. erroDe runs a callable and
// returns the text of the ENordelDFeException it throws, or an empty string when it returns
// normally, so failure texts can be compared with EXPECT_EQ; other exception types pass through
// uncaught. The tests use, in turn, the compiled-in table, a small inline table, and a file on
// disk that TNordelMDFe reads in place of the compiled-in table.
std::string erroDe(const std::function<void()>& f) {
    try {
        f();
    } catch (const ENordelDFeException& e) {
        return e.what();
    }
    return "";
}

TEST(TabelaDeServicos, TodasAsUFsUsamSVRSNosDoisAmbientes) {
    TParametrosServicos p;
    std::vector<std::string> linhas;
    std::string t = TabelaServicosMDFe();
    size_t i = 0;
    // Carregar takes a vector of lines, so the compiled-in text is cut at each '\n' first; i moves
    // to just past each newline found.
    for (size_t j; (j = t.find('\n', i)) != std::string::npos; i = j + 1) linhas.push_back(t.substr(i, j - i));
    // The second argument is the file name that Carregar puts into its error texts, as "teste.ini"
    // shows in the next test.
    p.Carregar(linhas, "NordelMDFeServicos");
    for (const char* uf : {"AC", "AL", "AP", "AM", "BA", "CE", "DF", "ES", "GO", "MA", "MT", "MS", "MG", "PA",
                           "PB", "PR", "PE", "PI", "RJ", "RN", "RS", "RO", "RR", "SC", "SP", "SE", "TO"}) {
        // v is both input and output: it carries the requested version in and the version of the
        // chosen key out, so it is reset to 3.0 before each call.
        double v = 3.0;
        EXPECT_EQ(p.LerServico("MDFe", uf, "MDFeStatusServico", TTipoAmbiente::taHomologacao, v),
                  "https://mdfe-homologacao.svrs.rs.gov.br/ws/mdfestatusservico/MDFeStatusServico.asmx")
            << uf;
        v = 3.0;
        EXPECT_EQ(p.LerServico("MDFe", uf, "MDFeRecepcaoSinc", TTipoAmbiente::taProducao, v),
                  "https://mdfe.svrs.rs.gov.br/ws/MDFeRecepcaoSinc/MDFeRecepcaoSinc.asmx")
            << uf;
    }
    // The synchronous reception has no 1.00 address.
    double v1 = 1.0;
    // The table has no MDFeRecepcaoSinc key at or below 1.00, so no key qualifies and LerServico
    // throws.
    EXPECT_NE(erroDe([&] { p.LerServico("MDFe", "SP", "MDFeRecepcaoSinc", TTipoAmbiente::taProducao, v1); }), "");
}

TEST(TabelaDeServicos, VersaoMaisAltaNaoAcimaDaPedidaERedirecionamentos) {
    TParametrosServicos p;
    // PR homologation redirects to MDFe_X, which holds three versions of MDFeConsNaoEnc and an
    // unversioned Plano key; PR production goes to MDFe_Y, which points back to MDFe_PR_P; RS
    // homologation points to a missing MDFe_Z; SC has no section at all.
    p.Carregar({"[MDFe_PR_H]", "Usar=MDFe_X", "[MDFe_X]", "MDFeConsNaoEnc_1.00=https://a/v1",
                "MDFeConsNaoEnc_2.50=https://a/v25", "MDFeConsNaoEnc_4.00=https://a/v4", "Plano=https://a/plano",
                "[MDFe_PR_P]", "Usar=MDFe_Y", "[MDFe_Y]", "Usar=MDFe_PR_P", "[MDFe_RS_H]", "Usar=MDFe_Z"},
               "teste.ini");
    double v = 3.0;
    EXPECT_EQ(p.LerServico("MDFe", "PR", "MDFeConsNaoEnc", TTipoAmbiente::taHomologacao, v), "https://a/v25");
    EXPECT_DOUBLE_EQ(v, 2.5);
    v = 3.0;
    // A key written without a version suffix is still found under its plain service name.
    EXPECT_EQ(p.LerServico("MDFe", "PR", "Plano", TTipoAmbiente::taHomologacao, v), "https://a/plano");
    struct {
        const char* uf;
        TTipoAmbiente amb;
        const char* servico;
        std::string erro;
    } casos[] = {
        {"PR", TTipoAmbiente::taProducao, "MDFeConsNaoEnc",
         "Redirecionamento circular detectado: Sessão \"MDFe_PR_P\" no arquivo \"teste.ini\""},
        {"RS", TTipoAmbiente::taHomologacao, "MDFeConsNaoEnc",
         "Sessão \"MDFe_Z\", não encontrada no arquivo \"teste.ini\""},
        {"SC", TTipoAmbiente::taHomologacao, "MDFeConsNaoEnc",
         "Sessão \"MDFe_SC_H\", não encontrada no arquivo \"teste.ini\""},
        {"PR", TTipoAmbiente::taHomologacao, "Inexistente",
         "URL para o serviço \"Inexistente\" não encontrada na sessão \"MDFe_X\" no arquivo \"teste.ini\""},
        {"", TTipoAmbiente::taHomologacao, "MDFeConsNaoEnc", "UF não pode ser vazia"},
    };
    // Each case must throw exactly the expected text, so the section name and the file name given
    // to Carregar appear verbatim in it.
    for (const auto& c : casos) {
        double vv = 3.0;
        EXPECT_EQ(erroDe([&] { p.LerServico("MDFe", c.uf, c.servico, c.amb, vv); }), c.erro);
    }
}

TEST(TabelaDeServicos, ArquivoDaInstalacaoSubstituiATabelaEmbutida) {
    // mkdtemp replaces the XXXXXX in tmpl's own buffer, so tmpl holds the created directory's name
    // once the call succeeds.
    std::string tmpl = (fs::temp_directory_path() / "nordel-ws-ini-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    fs::path dir = tmpl;
    {
        // The temporary ofstream is destroyed at the end of the statement, so the file is flushed
        // and closed before the engine reads it; its lines end in CRLF.
        std::ofstream(dir / "servicos.ini") << "[MDFe_SP_H]\r\nUsar=LOCAL\r\n[LOCAL]\r\nURL-QRCode=https://local/qr\r\n"
                                              "URL-ConsultaMDFe=https://local/consulta\r\n";
    }
    {
        TNordelMDFe m;
        m.Configuracoes.Arquivos.SetIniServicos((dir / "servicos.ini").string());
        // Code 35 resolves to the MDFe_SP_H section, as the expected local address shows.
        EXPECT_EQ(GetURLConsulta(m, 35, TTipoAmbiente::taHomologacao), "https://local/consulta");
        const std::string chave = "35240111222333000181580010000045671123456708";
        // The QR code address is the table's base URL followed by ?chMDFe=, the key and &tpAmb=;
        // homologation gives 2 here and production gives 1 below.
        EXPECT_EQ(GetURLQRCode(m, 35, TTipoAmbiente::taHomologacao, chave),
                  "https://local/qr?chMDFe=" + chave + "&tpAmb=2");
    }
    {
        // Without the file: the compiled-in table.
        TNordelMDFe m;
        // A path that does not exist makes the engine fall back to the compiled-in table, not to
        // an empty one.
        m.Configuracoes.Arquivos.SetIniServicos((dir / "nao-existe.ini").string());
        EXPECT_EQ(GetURLQRCode(m, 41, TTipoAmbiente::taProducao, "41240111222333000181580010000045671123456708"),
                  "https://dfe-portal.svrs.rs.gov.br/mdfe/qrCode?chMDFe=41240111222333000181580010000045671123456708&tpAmb=1");
        // URLQRCode by UF name returns just the base address, without the query that GetURLQRCode
        // appends.
        EXPECT_EQ(m.URLQRCode("PR", TTipoAmbiente::taProducao), "https://dfe-portal.svrs.rs.gov.br/mdfe/qrCode");
    }
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing at the end of the test.
    fs::remove_all(dir, ec);
}

}  // namespace
