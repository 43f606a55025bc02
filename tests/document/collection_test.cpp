// The manifest collection driven by the engine: generate, sign, validate
// against the official schemas, save, load, read and write again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "engine/nordel_mdfe.h"
#include "dfe/test_certificates.h"
#include "document/access_key.h"
#include "document/manifest_collection.h"
#include "document/time_zone.h"
#include "platform/errors.h"
#include "sample_manifests.h"
#include "test_support.h"

using namespace nordel;
using namespace nordel::document;
using namespace nordel::document::teste;

namespace {

// The emitter tax number is written into both the certificate's subject name and its other-name
// field, so the one certificate carries it in both places.
const char* kCNPJEmitente = "11222333000181";

// Holds the on-disk paths of the CA PEM and the company PFX, plus the PFX password. Both the
// engine and the external xmlsec1 and openssl commands read these same files.
struct Certificado {
    std::string caPem, pfx, senha;
};

// One CA and one company certificate for the whole program.
const Certificado& certificado() {
    // The folder is a function-local static, so it lives until program exit and the certificate
    // files stay on disk for every test that calls certificado().
    static PastaTemporaria pasta;
    // The lambda is invoked at once, so the CA and the company certificate are created and written
    // only on the first call. Later calls return the same paths and password.
    static Certificado c = [] {
        auto ca = dfe::teste::CriarCATeste();
        dfe::teste::TOpcoesCertificado o;
        o.NomeComum = "TRANSPORTES NORDESTE";
        o.CNPJNoNome = kCNPJEmitente;
        o.CNPJOtherName = kCNPJEmitente;
        auto emp = dfe::teste::CriarCertificadoTeste(ca, o);
        Certificado r{pasta.arquivo("ca.pem"), pasta.arquivo("empresa.pfx"), emp.SenhaPFX};
        dfe::teste::GravarArquivoTeste(r.caPem, ca.CertificadoPEM);
        dfe::teste::GravarArquivoTeste(r.pfx, emp.PFX);
        return r;
    }();
    return c;
}

// Gives an empty string when pastaSchemas() is empty, so the fixtures can still detect a missing
// schema folder. Otherwise it ends in a slash, so callers append a file name directly, as in
// schemas() + "procMDFe_v3.00.xsd".
std::string schemas() {
    std::string p = pastaSchemas();
    return p.empty() ? p : p + "/PL_MDFe_300a/";
}

// Each test builds its own engines, but all of them sign with the shared certificate from
// certificado(). Two engines given the same save folder see the same files.
std::unique_ptr<dfe::TNordelMDFe> novoMotor(const std::string& pastaSalvar) {
    auto m = std::make_unique<dfe::TNordelMDFe>();
    auto& c = m->Configuracoes;
    c.Geral.SetSSLLib(dfe::libOpenSSL);
    // Accent stripping is off; the round trip compares emit.xNome read back with the untouched
    // sample.
    c.Geral.RetirarAcentos = false;
    c.Certificados.SetArquivoPFX(certificado().pfx);
    c.Certificados.SetSenha(certificado().senha);
    c.Arquivos.SetPathSchemas(schemas());
    c.Arquivos.SetPathSalvar(pastaSalvar);
    c.Arquivos.EmissaoPathMDFe = true;
    // The fixtures' TearDown sets the global TimeZoneConf() back to tzSistema, so this mode must
    // not leak into other tests.
    c.WebServices.TimeZoneConf.setModoDeteccao(TTimeZoneModoDeteccao::tzPCN);
    return m;
}

std::string digitos(const std::string& s) { return SomenteNumeros(s); }

// The sample as the writer puts it in the document: digits only where the
// layout wants digits, line breaks as the configured replacement, only the
// groups this modal and emitter type carry.
TMDFe comoEscrito(TMDFe m) {
    // Builds the expected read-back by applying to a copy the changes the writer makes. Tax
    // numbers, state registration and phone keep only their digits.
    m.emit.CNPJCPF = digitos(m.emit.CNPJCPF);
    m.emit.IE = digitos(m.emit.IE);
    m.emit.enderEmit.fone = digitos(m.emit.enderEmit.fone);
    for (auto& a : m.autXML) a.CNPJCPF = digitos(a.CNPJCPF);
    std::string& cpl = m.infAdic.infCpl;
    // Searching again from p works because the one-character ";" now sits at p. For example
    // "a\r\nb\r\nc" becomes "a;b;c". A lone "\r" or "\n" is left as is here.
    for (size_t p = cpl.find("\r\n"); p != std::string::npos; p = cpl.find("\r\n", p)) cpl.replace(p, 2, ";");
    const auto modal = m.Ide.modal;
    // In each unloading municipality, a carrier emitter keeps only the CT-e lists and any other
    // emitter keeps only the NF-e lists.
    for (auto& md : m.infDoc.infMunDescarga) {
        if (m.Ide.tpEmit == TTpEmitenteMDFe::teTransportadora) {
            md.infNFe.clear();
            md.infNF.clear();
        } else {
            md.infCTe.clear();
            md.infCT.clear();
        }
        // infMDFeTransp survives only for the waterway modal, and partial-delivery data inside
        // CT-e entries survives only for the air modal.
        if (modal != TModalMDFe::moAquaviario) md.infMDFeTransp.clear();
        if (modal != TModalMDFe::moAereo)
            for (auto& c : md.infCTe) c.infEntregaParcial = {};
    }
    // Each modal group other than the chosen one is reset to its default value, so it compares
    // equal to what the reader leaves empty.
    if (modal != TModalMDFe::moRodoviario) m.rodo = {};
    if (modal != TModalMDFe::moAereo) m.aereo = {};
    if (modal != TModalMDFe::moAquaviario) m.aquav = {};
    if (modal != TModalMDFe::moFerroviario) m.ferrov = {};
    // RNTRC keeps only its digits. An IE equal to the literal "ISENTO" is kept, and any other IE
    // keeps only its digits.
    auto prop = [](Tprop& p) {
        p.RNTRC = digitos(p.RNTRC);
        if (p.IE != "ISENTO") p.IE = digitos(p.IE);
    };
    // Runs after the resets above, so for non-road modals it only touches the emptied rodo group.
    prop(m.rodo.veicTracao.prop);
    for (auto& r : m.rodo.veicReboque) prop(r.prop);
    // Installment details are kept only for payments marked as installment (ipPrazo).
    for (auto& p : m.rodo.infANTT.infPag)
        if (p.indPag != TIndPag::ipPrazo) p.infPrazo.clear();
    return m;
}

// Indexes the array by the enum value, so it relies on the four modal enumerators converting to
// 0..3 in this order. Any other value would read past the array.
std::string nomeDoModal(const ::testing::TestParamInfo<TModalMDFe>& info) {
    static const char* const nomes[] = {"Rodoviario", "Aereo", "Aquaviario", "Ferroviario"};
    return nomes[static_cast<int>(info.param)];
}

class IdaEVolta : public ::testing::TestWithParam<TModalMDFe> {
protected:
    // Schema validation is part of every test here, so without a schema folder the test is skipped
    // rather than failed.
    void SetUp() override {
        if (pastaSchemas().empty()) GTEST_SKIP() << "NORDEL_SCHEMAS não definido";
    }
    // Restores the global time-zone detection that novoMotor switched to tzPCN.
    void TearDown() override { TimeZoneConf().setModoDeteccao(TTimeZoneModoDeteccao::tzSistema); }
};

}  // namespace

