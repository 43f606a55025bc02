// The reader on texts written by other programs: indented, with CR LF,
// escaped or CDATA QR codes, wrapped in mdfeProc, and layout 1.00.
#include <gtest/gtest.h>

#include <string>

#include "document/manifest_collection.h"
#include "document/mdfe_reader.h"
#include "document/mdfe_writer.h"
#include "document/xml_reader.h"
#include "platform/errors.h"
#include "sample_manifests.h"
#include "test_support.h"

using namespace nordel;
using namespace nordel::document;
using namespace nordel::document::teste;

namespace {

// As SEFAZ and other emitters lay it out: declaration, CR LF, tabs and
// blanks between elements, the QR code in CDATA, an owner whose UF differs
// from the vehicle's, three loading municipalities.
const char* kIndentado =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<mdfeProc xmlns=\"http://www.portalfiscal.inf.br/mdfe\" versao=\"3.00\">\r\n"
    "  <MDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\">\r\n"
    "    <infMDFe Id=\"MDFe41240111222333000181580010000045671123456780\" versao=\"3.00\">\r\n"
    "      <ide>\r\n"
    "        <cUF>41</cUF>\r\n"
    "        <tpAmb>1</tpAmb>\r\n"
    "        <tpEmit>2</tpEmit>\r\n"
    "        <mod>58</mod>\r\n"
    "        <serie>1</serie>\r\n"
    "        <nMDF>4567</nMDF>\r\n"
    "        <cMDF>12345678</cMDF>\r\n"
    "        <cDV>0</cDV>\r\n"
    "        <modal>1</modal>\r\n"
    "        <dhEmi>2024-01-15T08:30:00-03:00</dhEmi>\r\n"
    "        <tpEmis>1</tpEmis>\r\n"
    "        <procEmi>0</procEmi>\r\n"
    "        <verProc>Outro Emissor 9.1</verProc>\r\n"
    "        <UFIni>PR</UFIni>\r\n"
    "        <UFFim>SC</UFFim>\r\n"
    "        <infMunCarrega>\r\n"
    "          <cMunCarrega>4106902</cMunCarrega>\r\n"
    "          <xMunCarrega>Curitiba</xMunCarrega>\r\n"
    "        </infMunCarrega>\r\n"
    "        <infMunCarrega>\r\n"
    "          <cMunCarrega>4113700</cMunCarrega>\r\n"
    "          <xMunCarrega>Londrina</xMunCarrega>\r\n"
    "        </infMunCarrega>\r\n"
    "        <infMunCarrega>\r\n"
    "          <cMunCarrega>4115200</cMunCarrega>\r\n"
    "          <xMunCarrega>Maring&#225;</xMunCarrega>\r\n"
    "        </infMunCarrega>\r\n"
    "        <dhIniViagem>09/07/2021 11:22:41</dhIniViagem>\r\n"
    "        <indCanalVerde>1</indCanalVerde>\r\n"
    "      </ide>\r\n"
    "      <emit>\r\n"
    "        <CNPJ>11222333000181</CNPJ>\r\n"
    "        <IE>1234567890</IE>\r\n"
    "        <xNome>A &amp; B Transportes</xNome>\r\n"
    "        <enderEmit>\r\n"
    "          <xLgr>Rua XV</xLgr>\r\n"
    "          <nro>10</nro>\r\n"
    "          <xBairro>Centro</xBairro>\r\n"
    "          <cMun>4106902</cMun>\r\n"
    "          <xMun>Curitiba</xMun>\r\n"
    "          <CEP>80020000</CEP>\r\n"
    "          <UF>PR</UF>\r\n"
    "        </enderEmit>\r\n"
    "      </emit>\r\n"
    "      <infModal versaoModal=\"3.00\">\r\n"
    "        <rodo>\r\n"
    "          <infANTT>\r\n"
    "            <RNTRC>12345678</RNTRC>\r\n"
    "          </infANTT>\r\n"
    "          <veicTracao>\r\n"
    "            <placa>ABC1D23</placa>\r\n"
    "            <tara>8500</tara>\r\n"
    "            <prop>\r\n"
    "              <CPF>52998224725</CPF>\r\n"
    "              <RNTRC>87654321</RNTRC>\r\n"
    "              <xNome>Jose da Silva</xNome>\r\n"
    "              <IE></IE>\r\n"
    "              <UF>SP</UF>\r\n"
    "              <tpProp>1</tpProp>\r\n"
    "            </prop>\r\n"
    "            <condutor>\r\n"
    "              <xNome>Maria Souza</xNome>\r\n"
    "              <CPF>11144477735</CPF>\r\n"
    "            </condutor>\r\n"
    "            <tpRod>03</tpRod>\r\n"
    "            <tpCar>02</tpCar>\r\n"
    "            <UF>PR</UF>\r\n"
    "          </veicTracao>\r\n"
    "        </rodo>\r\n"
    "      </infModal>\r\n"
    "      <infDoc>\r\n"
    "        <infMunDescarga>\r\n"
    "          <cMunDescarga>4205407</cMunDescarga>\r\n"
    "          <xMunDescarga>Florianopolis</xMunDescarga>\r\n"
    "          <infNFe>\r\n"
    "            <chNFe>41240160701190000104550010000000031000000030</chNFe>\r\n"
    "            <infUnidTransp>\r\n"
    "              <tpUnidTransp>1</tpUnidTransp>\r\n"
    "              <idUnidTransp>ABC1D23</idUnidTransp>\r\n"
    "              <infUnidCarga>\r\n"
    "                <tpUnidCarga>1</tpUnidCarga>\r\n"
    "                <idUnidCarga>CONT1</idUnidCarga>\r\n"
    "                <qtdRat>1.50</qtdRat>\r\n"
    "              </infUnidCarga>\r\n"
    "              <qtdRat>2.25</qtdRat>\r\n"
    "            </infUnidTransp>\r\n"
    "          </infNFe>\r\n"
    "        </infMunDescarga>\r\n"
    "      </infDoc>\r\n"
    "      <prodPred>\r\n"
    "        <tpCarga>99</tpCarga>\r\n"
    "        <xProd>Soja</xProd>\r\n"
    "      </prodPred>\r\n"
    "      <tot>\r\n"
    "        <qNFe>1</qNFe>\r\n"
    "        <vCarga>1234.56</vCarga>\r\n"
    "        <cUnid>01</cUnid>\r\n"
    "        <qCarga>25000.0000</qCarga>\r\n"
    "      </tot>\r\n"
    "    </infMDFe>\r\n"
    "    <infMDFeSupl>\r\n"
    "      <qrCodMDFe><![CDATA[https://dfe-portal.svrs.rs.gov.br/mdfe/qrCode?chMDFe=41240111222333000181580010000045671123456780&tpAmb=1]]></qrCodMDFe>\r\n"
    "    </infMDFeSupl>\r\n"
    "    <Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">\r\n"
    "      <SignedInfo>\r\n"
    "        <Reference URI=\"#MDFe41240111222333000181580010000045671123456780\">\r\n"
    "          <DigestValue>ZGlnZXN0</DigestValue>\r\n"
    "        </Reference>\r\n"
    "      </SignedInfo>\r\n"
    "      <SignatureValue>c2lnbmF0dXJl</SignatureValue>\r\n"
    "      <KeyInfo><X509Data><X509Certificate>Y2VydA==</X509Certificate></X509Data></KeyInfo>\r\n"
    "    </Signature>\r\n"
    "  </MDFe>\r\n"
    "  <protMDFe versao=\"3.00\">\r\n"
    "    <infProt Id=\"MDFe941240000012345\">\r\n"
    "      <tpAmb>1</tpAmb>\r\n"
    "      <verAplic>RS20240110</verAplic>\r\n"
    "      <chMDFe>41240111222333000181580010000045671123456780</chMDFe>\r\n"
    "      <dhRecbto>2024-01-15T08:31:02-03:00</dhRecbto>\r\n"
    "      <nProt>941240000012345</nProt>\r\n"
    "      <digVal>ZGlnZXN0</digVal>\r\n"
    "      <cStat>100</cStat>\r\n"
    "      <xMotivo>Autorizado o uso do MDF-e</xMotivo>\r\n"
    "    </infProt>\r\n"
    "  </protMDFe>\r\n"
    "</mdfeProc>\r\n";

// Layout 1.00: RNTRC and CIOT straight in rodo, the old vale-pedágio, and
// no 3.00-only elements.
const char* kVersao100 =
    "<MDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\"><infMDFe versao=\"1.00\" "
    "Id=\"MDFe35140111222333000181580010000000121000000129\"><ide><cUF>35</cUF><tpAmb>2</tpAmb>"
    "<tpEmit>1</tpEmit><mod>58</mod><serie>1</serie><nMDF>12</nMDF><cMDF>00000012</cMDF><cDV>9</cDV>"
    "<modal>1</modal><dhEmi>2014-01-10T09:00:00</dhEmi><tpEmis>1</tpEmis><procEmi>0</procEmi>"
    "<verProc>Antigo 1.0</verProc><UFIni>SP</UFIni><UFFim>RJ</UFFim><infMunCarrega><cMunCarrega>3550308"
    "</cMunCarrega><xMunCarrega>Sao Paulo</xMunCarrega></infMunCarrega><indCanalVerde>1</indCanalVerde></ide>"
    "<emit><CNPJ>11222333000181</CNPJ><IE>123456789110</IE><xNome>Antiga</xNome><enderEmit><xLgr>R</xLgr>"
    "<nro>1</nro><xBairro>B</xBairro><cMun>3550308</cMun><xMun>Sao Paulo</xMun><UF>SP</UF></enderEmit></emit>"
    "<infModal versaoModal=\"1.00\"><rodo><RNTRC>11112222</RNTRC><CIOT>123456789012</CIOT><valePed><disp>"
    "<CNPJForn>60701190000104</CNPJForn><CNPJPg>11222333000181</CNPJPg><nCompra>55</nCompra></disp></valePed>"
    "<veicTracao><placa>AAA1111</placa><tara>5000</tara><prop><CNPJ>60701190000104</CNPJ><RNTRC>99998888</RNTRC>"
    "<xNome>Dono</xNome><IE>ISENTO</IE><UF>MG</UF><tpProp>2</tpProp></prop><condutor><xNome>Joao</xNome>"
    "<CPF>52998224725</CPF></condutor><tpRod>01</tpRod><tpCar>01</tpCar><UF>SP</UF></veicTracao></rodo></infModal>"
    "<infDoc><infMunDescarga><cMunDescarga>3304557</cMunDescarga><xMunDescarga>Rio de Janeiro</xMunDescarga>"
    "<infCTe><chCTe>35140160701190000104570010000000011000000011</chCTe></infCTe></infMunDescarga></infDoc>"
    "<tot><qCTe>1</qCTe><vCarga>100.00</vCarga><cUnid>01</cUnid><qCarga>10.0000</qCarga></tot>"
    "<lacres><nLacre>L1</nLacre></lacres></infMDFe></MDFe>";

// Reads a whole text into a new TMDFe. The reader is built on m, the text goes into its
// Leitor.Arquivo, and LerXml fills m. Exceptions from LerXml reach the caller, which the
// SemIdOuSemVersao test relies on.
TMDFe ler(const std::string& texto) {
    TMDFe m;
    TMDFeR r(m);
    r.Leitor.Arquivo = texto;
    r.LerXml();
    return m;
}

}  // namespace

