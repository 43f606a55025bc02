/*
 * Tests XML signing, verification, schema validation and serialisation of TDFeSSL by checking each
 * result against the command-line tools xmllint and xmlsec1 run on the same bytes. The
 * parameterised cases in cCasos run the same sign and verify checks for an MDFe and for an event,
 * and other tests cover the XML declaration, whitespace, namespaces, hooks, URI lookup and error
 * messages. Each signing test sets up a TDFeSSL with configurar before calling Assinar. Files for
 * the external tools are written into a PastaTemp folder.
 */
#include <libxml/tree.h>

#include "dfe/xml_sign_libxml2.h"
#include "dfe_test_support.h"

using namespace dfe_teste;

namespace {

// One signable document kind: sample text, the name of the element that gets the Signature, the
// name of the element carrying the Id, and the schema path used to validate it.
struct CasoDocumento {
    const char* nome;
    std::string (*xml)();
    const char* docElement;
    const char* infElement;
    std::string (*schema)();
};

// Lets gtest print a failing parameter by its name instead of its raw bytes.
void PrintTo(const CasoDocumento& c, std::ostream* os) { *os << c.nome; }

// Wraps amostraMDFe, which is also called with arguments elsewhere, so that it fits the
// zero-argument function pointer in CasoDocumento; default arguments are not part of a function
// pointer's type.
std::string mdfe() { return amostraMDFe(); }

const CasoDocumento cCasos[] = {
    {"MDFe", mdfe, "MDFe", "infMDFe", schemaMDFe},
    {"Evento", amostraEvento, "eventoMDFe", "infEvento", schemaEvento},
};

// Returns "OK\n" or "FALHOU\n" followed by the tool's output, so callers compare a prefix of 3 or
// 7 characters and can print the rest on failure.
std::string xmlsecVerificar(const std::string& arquivo, const std::string& infElement) {
    auto& c = Certificados::instancia();
    // With no element name, no --id-attr flag is passed, which is the form used for whole-document
    // signatures with an empty URI.
    std::string id = infElement.empty() ? "" : " --id-attr:Id " + infElement;
    auto r = executar("xmlsec1 --verify" + id + " --trusted-pem " + c.caPem + " " + arquivo);
    return (r.codigo == 0 ? "OK\n" : "FALHOU\n") + r.saida;
}

}  // namespace

// Each TEST_P below runs once for every entry of cCasos.
class AssinaturaDocumento : public ::testing::TestWithParam<CasoDocumento> {};

// Signed by us: the official schema accepts it, xmlsec1 and our verifier
// accept it; one changed byte inside the signed element is refused by both.
TEST_P(AssinaturaDocumento, AssinadoPorNosConfereNoXmlsecENoVerificador) {
    const auto& caso = GetParam();
    PastaTemp pasta;
    TDFeSSL ssl;
    configurar(ssl);
    std::string assinado = ssl.Assinar(caso.xml(), caso.docElement, caso.infElement);

    std::string arq = pasta.arquivo("assinado.xml");
    gravar(arq, assinado);
    // The signed output must pass the schema as written to disk, not just in memory.
    auto v = executar("xmllint --noout --schema " + caso.schema() + " " + arq);
    EXPECT_EQ(v.codigo, 0) << v.saida;
    std::string msg;
    EXPECT_TRUE(ssl.Validar(assinado, caso.schema(), msg)) << msg;
    EXPECT_EQ(xmlsecVerificar(arq, caso.infElement).substr(0, 3), "OK\n") << xmlsecVerificar(arq, caso.infElement);
    EXPECT_TRUE(ssl.VerificarAssinatura(assinado, msg, caso.infElement)) << msg;

    // One byte inside the signed element.
    std::string alterado = assinado;
    // The tpAmb value sits inside the signed element of both samples; the ASSERT stops the test if
    // it is absent.
    size_t p = alterado.find("<tpAmb>2</tpAmb>");
    ASSERT_NE(p, std::string::npos);
    // "<tpAmb>" is 7 characters long, so p + 7 is the '2', which becomes '1'.
    alterado[p + 7] = '1';
    std::string arqAlt = pasta.arquivo("alterado.xml");
    gravar(arqAlt, alterado);
    EXPECT_EQ(xmlsecVerificar(arqAlt, caso.infElement).substr(0, 7), "FALHOU\n");
    EXPECT_FALSE(ssl.VerificarAssinatura(alterado, msg, caso.infElement));
    // The verifier's message names the element whose digest no longer matches.
    EXPECT_EQ(msg, std::string("DigestValue não confere. Conteúdo de \"") + caso.infElement + "\" foi alterado");
}

