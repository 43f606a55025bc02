/*
 * Applies the single-load and TAC checks to a road manifest (modal 1); other modals always pass.
 * loadPaymentRules reads ide, infModal/rodo/infANTT, infDoc and prodPred. It uses documentCount to
 * spot a single load and tacOwner to spot a TAC-owned vehicle, and returns the first broken rule.
 */
#include "rules.h"

#include "xml.h"

namespace nordel::sefazsim {

namespace {

bool named(const xmlNode* n, const char* name) { return xmlStrcmp(n->name, BAD_CAST name) == 0; }

// Counts the document entries two levels down, one level per municipality block; other children
// are ignored.
int documentCount(xmlNode* infDoc) {
    int n = 0;
    for (xmlNode* mun = firstElement(infDoc); mun; mun = nextElement(mun))
        for (xmlNode* d = firstElement(mun); d; d = nextElement(d))
            if (named(d, "infCTe") || named(d, "infNFe") || named(d, "infMDFeTransp")) ++n;
    return n;
}

// A vehicle counts as TAC-owned when its prop has an RNTRC and tpProp is 0 or 1.
bool tacOwner(xmlNode* vehicle) {
    xmlNode* prop = child(vehicle, "prop");
    if (!prop || childText(prop, "RNTRC").empty()) return false;
    const std::string tp = childText(prop, "tpProp");
    return tp == "0" || tp == "1";
}

}  // namespace

std::pair<int, std::string> loadPaymentRules(xmlNode* inf) {
    xmlNode* ide = child(inf, "ide");
    if (childText(ide, "modal") != "1") return {0, ""};
    xmlNode* rodo = child(child(inf, "infModal"), "rodo");
    xmlNode* antt = child(rodo, "infANTT");
    const std::string tpEmit = childText(ide, "tpEmit"), tpTransp = childText(ide, "tpTransp");

    // The emitter counts as a transport provider for tpEmit 1 or 3, or for 2 when tpTransp is
    // filled.
    const bool provider = tpEmit == "1" || tpEmit == "3" || (tpEmit == "2" && !tpTransp.empty());
    if (provider && documentCount(child(inf, "infDoc")) == 1) {
        if (childText(child(inf, "prodPred"), "NCM").empty())
            return {301, "Rejeição: O NCM do produto predominante da carga lotação deve ser informado."};
        if (!child(antt, "infPag"))
            return {302, "Rejeição: As informações de pagamento devem ser informadas para carga lotação."};
    }

    // TAC applies from tpTransp 2 with an RNTRC in infANTT, or from any traction or trailer
    // vehicle that tacOwner accepts; the loop stops at the first match.
    bool tac = tpTransp == "2" && !childText(antt, "RNTRC").empty();
    for (xmlNode* v = firstElement(rodo); v && !tac; v = nextElement(v))
        if (named(v, "veicTracao") || named(v, "veicReboque")) tac = tacOwner(v);
    if (tac) {
        bool bank = false;
        // One infPag with an infBanc that has a child element is enough.
        for (xmlNode* p = firstElement(antt); p && !bank; p = nextElement(p))
            if (named(p, "infPag") && firstElement(child(p, "infBanc"))) bank = true;
        if (!bank)
            return {303, "Rejeição: Dados bancários e de pagamento devem ser informados para TAC e equiparado a TAC."};
        if (!child(antt, "infCIOT")) return {304, "Rejeição: CIOT deve ser informado para TAC e equiparado a TAC."};
    }
    return {0, ""};
}

}  // namespace nordel::sefazsim