// Reads the indented mdfeProc text and checks fields from every group, including the protocol that
// sits in protMDFe outside MDFe.
TEST(LeitorManifesto, IndentadoComCRLFEmMdfeProcComProtocolo) {
    TMDFe m = ler(kIndentado);
    EXPECT_EQ(m.infMDFe.Id, "MDFe41240111222333000181580010000045671123456780");
    EXPECT_DOUBLE_EQ(m.infMDFe.versao, 3.0);
    // Blanks and CR LF around the values must not leak into numeric fields such as cUF.
    EXPECT_EQ(m.Ide.cUF, 41);
    EXPECT_EQ(m.Ide.tpAmb, TTipoAmbiente::taProducao);
    EXPECT_EQ(m.Ide.tpEmit, TTpEmitenteMDFe::teTranspCargaPropria);
    EXPECT_EQ(m.Ide.modelo, "58");
    EXPECT_EQ(m.Ide.nMDF, 4567);
    EXPECT_EQ(m.Ide.cMDF, 12345678);
    // The text carries -03:00, yet the value compares equal to the bare local time.
    EXPECT_EQ(m.Ide.dhEmi, DateTime::at(2024, 1, 15, 8, 30, 0));
    EXPECT_EQ(m.Ide.verProc, "Outro Emissor 9.1");
    // ASSERT stops the test here, so index 2 below is never read out of range.
    ASSERT_EQ(m.Ide.infMunCarrega.size(), 3u);
    EXPECT_EQ(m.Ide.infMunCarrega[2].cMunCarrega, 4115200);
    // The numeric entity &#225; in the text must come back decoded as the accented letter.
    EXPECT_EQ(m.Ide.infMunCarrega[2].xMunCarrega, "Maringá");
    // The "/" form and the ISO form of a date-time read alike; the zone is dropped.
    EXPECT_EQ(m.Ide.dhIniViagem, DateTime::at(2021, 7, 9, 11, 22, 41));
    EXPECT_EQ(m.Ide.indCanalVerde, TIndicador::tiSim);
    EXPECT_EQ(m.Ide.indCarregaPosterior, TIndicador::tiNao);
    // CNPJCPF holds whichever of CNPJ or CPF the text has: here the emitter's CNPJ, and below the
    // owner's CPF.
    EXPECT_EQ(m.emit.CNPJCPF, "11222333000181");
    // &amp; is decoded to a single ampersand.
    EXPECT_EQ(m.emit.xNome, "A & B Transportes");
    EXPECT_EQ(m.emit.enderEmit.CEP, 80020000);
    // In layout 3.00 the RNTRC is inside infANTT, unlike the rodo.RNTRC that the 1.00 test reads.
    EXPECT_EQ(m.rodo.infANTT.RNTRC, "12345678");

    // Vehicle and owner keep their own UF and RNTRC apart, line breaks or not.
    const auto& v = m.rodo.veicTracao;
    EXPECT_EQ(v.placa, "ABC1D23");
    EXPECT_EQ(v.UF, "PR");
    // The owner's UF is SP and the vehicle's is PR. The first <UF> inside veicTracao belongs to
    // prop, so the vehicle's UF has to be read without entering the nested prop group.
    EXPECT_EQ(v.prop.UF, "SP");
    EXPECT_EQ(v.prop.CNPJCPF, "52998224725");
    EXPECT_EQ(v.prop.RNTRC, "87654321");
    // tpProp 1 maps to tpTACIndependente.
    EXPECT_EQ(v.prop.tpProp, TProp::tpTACIndependente);
    ASSERT_EQ(v.condutor.size(), 1u);
    EXPECT_EQ(v.condutor[0].CPF, "11144477735");
    // tpRod 03 maps to trCavaloMecanico and tpCar 02 to tcFechada.
    EXPECT_EQ(v.tpRod, TTipoRodado::trCavaloMecanico);
    EXPECT_EQ(v.tpCar, TTipoCarroceria::tcFechada);

    ASSERT_EQ(m.infDoc.infMunDescarga.size(), 1u);
    ASSERT_EQ(m.infDoc.infMunDescarga[0].infNFe.size(), 1u);
    // at(0) throws if infUnidTransp came back empty, instead of reading past the end.
    const auto& u = m.infDoc.infMunDescarga[0].infNFe[0].infUnidTransp.at(0);
    // The unit's own qtdRat comes after the nested infUnidCarga in the text, so the outer 2.25
    // must not be taken from the inner 1.50.
    EXPECT_DOUBLE_EQ(u.qtdRat, 2.25);
    EXPECT_DOUBLE_EQ(u.infUnidCarga.at(0).qtdRat, 1.5);

    // An unknown code gives the first value of its enumeration.
    EXPECT_EQ(m.prodPred.tpCarga, TCarga::tcGranelSolido);
    EXPECT_EQ(m.prodPred.xProd, "Soja");
    EXPECT_EQ(m.tot.qNFe, 1);
    EXPECT_DOUBLE_EQ(m.tot.vCarga, 1234.56);
    // cUnid 01 reads as uKG.
    EXPECT_EQ(m.tot.cUnid, TUnidMed::uKG);

    // The CDATA wrapper is removed, and the & inside the URL is kept as it is.
    EXPECT_EQ(m.infMDFeSupl.qrCodMDFe,
              "https://dfe-portal.svrs.rs.gov.br/mdfe/qrCode?chMDFe=41240111222333000181580010000045671123456780&tpAmb=1");
    // Signature values are kept as the text given, with no base64 decoding.
    EXPECT_EQ(m.signature.URI, "#MDFe41240111222333000181580010000045671123456780");
    EXPECT_EQ(m.signature.DigestValue, "ZGlnZXN0");
    EXPECT_EQ(m.signature.SignatureValue, "c2lnbmF0dXJl");
    EXPECT_EQ(m.signature.X509Certificate, "Y2VydA==");

    // protMDFe sits beside MDFe inside mdfeProc, and its fields land in procMDFe.
    EXPECT_EQ(m.procMDFe.nProt, "941240000012345");
    EXPECT_EQ(m.procMDFe.cStat, 100);
    EXPECT_EQ(m.procMDFe.xMotivo, "Autorizado o uso do MDF-e");
    // dhRecbto also compares equal without its -03:00 offset.
    EXPECT_EQ(m.procMDFe.dhRecbto, DateTime::at(2024, 1, 15, 8, 31, 2));
    EXPECT_EQ(m.procMDFe.tpAmb, TTipoAmbiente::taProducao);
}