// model -> XML -> sign -> validate -> save -> load -> read -> write: the same
// XML, the same document, and xmlsec1 accepts the saved signature.
TEST_P(IdaEVolta, ModeloXmlAssinaturaValidacaoArquivoLeituraEscrita) {
    PastaTemporaria pasta;
    auto motor = novoMotor(pasta.caminho());
    Manifesto& m = motor->Manifestos.Add();
    m.MDFe() = amostras::manifestoCompleto(GetParam());
    // This copy is taken before signing. It serves the checks near the end on values the writer
    // passes through unchanged.
    const TMDFe original = m.MDFe();

    // Signing generates the XML, signs it and saves it to disk. An empty Alertas() means the
    // generator raised no alert for the complete sample.
    m.Assinar();
    ASSERT_EQ(m.Alertas(), "");
    ASSERT_EQ(m.XMLAssinado(), m.XMLOriginal());
    ASSERT_NO_THROW(m.Validar()) << m.ErroValidacaoCompleto();

    // Saved by the signing step under the key, in the issue date's folder.
    const std::string chave = m.NumID();
    ASSERT_EQ(chave.size(), 44u);
    ASSERT_TRUE(ChaveAcessoValida(chave));
    ASSERT_EQ(std::filesystem::path(m.NomeArq).filename().string(), chave + "-mdfe.xml");
    const std::string salvo = lerArquivo(m.NomeArq);
    ASSERT_EQ(salvo, m.XMLAssinado());

    // The QR code stands between infMDFe and the signature, as CDATA.
    size_t supl = salvo.find("<infMDFeSupl><qrCodMDFe><![CDATA[");
    ASSERT_NE(supl, std::string::npos);
    EXPECT_LT(salvo.find("</infMDFe>"), supl);
    EXPECT_LT(supl, salvo.find("<Signature"));

    // --id-attr tells xmlsec1 that the Id attribute of infMDFe in the MDF-e namespace is an XML
    // ID, so the signature's reference resolves. --trusted-pem makes it trust the test CA. A
    // non-zero exit code fails the check and prints the tool's output.
    auto r = executar("xmlsec1 --verify --id-attr:Id http://www.portalfiscal.inf.br/mdfe:infMDFe --trusted-pem " +
                      certificado().caPem + " " + m.NomeArq);
    EXPECT_EQ(r.codigo, 0) << r.saida;

    // A second engine loads the file.
    auto outro = novoMotor(pasta.caminho());
    ASSERT_TRUE(outro->Manifestos.LoadFromFile(m.NomeArq));
    ASSERT_EQ(outro->Manifestos.Count(), 1u);
    Manifesto& lido = outro->Manifestos.Items(0);
    EXPECT_EQ(lido.NomeArq, m.NomeArq);
    EXPECT_EQ(lido.NumID(), chave);

    // Field by field: the document read is the document written.
    const TMDFe esperado = comoEscrito(m.MDFe());
    const TMDFe& l = lido.MDFe();
    // The group-by-group checks only give narrower failure messages. The full equality check that
    // follows also catches any field they do not cover.
    EXPECT_EQ(l.infMDFe, esperado.infMDFe);
    EXPECT_EQ(l.Ide, esperado.Ide);
    EXPECT_EQ(l.emit, esperado.emit);
    EXPECT_EQ(l.rodo.infANTT, esperado.rodo.infANTT);
    EXPECT_EQ(l.rodo.veicTracao, esperado.rodo.veicTracao);
    EXPECT_EQ(l.rodo.veicReboque, esperado.rodo.veicReboque);
    EXPECT_EQ(l.rodo, esperado.rodo);
    EXPECT_EQ(l.aereo, esperado.aereo);
    EXPECT_EQ(l.aquav, esperado.aquav);
    EXPECT_EQ(l.ferrov, esperado.ferrov);
    EXPECT_EQ(l.infDoc, esperado.infDoc);
    EXPECT_EQ(l.seg, esperado.seg);
    EXPECT_EQ(l.tot, esperado.tot);
    EXPECT_EQ(l.lacres, esperado.lacres);
    EXPECT_EQ(l.autXML, esperado.autXML);
    EXPECT_EQ(l.infAdic, esperado.infAdic);
    EXPECT_EQ(l.infRespTec, esperado.infRespTec);
    EXPECT_EQ(l.infMDFeSupl, esperado.infMDFeSupl);
    EXPECT_EQ(l.prodPred, esperado.prodPred);
    EXPECT_EQ(l.signature, esperado.signature);
    EXPECT_EQ(l.procMDFe, esperado.procMDFe);
    EXPECT_TRUE(l == esperado);
    // Values the writer keeps as given reach the reader unchanged.
    EXPECT_EQ(l.emit.xNome, original.emit.xNome);
    EXPECT_EQ(l.Ide.infMunCarrega, original.Ide.infMunCarrega);

    // Written again, the document read gives the very same XML.
    EXPECT_EQ(lido.GerarXML(), salvo);
}

