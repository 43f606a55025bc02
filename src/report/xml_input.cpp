/*
 * Reads manifests and processed events from XML text or files with libxml2. abrir checks
 * well-formedness with no network access, silenced parser messages and CDATA merged into text. The
 * small helpers walk the tree by element name: filho looks only at direct children, and achar
 * searches siblings and descendants depth first. A manifest is checked for an MDFe/infMDFe pair
 * and its Id, then read in full by the document reader. An event is filled field by field here,
 * with the reply's registration time moved to the event's own offset. Each failure raised here is
 * an ENordelDFeException naming the source.
 */
#include "report/xml_input.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <memory>
#include <vector>

#include "document/mdfe_reader.h"
#include "document/time_zone.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "report/format.h"

namespace nordel::report {

using namespace nordel::document;

namespace {

using Doc = std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)>;

// Only the node's own name is compared, without its namespace, so elements in any namespace match;
// text and comment nodes never match.
bool nome(xmlNodePtr n, const char* local) {
    return n && n->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(n->name), local) == 0;
}

xmlNodePtr filho(xmlNodePtr n, const char* local) {
    if (!n) return nullptr;
    for (xmlNodePtr c = n->children; c; c = c->next)
        if (nome(c, local)) return c;
    return nullptr;
}

// First element of that name in the subtree (depth first).
xmlNodePtr achar(xmlNodePtr n, const char* local) {
    for (; n; n = n->next) {
        if (nome(n, local)) return n;
        if (xmlNodePtr f = achar(n->children, local)) return f;
    }
    return nullptr;
}

std::string conteudo(xmlNodePtr n) {
    if (!n) return {};
    xmlChar* c = xmlNodeGetContent(n);
    std::string r = c ? reinterpret_cast<const char*>(c) : "";
    xmlFree(c);
    return Trim(r);
}

std::string s(xmlNodePtr n, const char* local) { return conteudo(filho(n, local)); }
// Empty, non-numeric or out-of-range text gives 0, and stoi accepts a leading number, so "12abc"
// gives 12.
int i(xmlNodePtr n, const char* local) {
    std::string v = s(n, local);
    try {
        return v.empty() ? 0 : std::stoi(v);
    } catch (...) {
        return 0;
    }
}
// Attribute text is returned untrimmed; a null node or a missing attribute gives an empty string.
std::string a(xmlNodePtr n, const char* at) {
    if (!n) return {};
    xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(at));
    std::string r = v ? reinterpret_cast<const char*>(v) : "";
    xmlFree(v);
    return r;
}

// "yyyy-mm-ddThh:nn:ss[offset]" or "yyyy-mm-dd"; the wall-clock time is kept.
DateTime dh(xmlNodePtr n, const char* local) {
    std::string v = s(n, local);
    DateTime r;
    if (v.size() >= 10) std::sscanf(v.c_str(), "%4d-%2d-%2d", &r.year, &r.month, &r.day);
    // For a text ending in "T10:30:00-03:00", the time read is 10:30:00 and "-03:00" is ignored. A
    // text shorter than 19 characters leaves the time fields at DateTime's defaults.
    if (v.size() >= 19) std::sscanf(v.c_str() + 11, "%2d:%2d:%2d", &r.hour, &r.minute, &r.second);
    return r;
}

// CNPJ is used when its trimmed text is not empty; otherwise CPF is used, which may also be empty.
std::string cnpjcpf(xmlNodePtr n) {
    std::string v = s(n, "CNPJ");
    return v.empty() ? s(n, "CPF") : v;
}

// Starts from the value-initialised enum and lets fromCode overwrite it; the result stays
// value-initialised when fromCode does not set it.
template <class E> E enumDe(xmlNodePtr n, const char* local) {
    E v{};
    fromCode(s(n, local), v);
    return v;
}

Doc abrir(const std::string& texto, const std::string& origem) {
    Doc doc(xmlReadMemory(texto.data(), int(texto.size()), nullptr, nullptr,
                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA),
            xmlFreeDoc);
    if (!doc) throw ENordelDFeException("Arquivo XML inválido: " + origem);
    return doc;
}

}  // namespace