// Our own output re-indented by xmllint reads into the same document as the
// compact text.
TEST(LeitorManifesto, ReindentadoPeloXmllintLeOMesmoDocumento) {
    // Each modal fills different groups, so all four are written, re-indented and read back.
    for (auto modal : {TModalMDFe::moRodoviario, TModalMDFe::moAquaviario, TModalMDFe::moFerroviario,
                       TModalMDFe::moAereo}) {
        TMDFe m = amostras::manifestoCompleto(modal);
        // The URL holds an &, so the round trip also covers that character in infMDFeSupl.
        m.infMDFeSupl.qrCodMDFe = "https://dfe-portal.svrs.rs.gov.br/mdfe/qrCode?chMDFe=1&tpAmb=2";
        TMDFeW w(m);
        // Accents are kept, so the text holds non-ASCII letters that must survive xmllint and the
        // reader unchanged.
        w.Gerador.Opcoes.RetirarAcentos = false;
        w.GerarXml();
        const std::string compacto = FormaTextoXML(w.Gerador.ArquivoFormatoXML);
        PastaTemporaria pasta;
        gravarArquivo(pasta.arquivo("c.xml"), compacto);
        // Runs the external xmllint. A nonzero exit code fails the test and prints its output.
        auto r = executar("xmllint --format " + pasta.arquivo("c.xml"));
        ASSERT_EQ(r.codigo, 0) << r.saida;
        // Checks that xmllint really indented the text; otherwise the comparison below would prove
        // nothing.
        ASSERT_NE(r.saida.find("\n    <"), std::string::npos);
        // The two read documents are compared with operator==, not the texts, so only content
        // matters. The modal is cast to int for the failure message.
        EXPECT_TRUE(ler(r.saida) == ler(compacto)) << static_cast<int>(modal);
    }
}