// Runs the round trip once per modal. nomeDoModal turns each parameter into a readable test name
// suffix such as Rodoviario.
INSTANTIATE_TEST_SUITE_P(Modais, IdaEVolta,
                         ::testing::Values(TModalMDFe::moRodoviario, TModalMDFe::moAereo, TModalMDFe::moAquaviario,
                                           TModalMDFe::moFerroviario),
                         nomeDoModal);

namespace {

// Builds a protMDFe for the given key with status 100 and the fixed protocol number the tests
// check for. The key is the only part that varies, so receipt answers can hold several protocols
// that differ only by key.
std::string protocoloTexto(const std::string& chave) {
    return "<protMDFe versao=\"3.00\"><infProt Id=\"MDFe135240000012345\"><tpAmb>2</tpAmb>"
           "<verAplic>SVRS202401</verAplic><chMDFe>" + chave +
           "</chMDFe><dhRecbto>2024-01-15T08:31:02-03:00</dhRecbto><nProt>935240000012345</nProt>"
           "<digVal>AbCdEfGhIjKlMnOpQrStUvWxYz0=</digVal><cStat>100</cStat>"
           "<xMotivo>Autorizado o uso do MDF-e</xMotivo></infProt></protMDFe>";
}

// Gives each test one engine that saves into its own temporary folder. The time-zone mode is reset
// after each test, as in IdaEVolta.
class Colecao : public ::testing::Test {
protected:
    void SetUp() override {
        if (pastaSchemas().empty()) GTEST_SKIP() << "NORDEL_SCHEMAS não definido";
        motor = novoMotor(pasta.caminho());
    }
    void TearDown() override { TimeZoneConf().setModoDeteccao(TTimeZoneModoDeteccao::tzSistema); }

