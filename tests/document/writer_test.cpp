// Writer rules that the schemas cannot show: key and Id, optional groups,
// emitter-type choices, occurrence limits, protocol, and bad data.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "document/access_key.h"
#include "document/mdfe_writer.h"
#include "document/time_zone.h"
#include "sample_manifests.h"

using namespace nordel::document;

namespace {

// The fixture uses PCN mode so that date-times get state offsets, and it restores system detection
// afterwards.
class Escritor : public ::testing::Test {
protected:
    void SetUp() override { TimeZoneConf().setModoDeteccao(TTimeZoneModoDeteccao::tzPCN); }
    void TearDown() override { TimeZoneConf().setModoDeteccao(TTimeZoneModoDeteccao::tzSistema); }

    static bool contem(const std::string& s, const std::string& p) { return s.find(p) != std::string::npos; }
    // Substring match, so a test can name just the distinctive part of an alert.
    static bool temAlerta(const TMDFeW& w, const std::string& parte) {
        for (auto& a : w.Gerador.ListaDeAlertas)
            if (contem(a, parte)) return true;
        return false;
    }
    static std::string alertas(const TMDFeW& w) {
        std::string s;
        for (auto& a : w.Gerador.ListaDeAlertas) s += a + "\n";
        return s;
    }
};

TEST_F(Escritor, ChaveIdECodigoNumerico) {
    TMDFe m = amostras::manifestoCompleto(TModalMDFe::moRodoviario);
    // A zero cMDF makes the writer draw a numeric code and store it back in the model.
    m.Ide.cMDF = 0;
    TMDFeW w(m);
    ASSERT_TRUE(w.GerarXml()) << alertas(w);
    const std::string chave = w.ChaveAcesso();
    ASSERT_EQ(chave.size(), 44u);
    EXPECT_TRUE(ChaveAcessoValida(chave));
    EXPECT_EQ(m.infMDFe.Id, "MDFe" + chave);
    EXPECT_EQ(m.Ide.cDV, chave[43] - '0');
    EXPECT_NE(m.Ide.cMDF, 0);
    char cmdf[16];
    std::snprintf(cmdf, sizeof cmdf, "%08d", m.Ide.cMDF);
    // Key positions 35 to 42 hold cMDF zero-padded to 8 digits, and position 43 holds the check
    // digit also stored in cDV.
    EXPECT_EQ(chave.substr(35, 8), cmdf);
    const std::string xml = w.Gerador.ArquivoFormatoXML;
    EXPECT_TRUE(contem(xml, std::string("<cMDF>") + cmdf + "</cMDF>"));
    EXPECT_TRUE(contem(xml, "<cDV>" + chave.substr(43) + "</cDV>"));
    EXPECT_TRUE(contem(xml, "<infMDFe versao=\"3.00\" Id=\"MDFe" + chave + "\">"));
    // rfind with position 0 is a starts-with test. The plain MDFe root comes first when there is
    // no protocol.
    EXPECT_EQ(xml.rfind("<MDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\">", 0), 0u);
    // A second generation keeps the drawn code.
    ASSERT_TRUE(w.GerarXml());
    EXPECT_EQ(w.ChaveAcesso(), chave);
    EXPECT_EQ(w.Gerador.ArquivoFormatoXML, xml);
}

TEST_F(Escritor, CamposComFormatoDoLeiaute) {
    TMDFe m = amostras::manifestoCompleto(TModalMDFe::moRodoviario);
    m.tot.qCTe = 0;
    m.tot.vCarga = 0;
    TMDFeW w(m);
    ASSERT_TRUE(w.GerarXml()) << alertas(w);
    const std::string x = w.Gerador.ArquivoFormatoXML;
    EXPECT_TRUE(contem(x, "<dhEmi>2024-01-15T08:30:00-03:00</dhEmi>"));
    EXPECT_TRUE(contem(x, "<dhIniViagem>2024-01-15T10:00:00-03:00</dhIniViagem>"));
    // With qCTe zero no qCTe element appears, and tot begins with vCarga. Money is written with 2
    // decimals and quantity with 4: 0 becomes 0.00, 12500.5 becomes 12500.5000.
    EXPECT_TRUE(contem(x, "<tot><vCarga>0.00</vCarga><cUnid>01</cUnid><qCarga>12500.5000</qCarga></tot>"));
    EXPECT_TRUE(contem(x, "<xMunCarrega>Sao Paulo</xMunCarrega>"));
    // '&' in text is escaped as &amp;.
    EXPECT_TRUE(contem(x, "<xNome>Transportes Nordeste &amp; Cia Ltda</xNome>"));
    EXPECT_TRUE(contem(x, "<infCpl>Entregar no periodo da manha;Ligar antes</infCpl>"));
    EXPECT_TRUE(contem(x, "<IE>123456789110</IE>"));
    EXPECT_TRUE(contem(x, "<fone>1133334444</fone>"));
    EXPECT_TRUE(contem(x, "<indCanalVerde>1</indCanalVerde><indCarregaPosterior>1</indCarregaPosterior></ide>"));
    EXPECT_TRUE(contem(x, "<tpTransp>1</tpTransp><mod>58</mod>"));
    // Owners: empty IE of the traction owner is an empty element without alert; ISENTO kept.
    EXPECT_TRUE(contem(x, "<xNome>Jose da Silva</xNome><IE/><UF>SP</UF>"));
    EXPECT_TRUE(contem(x, "<IE>ISENTO</IE>"));
    // Voucher payers: 14 characters -> CNPJPg, else CPFPg.
    EXPECT_TRUE(contem(x, "<CNPJPg>11222333000181</CNPJPg>"));
    EXPECT_TRUE(contem(x, "<CPFPg>52998224725</CPFPg>"));
    EXPECT_TRUE(contem(x, "<idEstrangeiro>EXT123456</idEstrangeiro>"));
    // The advance sits between indPag and the instalments, the permission after them.
    EXPECT_TRUE(contem(x, "<indAltoDesemp>1</indAltoDesemp><indPag>1</indPag><vAdiant>1000.00</vAdiant>"
                          "<indAntecipaAdiant>1</indAntecipaAdiant><infPrazo><nParcela>001</nParcela>"
                          "<dVenc>2024-02-15</dVenc><vParcela>2692.70</vParcela></infPrazo>"));
    EXPECT_TRUE(contem(x, "</infPrazo><tpAntecip>2</tpAntecip><infBanc>"));
    EXPECT_TRUE(contem(x, "<Comp><tpComp>04</tpComp><vComp>900.00</vComp></Comp>"));
    EXPECT_TRUE(contem(x, "<infBanc><PIX>pagamentos@nordeste.com.br</PIX></infBanc>"));
    EXPECT_TRUE(contem(x, "<infBanc><codBanco>001</codBanco><codAgencia>1234</codAgencia></infBanc>"));
    // A carrier writes its CT-e only; the aerial partial delivery stays out of a road manifest.
    EXPECT_FALSE(contem(x, "<infNFe>"));
    EXPECT_FALSE(contem(x, "<infEntregaParcial>"));
    EXPECT_TRUE(contem(x, "<infLotacao><infLocalCarrega><CEP>01310100</CEP></infLocalCarrega><infLocalDescarrega>"
                          "<latitude>-25.428954</latitude><longitude>-49.267137</longitude></infLocalDescarrega>"
                          "</infLotacao>"));
    // The sample's defaults produce no supplement, no Signature and no mdfeProc wrapper.
    EXPECT_FALSE(contem(x, "<infMDFeSupl>"));
    EXPECT_FALSE(contem(x, "<Signature"));
    EXPECT_FALSE(contem(x, "mdfeProc"));
}

TEST_F(Escritor, GruposOpcionaisEEscolhas) {
    TMDFe m = amostras::manifestoCompleto(TModalMDFe::moRodoviario);
    // Clears the ANTT group and switches to an own-cargo emitter with no transporter type. It also
    // empties the optional groups so their omission can be checked.
    m.rodo.infANTT = TinfANTT{};
    m.Ide.tpEmit = TTpEmitenteMDFe::teTranspCargaPropria;
    m.Ide.tpTransp = TTransportadorMDFe::ttNenhum;
    m.Ide.indCanalVerde = TIndicador::tiNao;
    m.Ide.dhIniViagem = DateTime{};
    m.infAdic = {};
    m.infRespTec.CNPJ.clear();
    m.prodPred.xProd.clear();
    m.seg[1].xSeg.clear();  // own cargo: infSeg only when insurer name and CNPJ are both there
    TMDFeW w(m);
    ASSERT_TRUE(w.GerarXml()) << alertas(w);
    const std::string x = w.Gerador.ArquivoFormatoXML;
    EXPECT_FALSE(contem(x, "<infANTT>"));
    EXPECT_FALSE(contem(x, "<infCTe>"));
    // Own cargo lists NF-e instead of CT-e.
    EXPECT_TRUE(contem(x, "<infNFe><chNFe>"));
    EXPECT_FALSE(contem(x, "tpTransp"));
    EXPECT_FALSE(contem(x, "indCanalVerde"));
    EXPECT_FALSE(contem(x, "dhIniViagem"));
    EXPECT_FALSE(contem(x, "<infAdic>"));
    EXPECT_FALSE(contem(x, "<infRespTec>"));
    EXPECT_FALSE(contem(x, "<prodPred>"));
    // Own cargo without both insurer name and CNPJ keeps only infResp in that seg entry.
    EXPECT_TRUE(contem(x, "<seg><infResp><respSeg>1</respSeg></infResp></seg>"));
    // The other seg entry still has its insurer data, so its infSeg is written.
    EXPECT_TRUE(contem(x, "<infResp><respSeg>2</respSeg><CNPJ>60701190000104</CNPJ></infResp><infSeg>"));
}

TEST_F(Escritor, LimitesDeOcorrencias) {
    TMDFe m = amostras::manifestoCompleto(TModalMDFe::moRodoviario);
    while (m.rodo.veicReboque.size() < 4) m.rodo.veicReboque.push_back(m.rodo.veicReboque[0]);
    while (m.autXML.size() < 11) m.autXML.push_back({"11222333000181"});
    TMDFeW w(m);
    EXPECT_FALSE(w.GerarXml());
    const std::string x = w.Gerador.ArquivoFormatoXML;
    size_t n = 0;
    for (size_t p = x.find("<veicReboque>"); p != std::string::npos; p = x.find("<veicReboque>", p + 1)) ++n;
    // The limit is reported as an alert but not enforced by truncation: all 4 trailers are still
    // written.
    EXPECT_EQ(n, 4u);
    // Exactly two alerts, in writing order, with the trailer one first.
    ASSERT_EQ(w.Gerador.ListaDeAlertas.size(), 2u) << alertas(w);
    EXPECT_EQ(w.Gerador.ListaDeAlertas[0],
              "TAG:<infModal><rodo> ID:#24/veicReboque() - Número de ocorrências maior que o máximo permitido - "
              "Máximo 3.");
    EXPECT_TRUE(temAlerta(w, "ID:#140/autXML() - Número de ocorrências maior que o máximo permitido - Máximo 10."));

    TMDFe a = amostras::manifestoCompleto(TModalMDFe::moAquaviario);
    // Builds 1000 empty transport units against the maximum of 999, each given an id so that only
    // the count is wrong.
    a.aquav.infUnidTranspVazia.resize(1000);
    for (auto& u : a.aquav.infUnidTranspVazia) u.idUnidTranspVazia = "U";
    // resize keeps the sample's seals and pads the list with "L" up to 991.
    a.lacres.resize(991, {"L"});
    TMDFeW wa(a);
    EXPECT_FALSE(wa.GerarXml());
    EXPECT_TRUE(temAlerta(wa, "infUnidTranspVazia() - Número de ocorrências maior que o máximo permitido - Máximo 999."));
    EXPECT_TRUE(temAlerta(wa, "ID:#076/lacres(Grupo de lacres) - Número de ocorrências"));
}

TEST_F(Escritor, ProtocoloEnvolveEmMdfeProc) {
    TMDFe m = amostras::manifestoCompleto(TModalMDFe::moAereo);
    m.procMDFe.tpAmb = TTipoAmbiente::taHomologacao;
    m.procMDFe.verAplic = "SVRS202401";
    m.procMDFe.chMDFe = "41240111222333000181580010000045671123456705";
    m.procMDFe.dhRecbto = DateTime::at(2024, 1, 15, 8, 31, 2);
    m.procMDFe.nProt = "941240000012345";
    m.procMDFe.digVal = "abc=";
    m.procMDFe.cStat = 100;
    m.procMDFe.xMotivo = "Autorizado o uso do MDF-e";
    TMDFeW w(m);
    w.GerarXml();
    const std::string x = w.Gerador.ArquivoFormatoXML;
    // With protocol data filled, the document is wrapped in mdfeProc and protMDFe follows </MDFe>.
    EXPECT_EQ(x.rfind("<mdfeProc versao=\"3.00\" xmlns=\"http://www.portalfiscal.inf.br/mdfe\"><MDFe xmlns=", 0), 0u);
    // dhRecbto is written without an offset suffix, even in PCN mode.
    const std::string fim =
        "</MDFe><protMDFe versao=\"3.00\"><infProt><tpAmb>2</tpAmb><verAplic>SVRS202401</verAplic>"
        "<chMDFe>41240111222333000181580010000045671123456705</chMDFe><dhRecbto>2024-01-15T08:31:02</dhRecbto>"
        "<nProt>941240000012345</nProt><digVal>abc=</digVal><cStat>100</cStat>"
        "<xMotivo>Autorizado o uso do MDF-e</xMotivo></infProt></protMDFe></mdfeProc>";
    ASSERT_GE(x.size(), fim.size());
    EXPECT_EQ(x.substr(x.size() - fim.size()), fim);
    // A non-zero cMsg adds infFisco after infProt.
    m.procMDFe.cMsg = 200;
    m.procMDFe.xMsg = "Mensagem";
    w.GerarXml();
    EXPECT_TRUE(contem(w.Gerador.ArquivoFormatoXML,
                       "</infProt><infFisco><cMsg>200</cMsg><xMsg>Mensagem</xMsg></infFisco></protMDFe>"));
}

TEST_F(Escritor, TagDeAssinatura) {
    TMDFe m = amostras::manifestoCompleto(TModalMDFe::moAereo);
    TMDFeW w(m);
    // taSempre writes the empty template, and the three empty values are alerted, so GerarXml
    // returns false.
    w.Opcoes.GerarTagAssinatura = TTagAssinatura::taSempre;
    EXPECT_FALSE(w.GerarXml());  // the three empty values are alerted
    const std::string x = w.Gerador.ArquivoFormatoXML;
    EXPECT_TRUE(contem(x, "<Reference URI=\"#" + m.infMDFe.Id + "\">"));
    EXPECT_TRUE(contem(x, "<DigestValue></DigestValue></Reference></SignedInfo><SignatureValue></SignatureValue>"
                          "<KeyInfo><X509Data><X509Certificate></X509Certificate></X509Data></KeyInfo></Signature>"
                          "</MDFe>"));
    EXPECT_TRUE(temAlerta(w, "/DigestValue(Digest Value) - Nenhum valor informado."));
    // This mode writes the template only while DigestValue is empty. Setting it to "d" drops the
    // element.
    w.Opcoes.GerarTagAssinatura = TTagAssinatura::taSomenteParaNaoAssinada;
    w.GerarXml();
    EXPECT_TRUE(contem(w.Gerador.ArquivoFormatoXML, "<Signature"));
    m.signature.DigestValue = "d";
    w.GerarXml();
    EXPECT_FALSE(contem(w.Gerador.ArquivoFormatoXML, "<Signature"));
    w.Opcoes.GerarTagAssinatura = TTagAssinatura::taNunca;
    // taNunca omits Signature even when the values are filled.
    m.signature = {"", "d", "s", "c"};
    ASSERT_TRUE(w.GerarXml());
    EXPECT_FALSE(contem(w.Gerador.ArquivoFormatoXML, "<Signature"));
}

TEST_F(Escritor, CSRTDoResponsavelTecnico) {
    TMDFe m = amostras::manifestoCompleto(TModalMDFe::moAereo);
    TMDFeW w(m);
    // The expected hashCSRT is the base64 of SHA-1 over CSRT followed by the 44-digit key. SHA-1
    // gives 20 bytes, which is 28 base64 characters. idCSRT 1 is written as 001.
    w.IdCSRT = 1;
    w.CSRT = "G8063VRTNDMO886SFNK5LDUDEI24XJ22YIPO";
    ASSERT_TRUE(w.GerarXml()) << alertas(w);
    // Independent digest of CSRT + key with the openssl CLI.
    std::string cmd = "printf '%s' '" + w.CSRT + w.ChaveAcesso() + "' | openssl dgst -sha1 -binary | openssl base64";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[128] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, p);
    pclose(p);
    std::string hash(buf, n);
    while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
    ASSERT_EQ(hash.size(), 28u);
    EXPECT_TRUE(contem(w.Gerador.ArquivoFormatoXML,
                       "<fone>1140028922</fone><idCSRT>001</idCSRT><hashCSRT>" + hash + "</hashCSRT></infRespTec>"));
}