// Signed by xmlsec1 over our template: our verifier accepts it, and refuses
// it once the signed element changes.
TEST_P(AssinaturaDocumento, AssinadoPeloXmlsecConfereNoVerificador) {
    const auto& caso = GetParam();
    auto& c = Certificados::instancia();
    PastaTemp pasta;
    std::string xml = caso.xml();
    // An empty attribute name means the default Id attribute, looked up from the document element.
    std::string uri = ObterURIReferencia(xml, caso.docElement, "");
    std::string fim = std::string("</") + caso.docElement + ">";
    // The empty template goes right before the document element's closing tag, so the signature
    // ends up as its last child.
    xml.insert(xml.rfind(fim), GerarTemplateAssinatura(uri, true, "", dgstSHA1));
    std::string tpl = pasta.arquivo("modelo.xml"), saida = pasta.arquivo("xmlsec.xml");
    gravar(tpl, xml);
    auto r = executar("xmlsec1 --sign --pkcs12 " + c.empresaPfx + " --pwd " + c.empresa.SenhaPFX + " --id-attr:Id " +
                      caso.infElement + " --output " + saida + " " + tpl);
    ASSERT_EQ(r.codigo, 0) << r.saida;
    std::string assinado = lerArquivo(saida);
    // A zero exit code alone is not enough; SignatureValue must actually be filled.
    ASSERT_NE(assinado.find("<SignatureValue>"), std::string::npos);

    // Only the crypto and XML-signing libraries are chosen here; configurar is not needed to
    // verify.
    TDFeSSL ssl;
    ssl.SetSSLCryptLib(cryOpenSSL);
    ssl.SetSSLXmlSignLib(xsLibXml2);
    std::string msg;
    EXPECT_TRUE(ssl.VerificarAssinatura(assinado, msg, caso.infElement)) << msg;
    // With no element name, the verifier finds the signed element through the Id in the Reference
    // URI.
    EXPECT_TRUE(ssl.VerificarAssinatura(assinado, msg)) << msg;  // element found by the reference's Id

    std::string alterado = assinado;
    // Replaces the '<' of cOrgao if present, else of cUF, with " <", adding a whitespace text node
    // inside the signed element so its canonical form and digest change.
    alterado.replace(alterado.find("<cOrgao>35") != std::string::npos ? alterado.find("<cOrgao>35")
                                                                      : alterado.find("<cUF>35"),
                     1, " <");
    EXPECT_FALSE(ssl.VerificarAssinatura(alterado, msg, caso.infElement));
}

// The name generator makes the instances read Documentos/AssinaturaDocumento.MDFe and .Evento.
INSTANTIATE_TEST_SUITE_P(Documentos, AssinaturaDocumento, ::testing::ValuesIn(cCasos),
                         [](const auto& info) { return std::string(info.param.nome); });

