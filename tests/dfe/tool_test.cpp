#include "dfe_test_support.h"

using namespace dfe_teste;

namespace {

std::string ferramenta() {
    const char* bin = std::getenv("NORDEL_TEST_BIN");
    return std::string(bin ? bin : "build/bin") + "/nordel-tool";
}

}  // namespace

// nordel-tool: sign with the password from an environment variable, verify with
// ours and with xmlsec1, validate against the official schema, show the data.
TEST(Ferramenta, AssinarVerificarValidarECertificado) {
    if (!std::filesystem::exists(ferramenta())) GTEST_SKIP() << "nordel-tool não compilado";
    auto& c = Certificados::instancia();
    PastaTemp pasta;
    std::string entrada = pasta.arquivo("mdfe.xml"), saida = pasta.arquivo("mdfe-assinado.xml");
    gravar(entrada, amostraMDFe());
    std::string env = "NORDEL_SENHA_TESTE=" + c.empresa.SenhaPFX + " ";

    auto r = executar(env + ferramenta() + " assinar --pfx " + c.empresaPfx + " --senha-env NORDEL_SENHA_TESTE " + entrada +
                      " -o " + saida);
    ASSERT_EQ(r.codigo, 0) << r.saida;
    EXPECT_EQ(r.saida.find(c.empresa.SenhaPFX), std::string::npos);
    r = executar("xmlsec1 --verify --id-attr:Id infMDFe --trusted-pem " + c.caPem + " " + saida);
    EXPECT_EQ(r.codigo, 0) << r.saida;
    r = executar(ferramenta() + " verificar " + saida);
    EXPECT_EQ(r.codigo, 0) << r.saida;
    EXPECT_EQ(r.saida, "Assinatura válida\n");
    r = executar(ferramenta() + " validar " + schemaMDFe() + " " + saida);
    EXPECT_EQ(r.codigo, 0) << r.saida;

    std::string alterado = lerArquivo(saida);
    alterado.replace(alterado.find("SAO PAULO"), 9, "SAO PAULA");
    gravar(saida, alterado);
    r = executar(ferramenta() + " verificar " + saida);
    EXPECT_EQ(r.codigo, 1);
    EXPECT_EQ(r.saida, "Assinatura inválida: DigestValue não confere. Conteúdo de \"infMDFe\" foi alterado\n");
    r = executar(ferramenta() + " validar " + schemaMDFe() + " " + entrada);  // unsigned: no Signature
    EXPECT_EQ(r.codigo, 1);
    EXPECT_NE(r.saida.find("Signature"), std::string::npos) << r.saida;

    // An event goes to standard output by default.
    gravar(entrada, amostraEvento());
    r = executar(env + ferramenta() + " assinar --pfx " + c.empresaPfx +
                 " --senha-env NORDEL_SENHA_TESTE --doc-element eventoMDFe --inf-element infEvento " + entrada + " > " + saida);
    ASSERT_EQ(r.codigo, 0) << r.saida;
    r = executar("xmlsec1 --verify --id-attr:Id infEvento --trusted-pem " + c.caPem + " " + saida);
    EXPECT_EQ(r.codigo, 0) << r.saida;

    r = executar(env + ferramenta() + " certificado --pfx " + c.empresaPfx + " --senha-env NORDEL_SENHA_TESTE");
    EXPECT_EQ(r.codigo, 0) << r.saida;
    EXPECT_NE(r.saida.find("CNPJ: " + std::string(cCNPJ) + "\n"), std::string::npos) << r.saida;
    EXPECT_NE(r.saida.find("Número de série: " + c.empresa.NumeroSerie + "\n"), std::string::npos) << r.saida;
    EXPECT_NE(r.saida.find("Certificadora: AC NORDEL TESTE\n"), std::string::npos) << r.saida;

    // Wrong password and missing variable: clear messages, no password shown.
    r = executar("NORDEL_SENHA_TESTE=errada " + ferramenta() + " certificado --pfx " + c.empresaPfx +
                 " --senha-env NORDEL_SENHA_TESTE");
    EXPECT_NE(r.codigo, 0);
    EXPECT_NE(r.saida.find("Provavelmente a senha está errada"), std::string::npos) << r.saida;
    EXPECT_EQ(r.saida.find("errada "), std::string::npos);
    r = executar("env -u NORDEL_SENHA_NAO_DEFINIDA " + ferramenta() + " certificado --pfx " + c.empresaPfx +
                 " --senha-env NORDEL_SENHA_NAO_DEFINIDA");
    EXPECT_EQ(r.codigo, 2);
    EXPECT_NE(r.saida.find("Variável de ambiente NORDEL_SENHA_NAO_DEFINIDA não definida"), std::string::npos) << r.saida;
}

TEST(Ferramenta, CertificadoVencidoNaoAssina) {
    if (!std::filesystem::exists(ferramenta())) GTEST_SKIP() << "nordel-tool não compilado";
    auto& c = Certificados::instancia();
    PastaTemp pasta;
    TOpcoesCertificado op;
    op.CNPJNoNome = cCNPJ;
    op.InicioSegundos = -400L * 86400;
    op.FimSegundos = -2L * 86400;
    op.Bits = 1024;
    auto vencido = CriarCertificadoTeste(c.ca, op);
    gravar(pasta.arquivo("vencido.pfx"), vencido.PFX);
    gravar(pasta.arquivo("mdfe.xml"), amostraMDFe());
    auto r = executar("S=1234 " + ferramenta() + " assinar --pfx " + pasta.arquivo("vencido.pfx") + " --senha-env S " +
                      pasta.arquivo("mdfe.xml"));
    EXPECT_EQ(r.codigo, 1);
    EXPECT_NE(r.saida.find("Data de Validade do Certificado já expirou: "), std::string::npos) << r.saida;
    r = executar("S=1234 " + ferramenta() + " certificado --pfx " + pasta.arquivo("vencido.pfx") + " --senha-env S");
    EXPECT_EQ(r.codigo, 3);
    EXPECT_NE(r.saida.find("Data de Validade do Certificado já expirou: "), std::string::npos) << r.saida;
}
