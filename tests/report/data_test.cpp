// Filling rules of the DAMDFE data sets and report variables.
#include <gtest/gtest.h>

#include "report/damdfe_data.h"
#include "report/damdfe_report.h"
#include "report/format.h"
#include "report_samples.h"

using namespace nordel::report;
using namespace nordel::document;

namespace {

// Builds the data sets empty, then fills them from one manifest and the print options. v returns a
// field's display text, or "<ausente>" when Get finds no such row or field, so a missing field
// fails the comparison instead of crashing.
struct Dados {
    TDataSets ds;
    explicit Dados(const TMDFe& m, TDadosImpressao p = {}) {
        CriarDataSets(ds);
        CarregaDados(ds, m, p);
    }
    std::string v(const char* set, const char* campo, size_t linha = 0) {
        const TValor* x = ds[set].Get(linha, campo);
        return x ? x->Exibir() : "<ausente>";
    }
};

// A sample manifest of the given modal, passed through the XML writer only so that infMDFe.Id is
// set and the key-derived fields have a key to work from.
TMDFe comChave(TModalMDFe modal) {
    TMDFe m = amostras::Manifesto(modal);
    amostras::XML(m);  // the writer sets Id
    return m;
}

TEST(DadosDAMDFe, IdentificacaoFormatsKeyNumberWeightAndObservations) {
    TMDFe m = comChave(TModalMDFe::moRodoviario);
    m.Ide.nMDF = 123;
    m.tot.cUnid = TUnidMed::uTON;
    m.tot.qCarga = 12.5;
    m.infAdic.infCpl = "A; B;;C";
    Dados d(m);
    // The Id reduced by Digitos must be exactly 44 characters before it is cut into groups below.
    const std::string id = Digitos(m.infMDFe.Id);
    ASSERT_EQ(id.size(), 44u);
    EXPECT_EQ(d.v("Identificacao", "Id"), id);
    // The printed key is the 44 characters split into eleven groups of four, separated by single
    // blanks.
    EXPECT_EQ(d.v("Identificacao", "Chave"), id.substr(0, 4) + " " + id.substr(4, 4) + " " + id.substr(8, 4) + " " +
                                                 id.substr(12, 4) + " " + id.substr(16, 4) + " " + id.substr(20, 4) +
                                                 " " + id.substr(24, 4) + " " + id.substr(28, 4) + " " +
                                                 id.substr(32, 4) + " " + id.substr(36, 4) + " " + id.substr(40, 4));
    // nMDF 123 is padded to nine digits and grouped in threes with dots: 000.000.123.
    EXPECT_EQ(d.v("Identificacao", "nMDF"), "000.000.123");
    // The series prints as three digits.
    EXPECT_EQ(d.v("Identificacao", "serie"), "001");
    // In tonnes, 12.5 is stored as 12500, converted to kilograms; the mask then shows 12.500,00
    // with a dot for thousands and a comma for decimals.
    EXPECT_DOUBLE_EQ(d.ds["Identificacao"].Get(0, "qCarga")->numero, 12500.0);
    EXPECT_EQ(d.ds["Identificacao"].Get(0, "qCarga")->Exibir("#,##0.00"), "12.500,00");
    // Each ';' in infCpl becomes a CRLF and the pieces are trimmed: "A; B;;C" gives A, B, an empty
    // line, then C.
    EXPECT_EQ(d.v("Identificacao", "OBS"), "A\r\nB\r\n\r\nC");
    EXPECT_EQ(d.v("Identificacao", "Lacres"), "L001");
    EXPECT_EQ(d.v("Parametros", "Versao"), "3.00");

    m.tot.cUnid = TUnidMed::uKG;
    Dados kg(m);
    // In kilograms the weight is kept as given, 12.5.
    EXPECT_DOUBLE_EQ(kg.ds["Identificacao"].Get(0, "qCarga")->numero, 12.5);
}

// With nProt the protocol shows that number, three blanks and a date and time. Without it, a
// normal emission shows a no-authorisation notice and a contingency one shows the 168-hour notice.
// A ProtocoloMDFe in the print options replaces all of these.
TEST(DadosDAMDFe, ProtocolRules) {
    struct Caso {
        const char* nome;
        TTipoEmissao tpEmis;
        const char* nProt;
        const char* protocoloMDFe;
        std::string esperado;
    } casos[] = {
        {"normal com protocolo", TTipoEmissao::teNormal, "935250000012345", "", "935250000012345   14/03/2025 09:31:02"},
        {"normal sem protocolo", TTipoEmissao::teNormal, "", "", "MDFe sem Autorização de Uso da SEFAZ"},
        {"contingência sem protocolo", TTipoEmissao::teContingencia, "", "",
         "Impressão em contingência. Obrigatória a autorização em 168 horas após esta impressão (14/03/2025 09:30:15)"},
        {"contingência com protocolo", TTipoEmissao::teContingencia, "935250000012345", "",
         "935250000012345   14/03/2025 09:31:02"},
        {"protocolo informado vence o do XML", TTipoEmissao::teNormal, "935250000012345", "999 manual", "999 manual"},
    };
    for (auto& c : casos) {
        TMDFe m = amostras::Manifesto(TModalMDFe::moRodoviario);
        m.Ide.tpEmis = c.tpEmis;
        m.procMDFe.nProt = c.nProt;
        TDadosImpressao p;
        p.ProtocoloMDFe = c.protocoloMDFe;
        Dados d(m, p);
        EXPECT_EQ(d.v("Identificacao", "Protocolo"), c.esperado) << c.nome;
    }
}

// Documents of one unloading municipality are added out of print order, to check the fixed order
// and the extra rows that transport and cargo units need.
TEST(DadosDAMDFe, DocumentsOrderAndUnitRows) {
    TMDFe m = comChave(TModalMDFe::moRodoviario);
    // Stored in an order other than the printed one.
    TinfMunDescargaCollectionItem mun;
    mun.cMunDescarga = 4106902;
    mun.xMunDescarga = "Curitiba";
    TinfMDFeTranspCollectionItem mt;
    mt.chMDFe = "35250111222333000181580010000000071100000075";
    mun.infMDFeTransp.push_back(mt);
    TinfNFCollectionItem nf;
    nf.CNPJ = "99888777000166";
    nf.serie = 2;
    nf.nNF = 55;
    mun.infNF.push_back(nf);
    // two transport units, the first carrying two cargo units
    TinfUnidTranspCollectionItem t1, t2;
    t1.idUnidTransp = "T1";
    t1.infUnidCarga.push_back({TUnidCarga::ucContainer, "C1", {}, 0});
    t1.infUnidCarga.push_back({TUnidCarga::ucContainer, "C2", {}, 0});
    t2.idUnidTransp = "T2";
    TinfNFeCollectionItem nfe;
    nfe.chNFe = "35250111222333000181550010000000041100000048";
    nfe.infUnidTransp = {t1, t2};
    mun.infNFe.push_back(nfe);
    TinfCTCollectionItem ct;
    ct.nCT = "77";
    ct.serie = 5;
    mun.infCT.push_back(ct);
    TinfCTeCollectionItem cte;
    cte.chCTe = "35250111222333000181570010000000011100000019";
    mun.infCTe.push_back(cte);
    m.infDoc.infMunDescarga = {mun};
    Dados d(m);
    auto& docs = d.ds["Documentos"];
    // Seven rows: one each for CTe, CT, NF and MDF-e, and three for the single NFe because of its
    // units.
    ASSERT_EQ(docs.RecordCount(), 7u);
    // Print order is CTe, CT, NFe, NF, then MDF-e; the two continuation rows of the NFe have an
    // empty Tipo.
    const char* tipos[] = {"CTe", "CT", "NFe", "", "", "NF", "MDF-e"};
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(d.v("Documentos", "Tipo", i), tipos[i]) << i;
    // Electronic keys are grouped in fours, like the manifest key.
    EXPECT_EQ(d.v("Documentos", "Chave", 0), "3525 0111 2223 3300 0181 5700 1000 0000 0111 0000 0019");
    // paper documents carry the manifest emitter's CNPJ, eight blanks, series-number
    EXPECT_EQ(d.v("Documentos", "Chave", 1), "11.222.333/0001-81        5-77");
    EXPECT_EQ(d.v("Documentos", "Chave", 5), "11.222.333/0001-81        2-55");
    EXPECT_EQ(d.v("Documentos", "xMunDescarga", 0), "Curitiba");
    // the three-row case
    EXPECT_EQ(d.v("Documentos", "idUnidTransp", 2), "T1");
    EXPECT_EQ(d.v("Documentos", "idUnidCarga", 2), "C1");
    EXPECT_EQ(d.v("Documentos", "idUnidTransp", 3), "");
    EXPECT_EQ(d.v("Documentos", "idUnidCarga", 3), "C2");
    EXPECT_EQ(d.v("Documentos", "idUnidTransp", 4), "T2");
    EXPECT_EQ(d.v("Documentos", "idUnidCarga", 4), "");
}

TEST(DadosDAMDFe, EmitterRoadAndVersionDependentSets) {
    TMDFe m = comChave(TModalMDFe::moRodoviario);
    m.emit.enderEmit.xMun = "São João d'Aliança";
    Dados d(m);
    EXPECT_EQ(d.v("Emitente", "CNPJ"), "11.222.333/0001-81");
    // The city comes out uppercased, with accents and the apostrophe removed.
    EXPECT_EQ(d.v("Emitente", "xMun"), "SAO JOAO DALIANCA");
    EXPECT_EQ(d.v("Emitente", "CEP"), "01310-100");
    EXPECT_EQ(d.v("Emitente", "Fone"), "(11)3333-4444");
    EXPECT_EQ(d.v("ModalRodo", "RNTRC"), "12345678");
    // Each vehicle gives one "plate / UF" line, and the lines are joined with CRLF.
    EXPECT_EQ(d.v("ModalRodo", "placa"), "ABC-1D23 / SP\r\nXYZ-9876 / PR");
    // These per-entry fields keep a trailing CRLF after their single line, unlike placa, which
    // only separates lines.
    EXPECT_EQ(d.v("ModalRodo", "RNTRCProp"), "12345678\r\n");
    EXPECT_EQ(d.v("ModalRodo", "CPF"), "529.982.247-25\r\n");
    EXPECT_EQ(d.v("ModalRodo", "CNPJForn"), "22.333.444/0001-55\r\n");
    EXPECT_EQ(d.v("ModalRodo", "vValePed"), "1.234,50\r\n");
    EXPECT_EQ(d.v("Seg", "infResp_respSegStr"), "EMITENTE");
    EXPECT_EQ(d.v("Contratantes", "CNPJCPF"), "44.555.666/0001-99");
    // An 11-digit emitter document is formatted as a CPF instead of a CNPJ.
    m.emit.CNPJCPF = "52998224725";
    Dados cpf(m);
    EXPECT_EQ(cpf.v("Emitente", "CNPJ"), "529.982.247-25");

    // With version 1.00 the Seg, Contratantes, Peri and Pagamento sets are not filled at all.
    m.infMDFe.versao = 1.00;
    Dados v1(m);
    EXPECT_EQ(v1.ds["Seg"].RecordCount(), 0u);
    EXPECT_EQ(v1.ds["Contratantes"].RecordCount(), 0u);
    EXPECT_EQ(v1.ds["Peri"].RecordCount(), 0u);
    EXPECT_EQ(v1.ds["Pagamento"].RecordCount(), 0u);
}

TEST(DadosDAMDFe, PaymentGroupsWithTheirComponentsInstalmentsAndAdvance) {
    TMDFe m = comChave(TModalMDFe::moRodoviario);
    amostras::Pagamentos(m);
    Dados d(m);
    // The sample holds two payment groups, one row each.
    ASSERT_EQ(d.ds["Pagamento"].RecordCount(), 2u);
    struct Caso {
        size_t linha;
        std::vector<std::pair<const char*, std::string>> campos;
    } casos[] = {
        {0,
         {{"nPag", "1"}, {"xNome", "Contratante SA"}, {"CNPJCPF", "44.555.666/0001-99"}, {"vContrato", "1620,5"},
          {"indAltoDesemp", ""}, {"indPag", "0"}, {"indPagStr", "Pagamento à vista"}, {"vAdiant", ""},
          {"indAntecipaAdiant", ""}, {"tpAntecip", ""}, {"tpAntecipStr", ""}, {"PIX", "pix@exemplo.com.br"},
          {"codBanco", ""}, {"Comp", "04 - Frete: 1.500,00\r\n01 - Vale Pedágio: 120,50"}}},
        {1,
         {{"nPag", "2"}, {"CNPJCPF", "529.982.247-25"}, {"indPag", "1"}, {"indPagStr", "Pagamento a prazo"},
          {"vAdiant", "300"}, {"indAntecipaAdiant", "1"}, {"tpAntecip", "2"},
          {"tpAntecipStr", "Permite antecipar as parcelas mediante confirmação"}, {"codBanco", "001"},
          {"codAgencia", "1234"}, {"PIX", ""}, {"Comp", "99 - Outros: 800,00 (Carga e descarga)"}}},
    };
    // Values are compared as displayed: unmasked numbers keep their shortest form, as 1620,5 and
    // 300 show, and optional fields that are absent display empty.
    for (auto& c : casos)
        for (auto& [campo, esperado] : c.campos) EXPECT_EQ(d.v("Pagamento", campo, c.linha), esperado) << campo;

    // components: code shown with its own name (04 is "Frete", not another code)
    ASSERT_EQ(d.ds["PagamentoComp"].RecordCount(), 3u);
    // Component rows run across groups: rows 0 and 1 belong to group 1 and row 2 to group 2,
    // linked by nPag.
    EXPECT_EQ(d.v("PagamentoComp", "tpComp", 0), "04");
    EXPECT_EQ(d.v("PagamentoComp", "xTpComp", 0), "Frete");
    EXPECT_EQ(d.v("PagamentoComp", "nPag", 1), "1");
    EXPECT_EQ(d.v("PagamentoComp", "xTpComp", 1), "Vale Pedágio");
    EXPECT_EQ(d.v("PagamentoComp", "nPag", 2), "2");
    EXPECT_EQ(d.v("PagamentoComp", "xComp", 2), "Carga e descarga");
    // instalments of the second group only
    ASSERT_EQ(d.ds["PagamentoPrazo"].RecordCount(), 2u);
    EXPECT_EQ(d.v("PagamentoPrazo", "nPag", 1), "2");
    // Instalment numbers print with three digits.
    EXPECT_EQ(d.v("PagamentoPrazo", "nParcela", 1), "002");
    EXPECT_EQ(d.ds["PagamentoPrazo"].Get(1, "dVenc")->Exibir("dd/mm/yyyy"), "10/05/2025");
    EXPECT_EQ(d.v("PagamentoPrazo", "vParcela", 1), "250");

    // instalments of a payment at once are not sent, so not printed either
    m.rodo.infANTT.infPag[1].indPag = TIndPag::ipVista;
    Dados vista(m);
    // With the second group paid at once, its instalment rows go away and none are left.
    EXPECT_EQ(vista.ds["PagamentoPrazo"].RecordCount(), 0u);
}

TEST(DadosDAMDFe, CanceladoFromStatus101OrFlag) {
    TMDFe m = comChave(TModalMDFe::moRodoviario);
    TDAMDFeFonte fonte;
    // The report object gets a minimal inline template and a source; PrepararDAMDFe fills its
    // variables from the manifest passed in.
    TNordelMDFeDAMDFEFR fr;
    fr.FastFile = "<report><body/></report>";
    fr.NordelMDFe = &fonte;
    // A manifest counts as cancelled when cStat is 101 or the MDFeCancelada flag is set; cStat 100
    // alone is not enough.
    struct Caso { int cStat; bool flag; const char* esperado; } casos[] = {
        {100, false, "false"}, {101, false, "true"}, {100, true, "true"}};
    for (auto& c : casos) {
        m.procMDFe.cStat = c.cStat;
        fr.MDFeCancelada = c.flag;
        fr.PrepararDAMDFe(&m);
        EXPECT_EQ(fr.Variaveis()["CANCELADO"], c.esperado) << c.cStat << " " << c.flag;
        // No case asks for a preview, so PREVISAO stays false throughout.
        EXPECT_EQ(fr.Variaveis()["PREVISAO"], "false");
    }
}

TEST(DadosDAMDFe, EventRowsFromTheKey) {
    TMDFe m = comChave(TModalMDFe::moRodoviario);
    TEventoDAMDFe e;
    // The event carries only the manifest key; the model, series, number and month/year checked
    // below are all read from that key.
    e.chMDFe = Digitos(m.infMDFe.Id);
    e.tpEvento = "110114";
    e.tpAmb = TTipoAmbiente::taHomologacao;
    e.CPF = "52998224725";
    TDataSets ds;
    CriarDataSets(ds);
    EXPECT_TRUE(CarregaDadosEventos(ds, {e}));
    auto v = [&](const char* c) { return ds["Eventos"].Get(0, c)->Exibir(); };
    EXPECT_EQ(v("Modelo"), "58");
    EXPECT_EQ(v("Serie"), "001");
    // The number is shown with nine digits, and MesAno as two-digit month and year.
    EXPECT_EQ(v("Numero"), "000000123");
    EXPECT_EQ(v("MesAno"), "03/25");
    // The homologation environment prints the no-fiscal-value notice, and tpEvento 110114 shows as
    // the description checked next.
    EXPECT_EQ(v("tpAmb"), "HOMOLOGAÇÃO - SEM VALOR FISCAL");
    EXPECT_EQ(v("DescricaoTipoEvento"), "INCLUSAO CONDUTOR");
    EXPECT_EQ(v("CPF"), "529.982.247-25");
}

}  // namespace