    // Adds a complete sample of the given modal to the fixture's engine and signs it, which also
    // saves it. The returned reference is an item of motor->Manifestos.
    Manifesto& assinado(TModalMDFe modal = TModalMDFe::moRodoviario) {
        Manifesto& m = motor->Manifestos.Add();
        m.MDFe() = amostras::manifestoCompleto(modal);
        m.Assinar();
        return m;
    }

    PastaTemporaria pasta;
    std::unique_ptr<dfe::TNordelMDFe> motor;
};

}  // namespace

// The processed document from a signed manifest and a protocol passes the
// official procMDFe schema, and its protocol reads back.
TEST_F(Colecao, MdfeProcDeManifestoAssinadoEProtocoloValidaNoSchema) {
    Manifesto& m = assinado();
    TProcMDFe proc;
    proc.Versao = "3.00";
    proc.XML_MDFe = m.XMLAssinado();
    proc.XML_Prot = protocoloTexto(m.NumID());
    TProcMDFeXML gerador(proc);
    // On failure only the number of generator alerts is printed.
    ASSERT_TRUE(gerador.GerarXML()) << gerador.Gerador.ListaDeAlertas.size();
    const std::string xml = gerador.Gerador.ArquivoFormatoXML;
    EXPECT_EQ(validarXsd(xml, schemas() + "procMDFe_v3.00.xsd"), "");

    // Loading into the same engine appends, so the read manifest is item 1 and the signed one
    // stays item 0.
    ASSERT_TRUE(motor->Manifestos.LoadFromString(xml));
    Manifesto& lido = motor->Manifestos.Items(1);
    EXPECT_EQ(lido.MDFe().procMDFe.nProt, "935240000012345");
    EXPECT_EQ(lido.cStat(), 100);
    EXPECT_TRUE(lido.Confirmado());
    EXPECT_EQ(lido.MDFe().procMDFe.dhRecbto, DateTime::at(2024, 1, 15, 8, 31, 2));
    EXPECT_EQ(lido.NumID(), m.NumID());
}

// From the files: the signed manifest and the receipt answer that holds the
// protocol of several manifests; only ours is taken.
TEST_F(Colecao, MdfeProcDeArquivosComRetornoDoRecibo) {
    Manifesto& m = assinado();
    // A second key whose protocol comes first in the receipt answer. Taking the right protocol
    // therefore depends on matching the key, not on position.
    std::string outraChave = amostras::chaveDocumento(58, 77);
    std::string ret = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><retConsReciMDFe versao=\"3.00\" xmlns=\"") +
                      kNamespaceMDFe + "\"><tpAmb>2</tpAmb><cStat>104</cStat>" + protocoloTexto(outraChave) +
                      protocoloTexto(m.NumID()) + "</retConsReciMDFe>";
    gravarArquivo(pasta.arquivo("ret.xml"), ret);
    TProcMDFe proc;
    proc.Versao = "3.00";
    // Here the inputs are file paths instead of XML texts. The asserts after GerarXML show that it
    // fills chMDFe and XML_Prot from those files.
    proc.PathMDFe = m.NomeArq;
    proc.PathRetConsReciMDFe = pasta.arquivo("ret.xml");
    TProcMDFeXML gerador(proc);
    ASSERT_TRUE(gerador.GerarXML()) << (gerador.Gerador.ListaDeAlertas.empty() ? "" : gerador.Gerador.ListaDeAlertas[0]);
    EXPECT_EQ(proc.chMDFe, m.NumID());
    EXPECT_NE(proc.XML_Prot.find(m.NumID()), std::string::npos);
    EXPECT_EQ(proc.XML_Prot.find(outraChave), std::string::npos);
    EXPECT_EQ(validarXsd(gerador.Gerador.ArquivoFormatoXML, schemas() + "procMDFe_v3.00.xsd"), "");

    // A missing manifest file makes GerarXML return false.
    TProcMDFe semArquivo;
    semArquivo.PathMDFe = pasta.arquivo("nao-existe.xml");
    TProcMDFeXML g2(semArquivo);
    EXPECT_FALSE(g2.GerarXML());
}

