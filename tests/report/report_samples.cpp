/*
 * Builds sample manifests and related XML for report tests. `Manifesto` fills a whole `TMDFe` for
 * one modal. `Pagamentos` adds payment entries under the road group, `XML` serializes a manifest
 * through `TMDFeW`, and `EventoEncerramentoXML` wraps a closing event around the manifest's key.
 * Every access key comes from `ComporChaveAcesso`, so document keys and the manifest key share one
 * layout. Call `Manifesto` first: `Pagamentos` writes into the `rodo` group, and the event reads
 * `procMDFe.chMDFe`, which `Manifesto` sets last.
 */
#include "report_samples.h"

#include "document/access_key.h"
#include "document/mdfe_writer.h"

namespace nordel::report::amostras {

using namespace nordel::document;

// `n` feeds both the number and the code (10000000 + n), so each sample key differs; n = 3 gives
// code 10000003. The CNPJ matches the emitter's, and `modelo` is the kind of document the key is
// stored under.
static std::string chaveDoc(int modelo, int n) {
    // 35 2501 CNPJ modelo serie numero tpEmis codigo DV
    return ComporChaveAcesso(35, DateTime::date(2025, 1, 1), "11222333000181", 1, n, 1, 10000000 + n, modelo);
}

// Only the group for the chosen modal is filled; the others keep their defaults. The final `else`
// covers any modal other than road, air or waterway and fills the rail group.
TMDFe Manifesto(TModalMDFe modal) {
    TMDFe m;
    m.infMDFe.versao = 3.00;
    auto& I = m.Ide;
    I.cUF = 35;
    I.tpAmb = TTipoAmbiente::taProducao;
    I.tpEmit = TTpEmitenteMDFe::teTransportadora;
    I.modelo = "58";
    I.serie = 1;
    I.nMDF = 123;
    I.cMDF = 12345678;
    I.modal = modal;
    I.dhEmi = DateTime::at(2025, 3, 14, 9, 30, 15);
    I.tpEmis = TTipoEmissao::teNormal;
    I.verProc = "Nordel 3.0";
    I.UFIni = "SP";
    I.UFFim = "PR";
    I.infMunCarrega.push_back({3550308, "São Paulo"});
    I.infPercurso.push_back({"SC"});
    auto& e = m.emit;
    e.CNPJCPF = "11222333000181";
    e.IE = "123456789012";
    e.xNome = "Transportes Exemplo Ltda";
    e.xFant = "Exemplo";
    e.enderEmit = {"Rua das Flores", "100", "Sala 2", "Centro", 3550308, "São Paulo", 1310100, "SP", "1133334444",
                   "contato@exemplo.com.br"};
    if (modal == TModalMDFe::moRodoviario) {
        auto& r = m.rodo;
        r.infANTT.RNTRC = "12345678";
        r.infANTT.infCIOT.push_back({"123456789012", "11222333000181"});
        r.infANTT.infContratante.push_back({"Contratante SA", "44555666000199", ""});
        TdispCollectionItem d;
        d.CNPJForn = "22333444000155";
        d.CNPJPg = "11222333000181";
        d.nCompra = "998877";
        d.vValePed = 1234.5;
        r.infANTT.valePed.disp.push_back(d);
        // The plate is lowercase here while the trailer's is uppercase, so the report sees both
        // forms.
        r.veicTracao.cInt = "1";
        r.veicTracao.placa = "abc1d23";
        r.veicTracao.RENAVAM = "123456789";
        r.veicTracao.tara = 8000;
        r.veicTracao.capKG = 20000;
        r.veicTracao.tpRod = TTipoRodado::trTruck;
        r.veicTracao.tpCar = TTipoCarroceria::tcFechada;
        r.veicTracao.UF = "SP";
        r.veicTracao.condutor.push_back({"José da Silva", "52998224725"});
        TveicReboqueCollectionItem rb;
        rb.placa = "XYZ9876";
        rb.RENAVAM = "987654321";
        rb.tara = 5000;
        rb.capKG = 25000;
        rb.tpCar = TTipoCarroceria::tcAberta;
        rb.UF = "PR";
        r.veicReboque.push_back(rb);
    } else if (modal == TModalMDFe::moAereo) {
        m.aereo = {"PR", "ABCD", "1234", "GRU", "CWB", DateTime::date(2025, 3, 15)};
    } else if (modal == TModalMDFe::moAquaviario) {
        auto& a = m.aquav;
        a.irin = "PPXX";
        a.tpEmb = "01";
        a.cEmbar = "EMB123";
        a.xEmbar = "Navio Esperança";
        a.nViagem = "42";
        a.cPrtEmb = "BRSSZ";
        a.cPrtDest = "BRPNG";
        a.MMSI = "710000123";
        a.infTermCarreg.push_back({"TC000001", "Terminal Santos"});
        a.infTermDescarreg.push_back({"TD000001", "Terminal Paranaguá"});
        a.infEmbComb.push_back({"BALSA01", "Balsa Um"});
        a.infUnidCargaVazia.push_back({"CONT0001", TUnidCarga::ucContainer});
    } else {
        auto& f = m.ferrov;
        f.xPref = "TRM1";
        f.dhTrem = DateTime::at(2025, 3, 14, 22, 0, 0);
        f.xOri = "SPO";
        f.xDest = "CWB";
        f.qVag = 2;
        // Two wagons that differ in series, number, sequence and weight (60 vs 62.5).
        f.vag.push_back({10, 12, "A", "ABC", 1001, 1, 60});
        f.vag.push_back({10, 12, "A", "ABD", 1002, 2, 62.5});
    }
    // Carriers list transport documents, own-cargo shippers list invoices.
    TinfMunDescargaCollectionItem mun;
    mun.cMunDescarga = 4106902;
    mun.xMunDescarga = "Curitiba";
    TinfMunDescargaCollectionItem mun2;
    mun2.cMunDescarga = 4113700;
    mun2.xMunDescarga = "Londrina";
    // Road and air list three CTe keys and keep the carrier emitter type. Every other modal
    // switches `tpEmit` to own cargo, overriding the earlier assignment, and lists three NFe keys
    // instead. Each total equals the keys pushed: two in Curitiba plus one in Londrina gives 3.
    if (modal == TModalMDFe::moRodoviario || modal == TModalMDFe::moAereo) {
        I.tpEmit = TTpEmitenteMDFe::teTransportadora;
        TinfCTeCollectionItem c1, c2, c3;
        c1.chCTe = chaveDoc(57, 1);
        TinfUnidTranspCollectionItem t1, t2;
        t1.tpUnidTransp = TUnidTransp::utRodoTracao;
        t1.idUnidTransp = "TRA0001";
        // Two cargo units hang under the traction unit; the trailer unit carries none, so both
        // shapes appear.
        t1.infUnidCarga.push_back({TUnidCarga::ucContainer, "CARGA01", {}, 0});
        t1.infUnidCarga.push_back({TUnidCarga::ucContainer, "CARGA02", {}, 0});
        t2.tpUnidTransp = TUnidTransp::utRodoReboque;
        t2.idUnidTransp = "REB0002";
        c1.infUnidTransp = {t1, t2};
        c2.chCTe = chaveDoc(57, 2);
        c3.chCTe = chaveDoc(57, 3);
        mun.infCTe = {c1, c2};
        mun2.infCTe = {c3};
        m.tot.qCTe = 3;
    } else {
        I.tpEmit = TTpEmitenteMDFe::teTranspCargaPropria;
        TinfNFeCollectionItem n1, n2, n3;
        n1.chNFe = chaveDoc(55, 4);
        n2.chNFe = chaveDoc(55, 5);
        n3.chNFe = chaveDoc(55, 6);
        mun.infNFe = {n1, n2};
        mun2.infNFe = {n3};
        m.tot.qNFe = 3;
        // Only the waterway sample adds one transported manifest, and `qMDFe` counts that single
        // entry.
        if (modal == TModalMDFe::moAquaviario) {
            TinfMDFeTranspCollectionItem mt;
            mt.chMDFe = chaveDoc(58, 7);
            mun2.infMDFeTransp.push_back(mt);
            m.tot.qMDFe = 1;
        }
    }
    m.infDoc.infMunDescarga.push_back(mun);
    m.infDoc.infMunDescarga.push_back(mun2);
    TSegCollectionItem s;
    s.respSeg = TRspSegMDFe::rsEmitente;
    s.CNPJCPF = "11222333000181";
    s.xSeg = "Seguradora Boa";
    s.CNPJ = "33444555000166";
    s.nApol = "APL123";
    s.aver.push_back({"AV0001"});
    m.seg.push_back(s);
    m.prodPred.tpCarga = TCarga::tcCargaGeral;
    m.prodPred.xProd = "Peças";
    m.tot.vCarga = 15000.75;
    m.tot.cUnid = TUnidMed::uTON;
    m.tot.qCarga = 12.5;
    m.lacres.push_back({"L001"});
    // Holds `;` separators, including an empty piece between `;;`, so renderers meet that shape of
    // text.
    m.infAdic.infCpl = "Entregar pela manhã; Ligar antes;;Fim";
    // Built from the same `Ide` and emitter fields, with emission type 1 and modelo 58. It is
    // reused for the QR text and the protocol so all three agree.
    const std::string chave = ComporChaveAcesso(I.cUF, I.dhEmi, e.CNPJCPF, I.serie, I.nMDF, 1, I.cMDF, 58);
    // The QR text appends the key and `tpAmb=1`, which matches `taProducao` above.
    m.infMDFeSupl.qrCodMDFe = "https://dfe-portal.svrs.rs.gov.br/mdfe/qrCode?chMDFe=" + chave + "&tpAmb=1";
    m.procMDFe.tpAmb = TTipoAmbiente::taProducao;
    m.procMDFe.verAplic = "SVRS2025";
    m.procMDFe.chMDFe = chave;
    m.procMDFe.dhRecbto = DateTime::at(2025, 3, 14, 9, 31, 2);
    m.procMDFe.nProt = "935250000012345";
    m.procMDFe.digVal = "abc=";
    m.procMDFe.cStat = 100;
    m.procMDFe.xMotivo = "Autorizado o uso do MDF-e";
    return m;
}

void Pagamentos(TMDFe& m) {
    TinfPagCollectionItem vista;
    vista.xNome = "Contratante SA";
    vista.CNPJCPF = "44555666000199";
    vista.Comp = {{TComp::tcFrete, 1500, ""}, {TComp::tcValePedagio, 120.5, ""}};
    vista.vContrato = 1620.5;
    vista.indAltoDesemp = TIndicador::tiNao;
    vista.indPag = TIndPag::ipVista;
    vista.infBanc.PIX = "pix@exemplo.com.br";
    TinfPagCollectionItem prazo;
    prazo.xNome = "José da Silva";
    prazo.CNPJCPF = "52998224725";
    prazo.Comp = {{TComp::tcOutros, 800, "Carga e descarga"}};
    prazo.vContrato = 800;
    prazo.indAltoDesemp = TIndicador::tiNao;
    prazo.indPag = TIndPag::ipPrazo;
    prazo.vAdiant = 300;
    prazo.indAntecipaAdiant = TIndicador::tiSim;
    prazo.infPrazo = {{1, DateTime::date(2025, 4, 10), 250}, {2, DateTime::date(2025, 5, 10), 250}};
    prazo.tpAntecip = TtpAntecip::tanPermiteConfirmacao;
    prazo.infBanc.codBanco = "001";
    prazo.infBanc.codAgencia = "1234";
    m.rodo.infANTT.infPag = {vista, prazo};
}

// Takes a non-const reference because `TMDFeW` is built on `m`. `GerarXml()` fills
// `Gerador.ArquivoFormatoXML`, which is returned.
std::string XML(TMDFe& m) {
    TMDFeW w(m);
    w.GerarXml();
    return w.Gerador.ArquivoFormatoXML;
}

// `k` must already be set by `Manifesto`; otherwise the key slots come out empty. The `Id` joins
// the event type 110112, the key and a two-digit sequence that matches `nSeqEvento` 1.
// `homologacao` picks tpAmb "2" over "1" in both event and return, and the `nProt` inside matches
// the manifest's protocol.
std::string EventoEncerramentoXML(const TMDFe& m, bool homologacao) {
    const std::string k = m.procMDFe.chMDFe;
    const std::string amb = homologacao ? "2" : "1";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><procEventoMDFe versao=\"3.00\" "
           "xmlns=\"http://www.portalfiscal.inf.br/mdfe\"><eventoMDFe versao=\"3.00\"><infEvento Id=\"ID110112" +
           k + "01\"><cOrgao>35</cOrgao><tpAmb>" + amb + "</tpAmb><CNPJ>11222333000181</CNPJ><chMDFe>" + k +
           "</chMDFe><dhEvento>2025-03-16T10:00:00-03:00</dhEvento><tpEvento>110112</tpEvento><nSeqEvento>1</nSeqEvento>"
           "<detEvento versaoEvento=\"3.00\"><evEncMDFe><descEvento>Encerramento</descEvento><nProt>935250000012345</nProt>"
           "<dtEnc>2025-03-16</dtEnc><cUF>41</cUF><cMun>4106902</cMun></evEncMDFe></detEvento></infEvento></eventoMDFe>"
           "<retEventoMDFe versao=\"3.00\"><infEvento><tpAmb>" + amb + "</tpAmb><verAplic>SVRS</verAplic><cOrgao>35</cOrgao>"
           "<cStat>135</cStat><xMotivo>Evento registrado e vinculado a MDF-e</xMotivo><chMDFe>" + k +
           "</chMDFe><tpEvento>110112</tpEvento><xEvento>Encerramento</xEvento><nSeqEvento>1</nSeqEvento>"
           "<dhRegEvento>2025-03-16T10:00:05-03:00</dhRegEvento><nProt>935250000099999</nProt></infEvento></retEventoMDFe>"
           "</procEventoMDFe>";
}

}  // namespace nordel::report::amostras
