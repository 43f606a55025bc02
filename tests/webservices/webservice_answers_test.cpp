// Answer records read answers written by hand as other servers send them:
// other SOAP prefixes, SOAP 1.1-style wrapping, escaped results, indentation,
// and the optional elements of the official answer schemas present or absent.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dfe/dfe_encoding.h"
#include "webservices/dfe_webservice.h"
#include "webservices/mdfe_answers.h"

using namespace nordel;
using namespace nordel::dfe;

namespace {

// Namespace of the answer schemas; the envelopes build their WSDL namespace from it.
const char* kNs = "http://www.portalfiscal.inf.br/mdfe";
// Two access keys, used only as text to compare with what the readers extract from protocols and
// events.
const std::string kChave1 = "35240111222333000181580010000045671123456708";
const std::string kChave2 = "35240111222333000181580010000045681123456709";

// Status answer with every optional element present, newline-indented, and an escaped ampersand in
// xObs that the reader must turn back into a single character.
const std::string kStatusCompleto =
    "<retConsStatServMDFe versao=\"3.00\" xmlns=\"http://www.portalfiscal.inf.br/mdfe\">\n"
    "    <tpAmb>2</tpAmb>\n    <verAplic>SVRS-1.0</verAplic>\n    <cStat>107</cStat>\n"
    "    <xMotivo>Servico em Operacao</xMotivo>\n    <cUF>43</cUF>\n"
    "    <dhRecbto>2026-12-13T09:10:11-03:00</dhRecbto>\n    <tMed>2</tMed>\n"
    "    <dhRetorno>2026-12-14T08:00:00-03:00</dhRetorno>\n    <xObs>Manutencao &amp; testes</xObs>\n"
    "</retConsStatServMDFe>";

// The same answer with only the required elements and no whitespace, so tMed, xObs and dhRetorno
// must stay at their empty values.
const std::string kStatusMinimo =
    "<retConsStatServMDFe versao=\"3.00\" xmlns=\"http://www.portalfiscal.inf.br/mdfe\"><tpAmb>1</tpAmb>"
    "<verAplic>X</verAplic><cStat>108</cStat><xMotivo>Servico Paralisado Momentaneamente</xMotivo><cUF>35</cUF>"
    "<dhRecbto>2026-12-13T09:10:11-03:00</dhRecbto></retConsStatServMDFe>";

// One test envelope: a name for SCOPED_TRACE and the whole response text.
struct Envelope {
    const char* nome;
    std::string texto;
};

// Wraps the same payload in each envelope style listed below, so ExtrairResultadoSOAP is checked
// against all of them with one result element name.
std::vector<Envelope> envelopes(const std::string& resultado, const std::string& payload) {
    const std::string ns = std::string(kNs) + "/wsdl/MDFeStatusServico";
    // The cases differ in SOAP prefix (soap12, soap, env, none, SOAP in capitals), a header before
    // the body, CRLF indentation, SOAP 1.1 with an extra Response element around the result, a
    // result tag in capitals, and a payload sent as escaped text instead of nested XML.
    return {
        {"soap12", "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap12:Envelope xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\">"
                   "<soap12:Body><" + resultado + " xmlns=\"" + ns + "\">" + payload + "</" + resultado +
                   "></soap12:Body></soap12:Envelope>"},
        {"soap", "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Header><mdfeCabecMsg xmlns=\"" +
                     ns + "\"><cUF>43</cUF><versaoDados>3.00</versaoDados></mdfeCabecMsg></soap:Header><soap:Body><" +
                     resultado + " xmlns=\"" + ns + "\">" + payload + "</" + resultado + "></soap:Body></soap:Envelope>"},
        {"env", "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\">\r\n  <env:Body>\r\n    <ns2:" + resultado +
                    " xmlns:ns2=\"" + ns + "\">\r\n" + payload + "\r\n    </ns2:" + resultado +
                    ">\r\n  </env:Body>\r\n</env:Envelope>"},
        {"semPrefixo", "<Envelope xmlns=\"http://www.w3.org/2003/05/soap-envelope\"><Body><" + resultado + " xmlns=\"" + ns +
                           "\">" + payload + "</" + resultado + "></Body></Envelope>"},
        {"soap11", "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><mdfeStatusServicoMDFResponse "
                   "xmlns=\"" + ns + "\"><" + resultado + ">" + payload + "</" + resultado +
                   "></mdfeStatusServicoMDFResponse></s:Body></s:Envelope>"},
        {"escapado", "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body><" + resultado + ">" +
                         [&] {
                             // Escapes the four markup characters, so the payload arrives as plain
                             // text content; the extractor must give it back as XML the reader can
                             // parse.
                             std::string e;
                             for (char c : payload) {
                                 if (c == '<') e += "&lt;";
                                 else if (c == '>') e += "&gt;";
                                 else if (c == '&') e += "&amp;";
                                 else if (c == '"') e += "&quot;";
                                 else e += c;
                             }
                             return e;
                         }() + "</" + resultado + "></soap:Body></soap:Envelope>"},
        {"caixaDiferente", "<SOAP:Envelope xmlns:SOAP=\"http://www.w3.org/2003/05/soap-envelope\"><SOAP:Body>"
                           "<MDFESTATUSSERVICOMDFRESULT>" + payload + "</MDFESTATUSSERVICOMDFRESULT></SOAP:Body></SOAP:Envelope>"},
    };
}

// For both payloads and every envelope, the extracted text must be readable by TRetConsStatServ,
// with required fields set each time and optional ones set only from the complete payload.
TEST(RespostasSOAP, StatusLidoDeEnvelopesDeOutrosServidores) {
    for (const auto& payload : {kStatusCompleto, kStatusMinimo}) {
        for (const auto& env : envelopes("mdfeStatusServicoMDFResult", payload)) {
            SCOPED_TRACE(env.nome);
            // Extracts the inner result by its element name; the text returned is handed straight
            // to the reader as the answer document.
            std::string ret = ExtrairResultadoSOAP(env.texto, "mdfeStatusServicoMDFResult");
            TRetConsStatServ r;
            r.Leitor.Arquivo = ret;
            ASSERT_TRUE(r.LerXml()) << ret;
            EXPECT_EQ(r.versao, "3.00");
            EXPECT_TRUE(r.dhRecbto.isSet());
            // The expected value is the wall-clock time written in the text, with the offset not
            // applied.
            EXPECT_EQ(r.dhRecbto, document::DateTime::at(2026, 12, 13, 9, 10, 11));
            if (payload == kStatusCompleto) {
                // tpAmb 2 reads as taHomologacao here, and 1 as taProducao in the minimal case.
                EXPECT_EQ(r.tpAmb, document::TTipoAmbiente::taHomologacao);
                EXPECT_EQ(r.cStat, 107);
                EXPECT_EQ(r.cUF, 43);
                EXPECT_EQ(r.tMed, 2);
                // The escaped ampersand comes back as a single character.
                EXPECT_EQ(r.xObs, "Manutencao & testes");
                EXPECT_EQ(r.dhRetorno, document::DateTime::at(2026, 12, 14, 8, 0, 0));
            } else {
                EXPECT_EQ(r.tpAmb, document::TTipoAmbiente::taProducao);
                EXPECT_EQ(r.cStat, 108);
                // An absent number reads as 0 and an absent date as a zero date.
                EXPECT_EQ(r.tMed, 0);
                EXPECT_TRUE(r.xObs.empty());
                EXPECT_TRUE(r.dhRetorno.isZero());
            }
        }
    }
}

// An empty text, a page that is not SOAP, a SOAP Fault and a response cut off mid-element must all
// give an empty extraction, and reading that empty text fails with cStat left at 0.
TEST(RespostasSOAP, FaltaDeResultadoOuFalhaSOAPDaoTextoVazioERegistroVazio) {
    const std::vector<std::string> casos = {
        "",
        "<html><body>Servico indisponivel</body></html>",
        "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body><soap:Fault><soap:Code>"
        "<soap:Value>soap:Receiver</soap:Value></soap:Code></soap:Fault></soap:Body></soap:Envelope>",
        // Truncated in the middle of the result.
        "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body><mdfeStatusServicoMDFResult>"
        "<retConsStatServMDFe versao=\"3.00\"><tpAmb>2</tpAmb><cStat>107</cSt",
    };
    for (const auto& c : casos) {
        // The truncated case opens the result element but never closes it, so nothing comes back
        // instead of a partial document.
        std::string ret = ExtrairResultadoSOAP(c, "mdfeStatusServicoMDFResult");
        EXPECT_EQ(ret, "") << c;
        TRetConsStatServ r;
        r.Leitor.Arquivo = ret;
        EXPECT_FALSE(r.LerXml());
        EXPECT_EQ(r.cStat, 0);
    }
}

// Full authorization protocol, indented, with Id, nProt, digVal and an infFisco block; the batch
// test compares the stored text with this exact string, whitespace included.
const std::string kProt1 =
    "<protMDFe versao=\"3.00\" xmlns=\"http://www.portalfiscal.inf.br/mdfe\">\n  <infProt Id=\"MDFe935260000000001\">\n"
    "    <tpAmb>2</tpAmb>\n    <verAplic>SVRS</verAplic>\n    <chMDFe>" + kChave1 + "</chMDFe>\n"
    "    <dhRecbto>2026-12-13T09:00:00-03:00</dhRecbto>\n    <nProt>935260000000001</nProt>\n"
    "    <digVal>AAAAAAAAAAAAAAAAAAAAAAAAAAA=</digVal>\n    <cStat>100</cStat>\n"
    "    <xMotivo>Autorizado o uso do MDF-e</xMotivo>\n  </infProt>\n"
    "  <infFisco><cMsg>12</cMsg><xMsg>Mensagem do fisco</xMsg></infFisco>\n</protMDFe>";
// Rejection: no Id, no nProt, no digVal.
const std::string kProt2 =
    "<protMDFe versao=\"3.00\"><infProt><tpAmb>2</tpAmb><verAplic>SVRS</verAplic><chMDFe>" + kChave2 +
    "</chMDFe><dhRecbto>2026-12-13T09:00:01-03:00</dhRecbto><cStat>204</cStat>"
    "<xMotivo>Rejeicao: Duplicidade de MDF-e</xMotivo></infProt></protMDFe>";

// Builds a batch answer with CRLF and tab indentation around the given cStat and protocols; nRec
// and cUF are fixed, so each test only varies the status and the protocols.
std::string recibo(int cStat, const std::string& prots) {
    return "<retConsReciMDFe versao=\"3.00\" xmlns=\"http://www.portalfiscal.inf.br/mdfe\">\r\n\t<tpAmb>2</tpAmb>\r\n"
           "\t<verAplic>SVRS</verAplic>\r\n\t<nRec>351000000000123</nRec>\r\n\t<cStat>" +
           std::to_string(cStat) + "</cStat>\r\n\t<xMotivo>Lote processado</xMotivo>\r\n\t<cUF>35</cUF>\r\n" + prots +
           "</retConsReciMDFe>";
}

// Under cStat 104 each protMDFe is read in document order, and XMLprotDFe keeps each protocol's
// exact text, not a reformatted copy.
TEST(RespostasRecibo, Lote104LeCadaProtocoloNaOrdemComOTextoExatoRecebido) {
    TRetConsReciDFe r("MDFe");
    // The two protocols are joined by CRLF, which must not end up inside either stored text.
    r.Leitor.Arquivo = recibo(104, kProt1 + "\r\n" + kProt2);
    ASSERT_TRUE(r.LerXml());
    EXPECT_EQ(r.nRec, "351000000000123");
    EXPECT_EQ(r.cUF, 35);
    EXPECT_EQ(r.cMsg, 0);  // the root has none; the protocol's infFisco does not count
    ASSERT_EQ(r.ProtDFe.size(), 2u);
    const auto& a = r.ProtDFe[0];
    EXPECT_EQ(a.XMLprotDFe, kProt1);
    EXPECT_EQ(a.Id, "MDFe935260000000001");
    EXPECT_EQ(a.chDFe, kChave1);
    EXPECT_EQ(a.nProt, "935260000000001");
    EXPECT_EQ(a.digVal, "AAAAAAAAAAAAAAAAAAAAAAAAAAA=");
    EXPECT_EQ(a.cStat, 100);
    // cMsg and xMsg come from the protocol's own infFisco, not from the root.
    EXPECT_EQ(a.cMsg, 12);
    EXPECT_EQ(a.xMsg, "Mensagem do fisco");
    EXPECT_EQ(a.dhRecbto, document::DateTime::at(2026, 12, 13, 9, 0, 0));
    const auto& b = r.ProtDFe[1];
    EXPECT_EQ(b.XMLprotDFe, kProt2);
    EXPECT_EQ(b.chDFe, kChave2);
    EXPECT_EQ(b.cStat, 204);
    // The rejection has no Id, nProt or digVal, so those fields stay empty instead of keeping
    // values from the first protocol.
    EXPECT_TRUE(b.nProt.empty());
    EXPECT_TRUE(b.digVal.empty());
    EXPECT_TRUE(b.Id.empty());
}

// Under cStat 105 the protocol present in the text is ignored, leaving the list empty.
TEST(RespostasRecibo, Lote105NaoLeProtocolos) {
    TRetConsReciDFe r("MDFe");
    r.Leitor.Arquivo = recibo(105, kProt1);
    ASSERT_TRUE(r.LerXml());
    EXPECT_EQ(r.cStat, 105);
    EXPECT_TRUE(r.ProtDFe.empty());
}

// Builds one signed event with its answer: tipo goes into the Id, the tpEvento and the signature
// reference, nProt into the answer, and aninhado adds an outer procEventoMDFe with no namespace.
std::string procEvento(const std::string& tipo, const std::string& nProt, bool aninhado) {
    std::string ev = "<procEventoMDFe versao=\"3.00\" xmlns=\"http://www.portalfiscal.inf.br/mdfe\"><eventoMDFe versao=\"3.00\">"
                     "<infEvento Id=\"ID" + tipo + kChave1 + "01\"><cOrgao>35</cOrgao><tpAmb>2</tpAmb><CNPJ>11222333000181"
                     "</CNPJ><chMDFe>" + kChave1 + "</chMDFe><dhEvento>2026-12-13T09:00:00-03:00</dhEvento><tpEvento>" +
                     tipo + "</tpEvento><nSeqEvento>1</nSeqEvento><detEvento versaoEvento=\"3.00\"><evEncMDFe>"
                     "<descEvento>Encerramento</descEvento><nProt>935260000000001</nProt><dtEnc>2026-12-13</dtEnc>"
                     "<cUF>41</cUF><cMun>4106902</cMun></evEncMDFe></detEvento></infEvento><Signature "
                     "xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo><Reference URI=\"#ID" + tipo + kChave1 +
                     "01\"><DigestValue>ZGln</DigestValue></Reference></SignedInfo><SignatureValue>c2ln</SignatureValue>"
                     "<KeyInfo><X509Data><X509Certificate>Y2VydA==</X509Certificate></X509Data></KeyInfo></Signature>"
                     "</eventoMDFe><retEventoMDFe versao=\"3.00\"><infEvento><tpAmb>2</tpAmb><verAplic>SVRS</verAplic>"
                     "<cOrgao>35</cOrgao><cStat>135</cStat><xMotivo>Evento registrado e vinculado a MDF-e</xMotivo>"
                     "<chMDFe>" + kChave1 + "</chMDFe><tpEvento>" + tipo + "</tpEvento><xEvento>Encerramento</xEvento>"
                     "<nSeqEvento>1</nSeqEvento><dhRegEvento>2026-12-13T09:00:05-03:00</dhRegEvento><nProt>" + nProt +
                     "</nProt></infEvento></retEventoMDFe></procEventoMDFe>";
    // The outer wrapper carries no namespace, so the reader has to look through it to find the
    // inner event.
    return aninhado ? "<procEventoMDFe versao=\"3.00\">" + ev + "</procEventoMDFe>" : ev;
}

// Situation answer with the given cStat; resto supplies the protocol and the events after cUF.
std::string situacao(int cStat, const std::string& resto) {
    return "<retConsSitMDFe versao=\"3.00\" xmlns=\"http://www.portalfiscal.inf.br/mdfe\"><tpAmb>2</tpAmb>"
           "<verAplic>SVRS</verAplic><cStat>" + std::to_string(cStat) + "</cStat><xMotivo>Situacao</xMotivo><cUF>35</cUF>" +
           resto + "</retConsSitMDFe>";
}

// Three events, nested or not, must give three entries in order, each keeping the text of the
// inner procEventoMDFe, so both runs store the same XML.
TEST(RespostasSituacao, TresEventosAninhadosOuNaoDaoTresRespostasComOProprioTexto) {
    for (bool aninhado : {true, false}) {
        SCOPED_TRACE(aninhado ? "aninhado" : "direto");
        std::string eventos = procEvento("110114", "935260000000011", aninhado) +
                              procEvento("110114", "935260000000012", aninhado) +
                              procEvento("110112", "935260000000013", aninhado);
        TRetConsSitMDFe r;
        r.Leitor.Arquivo = situacao(132, kProt1 + eventos);
        ASSERT_TRUE(r.LerXml());
        EXPECT_EQ(r.cStat, 132);
        EXPECT_EQ(r.XMLprotMDFe, kProt1);
        EXPECT_EQ(r.protMDFe.nProt, "935260000000001");
        EXPECT_EQ(r.chMDFe, kChave1);
        ASSERT_EQ(r.procEventoMDFe.size(), 3u);
        const char* nProts[] = {"935260000000011", "935260000000012", "935260000000013"};
        for (size_t i = 0; i < 3; ++i) {
            const auto& e = *r.procEventoMDFe[i];
            // Compared with the unnested text even in the nested run, because the outer wrapper is
            // not part of what is stored.
            EXPECT_EQ(e.XML, procEvento(i < 2 ? "110114" : "110112", nProts[i], false));
            ASSERT_EQ(e.retEvento.size(), 1u);
            EXPECT_EQ(e.retEvento[0].nProt, nProts[i]);
            EXPECT_EQ(e.retEvento[0].cStat, 135);
            EXPECT_EQ(e.InfEvento.chMDFe, kChave1);
            // The reference is the event Id with a leading #, exactly as procEvento builds it.
            EXPECT_EQ(e.signature.URI, "#ID" + std::string(i < 2 ? "110114" : "110112") + kChave1 + "01");
        }
        // The third event, of type 110112, is expected as teEncerramento, with cMun read as a
        // number from its detEvento.
        EXPECT_EQ(r.procEventoMDFe[2]->InfEvento.tpEvento, events::TTpEvento::teEncerramento);
        EXPECT_EQ(r.procEventoMDFe[2]->InfEvento.detEvento.cMun, 4106902);
    }
}

// Under cStat 217 the protocol is skipped but the events are still read.
TEST(RespostasSituacao, Situacao217NaoLeProtocoloMasLeEventos) {
    TRetConsSitMDFe r;
    r.Leitor.Arquivo = situacao(217, kProt1 + procEvento("110112", "935260000000013", true));
    ASSERT_TRUE(r.LerXml());
    EXPECT_EQ(r.cStat, 217);
    EXPECT_TRUE(r.XMLprotMDFe.empty());
    EXPECT_TRUE(r.protMDFe.nProt.empty());
    EXPECT_EQ(r.procEventoMDFe.size(), 1u);
    // A later read without events empties the list.
    r.Leitor.Arquivo = situacao(101, kProt1);
    ASSERT_TRUE(r.LerXml());
    EXPECT_TRUE(r.procEventoMDFe.empty());
    EXPECT_EQ(r.XMLprotMDFe, kProt1);
}

// A synchronous answer is renamed to the situation root, so TRetConsSitMDFe reads it together with
// its embedded protocol.
TEST(RespostasSituacao, RespostaSincronaLidaComoSituacao) {
    std::string sinc = "<retMDFe versao=\"3.00\" xmlns=\"http://www.portalfiscal.inf.br/mdfe\"><tpAmb>2</tpAmb><cUF>35</cUF>"
                       "<verAplic>SVRS</verAplic><cStat>100</cStat><xMotivo>Autorizado</xMotivo>" + kProt1 + "</retMDFe>";
    size_t p;
    while ((p = sinc.find("retMDFe")) != std::string::npos) sinc.replace(p, 7, "retConsSitMDFe");
    TRetConsSitMDFe r;
    r.Leitor.Arquivo = sinc;
    ASSERT_TRUE(r.LerXml());
    EXPECT_EQ(r.cStat, 100);
    EXPECT_EQ(r.protMDFe.cStat, 100);
    EXPECT_EQ(r.XMLprotMDFe, kProt1);
}

// Two infMDFe entries, one spread over several lines and one inline; a second read on the same
// object without entries must empty the list.
TEST(RespostasNaoEncerrados, ListaComQuebrasDeLinha) {
    TRetConsMDFeNaoEnc r;
    r.Leitor.Arquivo = "<retConsMDFeNaoEnc versao=\"3.00\" xmlns=\"http://www.portalfiscal.inf.br/mdfe\">\n <tpAmb>2</tpAmb>\n"
                       " <verAplic>SVRS</verAplic>\n <cStat>111</cStat>\n <xMotivo>Consulta com MDF-e nao encerrados</xMotivo>\n"
                       " <cUF>35</cUF>\n <infMDFe>\n  <chMDFe>" + kChave1 + "</chMDFe>\n  <nProt>935260000000001</nProt>\n"
                       " </infMDFe>\n <infMDFe><chMDFe>" + kChave2 + "</chMDFe><nProt>935260000000002</nProt></infMDFe>\n"
                       "</retConsMDFeNaoEnc>";
    ASSERT_TRUE(r.LerXml());
    EXPECT_EQ(r.cStat, 111);
    ASSERT_EQ(r.InfMDFe.size(), 2u);
    EXPECT_EQ(r.InfMDFe[0].chMDFe, kChave1);
    EXPECT_EQ(r.InfMDFe[1].nProt, "935260000000002");

    r.Leitor.Arquivo = "<retConsMDFeNaoEnc versao=\"3.00\"><tpAmb>2</tpAmb><verAplic>S</verAplic><cStat>112</cStat>"
                       "<xMotivo>Nenhum</xMotivo><cUF>35</cUF></retConsMDFeNaoEnc>";
    ASSERT_TRUE(r.LerXml());
    EXPECT_EQ(r.cStat, 112);
    EXPECT_TRUE(r.InfMDFe.empty());
}

// An empty retEventoMDFe still gives one entry with cStat 0, while a different root makes LerXml
// fail.
TEST(RespostasEvento, RespostaSemInfEventoDaUmaEntradaVaziaETextoSemNadaFalha) {
    events::TRetEventoMDFe r;
    r.Leitor.Arquivo = "<retEventoMDFe versao=\"3.00\" xmlns=\"http://www.portalfiscal.inf.br/mdfe\"></retEventoMDFe>";
    ASSERT_TRUE(r.LerXml());
    ASSERT_EQ(r.retEvento.size(), 1u);
    EXPECT_EQ(r.retEvento[0].cStat, 0);

    events::TRetEventoMDFe nada;
    nada.Leitor.Arquivo = "<outraCoisa/>";
    EXPECT_FALSE(nada.LerXml());
}

// A full event answer with every optional element, then a rejection that lacks them.
TEST(RespostasEvento, CamposOpcionaisPresentesEAusentes) {
    events::TRetEventoMDFe r;
    r.Leitor.Arquivo =
        "<retEventoMDFe versao=\"3.00\" xmlns=\"http://www.portalfiscal.inf.br/mdfe\">\n  <infEvento Id=\"ID935260000000099\">\n"
        "    <tpAmb>1</tpAmb>\n    <verAplic>SVRS</verAplic>\n    <cOrgao>35</cOrgao>\n    <cStat>135</cStat>\n"
        "    <xMotivo>Evento registrado</xMotivo>\n    <chMDFe>" + kChave1 + "</chMDFe>\n    <tpEvento>110111</tpEvento>\n"
        "    <xEvento>Cancelamento</xEvento>\n    <nSeqEvento>1</nSeqEvento>\n    <dhRegEvento>2026-12-13T09:00:05-03:00"
        "</dhRegEvento>\n    <nProt>935260000000099</nProt>\n  </infEvento>\n</retEventoMDFe>";
    ASSERT_TRUE(r.LerXml());
    ASSERT_EQ(r.retEvento.size(), 1u);
    const auto& e = r.retEvento[0];
    EXPECT_EQ(e.Id, "ID935260000000099");
    EXPECT_EQ(e.tpAmb, document::TTipoAmbiente::taProducao);
    EXPECT_EQ(e.tpEvento, events::TTpEvento::teCancelamento);
    EXPECT_EQ(e.nProt, "935260000000099");
    EXPECT_EQ(e.dhRegEvento, document::DateTime::at(2026, 12, 13, 9, 0, 5));
    EXPECT_EQ(r.cStat, 135);
    // TemEvento is expected to stay false for an answer that holds only infEvento.
    EXPECT_FALSE(r.TemEvento);

    // A rejection carries neither xEvento, nSeqEvento, dhRegEvento nor nProt.
    events::TRetEventoMDFe rej;
    rej.Leitor.Arquivo = "<retEventoMDFe versao=\"3.00\"><infEvento><tpAmb>2</tpAmb><verAplic>SVRS</verAplic><cOrgao>35</cOrgao>"
                         "<cStat>573</cStat><xMotivo>Rejeicao: Duplicidade de evento</xMotivo></infEvento></retEventoMDFe>";
    ASSERT_TRUE(rej.LerXml());
    EXPECT_EQ(rej.cStat, 573);
    // The missing nProt reads as empty and the missing dhRegEvento as a zero date.
    EXPECT_TRUE(rej.retEvento[0].nProt.empty());
    EXPECT_TRUE(rej.retEvento[0].dhRegEvento.isZero());
}

// Round trip of 100000 bytes, then checks the gzip header fields and that a cut stream is refused.
TEST(Compactacao, GzipIdaEVoltaComCabecalhoSemNomeEHoraZero) {
    std::string texto(100000, 'x');
    // A letter from a to z goes in every 7th byte, so the data is not a single repeated byte.
    for (size_t i = 0; i < texto.size(); i += 7) texto[i] = char('a' + i % 26);
    std::string gz = CompactarGZip(texto);
    ASSERT_GE(gz.size(), 10u);
    // 0x1f 0x8b is the gzip magic number.
    EXPECT_EQ(static_cast<unsigned char>(gz[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>(gz[1]), 0x8b);
    EXPECT_EQ(gz[3] & 0x08, 0);                          // no file name
    EXPECT_EQ(gz.substr(4, 4), std::string(4, '\0'));  // modification time 0
    // Byte 9 is the operating-system field, where 255 means unknown in the gzip format.
    EXPECT_EQ(static_cast<unsigned char>(gz[9]), 255);
    EXPECT_EQ(DescompactarGZip(gz), texto);
    // Half a stream must throw instead of returning partial text.
    EXPECT_THROW(DescompactarGZip(gz.substr(0, gz.size() / 2)), ENordelDFeException);
}

// A gzip stream of `n` zero bytes, made without holding them (about n / 230).
std::string bombaGzip(size_t n) {
    // Zero-initialised, so zalloc, zfree and opaque are null, which makes zlib use its default
    // allocator.
    z_stream z{};
    // Window bits 15 + 16 make zlib write a gzip header and trailer instead of a zlib one.
    EXPECT_EQ(deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // A single 1 MiB block of zeros is fed again and again, so memory stays bounded however large
    // n is.
    std::string zeros(1 << 20, '\0'), out;
    char buf[65536];
    for (size_t feito = 0; feito < n;) {
        // The last part may be shorter: for n = 1000 a single 1000-byte part is fed, and it is
        // also the final one.
        const size_t parte = std::min(zeros.size(), n - feito);
        feito += parte;
        z.next_in = reinterpret_cast<Bytef*>(zeros.data());
        z.avail_in = static_cast<uInt>(parte);
        // Z_FINISH goes only with the final part, so deflate writes the end of the stream and the
        // trailer just once.
        const int flush = feito == n ? Z_FINISH : Z_NO_FLUSH;
        // Keeps draining while deflate fills the whole 64 KiB buffer, since more output may still
        // be waiting for this input.
        do {
            z.next_out = reinterpret_cast<Bytef*>(buf);
            z.avail_out = sizeof buf;
            deflate(&z, flush);
            out.append(buf, sizeof buf - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return out;
}

// A docZip that inflates far beyond any document is refused at the limit,
// naming the answer and the NSU, instead of being inflated whole.
TEST(Compactacao, DocZipQueInflaDemaisERecusadoNoLimite) {
    // 256 MiB of zeros compress to under 2 MiB yet inflate far past the 16 MB limit.
    const std::string bomba = bombaGzip(size_t(256) << 20);
    ASSERT_LT(bomba.size(), 2u << 20);
    try {
        DescompactarGZip(bomba);
        FAIL() << "descompactou tudo";
    } catch (const ENordelDFeException& e) {
        // The message names the 16 MB limit instead of reporting a generic failure.
        EXPECT_STREQ(e.what(), "Erro ao descompactar: o conteúdo passa do limite de 16 MB");
    }
    // A small stream under the limit still inflates in full.
    EXPECT_EQ(DescompactarGZip(bombaGzip(1000)), std::string(1000, '\0'));

    // The same stream sent as a docZip: the read fails, and ErroDocZip names the NSU and the
    // answer ahead of the inflate message.
    TRetDistDFeInt r;
    r.Leitor.Arquivo =
        "<retDistDFeInt versao=\"1.00\" xmlns=\"http://www.portalfiscal.inf.br/mdfe\"><tpAmb>2</tpAmb><verAplic>SVRS</verAplic>"
        "<cStat>138</cStat><xMotivo>Documento localizado</xMotivo><ultNSU>000000000000042</ultNSU><maxNSU>000000000000042</maxNSU>"
        "<loteDistDFeInt><docZip NSU=\"000000000000042\" schema=\"procMDFe_3.00.xsd\">" +
        Base64Encode(bomba) + "</docZip></loteDistDFeInt></retDistDFeInt>";
    EXPECT_FALSE(r.LerXml());
    EXPECT_EQ(r.ErroDocZip,
              "docZip NSU 000000000000042 da resposta retDistDFeInt: Erro ao descompactar: o conteúdo passa do limite de 16 MB");
    // The docZip entry is still listed, with its XML left empty.
    ASSERT_EQ(r.docZip.size(), 1u);
    EXPECT_TRUE(r.docZip[0].XML.empty());
}

}  // namespace
