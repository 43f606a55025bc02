/*
 * Builds sample manifests for the tests. manifestoCompleto fills the groups shared by every modal
 * and then the chosen modal's own group; manifestoComDocumentos takes the road sample and swaps
 * its documents for n generated CT-e keys. Every document key is composed from a fixed state code,
 * date and issuer, with only the model and a number varying, so different numbers give different
 * keys. The helpers in the anonymous namespace each fill one part of the TMDFe passed to them by
 * reference.
 */
#include "sample_manifests.h"

#include "document/access_key.h"

namespace nordel::document::amostras {

// Appends two check digits, each computed over the string built so far, so the second digit also
// covers the first; a 12-character base becomes 14 characters.
std::string cnpjCompleto(const std::string& base12) {
    std::string c = base12;
    c += static_cast<char>('0' + CalcularDigitoModulo11(c));
    c += static_cast<char>('0' + CalcularDigitoModulo11(c));
    return c;
}

// Only the model and n vary. n also enters the code as 10000000 + n, so n = 5 gives 10000005.
std::string chaveDocumento(int modelo, int n) {
    return ComporChaveAcesso(35, DateTime::date(2023, 11, 20), "60701190000104", 1, n, 1, 10000000 + n, modelo);
}

namespace {

// Builds one transport unit holding one seal and one container, all with ids derived from id:
// "ABC1234" gives seal "LTABC1234", container "CONTABC1234" and container seal "LCABC1234". The
// unit and the container carry different apportioned quantities, 2.25 and 1.5.
TinfUnidTranspCollectionItem unidadeTransporte(TUnidTransp tipo, const std::string& id) {
    TinfUnidTranspCollectionItem u;
    u.tpUnidTransp = tipo;
    u.idUnidTransp = id;
    u.lacUnidTransp.push_back({"LT" + id});
    TinfUnidCargaCollectionItem c;
    c.tpUnidCarga = TUnidCarga::ucContainer;
    c.idUnidCarga = "CONT" + id;
    c.lacUnidCarga.push_back({"LC" + id});
    c.qtdRat = 1.5;
    u.infUnidCarga.push_back(c);
    u.qtdRat = 2.25;
    return u;
}

// One dangerous-goods item, used by the first CT-e and by the transported MDF-e of the waterway
// sample.
TPeriCollectionItem perigoso() {
    TPeriCollectionItem p;
    p.nONU = "1203";
    p.xNomeAE = "GASOLINA";
    p.xClaRisco = "3";
    p.grEmb = "II";
    p.qTotProd = "5000 L";
    p.qVolTipo = "1 tanque";
    return p;
}

// Fills the groups that every modal shares. The modal still picks tpTransp, the transport unit
// type and whether a transported MDF-e is added.
void preencherComum(TMDFe& m, TModalMDFe modal) {
    m.infMDFe.versao = 3.00;
    auto& ide = m.Ide;
    ide.cUF = 35;
    ide.tpAmb = TTipoAmbiente::taHomologacao;
    ide.tpEmit = TTpEmitenteMDFe::teTransportadora;
    // Only the road modal gets a transporter type; the others get ttNenhum.
    ide.tpTransp = modal == TModalMDFe::moRodoviario ? TTransportadorMDFe::ttETC : TTransportadorMDFe::ttNenhum;
    ide.modelo = "58";
    ide.serie = 1;
    ide.nMDF = 4567;
    ide.cMDF = 12345670;
    ide.modal = modal;
    ide.dhEmi = DateTime::at(2024, 1, 15, 8, 30, 0);
    ide.tpEmis = TTipoEmissao::teNormal;
    ide.procEmi = TProcessoEmissao::peAplicativoContribuinte;
    ide.verProc = "Nordel 3.0";
    ide.UFIni = "SP";
    ide.UFFim = "PR";
    ide.infMunCarrega.push_back({3550308, "São Paulo"});
    ide.infMunCarrega.push_back({3509502, "Campinas"});
    ide.infPercurso.push_back({"SP"});
    ide.dhIniViagem = DateTime::at(2024, 1, 15, 10, 0, 0);
    ide.indCanalVerde = TIndicador::tiSim;
    ide.indCarregaPosterior = TIndicador::tiSim;

    auto& e = m.emit;
    e.CNPJCPF = "11.222.333/0001-81";
    e.IE = "123.456.789.110";
    e.xNome = "Transportes Nordeste & Cia Ltda";
    e.xFant = "Nordeste Cargas";
    e.enderEmit = {"Avenida Paulista", "1000", "Conjunto 12", "Bela Vista", 3550308, "São Paulo", 1310100, "SP",
                   "(11) 3333-4444", "fiscal@nordeste.com.br"};

    TinfMunDescargaCollectionItem md;
    md.cMunDescarga = 4106902;
    md.xMunDescarga = "Curitiba";
    TinfCTeCollectionItem cte;
    cte.chCTe = chaveDocumento(57, 1);
    cte.SegCodBarra = "123456789012345678901234567890123456";
    cte.indReentrega = "1";
    // The unit type follows the modal: aircraft, ship or wagon, and road traction for anything
    // else.
    cte.infUnidTransp.push_back(unidadeTransporte(
        modal == TModalMDFe::moAereo ? TUnidTransp::utAeronave
        : modal == TModalMDFe::moAquaviario ? TUnidTransp::utNavio
        : modal == TModalMDFe::moFerroviario ? TUnidTransp::utVagao : TUnidTransp::utRodoTracao, "ABC1234"));
    cte.peri.push_back(perigoso());
    cte.infEntregaParcial = {100, 40};
    md.infCTe.push_back(cte);
    TinfCTeCollectionItem cte2;
    // The key numbers 1 to 5 used in this sample are all distinct, so no two documents share a
    // key.
    cte2.chCTe = chaveDocumento(57, 2);
    md.infCTe.push_back(cte2);
    // Own-cargo items: a carrier's manifest must leave them out.
    TinfNFeCollectionItem nfe;
    nfe.chNFe = chaveDocumento(55, 3);
    md.infNFe.push_back(nfe);
    // Only the waterway sample carries a transported MDF-e.
    if (modal == TModalMDFe::moAquaviario) {
        TinfMDFeTranspCollectionItem t;
        t.chMDFe = chaveDocumento(58, 4);
        t.indReentrega = "1";
        t.peri.push_back(perigoso());
        md.infMDFeTransp.push_back(t);
    }
    m.infDoc.infMunDescarga.push_back(md);
    TinfMunDescargaCollectionItem md2;
    md2.cMunDescarga = 4113700;
    md2.xMunDescarga = "Londrina";
    TinfCTeCollectionItem cte3;
    cte3.chCTe = chaveDocumento(57, 5);
    md2.infCTe.push_back(cte3);
    m.infDoc.infMunDescarga.push_back(md2);

    // Two insurers: the first with the responsible party's CNPJ, a policy and two endorsements;
    // the second with only name and CNPJ.
    TSegCollectionItem s1;
    s1.respSeg = TRspSegMDFe::rsTomadorServico;
    s1.CNPJCPF = "60701190000104";
    s1.xSeg = "Seguradora Brasil";
    s1.CNPJ = "11444777000161";
    s1.nApol = "APOL-2024-01";
    s1.aver.push_back({"AVER0001"});
    s1.aver.push_back({"AVER0002"});
    m.seg.push_back(s1);
    TSegCollectionItem s2;
    s2.respSeg = TRspSegMDFe::rsEmitente;
    s2.xSeg = "Outra Seguradora";
    s2.CNPJ = "11222333000181";
    m.seg.push_back(s2);

    m.prodPred.tpCarga = TCarga::tcPerigosaGranelLiquido;
    m.prodPred.xProd = "Gasolina comum";
    m.prodPred.cEAN = "7891234567895";
    m.prodPred.NCM = "27101259";
    m.prodPred.infLocalCarrega.CEP = 1310100;
    m.prodPred.infLocalDescarrega.latitude = -25.428954;
    m.prodPred.infLocalDescarrega.longitude = -49.267137;

    // qCTe is 3: two CT-e in Curitiba and one in Londrina. The NF-e is not counted.
    m.tot.qCTe = 3;
    m.tot.vCarga = 152345.67;
    m.tot.cUnid = TUnidMed::uKG;
    m.tot.qCarga = 12500.5;
    m.lacres.push_back({"LACRE-001"});
    m.lacres.push_back({"LACRE-002"});
    m.autXML.push_back({"60701190000104"});
    m.autXML.push_back({"123.456.789-09"});
    m.infAdic.infAdFisco = "Carga conferida";
    // The text holds a CR LF pair inside a field.
    m.infAdic.infCpl = "Entregar no período da manhã\r\nLigar antes";
    m.infRespTec = {"11444777000161", "Equipe Nordel", "suporte@nordel.com.br", "1140028922", 0, ""};
}

// Fills the road group: two CIOT entries, two toll vouchers, two contractors (one with a foreign
// id instead of a CNPJ), two payments, a tractor with two drivers, and two trailers.
void preencherRodo(TMDFe& m) {
    auto& r = m.rodo;
    auto& a = r.infANTT;
    a.RNTRC = "12345678";
    a.infCIOT.push_back({"123456789012", "11222333000181"});
    a.infCIOT.push_back({"210987654321", "52998224725"});
    TdispCollectionItem d1;
    d1.CNPJForn = "60701190000104";
    d1.CNPJPg = "11222333000181";
    d1.nCompra = "998877";
    d1.vValePed = 85.4;
    d1.tpValePed = TtpValePed::tvpTAG;
    a.valePed.disp.push_back(d1);
    TdispCollectionItem d2;
    d2.CNPJForn = "60701190000104";
    d2.CNPJPg = "52998224725";
    d2.nCompra = "998878";
    d2.vValePed = 12;
    d2.tpValePed = TtpValePed::tvpLeituraPlaca;
    a.valePed.disp.push_back(d2);
    a.valePed.categCombVeic = TcategCombVeic::tcVeicCom5Eixos;
    a.infContratante.push_back({"Contratante Nacional SA", "60701190000104", ""});
    a.infContratante.push_back({"Foreign Buyer Inc", "", "EXT123456"});
    TinfPagCollectionItem p1;
    p1.xNome = "Contratante Nacional SA";
    p1.CNPJCPF = "60701190000104";
    p1.Comp.push_back({TComp::tcValePedagio, 85.4, ""});
    p1.Comp.push_back({TComp::tcOutros, 300, "Carga e descarga"});
    // The two installments of 2692.7 add up to vContrato, 5385.4.
    p1.vContrato = 5385.4;
    p1.indAltoDesemp = TIndicador::tiSim;
    p1.indPag = TIndPag::ipPrazo;
    p1.vAdiant = 1000;
    p1.indAntecipaAdiant = TIndicador::tiSim;
    p1.tpAntecip = TtpAntecip::tanPermiteConfirmacao;
    p1.infPrazo.push_back({1, DateTime::date(2024, 2, 15), 2692.7});
    p1.infPrazo.push_back({2, DateTime::date(2024, 3, 15), 2692.7});
    p1.infBanc.codBanco = "001";
    p1.infBanc.codAgencia = "1234";
    a.infPag.push_back(p1);
    TinfPagCollectionItem p2;
    p2.CNPJCPF = "52998224725";
    p2.Comp.push_back({TComp::tcDespesas, 100, ""});
    p2.Comp.push_back({TComp::tcFrete, 900, ""});
    // vContrato equals the components, 100 + 900.
    p2.vContrato = 1000;
    p2.indAltoDesemp = TIndicador::tiNao;
    p2.indPag = TIndPag::ipVista;
    p2.infBanc.PIX = "pagamentos@nordeste.com.br";
    a.infPag.push_back(p2);

    auto& v = r.veicTracao;
    v.cInt = "CAV01";
    v.placa = "ABC1D23";
    v.RENAVAM = "12345678901";
    v.tara = 8500;
    v.capKG = 30000;
    v.capM3 = 90;
    v.prop = {"52998224725", "87654321", "José da Silva", "", "SP", TProp::tpTACAgregado};
    v.condutor.push_back({"José da Silva", "52998224725"});
    v.condutor.push_back({"Maria Souza", "11144477735"});
    v.tpRod = TTipoRodado::trCavaloMecanico;
    v.tpCar = TTipoCarroceria::tcNaoAplicavel;
    v.UF = "SP";
    TveicReboqueCollectionItem rb;
    rb.cInt = "REB01";
    rb.placa = "XYZ9876";
    rb.RENAVAM = "987654321";
    rb.tara = 7000;
    rb.capKG = 25000;
    rb.capM3 = 80;
    rb.prop = {"60701190000104", "11223344", "Locadora de Reboques", "ISENTO", "PR", TProp::tpOutros};
    rb.tpCar = TTipoCarroceria::tcFechada;
    rb.UF = "PR";
    r.veicReboque.push_back(rb);
    // The second trailer copies the first, changing the plate and clearing prop, so one trailer
    // has an owner and the other has none.
    TveicReboqueCollectionItem rb2 = rb;
    rb2.placa = "XYZ9877";
    rb2.prop = {};
    r.veicReboque.push_back(rb2);
    r.codAgPorto = "AGP123";
    r.lacRodo.push_back({"LR-01"});
    r.lacRodo.push_back({"LR-02"});
}

void preencherAereo(TMDFe& m) {
    // Fields are set positionally, in the order the aereo struct declares them.
    m.aereo = {"PR", "GUM", "AD4050", "GRU", "CWB", DateTime::date(2024, 1, 15)};
}

void preencherAquav(TMDFe& m) {
    auto& a = m.aquav;
    a.irin = "PS1234";
    a.tpEmb = "01";
    a.cEmbar = "EMB01";
    a.xEmbar = "Navio Atlântico";
    a.nViagem = "2024";
    a.cPrtEmb = "BRSSZ";
    a.cPrtDest = "BRPNG";
    a.prtTrans = "Porto de Itajaí";
    a.tpNav = TTipoNavegacao::tnCabotagem;
    a.infTermCarreg.push_back({"TERM01", "Terminal Santos"});
    a.infTermDescarreg.push_back({"TERM02", "Terminal Paranaguá"});
    a.infTermDescarreg.push_back({"TERM03", "Terminal Antonina"});
    a.infEmbComb.push_back({"EMB02", "Balsa 1"});
    a.infEmbComb.push_back({"EMB03", "Balsa 2"});
    a.infUnidCargaVazia.push_back({"CV001", TUnidCarga::ucContainer});
    a.infUnidTranspVazia.push_back({"TV001", TUnidTransp::utRodoReboque});
    a.MMSI = "710000123";
}

void preencherFerrov(TMDFe& m) {
    auto& f = m.ferrov;
    f.xPref = "M123";
    f.dhTrem = DateTime::at(2024, 1, 15, 6, 45, 0);
    f.xOri = "SPO";
    f.xDest = "CTB";
    // qVag 2 matches the two wagons pushed below.
    f.qVag = 2;
    f.vag.push_back({60.5, 58.25, "HFE", "ABC", 1234567, 1, 80});
    f.vag.push_back({61, 59.125, "", "ABD", 1234568, 2, 80});
}

}  // namespace

// A modal enumerator not listed in the switch gets only the common groups.
TMDFe manifestoCompleto(TModalMDFe modal) {
    TMDFe m;
    preencherComum(m, modal);
    switch (modal) {
        case TModalMDFe::moRodoviario: preencherRodo(m); break;
        case TModalMDFe::moAereo: preencherAereo(m); break;
        case TModalMDFe::moAquaviario: preencherAquav(m); break;
        case TModalMDFe::moFerroviario: preencherFerrov(m); break;
    }
    return m;
}

// Returns the road sample with exactly n CT-e in a single unloading municipality, and qCTe set to
// n.
TMDFe manifestoComDocumentos(int n) {
    TMDFe m = manifestoCompleto(TModalMDFe::moRodoviario);
    auto& md = m.infDoc.infMunDescarga;
    // resize(1) keeps the first municipality, Curitiba, and drops Londrina. Its existing CT-e and
    // NF-e are then cleared.
    md.resize(1);
    md[0].infCTe.clear();
    md[0].infNFe.clear();
    md[0].infCTe.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        TinfCTeCollectionItem c;
        // Numbering from 1000 keeps these keys apart from the sample's own key numbers, 1 to 5.
        c.chCTe = chaveDocumento(57, 1000 + i);
        md[0].infCTe.push_back(std::move(c));
    }
    m.tot.qCTe = n;
    return m;
}

}  // namespace nordel::document::amostras
