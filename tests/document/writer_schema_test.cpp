// The written XML of each modal, signed by xmlsec1, must pass the official
// schemas: the document schema for MDFe and the modal schema for infModal.
#include <gtest/gtest.h>

#include "document/access_key.h"
#include "document/mdfe_writer.h"
#include "document/time_zone.h"
#include "sample_manifests.h"
#include "test_support.h"

using namespace nordel::document;
using namespace nordel::document::teste;

namespace {

// An enveloped XML-DSig template whose digest, signature and certificate are empty for xmlsec1 to
// fill. @ID@ is replaced by the infMDFe Id so that the Reference points at that element.
const char* kTemplateAssinatura =
    "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
    "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
    "<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/>"
    "<Reference URI=\"#@ID@\"><Transforms>"
    "<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
    "<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
    "</Transforms><DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/>"
    "<DigestValue></DigestValue></Reference></SignedInfo><SignatureValue></SignatureValue>"
    "<KeyInfo><X509Data><X509Certificate></X509Certificate></X509Data></KeyInfo></Signature>";

// Tells xmlsec1 that the Id attribute of infMDFe in the MDF-e namespace is an ID, so the "#Id"
// reference can be resolved.
const char* kIdAttr = "--id-attr:Id http://www.portalfiscal.inf.br/mdfe:infMDFe";

// Returns the text between the first a and the next b after it. The result is empty when either is
// missing, which looks the same as empty content.
std::string entre(const std::string& s, const std::string& a, const std::string& b) {
    size_t i = s.find(a);
    if (i == std::string::npos) return "";
    i += a.size();
    size_t j = s.find(b, i);
    return j == std::string::npos ? "" : s.substr(i, j - i);
}

std::string nomeSchemaModal(TModalMDFe m) {
    switch (m) {
        case TModalMDFe::moRodoviario: return "mdfeModalRodoviario_v3.00.xsd";
        case TModalMDFe::moAereo: return "mdfeModalAereo_v3.00.xsd";
        case TModalMDFe::moAquaviario: return "mdfeModalAquaviario_v3.00.xsd";
        case TModalMDFe::moFerroviario: return "mdfeModalFerroviario_v3.00.xsd";
    }
    // Reached only for a value outside the four enumerators.
    return "";
}

// The modal group cut out of infModal as a document of its own.
std::string documentoModal(const std::string& xml) {
    // The first '>' inside infModal ends the modal element's opening tag: "<rodo>..." gives the
    // name "rodo". The element is then reopened with the default namespace declared, so it can
    // stand alone against the modal schema.
    std::string interno = entre(xml, "<infModal versaoModal=\"3.00\">", "</infModal>");
    size_t fim = interno.find('>');
    if (interno.empty() || fim == std::string::npos) return "";
    std::string nome = interno.substr(1, fim - 1);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><" + nome + " xmlns=\"" + kNamespaceMDFe + "\"" +
           interno.substr(fim);
}

std::string nomeDoModal(const ::testing::TestParamInfo<TModalMDFe>& info) {
    // The name is picked by the parameter's integer value.
    static const char* const nomes[] = {"Rodoviario", "Aereo", "Aquaviario", "Ferroviario"};
    return nomes[static_cast<int>(info.param)];
}

class EscritaAssinada : public ::testing::TestWithParam<TModalMDFe> {
protected:
    // One RSA key and self-signed certificate, valid for two days, serve every modal of the suite.
    // They sit in a single temporary folder.
    static void SetUpTestSuite() {
        pasta_ = new PastaTemporaria();
        auto r = executar("openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -subj /CN=Nordel-Teste"
                          " -keyout " + pasta_->arquivo("key.pem") + " -out " + pasta_->arquivo("cert.pem"));
        ASSERT_EQ(r.codigo, 0) << r.saida;
    }
    static void TearDownTestSuite() {
        // Deleting the folder removes the key, certificate and every per-modal file.
        delete pasta_;
        pasta_ = nullptr;
    }
    void SetUp() override {
        // PCN mode makes the date suffixes state-based. gtest still runs TearDown after the skip,
        // which puts system detection back.
        TimeZoneConf().setModoDeteccao(TTimeZoneModoDeteccao::tzPCN);
        if (pastaSchemas().empty()) GTEST_SKIP() << "NORDEL_SCHEMAS não definido";
    }
    void TearDown() override { TimeZoneConf().setModoDeteccao(TTimeZoneModoDeteccao::tzSistema); }

    std::string assinar(const std::string& xml, const std::string& id, const std::string& nome) {
        std::string comTemplate = xml;
        std::string tpl = kTemplateAssinatura;
        // The template goes just before the last </MDFe>, making Signature the last child of MDFe.
        // Files are named per modal so cases do not overwrite each other.
        tpl.replace(tpl.find("@ID@"), 4, id);
        comTemplate.insert(comTemplate.rfind("</MDFe>"), tpl);
        gravarArquivo(pasta_->arquivo(nome + ".xml"), comTemplate);
        auto r = executar("xmlsec1 --sign --privkey-pem " + pasta_->arquivo("key.pem") + "," +
                          pasta_->arquivo("cert.pem") + " " + kIdAttr + " --output " +
                          pasta_->arquivo(nome + "-assinado.xml") + " " + pasta_->arquivo(nome + ".xml"));
        EXPECT_EQ(r.codigo, 0) << r.saida;
        // If xmlsec1 failed, this returns whatever the output file holds, and the <SignatureValue>
        // check below stops the test.
        return lerArquivo(pasta_->arquivo(nome + "-assinado.xml"));
    }
    ResultadoComando verificar(const std::string& xml, const std::string& nome) {
        gravarArquivo(pasta_->arquivo(nome), xml);
        return executar("xmlsec1 --verify --trusted-pem " + pasta_->arquivo("cert.pem") + " " + kIdAttr + " " +
                        pasta_->arquivo(nome));
    }