TEST_F(Escritor, AlertaNomeiaOsCampos) {
    TMDFe m = amostras::manifestoCompleto(TModalMDFe::moRodoviario);
    m.Ide.UFIni = "XX";
    m.Ide.cUF = 99;
    m.emit.enderEmit.cMun = 3550307;
    std::string chaveErrada = m.infDoc.infMunDescarga[0].infCTe[0].chCTe;
    // Bumps the last digit, wrapping 9 to 0, so the key's check digit no longer matches.
    chaveErrada.back() = chaveErrada.back() == '9' ? '0' : static_cast<char>(chaveErrada.back() + 1);
    m.infDoc.infMunDescarga[0].infCTe[0].chCTe = chaveErrada;
    m.rodo.veicTracao.placa.clear();
    // 61 characters exceed the field's limit, and the alert quotes the whole value.
    m.emit.xNome = std::string(61, 'A');
    TMDFeW w(m);
    EXPECT_FALSE(w.GerarXml());
    EXPECT_TRUE(temAlerta(w, "TAG:<ide> ID:#018/UFIni(Sigla da UF) - Conteúdo inválido."));
    EXPECT_TRUE(temAlerta(w, "TAG:<ide> ID:#005/cUF(Código do UF (Unidade da Federação)) - Conteúdo inválido."));
    EXPECT_TRUE(temAlerta(w, "TAG:<emit><enderEmit> ID:#035/cMun(Código do Município) - Conteúdo inválido."));
    EXPECT_TRUE(temAlerta(w, "ID:#049/chCTe(Chave de acesso do CT-e referenciado) - Conteúdo inválido."));
    EXPECT_TRUE(temAlerta(w, "TAG:<infModal><rodo><veicTracao> ID:#06/placa(Placa do Veículo) - Nenhum valor informado."));
    EXPECT_TRUE(temAlerta(w, "ID:#028/xNome(Razão Social ou Nome) - Tamanho maior que o máximo permitido [" +
                                 std::string(61, 'A') + "]."));
    // The element is still written as far as it goes.
    EXPECT_TRUE(contem(w.Gerador.ArquivoFormatoXML, "<UFIni>XX</UFIni>"));
    EXPECT_TRUE(contem(w.Gerador.ArquivoFormatoXML, "<placa/>"));
}

