// The eventoMDFe writer and the reading of saved processed events.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "dfe/dfe_ssl.h"
#include "document/access_key.h"
#include "document/time_zone.h"
#include "events/event_answer.h"
#include "events/event_request.h"
#include "events/xml_cut.h"

using namespace nordel;
using namespace nordel::events;

namespace {

// A valid key of series `serie` for the CNPJ 11222333000181 (SP).
std::string chave(int serie = 1) {
    // The series is a parameter so one test can build a key of series 930; every other argument
    // stays fixed, so repeated calls give the same key.
    return document::ComporChaveAcesso(35, document::DateTime::date(2026, 12, 1), "11222333000181", serie, 4567, 1,
                                       12345678);
}

// Returns an empty string when NORDEL_SCHEMAS is unset, which the schema test uses to skip itself.
// Otherwise the trailing slash lets schema file names be appended directly.
std::string schemas() {
    const char* s = std::getenv("NORDEL_SCHEMAS");
    return s ? std::string(s) + "/PL_MDFe_300a/" : std::string();
}

class Eventos : public ::testing::Test {
protected:
    // The time-zone configuration is reached through a shared accessor, so each test forces tzPCN
    // (giving the -03:00 offset checked below) and TearDown restores tzSistema for whatever runs
    // next.
    void SetUp() override { document::TimeZoneConf().setModoDeteccao(document::TTimeZoneModoDeteccao::tzPCN); }
    void TearDown() override { document::TimeZoneConf().setModoDeteccao(document::TTimeZoneModoDeteccao::tzSistema); }