// A file with an mdfeProc followed by a plain MDFe gives two items, and the
// first keeps its protocol; a plain MDFe before an mdfeProc is not swallowed.
TEST_F(Colecao, VariosManifestosNoMesmoTexto) {
    Manifesto& a = assinado();
    std::string xmlA = a.XMLAssinado();
    TProcMDFe proc;
    proc.Versao = "3.00";
    proc.XML_MDFe = xmlA;
    proc.XML_Prot = protocoloTexto(a.NumID());
    TProcMDFeXML g(proc);
    ASSERT_TRUE(g.GerarXML());
    // Drops everything up to the end of the first "?>", so the plain MDFe has no declaration of
    // its own when placed in the same text as the mdfeProc.
    std::string semDecl = xmlA.substr(xmlA.find("?>") + 2);

    // An engine with default settings, separate from the fixture's, so counts start at zero.
    dfe::TNordelMDFe outro;
    ASSERT_TRUE(outro.Manifestos.LoadFromString(g.Gerador.ArquivoFormatoXML + "\r\n" + semDecl));
    ASSERT_EQ(outro.Manifestos.Count(), 2u);
    EXPECT_EQ(outro.Manifestos.Items(0).MDFe().procMDFe.nProt, "935240000012345");
    EXPECT_EQ(outro.Manifestos.Items(1).MDFe().procMDFe.nProt, "");

    outro.Manifestos.Clear();
    ASSERT_TRUE(outro.Manifestos.LoadFromString(semDecl + "\n" + g.Gerador.ArquivoFormatoXML));
    ASSERT_EQ(outro.Manifestos.Count(), 2u);
    EXPECT_EQ(outro.Manifestos.Items(0).MDFe().procMDFe.nProt, "");
    EXPECT_EQ(outro.Manifestos.Items(1).MDFe().procMDFe.nProt, "935240000012345");

    outro.Manifestos.Clear();
    // Text with no manifest makes the load fail and leaves the collection empty.
    EXPECT_FALSE(outro.Manifestos.LoadFromString("<nada/>"));
    EXPECT_EQ(outro.Manifestos.Count(), 0u);
}

// In contingency the QR URL carries the key signed with the certificate;
// openssl checks it with the certificate's public key.
TEST_F(Colecao, QRCodeEmContingenciaAssinaAChave) {
    Manifesto& m = motor->Manifestos.Add();
    m.MDFe() = amostras::manifestoCompleto(TModalMDFe::moRodoviario);
    // Contingency emission is what makes the QR URL carry a signature.
    m.MDFe().Ide.tpEmis = TTipoEmissao::teContingencia;
    m.Assinar();
    const std::string url = m.MDFe().infMDFeSupl.qrCodMDFe;
    // rfind(inicio, 0) can only match at position 0, so the assert is a starts-with test. What
    // follows the prefix is the Base64 signature.
    const std::string inicio = std::string(dfe::kURLQRCodeMDFe) + "?chMDFe=" + m.NumID() + "&tpAmb=2&sign=";
    ASSERT_EQ(url.rfind(inicio, 0), 0u) << url;
    // The key file is written without a newline, because the signature is checked against exactly
    // these bytes.
    gravarArquivo(pasta.arquivo("sign.b64"), url.substr(inicio.size()) + "\n");
    gravarArquivo(pasta.arquivo("chave.txt"), m.NumID());
    // The chained commands pull the certificate out of the PFX and extract its public key. They
    // then decode the single-line Base64 (-A) and check a SHA-1 signature over the key file. "&&"
    // stops at the first failing step.
    auto r = executar("openssl pkcs12 -in " + certificado().pfx + " -passin pass:" + certificado().senha +
                      " -nokeys -clcerts -out " + pasta.arquivo("cert.pem") + " && openssl x509 -in " +
                      pasta.arquivo("cert.pem") + " -pubkey -noout -out " + pasta.arquivo("pub.pem") +
                      " && openssl base64 -d -A -in " + pasta.arquivo("sign.b64") + " -out " + pasta.arquivo("sign.bin") +
                      " && openssl dgst -sha1 -verify " + pasta.arquivo("pub.pem") + " -signature " +
                      pasta.arquivo("sign.bin") + " " + pasta.arquivo("chave.txt"));
    EXPECT_EQ(r.codigo, 0) << r.saida;
    EXPECT_NE(r.saida.find("Verified OK"), std::string::npos) << r.saida;
}