TEST_F(Escritor, DadosRuinsNuncaDerrubam) {
    // Empty manifest, each modal, and extreme values: false with alerts, never a crash.
    for (int modal = 0; modal < 4; ++modal) {
        TMDFe m;
        m.Ide.modal = static_cast<TModalMDFe>(modal);
        m.infMDFe.versao = 3;
        TMDFeW w(m);
        EXPECT_FALSE(w.GerarXml());
        EXPECT_TRUE(temAlerta(w, "ID:#014/dhEmi(Data de emissão) - Nenhum valor informado."));
        EXPECT_TRUE(temAlerta(w, "/CNPJ(CNPJ/CPF) - Nenhum valor informado."));
        EXPECT_TRUE(contem(w.Gerador.ArquivoFormatoXML, "<dhEmi/>"));
    }
    TMDFe m = amostras::manifestoCompleto(TModalMDFe::moFerroviario);
    // Integer extremes, an out-of-range enum and date, NaN, infinity and huge doubles stress every
    // formatting path at once.
    m.Ide.cUF = INT_MIN;
    m.Ide.serie = INT_MAX;
    m.Ide.nMDF = -5;
    m.Ide.cMDF = INT_MIN;
    m.Ide.modelo = "abc";
    m.Ide.tpEmis = static_cast<TTipoEmissao>(77);  // a value no code stands for
    m.Ide.modal = static_cast<TModalMDFe>(9);
    m.Ide.dhEmi = DateTime::at(-1, 99, 99, 99, 99, 99);
    m.emit.CNPJCPF = std::string(300, '9');
    m.ferrov.vag[0].pesoBC = std::numeric_limits<double>::quiet_NaN();
    m.ferrov.vag[0].TU = std::numeric_limits<double>::infinity();
    m.ferrov.vag[1].pesoR = -1e300;
    m.tot.qCarga = 1e308;
    // Invalid bytes, an embedded NUL and markup characters are pushed through text escaping.
    m.emit.xNome = std::string("\xff\xfe\x00\x01<&>", 7);
    m.infAdic.infCpl = std::string(5000, '&');
    m.Ide.infMunCarrega.clear();
    // 60 loading municipalities against the maximum of 50.
    m.Ide.infMunCarrega.resize(60);
    TMDFeW w(m);
    EXPECT_FALSE(w.GerarXml());
    // Even from this input the key still comes out 44 characters long.
    EXPECT_EQ(w.ChaveAcesso().size(), 44u);
    EXPECT_FALSE(w.Gerador.ListaDeAlertas.empty());
    EXPECT_TRUE(temAlerta(w, "Máximo 50"));
    EXPECT_TRUE(temAlerta(w, "ID:#015/tpEmis(Forma de Emissão do DF-e) - Nenhum valor informado."));
    TimeZoneConf().setModoDeteccao(TTimeZoneModoDeteccao::tzPCN);
    // An INT_MIN date with a real state exercises the PCN offset lookup on absurd dates.
    m.Ide.dhEmi = DateTime::at(INT_MIN, INT_MIN, INT_MIN, 0, 0, 0);
    m.Ide.UFIni = "SP";
    EXPECT_FALSE(w.GerarXml());

    TMDFe v1 = amostras::manifestoCompleto(TModalMDFe::moAquaviario);
    // Version 1 changes the layout. The version attributes read 1.00, CNPJAgeNav is written, dhEmi
    // carries no offset, and groups absent from that layout are left out.
    v1.infMDFe.versao = 1;
    v1.aquav.CNPJAgeNav = "11222333000181";
    TMDFeW w1(v1);
    w1.GerarXml();
    const std::string x1 = w1.Gerador.ArquivoFormatoXML;
    EXPECT_TRUE(contem(x1, "<infMDFe versao=\"1.00\""));
    EXPECT_TRUE(contem(x1, "<infModal versaoModal=\"1.00\"><aquav><CNPJAgeNav>11222333000181</CNPJAgeNav><tpEmb>"));
    EXPECT_TRUE(contem(x1, "<dhEmi>2024-01-15T08:30:00</dhEmi>"));
    EXPECT_FALSE(contem(x1, "<seg>") || contem(x1, "<prodPred>") || contem(x1, "<infRespTec>") ||
                 contem(x1, "<peri>") || contem(x1, "xBalsa") || contem(x1, "tpNav") || contem(x1, "indCanalVerde"));
}

}  // namespace