// Swaps the CDATA section for the bare URL with its & written as &amp;, and expects the same
// decoded URL. 9 is the length of "<![CDATA[", and b + 3 - a spans up to and including "]]>".
TEST(LeitorManifesto, QRCodeComEntidadesEmVezDeCDATA) {
    std::string t = kIndentado;
    size_t a = t.find("<![CDATA[");
    size_t b = t.find("]]>");
    std::string url = t.substr(a + 9, b - a - 9);
    std::string escapada = url;
    // Only the first & is escaped; the URL holds just one.
    escapada.replace(escapada.find('&'), 1, "&amp;");
    t.replace(a, b + 3 - a, escapada);
    EXPECT_EQ(ler(t).infMDFeSupl.qrCodMDFe, url);
}

// Reads a 1.00 layout and writes it back, checking the groups that differ between layouts.
TEST(LeitorManifesto, Versao100) {
    TMDFe m = ler(kVersao100);
    EXPECT_DOUBLE_EQ(m.infMDFe.versao, 1.0);
    EXPECT_EQ(m.Ide.nMDF, 12);
    EXPECT_EQ(m.Ide.dhEmi, DateTime::at(2014, 1, 10, 9, 0, 0));
    // 3.00-only elements are not taken from an older document.
    EXPECT_EQ(m.Ide.indCanalVerde, TIndicador::tiNao);
    // In 1.00, RNTRC and CIOT sit directly in rodo and are read into rodo.RNTRC and rodo.CIOT.
    EXPECT_EQ(m.rodo.RNTRC, "11112222");
    EXPECT_EQ(m.rodo.CIOT, "123456789012");
    ASSERT_EQ(m.rodo.valePed.disp.size(), 1u);
    EXPECT_EQ(m.rodo.valePed.disp[0].CNPJPg, "11222333000181");
    EXPECT_EQ(m.rodo.valePed.disp[0].nCompra, "55");
    EXPECT_EQ(m.rodo.veicTracao.prop.RNTRC, "99998888");
    EXPECT_EQ(m.rodo.veicTracao.prop.IE, "ISENTO");
    EXPECT_EQ(m.rodo.veicTracao.prop.UF, "MG");
    EXPECT_EQ(m.rodo.veicTracao.UF, "SP");
    // tpProp 2 maps to tpOutros.
    EXPECT_EQ(m.rodo.veicTracao.prop.tpProp, TProp::tpOutros);
    EXPECT_EQ(m.infDoc.infMunDescarga.at(0).infCTe.at(0).chCTe, "35140160701190000104570010000000011000000011");
    EXPECT_EQ(m.lacres.size(), 1u);
    // No seg element appears in the text, so the list stays empty.
    EXPECT_TRUE(m.seg.empty());

    // Written again as 1.00, the old groups come back.
    TMDFeW w(m);
    // The writer takes the layout from the versao it read, 1.0, so the output must open infMDFe
    // with versao="1.00".
    w.GerarXml();
    EXPECT_NE(w.Gerador.ArquivoFormatoXML.find("<infMDFe versao=\"1.00\""), std::string::npos);
    // RNTRC and CIOT must come out adjacent, directly in rodo, as the 1.00 layout places them.
    EXPECT_NE(w.Gerador.ArquivoFormatoXML.find("<RNTRC>11112222</RNTRC><CIOT>123456789012</CIOT>"), std::string::npos);
}