TMDFe LerMDFeXMLTexto(const std::string& texto, const std::string& origem) {
    // Well-formedness first, so a broken file is reported as such.
    Doc doc = abrir(texto, origem);
    // A manifest is an MDFe element with its infMDFe; answers such as the
    // list of open manifests have infMDFe elements of their own.
    xmlNodePtr mdfe = achar(xmlDocGetRootElement(doc.get()), "MDFe");
    xmlNodePtr inf = mdfe ? filho(mdfe, "infMDFe") : nullptr;
    if (!inf) throw ENordelDFeException("O arquivo não contém um MDF-e: " + origem);
    const std::string id = a(inf, "Id");
    // The key may carry an alphanumeric CNPJ: letters upper-case, in positions 7 to 20 only.
    auto chaveValida = [](const std::string& k) {
        if (k.size() != 44) return false;
        for (size_t i = 0; i < k.size(); ++i) {
            // Indices 6 to 19 are positions 7 to 20. A letter outside them, or a lower-case letter
            // anywhere, rejects the key.
            const bool letra = i >= 6 && i < 20 && k[i] >= 'A' && k[i] <= 'Z';
            if (!letra && (k[i] < '0' || k[i] > '9')) return false;
        }
        return true;
    };
    // An absent Id is accepted. A present one must be 48 characters long: "MDFe" followed by the
    // 44-character key.
    if (!id.empty() && (id.size() != 48 || id.compare(0, 4, "MDFe") != 0 || !chaveValida(id.substr(4))))
        throw ENordelDFeException("Atributo Id de infMDFe malformado: \"" + id +
                                  "\" (esperado \"MDFe\" seguido da chave de 44 posições): " + origem);
    TMDFe m;
    TMDFeR leitor(m);
    // The reader is handed the whole text to parse itself; the tree above serves only for the
    // checks.
    leitor.Leitor.Arquivo = texto;
    try {
        if (!leitor.LerXml()) throw ENordelDFeException("Não foi possível ler o MDF-e: " + origem);
    } catch (const ENordelDFeException& e) {
        const std::string msg = e.what();
        // A message that already names the source is rethrown as it is; otherwise the source is
        // appended in parentheses. With an empty origem, find always succeeds, so the message
        // stays unchanged.
        if (msg.find(origem) != std::string::npos) throw;
        throw ENordelDFeException(msg + " (" + origem + ")");
    }
    return m;
}

TMDFe LerMDFeXML(const std::string& caminho) {
    auto t = platform::readFile(caminho);
    if (!t) throw ENordelDFeException("Não foi possível ler o arquivo " + caminho);
    return LerMDFeXMLTexto(*t, caminho);
}

TEventoDAMDFe LerEventoXMLTexto(const std::string& texto, const std::string& origem) {
    Doc doc = abrir(texto, origem);
    xmlNodePtr raiz = xmlDocGetRootElement(doc.get());
    xmlNodePtr ev = achar(raiz, "eventoMDFe");
    // infEvento is looked for inside eventoMDFe only, so the reply's element of the same name is
    // not taken here.
    xmlNodePtr inf = ev ? achar(ev->children, "infEvento") : nullptr;
    if (!inf) throw ENordelDFeException("O arquivo não contém um evento de MDF-e: " + origem);
    TEventoDAMDFe e;
    e.Id = a(inf, "Id");
    e.cOrgao = i(inf, "cOrgao");
    e.tpAmb = enumDe<TTipoAmbiente>(inf, "tpAmb");
    e.CNPJCPF = cnpjcpf(inf);
    e.chMDFe = s(inf, "chMDFe");
    e.dhEvento = dh(inf, "dhEvento");
    e.tpEvento = s(inf, "tpEvento");
    e.nSeqEvento = i(inf, "nSeqEvento");
    xmlNodePtr det = filho(inf, "detEvento");
    e.versaoEvento = a(det, "versaoEvento");
    // The first element child of detEvento is taken as the event group, whatever its name. Without
    // one, descEvento and the other group fields stay empty or 0.
    xmlNodePtr g = nullptr;
    if (det)
        for (xmlNodePtr c = det->children; c; c = c->next)
            if (c->type == XML_ELEMENT_NODE) { g = c; break; }
    if (g) {
        e.descEvento = s(g, "descEvento");
        e.nProt = s(g, "nProt");
        e.dtEnc = dh(g, "dtEnc");
        e.cUF = i(g, "cUF");
        e.cMun = i(g, "cMun");
        e.xJust = s(g, "xJust");
        xmlNodePtr cond = filho(g, "condutor");
        e.xNome = s(cond, "xNome");
        e.CPF = s(cond, "CPF");
    }
    xmlNodePtr ret = achar(raiz, "retEventoMDFe");
    // Both reply wrappers are tried. With neither, cStat and the other reply fields keep their
    // defaults.
    if (!ret) ret = achar(raiz, "retEnvEvento");
    if (xmlNodePtr ri = ret ? achar(ret->children, "infEvento") : nullptr) {
        e.cStat = i(ri, "cStat");
        e.xMotivo = s(ri, "xMotivo");
        e.nProtRet = s(ri, "nProt");
        e.dhRegEvento = dh(ri, "dhRegEvento");
        // One zone for every instant of the report: the event's own dhEvento's.
        auto de = DeslocamentoDoTexto(s(ri, "dhRegEvento"));
        auto para = DeslocamentoDoTexto(s(inf, "dhEvento"));
        // The conversion happens only when both texts yield an offset; otherwise the reply's
        // wall-clock time is kept as read.
        if (de && para) e.dhRegEvento = MudarFuso(e.dhRegEvento, *de, *para);
    }
    return e;
}

TEventoDAMDFe LerEventoXML(const std::string& caminho) {
    auto t = platform::readFile(caminho);
    if (!t) throw ENordelDFeException("Não foi possível ler o arquivo " + caminho);
    return LerEventoXMLTexto(*t, caminho);
}

}  // namespace nordel::report