TEST(Assinatura, AssinarDuasVezesDeixaUmaAssinaturaComoUltimoFilho) {
    TDFeSSL ssl;
    configurar(ssl);
    // With an empty element name the signed element is the one holding the Id; the second call
    // then signs the already signed text.
    std::string uma = ssl.Assinar(amostraMDFe(), "MDFe", "");  // the element is the one with the Id
    std::string duas = ssl.Assinar(uma, "MDFe", "infMDFe");
    // The old Signature is replaced, not kept beside the new one, and the new one is the
    // document's last child.
    EXPECT_EQ(contar(duas, "<Signature "), 1u);
    EXPECT_NE(duas.find("</Signature></MDFe>"), std::string::npos);
    EXPECT_NE(duas.find("<Reference URI=\"#MDFe" + std::string(cChave) + "\">"), std::string::npos);
    std::string msg;
    EXPECT_TRUE(ssl.VerificarAssinatura(duas, msg, "infMDFe")) << msg;
}

// The declaration the caller gave comes back; none given, none returned; another
// encoding is signed as UTF-8 and returned without a declaration.
TEST(Assinatura, RegrasDaDeclaracaoXml) {
    // Each declaration with the start of output it should produce: UTF-8 declarations come back as
    // given, even lowercase; a missing one stays missing; ISO-8859-1 is dropped.
    struct Caso {
        std::string declaracao, inicioEsperado;
    } casos[] = {
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><MDFe"},
        {"<?xml version=\"1.0\" encoding=\"utf-8\"?>", "<?xml version=\"1.0\" encoding=\"utf-8\"?><MDFe"},
        {"", "<MDFe"},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "<MDFe"},
    };
    PastaTemp pasta;
    for (auto& c : casos) {
        TDFeSSL ssl;
        configurar(ssl);
        std::string assinado = ssl.Assinar(amostraMDFe(c.declaracao), "MDFe", "infMDFe");
        EXPECT_EQ(assinado.substr(0, c.inicioEsperado.size()), c.inicioEsperado) << c.declaracao;
        // Signed output is written on one line, with neither newline nor carriage return.
        EXPECT_EQ(assinado.find('\n'), std::string::npos);
        EXPECT_EQ(assinado.find('\r'), std::string::npos);
        std::string msg;
        EXPECT_TRUE(ssl.VerificarAssinatura(assinado, msg, "infMDFe")) << msg;
        std::string arq = pasta.arquivo("decl.xml");
        gravar(arq, assinado);
        // The same file name is rewritten on each pass, so xmlsec1 always checks this case's
        // bytes.
        EXPECT_EQ(xmlsecVerificar(arq, "infMDFe").substr(0, 3), "OK\n") << c.declaracao;
    }
}

// Empty elements come out as start and end tag; an indented input still gives a
// one-line text whose signature holds.
TEST(Assinatura, ElementoVazioEEntradaIndentada) {
    PastaTemp pasta;
    TDFeSSL ssl;
    configurar(ssl);
    std::string xml = amostraMDFe("", "<infAdic><infCpl/></infAdic>");
    // Each find runs on the already changed text, so a newline and four spaces go before every
    // listed tag.
    for (const char* tag : {"<ide>", "<emit>", "<infDoc>", "</ide>", "</emit>"}) {
        size_t p = xml.find(tag);
        xml.insert(p, "\n    ");
    }
    std::string assinado = ssl.Assinar(xml, "MDFe", "infMDFe");
    // The self-closing infCpl is written back with a start and an end tag.
    EXPECT_NE(assinado.find("<infCpl></infCpl>"), std::string::npos);
    EXPECT_NE(assinado.find("<DigestValue>"), std::string::npos);
    EXPECT_EQ(assinado.find('\n'), std::string::npos);
    std::string msg;
    EXPECT_TRUE(ssl.VerificarAssinatura(assinado, msg, "infMDFe")) << msg;
    std::string arq = pasta.arquivo("indentado.xml");
    gravar(arq, assinado);
    EXPECT_EQ(xmlsecVerificar(arq, "infMDFe").substr(0, 3), "OK\n") << xmlsecVerificar(arq, "infMDFe");
}