TEST_F(Colecao, NomesDeArquivo) {
    // A new manifest has no ID, so computing a file name from it throws.
    Manifesto& vazio = motor->Manifestos.Add();
    try {
        vazio.CalcularNomeArquivoCompleto("", pasta.caminho());
        FAIL() << "sem exceção";
    } catch (const ENordelDFeException& e) {
        EXPECT_STREQ(e.what(), "ID Inválido. Impossível Salvar XML");
    }

    Manifesto& m = assinado();
    // A name with a folder ignores the folder argument.
    std::string comPasta = pasta.arquivo("sub/escolhido.xml");
    // The second argument is a folder that must stay unused because the name already has one.
    ASSERT_TRUE(m.GravarXML(comPasta, pasta.arquivo("ignorada")));
    EXPECT_EQ(m.NomeArq, comPasta);
    EXPECT_EQ(lerArquivo(comPasta), m.XMLOriginal());
    EXPECT_FALSE(std::filesystem::exists(pasta.arquivo("ignorada")));
    // Just a folder: the default name.
    EXPECT_EQ(m.CalcularNomeArquivoCompleto("", pasta.caminho()), pasta.caminho() + "/" + m.NumID() + "-mdfe.xml");
}

TEST_F(Colecao, ValidacaoFalhaComMensagemDoModalEDoDocumento) {
    Manifesto& m = assinado();
    // An invalid plate inside the road group.
    std::string xml = m.XMLAssinado();
    // Replaces "<placa>" and the next seven characters with "<placa>!!", which assumes a plate of
    // at least seven characters. For example "<placa>ABC1D23</placa>" becomes "<placa>!!</placa>".
    size_t p = xml.find("<placa>");
    xml.replace(p, 7 + 7, "<placa>!!");
    m.SetXMLOriginal(xml);
    // The exception text checked below is the short form. The schema detail is read through
    // ErroValidacaoCompleto().
    motor->Configuracoes.Geral.ExibirErroSchema = false;
    try {
        m.Validar();
        FAIL() << "sem exceção";
    } catch (const ENordelDFeException& e) {
        EXPECT_EQ(std::string(e.what()), "Falha na validação do Modal do Manifesto: 4567\r\n");
        EXPECT_NE(m.ErroValidacaoCompleto().find("placa"), std::string::npos) << m.ErroValidacaoCompleto();
    }

    // With no MDFe element at all, the failure is reported as a data failure rather than a modal
    // failure.
    m.SetXMLOriginal("<semMDFe/>");
    try {
        m.Validar();
        FAIL() << "sem exceção";
    } catch (const ENordelDFeException& e) {
        EXPECT_EQ(std::string(e.what()), "Falha na validação dos dados do Manifesto: 4567\r\n");
        EXPECT_NE(m.ErroValidacaoCompleto().find("MDFe não encontrada no XML"), std::string::npos);
    }
}

// The collection's constructor rejects a null owner with an exception.
TEST(ColecaoSemMotor, DonoObrigatorio) {
    try {
        TManifestos m(nullptr);
        FAIL() << "sem exceção";
    } catch (const ENordelDFeException& e) {
        EXPECT_STREQ(e.what(), "AOwner deve ser do tipo TNordelMDFe");
    }
}

// A text without a declaration gets kUTF8 prepended, and an existing UTF-8 declaration is kept as
// written.
TEST(FormaTexto, DeclaracaoUTF8UmaVezSo) {
    const std::string decl = kDeclaracaoUTF8;
    EXPECT_EQ(FormaTextoXML("<a/>"), decl + "<a/>");
    EXPECT_EQ(FormaTextoXML("<?xml version=\"1.0\" encoding=\"utf-8\"?><a/>"),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?><a/>");
    // Another declaration is replaced, never doubled; Windows-1252 bytes become UTF-8.
    EXPECT_EQ(FormaTextoXML("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a>S\xE3o</a>"),
              decl + "<a>São</a>");
    // The uppercase tag still counts as signed, so the check ignores case.
    EXPECT_TRUE(XMLAssinadoTexto("<SIGNATURE xmlns=\"x\">"));
    EXPECT_FALSE(XMLAssinadoTexto("<a/>"));
}
