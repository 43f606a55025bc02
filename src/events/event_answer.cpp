/*
 * Parses an event answer text, and any event request held in the same text, into a TRetEventoMDFe.
 * LerXml cuts elements out with the xml cut helpers and hands each cut piece to a fresh
 * document::TLeitor through leitorDe, so every tag read is scoped to that piece. lerPedido fills
 * the request's TInfEvento and signature, and the loop over the answer's infEvento elements fills
 * retEvento. All reading happens inside one try block, so a throwing reader leaves in place
 * whatever was filled up to that point.
 */
#include "events/event_answer.h"

#include <exception>

#include "events/xml_cut.h"

namespace nordel::events {

namespace {

// Each reader gets the cut text as both Arquivo and Grupo, so its r* calls search only inside that
// fragment; reading each infDoc from its own slice keeps one document's cMunDescarga from being
// taken from another.
document::TLeitor leitorDe(const std::string& texto) {
    document::TLeitor l;
    l.Arquivo = texto;
    l.Grupo = texto;
    return l;
}

// Only the exact code "1" maps to production; "2", an empty or missing tpAmb, or any other text
// yields homologation.
TTipoAmbiente ambiente(const std::string& codigo) {
    return codigo == "1" ? TTipoAmbiente::taProducao : TTipoAmbiente::taHomologacao;
}

// Returns with ev and sig untouched when the event has no infEvento element.
void lerPedido(const std::string& evento, TInfEvento& ev, document::TSignature& sig) {
    xml::Elemento inf = xml::Achar(evento, "infEvento");
    if (!inf.achado()) return;
    // inf.inicio and inf.fim bound the whole element from start tag to end tag, so infTxt includes
    // the infEvento tag itself; the Id attribute is read from the full text with the same
    // Elemento.
    std::string infTxt = evento.substr(inf.inicio, inf.fim - inf.inicio);
    ev.Id = xml::Atributo(evento, inf, "Id");
    auto l = leitorDe(infTxt);
    ev.SetcOrgao(l.rInt("cOrgao"));
    ev.tpAmb = ambiente(l.rStr("tpAmb"));
    ev.CNPJCPF = l.rCampoCNPJCPF("detEvento");
    ev.chMDFe = l.rStr("chMDFe");
    ev.dhEvento = l.rDatHor("dhEvento");
    StrToTpEvento(l.rStr("tpEvento"), ev.tpEvento);
    ev.nSeqEvento = l.rInt("nSeqEvento");

    // det's offsets are relative to infTxt, hence the substr and the Atributo call on infTxt
    // rather than on evento.
    xml::Elemento det = xml::Achar(infTxt, "detEvento");
    if (det.achado()) {
        ev.versaoEvento = xml::Atributo(infTxt, det, "versaoEvento");
        ev.detEvento.versaoEvento = ev.versaoEvento;
        std::string detTxt = infTxt.substr(det.inicio, det.fim - det.inicio);
        auto d = leitorDe(detTxt);
        auto& de = ev.detEvento;
        de.descEvento = d.rStr("descEvento");
        de.nProt = d.rStr("nProt");
        // dtEnc is parsed only when its tag has content; an event without dtEnc keeps the default
        // DateTime.
        std::string dt = d.ConteudoTag("dtEnc");
        if (!dt.empty()) de.dtEnc = d.rDat("dtEnc");
        de.cUF = d.rInt("cUF");
        de.cMun = d.rInt("cMun");
        de.xJust = d.rStr("xJust");
        de.xNome = d.rStr("xNome");
        de.CPF = d.rStr("CPF");
        de.cMunCarrega = d.rInt("cMunCarrega");
        de.xMunCarrega = d.rStr("xMunCarrega");
        de.infViagens.qtdViagens = d.rInt("qtdViagens");
        de.infViagens.nroViagem = d.rInt("nroViagem");
        // Each infDoc element becomes one TinfDocEvento in document order.
        for (const auto& e : xml::Todos(detTxt, "infDoc")) {
            auto li = leitorDe(detTxt.substr(e.inicio, e.fim - e.inicio));
            de.infDoc.push_back({li.rInt("cMunDescarga"), li.rStr("xMunDescarga"), li.rStr("chNFe")});
        }
        for (const auto& e : xml::Todos(detTxt, "infPag")) {
            std::string pTxt = detTxt.substr(e.inicio, e.fim - e.inicio);
            auto lp = leitorDe(pTxt);
            document::TinfPagCollectionItem p;
            p.xNome = lp.rStr("xNome");
            p.idEstrangeiro = lp.rStr("idEstrangeiro");
            p.CNPJCPF = lp.rCampoCNPJCPF();
            for (const auto& c : xml::Todos(pTxt, "Comp")) {
                auto lc = leitorDe(pTxt.substr(c.inicio, c.fim - c.inicio));
                document::TCompCollectionItem comp;
                document::fromCode(lc.rStr("tpComp"), comp.tpComp);
                comp.vComp = lc.rDec("vComp");
                comp.xComp = lc.rStr("xComp");
                p.Comp.push_back(comp);
            }
            p.vContrato = lp.rDec("vContrato");
            document::fromCode(lp.rStr("indPag"), p.indPag);
            p.vAdiant = lp.rDec("vAdiant");
            document::fromCodeAltoDesemp(lp.rStr("indAntecipaAdiant"), p.indAntecipaAdiant);
            document::fromCode(lp.rStr("tpAntecip"), p.tpAntecip);
            // Installments are read only when indPag decodes to ipPrazo, the same condition under
            // which EscreverInfPag writes them.
            if (p.indPag == document::TIndPag::ipPrazo) {
                for (const auto& c : xml::Todos(pTxt, "infPrazo")) {
                    auto lc = leitorDe(pTxt.substr(c.inicio, c.fim - c.inicio));
                    document::TInfPrazoCollectionItem pr;
                    pr.nParcela = lc.rInt("nParcela");
                    if (!lc.ConteudoTag("dVenc").empty()) pr.dVenc = lc.rDat("dVenc");
                    pr.vParcela = lc.rDec("vParcela");
                    p.infPrazo.push_back(pr);
                }
            }
            // Bank data follows the writer's precedence: a PIX key wins, then CNPJIPEF, and the
            // bank and agency codes are read only when both are empty, so a text carrying all
            // three yields only the PIX.
            p.infBanc.PIX = lp.rStr("PIX");
            if (p.infBanc.PIX.empty()) p.infBanc.CNPJIPEF = lp.rStr("CNPJIPEF");
            if (p.infBanc.PIX.empty() && p.infBanc.CNPJIPEF.empty()) {
                p.infBanc.codBanco = lp.rStr("codBanco");
                p.infBanc.codAgencia = lp.rStr("codAgencia");
            }
            de.infPag.push_back(std::move(p));
        }
    }

    // Signature is a sibling of infEvento, so it is searched in the whole event; a missing
    // Reference leaves URI empty because Atributo returns empty for an element not found.
    std::string assinatura = xml::Inteiro(evento, "Signature");
    if (!assinatura.empty()) {
        xml::Elemento ref = xml::Achar(assinatura, "Reference");
        sig.URI = xml::Atributo(assinatura, ref, "URI");
        auto ls = leitorDe(assinatura);
        sig.DigestValue = ls.rStr("DigestValue");
        sig.SignatureValue = ls.rStr("SignatureValue");
        sig.X509Certificate = ls.rStr("X509Certificate");
    }
}

}  // namespace

// retEvento and TemEvento are reset first so a second call does not append to the previous answer;
// the scalar fields keep their old values until overwritten.
bool TRetEventoMDFe::LerXml() {
    const std::string texto = Leitor.Arquivo;
    retEvento.clear();
    TemEvento = false;
    try {
        XML = texto;
        std::string evento = xml::Inteiro(texto, "eventoMDFe");
        if (!evento.empty()) {
            lerPedido(evento, InfEvento, signature);
            TemEvento = true;
        }
        xml::Elemento ret = xml::Achar(texto, "retEnvEvento");
        // retEnvEvento is tried first; a saved procEventoMDFe carries retEventoMDFe instead.
        if (!ret.achado()) ret = xml::Achar(texto, "retEventoMDFe");
        // A text with a request but no answer returns true exactly when an eventoMDFe was found.
        if (!ret.achado()) return TemEvento;
        versao = xml::Atributo(texto, ret, "versao");
        // Cutting retTxt keeps the request's own infEvento, which sits inside eventoMDFe in a
        // procEventoMDFe, out of the answer loop.
        std::string retTxt = texto.substr(ret.inicio, ret.fim - ret.inicio);
        idLote = leitorDe(retTxt).rInt("idLote");
        auto itens = xml::Todos(retTxt, "infEvento");
        for (const auto& e : itens) {
            std::string inf = retTxt.substr(e.inicio, e.fim - e.inicio);
            auto l = leitorDe(inf);
            TRetInfEvento r;
            r.XML = inf;
            r.Id = xml::Atributo(retTxt, e, "Id");
            std::string amb = l.rStr("tpAmb");
            r.tpAmb = ambiente(amb);
            r.verAplic = l.rStr("verAplic");
            r.cOrgao = l.rInt("cOrgao");
            r.cStat = l.rInt("cStat");
            r.xMotivo = l.rStr("xMotivo");
            r.chMDFe = l.rStr("chMDFe");
            StrToTpEvento(l.rStr("tpEvento"), r.tpEvento);
            r.xEvento = l.rStr("xEvento");
            r.nSeqEvento = l.rInt("nSeqEvento");
            r.CNPJDest = l.rStr("CNPJDest");
            r.emailDest = l.rStr("emailDest");
            r.nProt = l.rStr("nProt");
            // tpAmb, verAplic, cOrgao, cStat and xMotivo are overwritten by each answer item, so
            // with several items they hold the last one's values.
            tpAmb = r.tpAmb;
            verAplic = r.verAplic;
            cOrgao = r.cOrgao;
            cStat = r.cStat;
            xMotivo = r.xMotivo;
            retEvento.push_back(r);
            // The date last: a malformed one stops here with the rest kept.
            retEvento.back().dhRegEvento = l.rDatHor("dhRegEvento");
        }
        // An answer root with no infEvento still yields one default item, so retEvento is
        // non-empty whenever this path returns true.
        if (itens.empty()) retEvento.emplace_back();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace nordel::events