// Without an Id the reference is the whole document (empty URI).
TEST(Assinatura, SemIdAssinaODocumentoInteiro) {
    PastaTemp pasta;
    TDFeSSL ssl;
    configurar(ssl);
    // No element has an Id, so the reference covers the whole document.
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><doc xmlns=\"urn:teste\"><a>1</a><b x=\"2\"/></doc>";
    std::string assinado = ssl.Assinar(xml, "", "");
    EXPECT_NE(assinado.find("<Reference URI=\"\">"), std::string::npos);
    std::string msg;
    EXPECT_TRUE(ssl.VerificarAssinatura(assinado, msg)) << msg;
    std::string arq = pasta.arquivo("doc.xml");
    gravar(arq, assinado);
    EXPECT_EQ(xmlsecVerificar(arq, "").substr(0, 3), "OK\n") << xmlsecVerificar(arq, "");
    std::string alterado = assinado;
    // 8 is the length of "<a>1</a>"; the changed value lies outside any Id element but still
    // inside the signed document.
    alterado.replace(alterado.find("<a>1</a>"), 8, "<a>2</a>");
    EXPECT_FALSE(ssl.VerificarAssinatura(alterado, msg));
}

TEST(Assinatura, Sha256UsaOsIdentificadoresDaRfc4051) {
    PastaTemp pasta;
    TDFeSSL ssl;
    configurar(ssl);
    // Switching the digest also switches SignatureMethod, so both SHA-256 identifiers must appear.
    ssl.SSLDgst = dgstSHA256;
    std::string assinado = ssl.Assinar(amostraMDFe(), "MDFe", "infMDFe");
    EXPECT_NE(assinado.find(cRsaSha256), std::string::npos);
    EXPECT_NE(assinado.find(cSha256), std::string::npos);
    std::string arq = pasta.arquivo("sha256.xml");
    gravar(arq, assinado);
    EXPECT_EQ(xmlsecVerificar(arq, "infMDFe").substr(0, 3), "OK\n");
    std::string msg;
    EXPECT_TRUE(ssl.VerificarAssinatura(assinado, msg, "infMDFe")) << msg;
}

TEST(Assinatura, GanchoAntesDeAssinarSubstituiOResultado) {
    TDFeSSL ssl;
    configurar(ssl);
    std::string visto;
    // The hook receives the XML by reference with the document and element names; whatever it
    // leaves in xml is what Assinar returns.
    ssl.AntesDeAssinar = [&](std::string& xml, const std::string& doc, const std::string& inf, const std::string&,
                             const std::string&, const std::string&) {
        visto = doc + "/" + inf;
        xml = "<assinado-por-fora/>";
    };
    EXPECT_EQ(ssl.Assinar(amostraMDFe(), "MDFe", "infMDFe"), "<assinado-por-fora/>");
    EXPECT_EQ(visto, "MDFe/infMDFe");
}

TEST(Assinatura, TemplateEUriSeguemAsRegras) {
    // The exact template text: the extra Id text is inserted right after the namespace, and with
    // the flag false the URI comes out as "#X1".
    EXPECT_EQ(GerarTemplateAssinatura("X1", false, " Id=\"S1\"", dgstSHA1),
              "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"S1\"><SignedInfo><CanonicalizationMethod "
              "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\" /><SignatureMethod "
              "Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\" /><Reference URI=\"#X1\"><Transforms><Transform "
              "Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\" /><Transform "
              "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\" /></Transforms><DigestMethod "
              "Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\" /><DigestValue></DigestValue></Reference></SignedInfo>"
              "<SignatureValue></SignatureValue><KeyInfo></KeyInfo></Signature>");
    // The outer element's Id is skipped, since the search starts at the MDFe element.
    EXPECT_EQ(ObterURIReferencia("<a Id=\"x\"><MDFe><infMDFe Id=\"MDFe1\">", "MDFe", ""), "MDFe1");
    // A custom attribute name is honoured when no document element is given.
    EXPECT_EQ(ObterURIReferencia("<a><b ID=\"q\"/></a>", "", "ID"), "q");
    EXPECT_EQ(ObterURIReferencia("<a><b/></a>", "", ""), "");
    try {
        // An unquoted attribute value fails the search for the opening quote.
        ObterURIReferencia("<a Id=x>", "", "");
        FAIL();
    } catch (const nordel::ENordelDFeException& e) {
        EXPECT_STREQ(e.what(), "Não encontrei inicio do URI: aspas inicial");
    }
    try {
        // An opening quote with no closing one fails the search for the end of the value.
        ObterURIReferencia("<a Id=\"x>", "", "");
        FAIL();
    } catch (const nordel::ENordelDFeException& e) {
        EXPECT_STREQ(e.what(), "Não encontrei inicio do URI: aspas final");
    }
}