// Each text must throw ENordelMDFeException with exactly the listed message. A text that reads
// without throwing is recorded as a failure, and the loop goes on.
TEST(LeitorManifesto, SemIdOuSemVersao) {
    struct Caso {
        std::string texto, erro;
    };
    // An empty Id gives the same message as a missing one, and a missing versao is reported only
    // once the Id is well formed.
    const Caso casos[] = {
        {"<nada/>", "Não encontrei o atributo: Id"},
        {"<MDFe><infMDFe versao=\"3.00\"><ide/></infMDFe></MDFe>", "Não encontrei o atributo: Id"},
        // Present but without the key: malformed, not missing.
        {"<MDFe><infMDFe Id=\"MDFe\" versao=\"3.00\"></infMDFe></MDFe>",
         "Atributo Id de infMDFe malformado: \"MDFe\" (esperado \"MDFe\" seguido da chave de 44 dígitos)"},
        {"<MDFe><infMDFe Id=\"chave-do-manifesto\" versao=\"3.00\"></infMDFe></MDFe>",
         "Atributo Id de infMDFe malformado: \"chave-do-manifesto\" (esperado \"MDFe\" seguido da chave de 44 dígitos)"},
        {"<MDFe><infMDFe Id=\"\" versao=\"3.00\"></infMDFe></MDFe>", "Não encontrei o atributo: Id"},
        {"<MDFe><infMDFe Id=\"MDFe35240111222333000181580010000045671123456780\"><ide/></infMDFe></MDFe>",
         "Não encontrei o atributo: versao"},
    };
    for (const auto& c : casos) {
        try {
            ler(c.texto);
            // Reached only if ler returned normally.
            ADD_FAILURE() << "sem exceção: " << c.texto;
        } catch (const ENordelMDFeException& e) {
            EXPECT_EQ(std::string(e.what()), c.erro) << c.texto;
        }
    }
}

