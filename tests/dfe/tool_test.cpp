/*
 * Runs the built nordel-tool binary through the shell and checks its exit codes and exact output
 * against xmlsec1 and xmllint. It covers signing with the password in an environment variable,
 * verifying, validating, reading certificate data, expired certificates, documents signed by
 * xmlsec1 and broken variants of them, and schema error listings. Every test skips when the binary
 * is not found. The helpers build an indented manifest with a "ds:"-prefixed template, sign it
 * with xmlsec1 and swap substrings in the result.
 */
#include "dfe_test_support.h"

using namespace dfe_teste;

namespace {

std::string ferramenta() {
    // NORDEL_TEST_BIN overrides the default build/bin folder.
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
    // The assignment prefixes each command, so the tool reads the password from the environment
    // rather than from its arguments.
    std::string env = "NORDEL_SENHA_TESTE=" + c.empresa.SenhaPFX + " ";

    auto r = executar(env + ferramenta() + " assinar --pfx " + c.empresaPfx + " --senha-env NORDEL_SENHA_TESTE " + entrada +
                      " -o " + saida);
    ASSERT_EQ(r.codigo, 0) << r.saida;
    // The tool's output must never echo the password.
    EXPECT_EQ(r.saida.find(c.empresa.SenhaPFX), std::string::npos);
    r = executar("xmlsec1 --verify --id-attr:Id infMDFe --trusted-pem " + c.caPem + " " + saida);
    EXPECT_EQ(r.codigo, 0) << r.saida;
    r = executar(ferramenta() + " verificar " + saida);
    EXPECT_EQ(r.codigo, 0) << r.saida;
    EXPECT_EQ(r.saida, "Assinatura válida\n");
    r = executar(ferramenta() + " validar " + schemaMDFe() + " " + saida);
    EXPECT_EQ(r.codigo, 0) << r.saida;

    std::string alterado = lerArquivo(saida);
    // 9 is the length of "SAO PAULO"; the text lies inside infMDFe, as the expected message
    // confirms.
    alterado.replace(alterado.find("SAO PAULO"), 9, "SAO PAULA");
    gravar(saida, alterado);
    r = executar(ferramenta() + " verificar " + saida);
    EXPECT_EQ(r.codigo, 1);
    EXPECT_EQ(r.saida, "Assinatura inválida: DigestValue não confere. Conteúdo de \"infMDFe\" foi alterado\n");
    // The unsigned input fails the schema because a Signature is required.
    r = executar(ferramenta() + " validar " + schemaMDFe() + " " + entrada);  // unsigned: no Signature
    EXPECT_EQ(r.codigo, 1);
    EXPECT_NE(r.saida.find("Signature"), std::string::npos) << r.saida;

    // An event goes to standard output by default.
    gravar(entrada, amostraEvento());
    // Without -o the signed event goes to standard output, which the shell redirects into the
    // file.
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
    // The wrong password must not appear in the output.
    EXPECT_EQ(r.saida.find("errada "), std::string::npos);
    // env -u makes sure the variable is unset; a missing variable gives exit code 2.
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
    // Validity from 400 days ago to 2 days ago, so the certificate has already expired.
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
    // certificado reports the expired date with exit code 3, while assinar exits with 1.
    EXPECT_EQ(r.codigo, 3);
    EXPECT_NE(r.saida.find("Data de Validade do Certificado já expirou: "), std::string::npos) << r.saida;
}

namespace {

const char* kDSig = "http://www.w3.org/2000/09/xmldsig#";

// The sample manifest as another program lays it out: one element a line,
// indented, with a "ds:"-prefixed signature template that xmlsec1 fills.
std::string manifestoIndentadoComModelo(const std::string& uri, const std::string& metodo = "rsa-sha1") {
    // xmllint --format gives one element per line; the sample goes through the shell in single
    // quotes, so this works only while it has none.
    std::string t = executar("printf '%s' '" + amostraMDFe() + "' | xmllint --format -").saida;
    const std::string modelo =
        std::string("  <ds:Signature xmlns:ds=\"") + kDSig + "\">\n"
        "    <ds:SignedInfo>\n"
        "      <ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>\n"
        "      <ds:SignatureMethod Algorithm=\"" + kDSig + metodo + "\"/>\n"
        "      <ds:Reference URI=\"" + uri + "\">\n"
        "        <ds:Transforms>\n"
        "          <ds:Transform Algorithm=\"" + kDSig + "enveloped-signature\"/>\n"
        "          <ds:Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>\n"
        "        </ds:Transforms>\n"
        "        <ds:DigestMethod Algorithm=\"" + kDSig + "sha1\"/>\n"
        "        <ds:DigestValue/>\n"
        "      </ds:Reference>\n"
        "    </ds:SignedInfo>\n"
        "    <ds:SignatureValue/>\n"
        "    <ds:KeyInfo>\n"
        "      <ds:X509Data/>\n"
        "    </ds:KeyInfo>\n"
        "  </ds:Signature>\n";
    // The template goes before the closing MDFe tag, making the signature its last child; metodo
    // changes only SignatureMethod, while DigestMethod stays sha1.
    t.insert(t.rfind("</MDFe>"), modelo);
    return t;
}

// Signs a template with xmlsec1 and the test company's PKCS#12.
ResultadoComando assinarComXmlsec(const std::string& modelo, const std::string& saida) {
    auto& c = Certificados::instancia();
    return executar("xmlsec1 --sign --pkcs12 " + c.empresaPfx + " --pwd '" + c.empresa.SenhaPFX +
                    "' --id-attr:Id infMDFe --output " + saida + " " + modelo);
}

// Replaces only the first occurrence; if it is missing, the test records a failure and the text
// comes back unchanged.
std::string trocar(std::string t, const std::string& de, const std::string& para) {
    size_t p = t.find(de);
    EXPECT_NE(p, std::string::npos) << de;
    if (p != std::string::npos) t.replace(p, de.size(), para);
    return t;
}

}  // namespace

// An indented manifest signed by xmlsec1 with the "ds:" prefix: ours and
// xmlsec1 accept it, ler sees the signature; each broken variant names what
// is wrong, and xmlsec1 refuses them too.
TEST(Ferramenta, VerificarAssinaturaDeOutroProgramaENomearOQueEstaErrado) {
    if (!std::filesystem::exists(ferramenta())) GTEST_SKIP() << "nordel-tool não compilado";
    auto& c = Certificados::instancia();
    PastaTemp pasta;
    const std::string modelo = pasta.arquivo("modelo.xml"), assinado = pasta.arquivo("assinado.xml");
    // The URI points at infMDFe's Id, which is "MDFe" followed by the key.
    gravar(modelo, manifestoIndentadoComModelo(std::string("#MDFe") + cChave));
    auto r = assinarComXmlsec(modelo, assinado);
    ASSERT_EQ(r.codigo, 0) << r.saida;
    const std::string texto = lerArquivo(assinado);
    ASSERT_NE(texto.find("<ds:SignatureValue>"), std::string::npos) << texto;
    // The indentation survives signing, so the verifier must accept whitespace between elements.
    ASSERT_NE(texto.find("\n    <ide>"), std::string::npos) << texto;
    r = executar("xmlsec1 --verify --id-attr:Id infMDFe --trusted-pem " + c.caPem + " " + assinado);
    EXPECT_EQ(r.codigo, 0) << r.saida;
    r = executar(ferramenta() + " verificar " + assinado);
    EXPECT_EQ(r.codigo, 0) << r.saida;
    EXPECT_EQ(r.saida, "Assinatura válida\n");
    r = executar(ferramenta() + " ler " + assinado);
    EXPECT_EQ(r.codigo, 0) << r.saida;
    EXPECT_NE(r.saida.find("Assinado:       sim\n"), std::string::npos) << r.saida;
    EXPECT_NE(r.saida.find("Emissão:        2024-03-01T10:00:00-03:00\n"), std::string::npos) << r.saida;

    // Each broken variant with the exact line nordel-tool must print; all of them must also be
    // refused by xmlsec1.
    struct Caso {
        const char* nome;
        std::string texto, mensagem;
    } casos[] = {
        {"SignatureMethod com o algoritmo do resumo",
         trocar(texto, std::string(kDSig) + "rsa-sha1\"", std::string(kDSig) + "sha1\""),
         std::string("Assinatura inválida: Algoritmo de <SignatureMethod> não suportado: \"") + kDSig +
             "sha1\" (esperado \"" + kDSig + "rsa-sha1\")\n"},
        {"SignatureMethod DSA",
         trocar(texto, std::string(kDSig) + "rsa-sha1\"", std::string(kDSig) + "dsa-sha1\""),
         std::string("Assinatura inválida: Algoritmo de <SignatureMethod> não suportado: \"") + kDSig +
             "dsa-sha1\" (esperado \"" + kDSig + "rsa-sha1\")\n"},
        {"URI de Id que não existe", trocar(texto, std::string("URI=\"#MDFe") + cChave, "URI=\"#MDFe00000000000000000000000000000000000000000000"),
         "Assinatura inválida: URI da <Reference> \"#MDFe00000000000000000000000000000000000000000000\" não "
         "corresponde a nenhum elemento do documento (Id=\"MDFe00000000000000000000000000000000000000000000\" não "
         "encontrado)\n"},
        {"URI externa", trocar(texto, std::string("URI=\"#MDFe") + cChave, "URI=\"http://exemplo.invalid/mdfe.xml"),
         "Assinatura inválida: URI da <Reference> externa ao documento: \"http://exemplo.invalid/mdfe.xml\" (a "
         "assinatura deve referir o Id de um elemento do próprio documento, \"#Id\")\n"},
        {"sem assinatura", amostraMDFe(),
         "Assinatura inválida: Erro: Falha ao localizar o nó de Assinatura\n"},
    };
    for (const auto& k : casos) {
        // Marks which variant failed, since the loop reuses one file name.
        SCOPED_TRACE(k.nome);
        const std::string f = pasta.arquivo("caso.xml");
        gravar(f, k.texto);
        r = executar(ferramenta() + " verificar " + f);
        EXPECT_EQ(r.codigo, 1);
        EXPECT_EQ(r.saida, k.mensagem);
        r = executar("xmlsec1 --verify --id-attr:Id infMDFe --trusted-pem " + c.caPem + " " + f);
        EXPECT_NE(r.codigo, 0) << r.saida;
    }
}

// validar lists every schema error with its line and element, the same ones
// xmllint reports for the file.
TEST(Ferramenta, ValidarMostraTodosOsErrosComoOXmllint) {
    if (!std::filesystem::exists(ferramenta())) GTEST_SKIP() << "nordel-tool não compilado";
    PastaTemp pasta;
    // The sample is indented so each schema error lands on its own line.
    std::string t = executar("printf '%s' '" + amostraMDFe() + "' | xmllint --format -").saida;
    // Three changes: a state code outside the allowed values, a non-numeric amount, and an element
    // the schema does not define.
    t = trocar(t, "<cUF>35</cUF>", "<cUF>99</cUF>");
    t = trocar(t, "<vCarga>1000.00</vCarga>", "<vCarga>mil</vCarga>");
    t = trocar(t, "<xNome>EMPRESA TESTE LTDA</xNome>", "<xNome>EMPRESA TESTE LTDA</xNome>\n      <cor>azul</cor>");
    const std::string f = pasta.arquivo("errado.xml");
    gravar(f, t);
    auto r = executar(ferramenta() + " validar " + schemaMDFe() + " " + f);
    EXPECT_EQ(r.codigo, 1);
    auto x = executar("xmllint --noout --schema " + schemaMDFe() + " " + f);
    EXPECT_NE(x.codigo, 0);
    // xmllint: "<file>:<line>: element <name>: Schemas validity error : <message>"
    std::vector<std::string> esperados;
    std::istringstream in(x.saida);
    const std::string marca = ": Schemas validity error : ";
    // Turns each xmllint error into the tool's format, for example "f:14: element vCarga: Schemas
    // validity error : m" into "f:14: elemento vCarga: m".
    for (std::string l; std::getline(in, l);) {
        size_t m = l.find(marca);
        if (l.rfind(f + ":", 0) != 0 || m == std::string::npos) continue;
        // The line number lies between the file name's colon and the next colon.
        const std::string linha = l.substr(f.size() + 1, l.find(':', f.size() + 1) - f.size() - 1);
        // 10 is the length of ": element ", so el points at the first character of the element
        // name.
        const size_t el = l.find(": element ") + 10;
        const std::string elemento = l.substr(el, m - el);
        esperados.push_back(f + ":" + linha + ": elemento " + elemento + ": " + l.substr(m + marca.size()));
    }
    // Three from the changes plus one because the unsigned file has no Signature.
    ASSERT_GE(esperados.size(), 4u) << x.saida;  // three changes and the missing signature
    EXPECT_NE(r.saida.find("XML inválido: " + std::to_string(esperados.size()) + " erros\n"), std::string::npos)
        << r.saida << "\n" << x.saida;
    // Each expected line must be followed by " (", after which the tool adds more text of its own.
    for (const auto& e : esperados) EXPECT_NE(r.saida.find(e + " ("), std::string::npos) << e << "\n" << r.saida;
    for (const char* el : {"cUF", "vCarga", "cor"})
        EXPECT_NE(r.saida.find(std::string(": elemento ") + el + ": "), std::string::npos) << el << "\n" << r.saida;
}