// External entities of a document are never read while signing or verifying.
TEST(Assinatura, EntidadeExternaNaoELida) {
    PastaTemp pasta;
    gravar(pasta.arquivo("segredo.txt"), "SEGREDO-DO-DISCO");
    TDFeSSL ssl;
    configurar(ssl);
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE doc [<!ENTITY e SYSTEM \"file://" +
                      pasta.arquivo("segredo.txt") + "\">]><doc><a>&e;</a></doc>";
    std::string assinado;
    // Refusing the document by throwing is also accepted; either way the file's contents must not
    // appear in the result.
    try {
        assinado = ssl.Assinar(xml, "", "");
    } catch (const nordel::ENordelDFeException&) {
    }
    EXPECT_EQ(assinado.find("SEGREDO-DO-DISCO"), std::string::npos);
}

TEST(Assinatura, FalhasDeEntrada) {
    TDFeSSL ssl;
    configurar(ssl);
    // Returns the exception text, or "sem erro" when Assinar does not throw.
    auto mensagem = [&](const std::string& xml, const std::string& doc) {
        try {
            ssl.Assinar(xml, doc, "infMDFe");
        } catch (const nordel::ENordelDFeException& e) {
            return std::string(e.what());
        }
        return std::string("sem erro");
    };
    // The input is cut off after the opening tags, so parsing fails.
    EXPECT_EQ(mensagem("<MDFe><infMDFe Id=\"a\">", "MDFe"), "Erro: Falha ao interpretar o XML \"xmlParseDoc\"");
    EXPECT_EQ(mensagem(amostraMDFe(), "NaoExiste"), "Nenhum elemento encontrado");

    // A TDFeSSL with no libraries selected refuses to sign.
    TDFeSSL base;
    try {
        base.Assinar(amostraMDFe(), "MDFe", "infMDFe");
        FAIL();
    } catch (const nordel::ENordelDFeException& e) {
        EXPECT_STREQ(e.what(), "TDFeSSLXmlSignClass.Assinar, não implementado");
    }
}

TEST(ValidacaoSchema, MensagemNomeiaElementoELinha) {
    TDFeSSL ssl;
    configurar(ssl);
    std::string assinado = ssl.Assinar(amostraMDFe(), "MDFe", "infMDFe");
    std::string invalido = assinado;
    // 13 is the length of "<cUF>35</cUF>"; a non-numeric state code breaks the schema.
    invalido.replace(invalido.find("<cUF>35</cUF>"), 13, "<cUF>AB</cUF>");
    std::string msg;
    EXPECT_FALSE(ssl.Validar(invalido, schemaMDFe(), msg));
    EXPECT_NE(msg.find(" - "), std::string::npos) << msg;
    EXPECT_NE(msg.find("cUF"), std::string::npos) << msg;
    EXPECT_NE(msg.find("linha 1"), std::string::npos) << msg;

    // Unparseable input returns false with a message, while a missing schema throws.
    EXPECT_FALSE(ssl.Validar("<MDFe", schemaMDFe(), msg));
    EXPECT_EQ(msg, "Erro: Falha ao interpretar o XML \"xmlParseDoc\"");

    try {
        ssl.Validar(assinado, "", msg);
        FAIL();
    } catch (const nordel::ENordelDFeException& e) {
        EXPECT_STREQ(e.what(), "Arquivo de Schema não especificado");
    }
    try {
        ssl.Validar(assinado, "/nao/existe.xsd", msg);
        FAIL();
    } catch (const nordel::ENordelDFeException& e) {
        EXPECT_STREQ(e.what(), "Arquivo \r\n/nao/existe.xsd\r\nNão encontrado");
    }
}

// The quick writer gives libxml2's own bytes; documents it does not handle go
// to libxml2 itself.
TEST(Serializacao, MesmosBytesQueOLibxml2) {
    // The cases cover attribute and text escapes, accented text, empty elements, comments,
    // processing instructions, CDATA, a DTD default attribute and a namespace value with a double
    // quote.
    const std::string casos[] = {
        amostraMDFe(),
        "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?><a xmlns=\"urn:a\" xmlns:p=\"urn:p\"><p:b p:x=\"1 &lt; 2 "
        "&amp; &quot;3&quot; &gt; 0&#10;&#13;&#9;'\">texto &amp; &lt;tag&gt; &#13; SÃO PAULO ç</p:b><c/><d></d><e "
        "y='a\"b'>\"aspas\" 'simples'</e></a>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!-- comentario --><a><?pi x?><b><![CDATA[<cdata>]]></b></a>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE a [<!ATTLIST a z CDATA \"padrao\">]><a>&amp;</a>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a xmlns:q='urn:q\"x'><q:b/></a>",
    };
    for (auto& xml : casos) {
        xmlDoc* doc = InterpretarXmlSeguro(xml);
        ASSERT_NE(doc, nullptr) << xml;
        // Both writers work on the same parsed tree, which is freed once per case.
        EXPECT_EQ(SerializarDocumentoXml(doc), SerializarDocumentoXmlLibXml2(doc)) << xml;
        xmlFreeDoc(doc);
    }
}

// Namespaces declared on the root, prefixed elements and attributes, accents:
// xmlsec1 (which canonicalises the element in its context) agrees with us,
// for an element right under the root and for one deeper down.
TEST(Assinatura, NamespacesDaRaizEAcentos) {
    // The first case puts the Id element right under a root that declares used and unused
    // namespaces; the second puts it two levels down with a namespace on its parent.
    struct Caso {
        const char* doc;
        const char* inf;
        std::string xml;
    } casos[] = {
        {"raiz", "inf",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r:raiz xmlns:r=\"urn:r\" xmlns=\"urn:d\" xmlns:x=\"urn:x\" "
         "xmlns:n=\"urn:nao-usado\"><inf Id=\"A1\"><a x:b=\"1\">SÃO JOÃO &amp; AÇÚCAR</a><r:c/><d>linha</d></inf></r:raiz>"},
        {"meio", "inf",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><lote xmlns=\"urn:d\"><meio xmlns:m=\"urn:m\"><inf Id=\"B2\" m:k=\"v\">"
         "<m:a>é</m:a></inf></meio></lote>"},
    };
    PastaTemp pasta;
    for (auto& c : casos) {
        TDFeSSL ssl;
        configurar(ssl);
        std::string assinado = ssl.Assinar(c.xml, c.doc, c.inf);
        // At least one of the accented strings must appear unescaped in the signed output.
        EXPECT_NE(assinado.find("JOÃO") != std::string::npos || assinado.find(">é<") != std::string::npos, false);
        std::string msg;
        EXPECT_TRUE(ssl.VerificarAssinatura(assinado, msg, c.inf)) << msg;
        std::string arq = pasta.arquivo("ns.xml");
        gravar(arq, assinado);
        EXPECT_EQ(xmlsecVerificar(arq, c.inf).substr(0, 3), "OK\n") << c.xml << "\n" << xmlsecVerificar(arq, c.inf);
    }
}