// ---- TLeitor ----

TEST(Leitor, CamposPorTipo) {
    // Fields are read from Grupo directly, with no Arquivo set.
    TLeitor l;
    l.Grupo = "<g><DH1>2021-07-09T11:22:41-03:00</DH1><dh2>09/07/2021 11:22:41</dh2><d>2024-02-29</d>"
              "<h>23:59:58</h><n>  42 </n><nx>abc</nx><v1>1.234,56</v1><v2>12.5</v2><v3>x</v3>"
              "<t>a &amp;lt; b &#xE7;&#227; &quot;q&quot; &#39;</t><c><![CDATA[a&b<c>]]></c>"
              "<CNPJ></CNPJ><CPF>52998224725</CPF><vazio></vazio></g>";
    // Field names match in any case: DH1 in the text is found as dh1, and dh2 as DH2.
    EXPECT_EQ(l.rDatHor("dh1"), DateTime::at(2021, 7, 9, 11, 22, 41));
    // The slash form is day/month/year, so 09/07/2021 is 9 July.
    EXPECT_EQ(l.rDatHor("DH2"), DateTime::at(2021, 7, 9, 11, 22, 41));
    // 2024 is a leap year, so February 29 is valid; February 30 further down throws.
    EXPECT_EQ(l.rDat("d"), DateTime::date(2024, 2, 29));
    // tcHor yields a DateTime with zero year, month and day and only the time set.
    EXPECT_EQ(l.rCampo(TTipoCampo::tcHor, "h").AsDateTime(), DateTime::at(0, 0, 0, 23, 59, 58));
    // Blanks around an integer are trimmed. Non-numeric or missing fields give 0 instead of
    // throwing.
    EXPECT_EQ(l.rInt("n"), 42);
    EXPECT_EQ(l.rInt("nx"), 0);
    EXPECT_EQ(l.rInt("ausente"), 0);
    // Both a comma decimal with dot thousands, 1.234,56 giving 1234.56, and a plain dot decimal
    // are accepted; x gives 0.
    EXPECT_DOUBLE_EQ(l.rDec("v1"), 1234.56);
    EXPECT_DOUBLE_EQ(l.rDec("v2"), 12.5);
    EXPECT_DOUBLE_EQ(l.rDec("v3"), 0);
    // rStr decodes entities only once, so &amp;lt; becomes &lt; and not <. Hex and decimal numeric
    // entities, &quot; and &#39; are decoded too.
    EXPECT_EQ(l.rStr("t"), "a &lt; b çã \"q\" '");
    // tcEsp returns the raw text with no entity decoding.
    EXPECT_EQ(l.rCampo(TTipoCampo::tcEsp, "t").AsString(), "a &amp;lt; b &#xE7;&#227; &quot;q&quot; &#39;");
    // CDATA contents come back verbatim, markup characters included.
    EXPECT_EQ(l.rStr("c"), "a&b<c>");
    // The empty CNPJ is passed over and the CPF is returned.
    EXPECT_EQ(l.rCampoCNPJCPF(), "52998224725");
    // An empty element gives the zero DateTime instead of throwing.
    EXPECT_EQ(l.rDatHor("vazio"), DateTime{});
    // Asking for tcBoolStr on a value such as 42 throws.
    EXPECT_THROW(l.rCampo(TTipoCampo::tcBoolStr, "n"), ENordelDFeException);

    // An impossible date and a year with a letter both throw rather than read as zero.
    l.Grupo = "<g><d>2024-02-30</d><e>20x4-01-01</e></g>";
    EXPECT_THROW(l.rDat("d"), ENordelDFeException);
    EXPECT_THROW(l.rDat("e"), ENordelDFeException);
}

