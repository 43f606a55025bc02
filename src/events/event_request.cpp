/*
 * Builds and loads MDF-e event requests. The kTipos table maps each TTpEvento to its six-digit
 * code, the descEvento text, the text shown to the user and a folder name, and the lookup
 * functions read it. TEventoMDFe::GerarXML writes the first item of Evento through TGerador,
 * choosing the detEvento group by tpEvento and sharing EscreverInfPag between the two payment
 * events; the generator's alert list decides the result. LerXML and LerXMLFromString append items
 * parsed by TRetEventoMDFe, and MontarProcEventoMDFe joins a signed request with the answer's
 * infEvento into a procEventoMDFe.
 */
#include "events/event_request.h"

#include <cstdio>

#include "document/access_key.h"
#include "document/time_zone.h"
#include "events/event_answer.h"
#include "events/xml_cut.h"
#include "platform/files.h"

namespace nordel::events {

namespace {

using document::TTipoCampo;
constexpr const char* kNamespaceMDFe = "http://www.portalfiscal.inf.br/mdfe";
constexpr const char* kNamespaceDSig = "http://www.w3.org/2000/09/xmldsig#";

struct TipoInfo {
    TTpEvento tipo;
    const char* codigo;
    const char* desc;
    const char* descricao;
    const char* pasta;
};

// Entry 0 is the fallback info returns for an unlisted type. teMDFeAutorizado2 has an empty code,
// so TpEventoToStr yields "" for it and StrToTpEvento can never produce it; the autorizado and
// cancelado pairs share texts and folders, and teCCe shows "Não Definido" with an empty
// descEvento.
const TipoInfo kTipos[] = {
    {TTpEvento::teNaoMapeado, "-99999", "", "Não Definido", ""},
    {TTpEvento::teCCe, "110110", "", "Não Definido", "CCe"},
    {TTpEvento::teCancelamento, "110111", "Cancelamento", "CANCELAMENTO DO MDF-e", "Cancelamento"},
    {TTpEvento::teEncerramento, "110112", "Encerramento", "ENCERRAMENTO", "Encerramento"},
    {TTpEvento::teInclusaoCondutor, "110114", "Inclusao Condutor", "INCLUSAO CONDUTOR", "InclusaoCondutor"},
    {TTpEvento::teInclusaoDFe, "110115", "Inclusao DF-e", "INCLUSAO DF-e", "InclusaoDFe"},
    {TTpEvento::tePagamentoOperacao, "110116", "Pagamento Operacao MDF-e", "Pagamento Operacao MDF-e", "PagamentoOperacao"},
    {TTpEvento::teConfirmaServico, "110117", "Confirmacao Servico Transporte", "CONFIRMACAO SERVICO TRANSPORTE",
     "ConfirmaServico"},
    {TTpEvento::teAlteracaoPagamento, "110118", "Alteracao Pagamento Servico MDFe", "ALTERACAO PAGAMENTO SERVICO MDFe",
     "AlteracaoPagamento"},
    {TTpEvento::teEncerramentoFisco, "310112", "Encerramento Fisco", "ENCERRAMENTO FISCO", "EncerramentoFisco"},
    {TTpEvento::teMDFeAutorizado, "610610", "MDF-e Autorizado", "MDF-e Autorizado", "MDFeAutorizado"},
    {TTpEvento::teMDFeAutorizado2, "", "MDF-e Autorizado", "MDF-e Autorizado", "MDFeAutorizado"},
    {TTpEvento::teMDFeCancelado, "610611", "MDF-e Cancelado", "MDF-e Cancelado", "MDFeCancelado"},
    {TTpEvento::teMDFeCancelado2, "310611", "MDF-e Cancelado", "MDF-e Cancelado", "MDFeCancelado"},
};

// Linear search; a type missing from the table gets entry 0, with code "-99999" and empty desc and
// folder.
const TipoInfo& info(TTpEvento t) {
    for (const auto& i : kTipos)
        if (i.tipo == t) return i;
    return kTipos[0];
}

// Zero-padded to five digits: 3 gives "00003", 42 gives "00042"; a number wider than five digits
// is written whole.
std::string cincoDigitos(int n) {
    char b[16];
    std::snprintf(b, sizeof b, "%05d", n);
    return b;
}

// Zero-padded to two digits for the event Id: 1 gives "01".
std::string doisDigitos(int n) {
    char b[16];
    std::snprintf(b, sizeof b, "%02d", n);
    return b;
}

// Payments, as evPagtoOperMDFe and evAlteracaoPagtoServMDFe both lay them out.
void EscreverInfPag(document::TGerador& g, const std::vector<document::TinfPagCollectionItem>& infPag) {
    // For each payment: the payee by idEstrangeiro when set, else by CNPJ or CPF; components in
    // order; vAdiant only when nonzero; installments only when indPag is ipPrazo; and infBanc with
    // exactly one of PIX, CNPJIPEF or the bank and agency pair, in that precedence.
    for (const auto& p : infPag) {
        g.wGrupo("infPag");
        g.wCampo(TTipoCampo::tcStr, "#", "xNome", 2, 60, 0, p.xNome);
        if (!p.idEstrangeiro.empty())
            g.wCampo(TTipoCampo::tcStr, "#", "idEstrangeiro", 2, 20, 1, p.idEstrangeiro);
        else
            g.wCampoCNPJCPF("#", "#", p.CNPJCPF);
        for (const auto& c : p.Comp) {
            g.wGrupo("Comp");
            g.wCampo(TTipoCampo::tcStr, "#", "tpComp", 2, 2, 1, document::toCode(c.tpComp));
            g.wCampo(TTipoCampo::tcDe2, "#", "vComp", 1, 15, 1, c.vComp);
            g.wCampo(TTipoCampo::tcStr, "#", "xComp", 2, 60, 0, c.xComp);
            g.wGrupo("/Comp");
        }
        g.wCampo(TTipoCampo::tcDe2, "#", "vContrato", 1, 15, 1, p.vContrato);
        g.wCampo(TTipoCampo::tcStr, "#", "indPag", 1, 1, 1, document::toCode(p.indPag));
        if (p.vAdiant != 0) g.wCampo(TTipoCampo::tcDe2, "#", "vAdiant", 1, 15, 1, p.vAdiant);
        g.wCampo(TTipoCampo::tcStr, "#", "indAntecipaAdiant", 1, 1, 0, document::toCodeAltoDesemp(p.indAntecipaAdiant));
        if (p.indPag == document::TIndPag::ipPrazo) {
            for (const auto& pr : p.infPrazo) {
                g.wGrupo("infPrazo");
                // nParcela is left-padded to three digits: 7 becomes "007", 12 becomes "012"; zero
                // or a negative number yields an empty string.
                g.wCampo(TTipoCampo::tcStr, "#", "nParcela", 3, 3, 0,
                         pr.nParcela > 0 ? std::string(3 - std::min<size_t>(3, std::to_string(pr.nParcela).size()), '0') +
                                               std::to_string(pr.nParcela)
                                         : std::string());
                g.wCampo(TTipoCampo::tcDat, "#", "dVenc", 10, 10, 0, pr.dVenc);
                g.wCampo(TTipoCampo::tcDe2, "#", "vParcela", 1, 15, 1, pr.vParcela);
                g.wGrupo("/infPrazo");
            }
        }
        g.wCampo(TTipoCampo::tcStr, "#", "tpAntecip", 1, 1, 0, document::toCode(p.tpAntecip));
        g.wGrupo("infBanc");
        if (!p.infBanc.PIX.empty()) {
            g.wCampo(TTipoCampo::tcStr, "#", "PIX", 2, 60, 1, p.infBanc.PIX);
        } else if (!p.infBanc.CNPJIPEF.empty()) {
            g.wCampo(TTipoCampo::tcStr, "#", "CNPJIPEF", 14, 14, 1, p.infBanc.CNPJIPEF);
        } else {
            g.wCampo(TTipoCampo::tcStr, "#", "codBanco", 3, 5, 1, p.infBanc.codBanco);
            g.wCampo(TTipoCampo::tcStr, "#", "codAgencia", 1, 10, 1, p.infBanc.codAgencia);
        }
        g.wGrupo("/infBanc");
        g.wGrupo("/infPag");
    }
}

}  // namespace

std::string TpEventoToStr(TTpEvento t) { return info(t).codigo; }

// An empty code never matches, so the entry with an empty code is unreachable here. "110112" sets
// teEncerramento and returns true; "999999" sets teNaoMapeado and returns false.
bool StrToTpEvento(const std::string& codigo, TTpEvento& t) {
    for (const auto& i : kTipos)
        if (!codigo.empty() && codigo == i.codigo) {
            t = i.tipo;
            return true;
        }
    t = TTpEvento::teNaoMapeado;
    return false;
}

std::string DescEventoDoTipo(TTpEvento t) { return info(t).desc; }
std::string DescricaoTipoEvento(TTpEvento t) { return info(t).descricao; }
std::string PastaTipoEvento(TTpEvento t) { return info(t).pasta; }

// A nonzero value given through SetcOrgao wins; otherwise the first two digits of the key with
// non-digits removed, so a key starting "35" gives 35, and a key with fewer than two digits gives
// 0.
int TInfEvento::cOrgao() const {
    if (FcOrgao != 0) return FcOrgao;
    std::string d = document::SomenteNumeros(chMDFe);
    return d.size() >= 2 ? std::stoi(d.substr(0, 2)) : 0;
}

// Only Evento.front() is written; other items are ignored. The generator is reset and its alerts
// cleared first, so repeated calls do not pile up output or alerts, and the options are copied in
// before any write.
bool TEventoMDFe::GerarXML() {
    Gerador.Reiniciar();
    Gerador.LimparAlertas();
    Gerador.Opcoes.RetirarAcentos = Opcoes.RetirarAcentos;
    Gerador.Opcoes.RetirarEspacos = Opcoes.RetirarEspacos;
    Gerador.Opcoes.IdentarXML = Opcoes.IdentarXML;
    Gerador.Opcoes.FormatoAlerta = Opcoes.FormatoAlerta;
    // An empty Evento leaves only alert EP01 in the generator and returns false with no XML
    // written.
    if (Evento.empty()) {
        Gerador.wAlerta("EP01", "eventoMDFe", "Evento", "Nenhum evento informado");
        return false;
    }
    auto& item = Evento.front();
    auto& ev = item.InfEvento;
    auto& g = Gerador;
    const std::string chave = document::SomenteNumeros(ev.chMDFe);

    g.wGrupo(std::string("eventoMDFe xmlns=\"") + kNamespaceMDFe + "\" versao=\"" + Versao + "\"");
    // "ID", the six-digit type code, the key digits and the two-digit sequence: 2 + 6 + 44 + 2 =
    // 54 characters for a full key, e.g. "ID110111" + key + "01" for a first cancellation. The Id
    // is stored back into the item.
    ev.Id = "ID" + ev.TipoEvento() + chave + doisDigitos(ev.nSeqEvento);
    g.wGrupo("infEvento Id=\"" + ev.Id + "\"");
    // Fewer than 54 characters means the key or the type code was short; the alert is recorded and
    // writing goes on.
    if (ev.Id.size() < 54) g.wAlerta("EP04", "ID", "ID de Evento", "ID de Evento inválido");
    g.wCampo(TTipoCampo::tcInt, "EP05", "cOrgao", 1, 2, 1, ev.cOrgao());
    g.wCampo(TTipoCampo::tcStr, "EP06", "tpAmb", 1, 1, 1, document::toCode(ev.tpAmb));

    // When the author has 14 digits and the key's series (characters 22 to 24, counting from 0) is
    // within 910 to 969, the first three digits are dropped, leaving 11: series 920 with
    // "00012345678901" writes CPF "12345678901".
    std::string autor = document::SomenteNumeros(ev.CNPJCPF);
    if (autor.size() == 14 && chave.size() >= 25) {
        int serie = std::stoi(chave.substr(22, 3));
        if (serie >= 910 && serie <= 969) autor = autor.substr(3);
    }
    // Eleven digits are written as CPF and any other length as CNPJ; a failed check is only an
    // alert.
    if (autor.size() == 11) {
        g.wCampo(TTipoCampo::tcStr, "HP11", "CPF", 11, 11, 1, autor);
        if (!document::CPFValido(autor)) g.wAlerta("HP11", "CPF", "CPF", "Conteúdo inválido");
    } else {
        g.wCampo(TTipoCampo::tcStr, "HP10", "CNPJ", 14, 14, 1, autor);
        if (!document::CNPJValido(autor)) g.wAlerta("HP10", "CNPJ", "CNPJ", "Conteúdo inválido");
    }
    g.wCampo(TTipoCampo::tcStr, "EP08", "chMDFe", 44, 44, 1, chave);
    if (!document::ChaveAcessoValida(chave)) g.wAlerta("EP08", "chMDFe", "Chave de MDFe", "Chave de MDFe inválida");

    // Layout version "3.00" adds a time-zone suffix chosen from the state of cOrgao; other
    // versions write the date and time alone.
    std::string dh = document::FormatarDataHora(ev.dhEvento);
    if (Versao == "3.00") dh += document::SufixoFusoHorario(document::CodigoParaSiglaUF(ev.cOrgao()), ev.dhEvento);
    g.wCampo(TTipoCampo::tcStr, "EP09", "dhEvento", 1, 25, 1, dh);
    g.wCampo(TTipoCampo::tcStr, "EP10", "tpEvento", 6, 6, 1, ev.TipoEvento());
    g.wCampo(TTipoCampo::tcInt, "EP11", "nSeqEvento", 1, 2, 1, ev.nSeqEvento);

    // versaoEvento repeats the request's Versao. Types with no case below, such as
    // teEncerramentoFisco or teCCe, leave detEvento empty.
    g.wGrupo("detEvento versaoEvento=\"" + Versao + "\"");
    const auto& d = ev.detEvento;
    const std::string desc = ev.DescEvento();
    switch (ev.tpEvento) {
        case TTpEvento::teCancelamento:
            g.wGrupo("evCancMDFe");
            // The maximum length of descEvento in each case equals the length of its text from the
            // kind table: 12 for "Cancelamento", 17 for "Inclusao Condutor", 32 for "Alteracao
            // Pagamento Servico MDFe".
            g.wCampo(TTipoCampo::tcStr, "EP02", "descEvento", 5, 12, 1, desc);
            g.wCampo(TTipoCampo::tcStr, "EP03", "nProt", 15, 15, 1, d.nProt);
            g.wCampo(TTipoCampo::tcStr, "EP04", "xJust", 15, 255, 1, d.xJust);
            g.wGrupo("/evCancMDFe");
            break;
        case TTpEvento::teEncerramento:
            g.wGrupo("evEncMDFe");
            g.wCampo(TTipoCampo::tcStr, "EP02", "descEvento", 5, 12, 1, desc);
            g.wCampo(TTipoCampo::tcStr, "EP03", "nProt", 15, 15, 1, d.nProt);
            g.wCampo(TTipoCampo::tcDat, "EP04", "dtEnc", 10, 10, 1, d.dtEnc);
            g.wCampo(TTipoCampo::tcInt, "EP05", "cUF", 2, 2, 1, d.cUF);
            g.wCampo(TTipoCampo::tcInt, "EP06", "cMun", 7, 7, 1, d.cMun);
            g.wGrupo("/evEncMDFe");
            break;
        case TTpEvento::teInclusaoCondutor:
            g.wGrupo("evIncCondutorMDFe");
            g.wCampo(TTipoCampo::tcStr, "EP02", "descEvento", 5, 17, 1, desc);
            g.wGrupo("condutor");
            g.wCampo(TTipoCampo::tcStr, "EP04", "xNome", 1, 60, 1, d.xNome);
            // Only the digits of the driver's CPF are written.
            g.wCampo(TTipoCampo::tcStr, "EP05", "CPF", 11, 11, 1, document::SomenteNumeros(d.CPF));
            g.wGrupo("/condutor");
            g.wGrupo("/evIncCondutorMDFe");
            break;
        case TTpEvento::teInclusaoDFe:
            g.wGrupo("evIncDFeMDFe");
            g.wCampo(TTipoCampo::tcStr, "EP02", "descEvento", 5, 13, 1, desc);
            g.wCampo(TTipoCampo::tcStr, "EP03", "nProt", 15, 15, 1, d.nProt);
            g.wCampo(TTipoCampo::tcInt, "EP04", "cMunCarrega", 7, 7, 1, d.cMunCarrega);
            g.wCampo(TTipoCampo::tcStr, "EP05", "xMunCarrega", 2, 60, 1, d.xMunCarrega);
            // One infDoc group per listed document, in list order; an empty list writes none.
            for (const auto& doc : d.infDoc) {
                g.wGrupo("infDoc");
                g.wCampo(TTipoCampo::tcInt, "EP07", "cMunDescarga", 7, 7, 1, doc.cMunDescarga);
                g.wCampo(TTipoCampo::tcStr, "EP08", "xMunDescarga", 2, 60, 1, doc.xMunDescarga);
                g.wCampo(TTipoCampo::tcStr, "EP09", "chNFe", 44, 44, 1, doc.chNFe);
                g.wGrupo("/infDoc");
            }
            g.wGrupo("/evIncDFeMDFe");
            break;
        case TTpEvento::tePagamentoOperacao:
            g.wGrupo("evPagtoOperMDFe");
            g.wCampo(TTipoCampo::tcStr, "EP02", "descEvento", 5, 24, 1, desc);
            g.wCampo(TTipoCampo::tcStr, "EP03", "nProt", 15, 15, 1, d.nProt);
            g.wGrupo("infViagens");
            // The layout wants both counts in five digits.
            g.wCampo(TTipoCampo::tcStr, "EP05", "qtdViagens", 5, 5, 1, cincoDigitos(d.infViagens.qtdViagens));
            g.wCampo(TTipoCampo::tcStr, "EP06", "nroViagem", 5, 5, 1, cincoDigitos(d.infViagens.nroViagem));
            g.wGrupo("/infViagens");
            EscreverInfPag(g, d.infPag);
            g.wGrupo("/evPagtoOperMDFe");
            break;
        case TTpEvento::teConfirmaServico:
            g.wGrupo("evConfirmaServMDFe");
            g.wCampo(TTipoCampo::tcStr, "EP02", "descEvento", 5, 30, 1, desc);
            g.wCampo(TTipoCampo::tcStr, "EP03", "nProt", 15, 15, 1, d.nProt);
            g.wGrupo("/evConfirmaServMDFe");
            break;
        case TTpEvento::teAlteracaoPagamento:
            g.wGrupo("evAlteracaoPagtoServMDFe");
            g.wCampo(TTipoCampo::tcStr, "EP02", "descEvento", 5, 32, 1, desc);
            g.wCampo(TTipoCampo::tcStr, "EP03", "nProt", 15, 15, 1, d.nProt);
            EscreverInfPag(g, d.infPag);
            g.wGrupo("/evAlteracaoPagtoServMDFe");
            break;
        default: break;
    }
    g.wGrupo("/detEvento");
    g.wGrupo("/infEvento");
    // A signature is written back only when the item carries a Reference URI, as one loaded by
    // LerXMLFromString does; a freshly built item leaves it out. The text is fixed apart from URI,
    // DigestValue, SignatureValue and X509Certificate, inserted as stored.
    if (!item.signature.URI.empty()) {
        g.wTexto(std::string("<Signature xmlns=\"") + kNamespaceDSig +
                 "\"><SignedInfo><CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
                 "<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/><Reference URI=\"" +
                 item.signature.URI +
                 "\"><Transforms><Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
                 "<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/></Transforms>"
                 "<DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/><DigestValue>" +
                 item.signature.DigestValue + "</DigestValue></Reference></SignedInfo><SignatureValue>" +
                 item.signature.SignatureValue + "</SignatureValue><KeyInfo><X509Data><X509Certificate>" +
                 item.signature.X509Certificate + "</X509Certificate></X509Data></KeyInfo></Signature>");
    }
    g.wGrupo("/eventoMDFe");
    // True only when no alert was recorded, including the validity alerts, which do not stop the
    // XML from being written.
    return g.ListaDeAlertas.empty();
}

// A file that cannot be read returns false and appends nothing.
bool TEventoMDFe::LerXML(const std::string& CaminhoArquivo) {
    auto texto = platform::readFile(CaminhoArquivo);
    if (!texto) return false;
    return LerXMLFromString(*texto);
}

// An item is appended even when LerXml returns false, holding whatever was read; its RetInfEvento
// takes the first answer item, if there is one.
bool TEventoMDFe::LerXMLFromString(const std::string& XML) {
    TRetEventoMDFe ret;
    ret.Leitor.Arquivo = XML;
    bool ok = ret.LerXml();
    TInfEventoCollectionItem item;
    item.InfEvento = ret.InfEvento;
    item.signature = ret.signature;
    if (!ret.retEvento.empty()) {
        item.RetInfEvento = ret.retEvento.front();
    }
    Evento.push_back(std::move(item));
    return ok;
}

std::string ElementoXML(const std::string& texto, const std::string& tag, size_t desde) {
    return xml::Inteiro(texto, tag, desde);
}

std::string MontarProcEventoMDFe(const std::string& eventoAssinado, const std::string& infEventoRetorno,
                                 const std::string& versao) {
    // Each part is the first element of that name in the signed text.
    std::string infEvento = xml::Inteiro(eventoAssinado, "infEvento");
    std::string signedInfo = xml::Inteiro(eventoAssinado, "SignedInfo");
    std::string signatureValue = xml::Inteiro(eventoAssinado, "SignatureValue");
    std::string keyInfo = xml::Inteiro(eventoAssinado, "KeyInfo");
    // Only infEvento, SignedInfo and the answer are required; a missing SignatureValue or KeyInfo
    // is joined as an empty string.
    if (infEvento.empty() || signedInfo.empty() || infEventoRetorno.empty()) return {};
    // The Signature element is rebuilt around the copied parts with the xmldsig namespace;
    // eventoMDFe and retEventoMDFe get versao but take the namespace declared on procEventoMDFe.
    return "<procEventoMDFe versao=\"" + versao + "\" xmlns=\"" + kNamespaceMDFe + "\"><eventoMDFe versao=\"" + versao +
           "\">" + infEvento + "<Signature xmlns=\"" + kNamespaceDSig + "\">" + signedInfo + signatureValue + keyInfo +
           "</Signature></eventoMDFe><retEventoMDFe versao=\"" + versao + "\">" + infEventoRetorno +
           "</retEventoMDFe></procEventoMDFe>";
}

}  // namespace nordel::events