    // Resets the document to exactly one event with the common fields filled and returns its
    // InfEvento. The returned reference is invalidated by the next call, because clear() destroys
    // the element.
    TInfEvento& novo(TTpEvento tipo, const std::string& ch = chave()) {
        ev.Evento.clear();
        ev.Evento.emplace_back();
        auto& i = ev.Evento.back().InfEvento;
        i.chMDFe = ch;
        // Given with punctuation on purpose; the read-back test expects the bare 14 digits, so the
        // writer strips it.
        i.CNPJCPF = "11.222.333/0001-81";
        i.tpAmb = document::TTipoAmbiente::taHomologacao;
        i.dhEvento = document::DateTime::at(2026, 12, 13, 9, 30, 0);
        i.tpEvento = tipo;
        i.nSeqEvento = 1;
        return i;
    }
    TEventoMDFe ev;
};

// nome becomes the test-name suffix, grupo is the element the type must write inside detEvento,
// and schema is the file that validates that element alone.
struct Caso {
    const char* nome;
    TTpEvento tipo;
    const char* grupo;
    const char* schema;
};

class GruposDeEvento : public Eventos, public ::testing::WithParamInterface<Caso> {};

// Each type writes its group, and the group alone follows its official schema,
// as the event service checks it before sending.
TEST_P(GruposDeEvento, GrupoValidoNoSchemaDoTipo) {
    if (schemas() == "") GTEST_SKIP() << "NORDEL_SCHEMAS não definido";
    const auto& c = GetParam();
    // The detail fields of every event type are filled on the same event; only the group matching
    // tpEvento must appear, so one setup serves all seven cases.
    auto& i = novo(c.tipo);
    i.detEvento.nProt = "935260000000001";
    i.detEvento.xJust = "Cancelamento por erro de digitacao";
    i.detEvento.dtEnc = document::DateTime::date(2026, 12, 13);
    i.detEvento.cUF = 41;
    i.detEvento.cMun = 4106902;
    i.detEvento.xNome = "MARIA SOUZA";
    i.detEvento.CPF = "987.654.321-00";
    i.detEvento.cMunCarrega = 4106902;
    i.detEvento.xMunCarrega = "CURITIBA";
    i.detEvento.infDoc.push_back({3550308, "SAO PAULO", chave()});
    i.detEvento.infViagens = {1, 1};
    document::TinfPagCollectionItem pag;
    pag.CNPJCPF = "11222333000181";
    pag.Comp.push_back({document::TComp::tcFrete, 1500, ""});
    pag.vContrato = 1500;
    // The advance fields, placed where both payment schemas want them.
    pag.vAdiant = 500;
    pag.indAntecipaAdiant = document::TIndicador::tiSim;
    pag.tpAntecip = document::TtpAntecip::tanPermite;
    pag.infBanc.PIX = "financeiro@transportadora.com.br";
    i.detEvento.infPag.push_back(pag);
    // On failure the first generator alert is shown, since GerarXML reports problems through
    // ListaDeAlertas.
    ASSERT_TRUE(ev.GerarXML()) << (ev.Gerador.ListaDeAlertas.empty() ? "" : ev.Gerador.ListaDeAlertas[0]);
    const std::string& x = ev.Gerador.ArquivoFormatoXML;
    // rfind with position 0 can only match at the start, so comparing the result to 0 is a prefix
    // test.
    EXPECT_EQ(x.rfind("<eventoMDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\" versao=\"3.00\"><infEvento Id=\"ID", 0), 0u);
    EXPECT_NE(x.find("<dhEvento>2026-12-13T09:30:00-03:00</dhEvento>"), std::string::npos) << x;
    // No cOrgao was set, so 35 comes from the UF digits of the key built by chave().
    EXPECT_NE(x.find("<cOrgao>35</cOrgao>"), std::string::npos);
    EXPECT_NE(x.find("<detEvento versaoEvento=\"3.00\"><" + std::string(c.grupo) + ">"), std::string::npos) << x;
    // The group's inner content is cut out with xml::Conteudo and rewrapped with an XML
    // declaration and the mdfe namespace, because the per-type schema validates the group as its
    // own root.
    std::string grupo = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><" + std::string(c.grupo) +
                        " xmlns=\"http://www.portalfiscal.inf.br/mdfe\">" + xml::Conteudo(x, c.grupo) + "</" + c.grupo + ">";
    dfe::TDFeSSL ssl;
    ssl.SetSSLXmlSignLib(dfe::xsLibXml2);
    std::string erro;
    EXPECT_TRUE(ssl.Validar(grupo, schemas() + c.schema, erro)) << erro << "\n" << grupo;
}

INSTANTIATE_TEST_SUITE_P(Tipos, GruposDeEvento,
                         ::testing::Values(Caso{"Cancelamento", TTpEvento::teCancelamento, "evCancMDFe", "evCancMDFe_v3.00.xsd"},
                                           Caso{"Encerramento", TTpEvento::teEncerramento, "evEncMDFe", "evEncMDFe_v3.00.xsd"},
                                           Caso{"InclusaoCondutor", TTpEvento::teInclusaoCondutor, "evIncCondutorMDFe",
                                                "evIncCondutorMDFe_v3.00.xsd"},
                                           Caso{"InclusaoDFe", TTpEvento::teInclusaoDFe, "evIncDFeMDFe",
                                                "evInclusaoDFeMDFe_v3.00.xsd"},
                                           Caso{"PagamentoOperacao", TTpEvento::tePagamentoOperacao, "evPagtoOperMDFe",
                                                "evPagtoOperMDFe_v3.00.xsd"},
                                           Caso{"ConfirmaServico", TTpEvento::teConfirmaServico, "evConfirmaServMDFe",
                                                "evConfirmaServMDFe_v3.00.xsd"},
                                           Caso{"AlteracaoPagamento", TTpEvento::teAlteracaoPagamento,
                                                "evAlteracaoPagtoServMDFe", "evAlteracaoPagtoServMDFe_v3.00.xsd"}),
                         [](const auto& info) { return std::string(info.param.nome); });

TEST_F(Eventos, IdDoPrimeiroEventoTem54CaracteresEOrgaoVemDaChave) {
    auto& i = novo(TTpEvento::teEncerramento);
    ev.GerarXML();
    // The Id is "ID", then the six-digit type code 110112, the 44-character key and the two-digit
    // sequence "01": 2 + 6 + 44 + 2 = 54.
    EXPECT_EQ(i.Id, "ID110112" + chave() + "01");
    EXPECT_EQ(i.Id.size(), 54u);
    EXPECT_EQ(i.cOrgao(), 35);
    // An explicit cOrgao overrides the one taken from the key and is written on the next GerarXML.
    i.SetcOrgao(43);
    ev.GerarXML();
    EXPECT_NE(ev.Gerador.ArquivoFormatoXML.find("<cOrgao>43</cOrgao>"), std::string::npos);
}

TEST_F(Eventos, AutorComCPFDentroDeCNPJNaSerie930) {
    const std::string cpf = "98765432100";
    auto& i = novo(TTpEvento::teInclusaoCondutor, chave(930));
    // The CPF arrives zero-padded to 14 digits, "000" plus 11. With a series-930 key the writer
    // must emit it as <CPF> right before chMDFe, with no <CNPJ> element.
    i.CNPJCPF = "000" + cpf;
    i.detEvento.xNome = "MARIA";
    i.detEvento.CPF = cpf;
    ev.GerarXML();
    EXPECT_NE(ev.Gerador.ArquivoFormatoXML.find("<CPF>" + cpf + "</CPF><chMDFe>"), std::string::npos)
        << ev.Gerador.ArquivoFormatoXML;
    EXPECT_EQ(ev.Gerador.ArquivoFormatoXML.find("<CNPJ>"), std::string::npos);
}

TEST_F(Eventos, ChaveEAutorInvalidosViramAlertas) {
    std::string ruim = chave();
    // Shifts the last digit of the key, its check digit, by one (9 wraps to 0), so the key fails
    // validation. The CNPJ ending in 82 likewise fails its check, and both problems must come back
    // as alerts with GerarXML returning false.
    ruim.back() = ruim.back() == '9' ? '0' : char(ruim.back() + 1);
    auto& i = novo(TTpEvento::teCancelamento, ruim);
    i.CNPJCPF = "11222333000182";
    i.detEvento.nProt = "935260000000001";
    i.detEvento.xJust = "Justificativa qualquer longa";
    EXPECT_FALSE(ev.GerarXML());
    std::string alertas;
    for (auto& a : ev.Gerador.ListaDeAlertas) alertas += a + "\n";
    EXPECT_NE(alertas.find("Chave de MDFe inválida"), std::string::npos) << alertas;
    EXPECT_NE(alertas.find("CNPJ"), std::string::npos) << alertas;
}

TEST_F(Eventos, ProcEventoSalvoLidoDeVoltaComPedidoAssinaturaEResposta) {
    auto& i = novo(TTpEvento::teEncerramento);
    i.detEvento.nProt = "935260000000001";
    i.detEvento.dtEnc = document::DateTime::date(2026, 12, 13);
    i.detEvento.cUF = 41;
    i.detEvento.cMun = 4106902;
    ASSERT_TRUE(ev.GerarXML());
    std::string enviado = ev.Gerador.ArquivoFormatoXML;
    // A signed request (signature parts as a signer leaves them).
    std::string assinatura =
        "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo><Reference URI=\"#" + i.Id +
        "\"><DigestValue>ZGln</DigestValue></Reference></SignedInfo><SignatureValue>c2ln</SignatureValue><KeyInfo>"
        "<X509Data><X509Certificate>Y2VydA==</X509Certificate></X509Data></KeyInfo></Signature>";
    // The signature goes just before the closing tag, so it follows </infEvento> as a signer would
    // place it.
    enviado.insert(enviado.rfind("</eventoMDFe>"), assinatura);
    std::string resposta = "<infEvento Id=\"ID935260000000077\"><tpAmb>2</tpAmb><verAplic>SVRS</verAplic><cOrgao>35</cOrgao>"
                           "<cStat>135</cStat><xMotivo>Evento registrado</xMotivo><chMDFe>" + chave() +
                           "</chMDFe><tpEvento>110112</tpEvento><xEvento>Encerramento</xEvento><nSeqEvento>1</nSeqEvento>"
                           "<dhRegEvento>2026-12-13T09:31:00-03:00</dhRegEvento><nProt>935260000000077</nProt></infEvento>";
    // The expected prefix shows the merged document declares the namespace on procEventoMDFe and
    // not again on eventoMDFe. The response is wrapped byte for byte in retEventoMDFe.
    std::string proc = MontarProcEventoMDFe(enviado, resposta, "3.00");
    ASSERT_EQ(proc.rfind("<procEventoMDFe versao=\"3.00\" xmlns=\"http://www.portalfiscal.inf.br/mdfe\"><eventoMDFe "
                         "versao=\"3.00\"><infEvento Id=\"" + i.Id + "\">", 0), 0u) << proc;
    EXPECT_NE(proc.find("</infEvento><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"), std::string::npos);
    EXPECT_NE(proc.find("</Signature></eventoMDFe><retEventoMDFe versao=\"3.00\">" + resposta + "</retEventoMDFe></procEventoMDFe>"),
              std::string::npos);

    TEventoMDFe lido;
    // Reading back must recover the request fields (CNPJ without punctuation), the signature
    // parts, and the response both parsed (nProt, cStat) and kept verbatim in RetInfEvento.XML.
    ASSERT_TRUE(lido.LerXMLFromString(proc));
    ASSERT_EQ(lido.Evento.size(), 1u);
    const auto& it = lido.Evento[0];
    EXPECT_EQ(it.InfEvento.Id, i.Id);
    EXPECT_EQ(it.InfEvento.tpEvento, TTpEvento::teEncerramento);
    EXPECT_EQ(it.InfEvento.chMDFe, chave());
    EXPECT_EQ(it.InfEvento.CNPJCPF, "11222333000181");
    EXPECT_EQ(it.InfEvento.detEvento.nProt, "935260000000001");
    EXPECT_EQ(it.InfEvento.detEvento.dtEnc, document::DateTime::date(2026, 12, 13));
    EXPECT_EQ(it.InfEvento.detEvento.cMun, 4106902);
    EXPECT_EQ(it.InfEvento.dhEvento, document::DateTime::at(2026, 12, 13, 9, 30, 0));
    EXPECT_EQ(it.signature.URI, "#" + i.Id);
    EXPECT_EQ(it.signature.DigestValue, "ZGln");
    EXPECT_EQ(it.signature.X509Certificate, "Y2VydA==");
    EXPECT_EQ(it.RetInfEvento.nProt, "935260000000077");
    EXPECT_EQ(it.RetInfEvento.cStat, 135);
    EXPECT_EQ(it.RetInfEvento.XML, resposta);
}

TEST(TiposDeEvento, CodigosETextos) {
    struct {
        TTpEvento t;
        const char* codigo;
        const char* desc;
        const char* descricao;
    } casos[] = {
        {TTpEvento::teCancelamento, "110111", "Cancelamento", "CANCELAMENTO DO MDF-e"},
        {TTpEvento::teEncerramento, "110112", "Encerramento", "ENCERRAMENTO"},
        {TTpEvento::teInclusaoCondutor, "110114", "Inclusao Condutor", "INCLUSAO CONDUTOR"},
        {TTpEvento::teInclusaoDFe, "110115", "Inclusao DF-e", "INCLUSAO DF-e"},
        {TTpEvento::teConfirmaServico, "110117", "Confirmacao Servico Transporte", "CONFIRMACAO SERVICO TRANSPORTE"},
        {TTpEvento::teAlteracaoPagamento, "110118", "Alteracao Pagamento Servico MDFe", "ALTERACAO PAGAMENTO SERVICO MDFe"},
        {TTpEvento::teCCe, "110110", "", "Não Definido"},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(TpEventoToStr(c.t), c.codigo);
        EXPECT_EQ(DescEventoDoTipo(c.t), c.desc);
        EXPECT_EQ(DescricaoTipoEvento(c.t), c.descricao);
        TTpEvento volta;
        ASSERT_TRUE(StrToTpEvento(c.codigo, volta));
        EXPECT_EQ(volta, c.t);
    }
    TTpEvento t;
    // An unknown code returns false and still writes teNaoMapeado into the output argument.
    EXPECT_FALSE(StrToTpEvento("999999", t));
    EXPECT_EQ(t, TTpEvento::teNaoMapeado);
}

}  // namespace