TEST(Leitor, GruposPorNivelETagDeParada) {
    TLeitor l;
    l.Arquivo = "<r><a x=\"1\"><b>1</b></a><a><b>2</b><c><b>3</b></c></a><A><b>9</b></A></r>";
    // The last argument, 2, selects the second <a> at level 1. The result includes the element's
    // own tags.
    EXPECT_EQ(l.rExtrai(1, "a", "", 2), "<a><b>2</b><c><b>3</b></c></a>");
    // Extracting <c> at level 2 makes it the current group, so the next rStr reads its <b> as 3.
    EXPECT_EQ(l.rExtrai(2, "c"), "<c><b>3</b></c>");
    EXPECT_EQ(l.rStr("b"), "3");
    // Without an occurrence the first <a> is returned with its attributes, and rAtributo then
    // reads x from it.
    EXPECT_EQ(l.rExtrai(1, "a"), "<a x=\"1\"><b>1</b></a>");
    EXPECT_EQ(l.rAtributo("x=", "a"), "1");
    // There is no third <a>, because <A> is not counted, so the result is empty.
    EXPECT_EQ(l.rExtrai(1, "a", "", 3), "");
    // Group names match exactly; field names in any case.
    EXPECT_EQ(l.rExtrai(1, "A"), "<A><b>9</b></A>");
    // The field name B finds <b>.
    EXPECT_EQ(l.rStr("B"), "9");

    l.Grupo = "<v><UF>SP</UF><prop><RNTRC>1</RNTRC></prop></v>";
    // Given "prop", the call yields nothing here. Without it, the RNTRC nested in prop is found,
    // so the plain search reaches into subgroups.
    EXPECT_EQ(l.rStr("RNTRC", "prop"), "");
    EXPECT_EQ(l.rStr("RNTRC"), "1");
    // PosLast returns the start of the last occurrence: in "xabyab" the second "ab" begins at
    // index 4.
    EXPECT_EQ(TLeitor::PosLast("ab", "xabyab"), 4u);
}

TEST(Leitor, AtributosComAspasSimplesEspacosEPrefixo) {
    TLeitor l;
    l.Grupo = "<mdfeProc versao=\"9.99\"><MDFe><infMDFe Id = 'MDFe123' versao='3.00'>"
              "<ide/></infMDFe><infMDFeSupl/></MDFe></mdfeProc>";
    // Blanks around = and single quotes are accepted around attribute values.
    EXPECT_EQ(l.rAtributo("Id=", "infMDFe"), "MDFe123");
    EXPECT_EQ(l.rAtributo("versao=", "infMDFe"), "3.00");
    // The element name decides which versao is read, so mdfeProc's 9.99 and infMDFe's 3.00 stay
    // apart.
    EXPECT_EQ(l.rAtributo("versao=", "mdfeProc"), "9.99");
    // An element that does not exist gives an empty string.
    EXPECT_EQ(l.rAtributo("Id=", "naoExiste"), "");
}