    static PastaTemporaria* pasta_;
};
PastaTemporaria* EscritaAssinada::pasta_ = nullptr;

TEST_P(EscritaAssinada, XmlAssinadoPassaNosSchemasOficiais) {
    const TModalMDFe modal = GetParam();
    // The modal code makes file names distinct across the parameterised cases.
    const std::string nome = "modal" + toCode(modal);
    TMDFe m = amostras::manifestoCompleto(modal);
    TMDFeW w(m);
    bool ok = w.GerarXml();
    std::string alertas;
    for (auto& a : w.Gerador.ListaDeAlertas) alertas += a + "\n";
    ASSERT_TRUE(ok) << alertas;
    const std::string xml = w.Gerador.ArquivoFormatoXML;
    EXPECT_TRUE(ChaveAcessoValida(m.infMDFe.Id));

    // Guard: the validator does reject a document (the signature is required).
    EXPECT_NE(validarXsd(xml, pastaSchemas() + "/PL_MDFe_300a/mdfe_v3.00.xsd"), "");

    std::string assinado = assinar(xml, m.infMDFe.Id, nome);
    ASSERT_NE(assinado.find("<SignatureValue>"), std::string::npos);
    const std::string xsd = pastaSchemas() + "/PL_MDFe_300a/mdfe_v3.00.xsd";
    EXPECT_EQ(validarXsd(assinado, xsd), "") << assinado;
    const std::string modalXml = documentoModal(assinado);
    ASSERT_FALSE(modalXml.empty());
    // infModal content is typed loosely in the document schema, so the modal group is validated
    // separately against its own schema.
    EXPECT_EQ(validarXsd(modalXml, pastaSchemas() + "/PL_MDFe_300a/" + nomeSchemaModal(modal)), "") << modalXml;

    // The stored signature values, written back by the writer with the QR-code
    // supplement in front of them, still verify and still pass the schema.
    m.signature.DigestValue = entre(assinado, "<DigestValue>", "</DigestValue>");
    m.signature.SignatureValue = entre(assinado, "<SignatureValue>", "</SignatureValue>");
    m.signature.X509Certificate = entre(assinado, "<X509Certificate>", "</X509Certificate>");
    m.infMDFeSupl.qrCodMDFe = "https://dfe-portal.svrs.rs.gov.br/mdfe/qrCode?chMDFe=" +
                              SomenteNumeros(m.infMDFe.Id) + "&tpAmb=2";
    ASSERT_TRUE(w.GerarXml());
    const std::string regerado = w.Gerador.ArquivoFormatoXML;
    // The writer fills the reference URI from the Id itself.
    EXPECT_EQ(m.signature.URI, "#" + m.infMDFe.Id);
    EXPECT_LT(regerado.find("</infMDFeSupl>"), regerado.find("<Signature"));
    EXPECT_EQ(validarXsd(regerado, xsd), "") << regerado;
    auto v = verificar(regerado, nome + "-regerado.xml");
    EXPECT_EQ(v.codigo, 0) << v.saida;
    // A zero exit alone is not trusted; xmlsec1's OK report must also appear.
    EXPECT_NE(v.saida.find("OK"), std::string::npos) << v.saida;
}

INSTANTIATE_TEST_SUITE_P(Modais, EscritaAssinada,
                         ::testing::Values(TModalMDFe::moRodoviario, TModalMDFe::moAereo,
                                           TModalMDFe::moAquaviario, TModalMDFe::moFerroviario),
                         nomeDoModal);

// Shows that xmlsec1 verification can fail, so the passing verification above means something.
TEST(EscritaAssinadaSanidade, AssinaturaAlteradaNaoVerifica) {
    // Guard for the check above: xmlsec1 must reject a document changed after signing.
    if (pastaSchemas().empty()) GTEST_SKIP();
    PastaTemporaria pasta;
    ASSERT_EQ(executar("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=T -keyout " +
                       pasta.arquivo("k.pem") + " -out " + pasta.arquivo("c.pem")).codigo, 0);
    TMDFe m = amostras::manifestoCompleto(TModalMDFe::moAereo);
    TMDFeW w(m);
    w.GerarXml();
    std::string xml = w.Gerador.ArquivoFormatoXML;
    std::string tpl = kTemplateAssinatura;
    tpl.replace(tpl.find("@ID@"), 4, m.infMDFe.Id);
    xml.insert(xml.rfind("</MDFe>"), tpl);
    gravarArquivo(pasta.arquivo("a.xml"), xml);
    ASSERT_EQ(executar("xmlsec1 --sign --privkey-pem " + pasta.arquivo("k.pem") + "," + pasta.arquivo("c.pem") +
                       " " + kIdAttr + " --output " + pasta.arquivo("b.xml") + " " + pasta.arquivo("a.xml")).codigo, 0);
    std::string assinado = lerArquivo(pasta.arquivo("b.xml"));
    // 19 is the length of "<nVoo>AD4050</nVoo>". One character of the signed content changes while
    // the size stays the same.
    size_t p = assinado.find("<nVoo>AD4050</nVoo>");
    ASSERT_NE(p, std::string::npos);
    assinado.replace(p, 19, "<nVoo>AD4051</nVoo>");
    gravarArquivo(pasta.arquivo("c.xml"), assinado);
    auto r = executar("xmlsec1 --verify --trusted-pem " + pasta.arquivo("c.pem") + " " + kIdAttr + " " +
                      pasta.arquivo("c.xml"));
    EXPECT_NE(r.codigo, 0) << r.saida;
}

}  // namespace