// nordel-tool ler shows the main data of a processed manifest written by another program.
TEST(FerramentaLer, MostraChaveTotaisEProtocolo) {
    // The tool's folder comes from NORDEL_TEST_BIN. If the variable is unset or the file is not
    // executable, the test is skipped, not failed.
    const char* bin = getenv("NORDEL_TEST_BIN");
    std::string tool = std::string(bin ? bin : "") + "/nordel-tool";
    if (!bin || executar("test -x " + tool).codigo != 0) GTEST_SKIP() << "nordel-tool não compilado";
    PastaTemporaria pasta;
    gravarArquivo(pasta.arquivo("proc.xml"), kIndentado);
    auto r = executar(tool + " ler " + pasta.arquivo("proc.xml"));
    ASSERT_EQ(r.codigo, 0) << r.saida;
    // Each line is searched whole, label padding and newline included, so this test pins the
    // column layout of the output.
    for (const char* linha : {"Chave:          41240111222333000181580010000045671123456780\n",
                              "Número:         4567\n", "Série:          1\n", "Modal:          1 - rodoviário\n",
                              "Emitente:       A & B Transportes\n", "Valor da carga: 1234.56\n",
                              "Protocolo:      941240000012345\n",
                              "Situação:       100 - Autorizado o uso do MDF-e\n"})
        EXPECT_NE(r.saida.find(linha), std::string::npos) << linha << r.saida;

    // A manifest with no Id makes the tool exit with 1 and print the reader's message.
    gravarArquivo(pasta.arquivo("semid.xml"), "<MDFe><infMDFe versao=\"3.00\"></infMDFe></MDFe>");
    r = executar(tool + " ler " + pasta.arquivo("semid.xml"));
    EXPECT_EQ(r.codigo, 1);
    EXPECT_NE(r.saida.find("Não encontrei o atributo: Id"), std::string::npos) << r.saida;
}

// ler on files other programs wrote: the time-zone offset of dhEmi is kept,
// a number that is not a number is an error, and an answer that holds
// infMDFe elements but no manifest is not an MDF-e.
TEST(FerramentaLer, FusoDaEmissaoNumeroInvalidoERespostaSemMDFe) {
    const char* bin = getenv("NORDEL_TEST_BIN");
    std::string tool = std::string(bin ? bin : "") + "/nordel-tool";
    if (!bin || executar("test -x " + tool).codigo != 0) GTEST_SKIP() << "nordel-tool não compilado";
    PastaTemporaria pasta;
    // trocar replaces the first occurrence. If the pattern is missing it records a failure and
    // returns the text unchanged, so a stale pattern is reported instead of silently testing the
    // original.
    auto trocar = [](std::string t, const std::string& de, const std::string& para) {
        size_t p = t.find(de);
        EXPECT_NE(p, std::string::npos) << de;
        return p == std::string::npos ? t : t.replace(p, de.size(), para);
    };
    // Each case holds a label, the text, the expected exit code and a fragment that must appear in
    // the output.
    struct Caso {
        const char* nome;
        std::string texto;
        int codigo;
        std::string esperado;
    } casos[] = {
        {"fuso de Brasília", kIndentado, 0, "Emissão:        2024-01-15T08:30:00-03:00\n"},
        {"fuso do Acre", trocar(kIndentado, "2024-01-15T08:30:00-03:00", "2024-01-15T08:30:00-05:00"), 0,
         "Emissão:        2024-01-15T08:30:00-05:00\n"},
        {"layout 1.00 sem fuso", kVersao100, 0, "Emissão:        2014-01-10T09:00:00\n"},
        {"nMDF com letras", trocar(kIndentado, "<nMDF>4567</nMDF>", "<nMDF>45A7</nMDF>"), 1,
         "Conteúdo inválido em <nMDF>: \"45A7\" não é um número"},
        {"série com letras", trocar(kIndentado, "<serie>1</serie>", "<serie>U</serie>"), 1,
         "Conteúdo inválido em <serie>: \"U\" não é um número"},
        {"lista de não encerrados",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<retConsMDFeNaoEnc xmlns=\"http://www.portalfiscal.inf.br/mdfe\" versao=\"3.00\">\n"
         "  <tpAmb>2</tpAmb>\n  <verAplic>SVRS202401</verAplic>\n  <cStat>111</cStat>\n"
         "  <xMotivo>Consulta MDF-e nao encerrados localizou MDF-e nessa situacao</xMotivo>\n  <cUF>41</cUF>\n"
         "  <infMDFe>\n    <chMDFe>41240111222333000181580010000045671123456780</chMDFe>\n"
         "    <nProt>941240000012345</nProt>\n  </infMDFe>\n</retConsMDFeNaoEnc>\n",
         1, "Nenhum MDF-e encontrado em "},
    };
    for (const auto& c : casos) {
        // SCOPED_TRACE adds the case label to every failure inside the loop.
        SCOPED_TRACE(c.nome);
        // All cases use one file name, each overwriting the previous text.
        const std::string f = pasta.arquivo("caso.xml");
        gravarArquivo(f, c.texto);
        auto r = executar(tool + " ler " + f);
        EXPECT_EQ(r.codigo, c.codigo) << r.saida;
        EXPECT_NE(r.saida.find(c.esperado), std::string::npos) << r.saida;
        // On error the tool must not print the Número line, so a failed read shows no partial
        // summary.
        if (c.codigo != 0) EXPECT_EQ(r.saida.find("Número:"), std::string::npos) << r.saida;
    }
}
