/*
 * Wraps libxml2 for the simulator: parsing messages into owned documents, walking elements by
 * local name, reading text and attributes, re-serialising a subtree so it stands alone, escaping
 * text for output and validating documents against XSD files. Parsing and schema loading both
 * capture the first libxml2 error through collectError instead of letting it print. SchemaCache
 * parses each schema once and keeps it until destruction, guarded by a mutex.
 */
#include "xml.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <filesystem>
#include <set>
#include <vector>

namespace nordel::sefazsim {

namespace {

// Keeps only the first message (later ones are ignored once out is non-empty) and trims trailing
// newlines, carriage returns and spaces.
void collectError(void* ctx, xmlErrorPtr err) {
    auto* out = static_cast<std::string*>(ctx);
    if (!out->empty() || err == nullptr || err->message == nullptr) return;
    std::string m = err->message;
    while (!m.empty() && (m.back() == '\n' || m.back() == '\r' || m.back() == ' ')) m.pop_back();
    *out = m;
}

}  // namespace

DocPtr parseXml(const std::string& text, std::string& error) {
    error.clear();
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) {
        error = "sem memória para o analisador XML";
        return nullptr;
    }
    std::string parserError;
    // The handler is installed only for this parse and removed right after, so parserError is
    // never written once it goes out of scope.
    xmlSetStructuredErrorFunc(&parserError, collectError);
    xmlDoc* doc = xmlCtxtReadMemory(ctxt, text.data(), static_cast<int>(text.size()), "mensagem.xml", nullptr,
                                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    xmlFreeParserCtxt(ctxt);
    if (!doc) {
        error = parserError.empty() ? "XML mal formado" : parserError;
        return nullptr;
    }
    // Any internal DTD rejects the message, even one that parsed correctly.
    if (doc->intSubset != nullptr) {
        xmlFreeDoc(doc);
        error = "DTD não é aceita na mensagem";
        return nullptr;
    }
    if (xmlDocGetRootElement(doc) == nullptr) {
        xmlFreeDoc(doc);
        error = "documento XML vazio";
        return nullptr;
    }
    return DocPtr(doc);
}

xmlNode* firstElement(xmlNode* parent) {
    if (!parent) return nullptr;
    for (xmlNode* n = parent->children; n; n = n->next)
        if (n->type == XML_ELEMENT_NODE) return n;
    return nullptr;
}

xmlNode* nextElement(xmlNode* node) {
    for (xmlNode* n = node ? node->next : nullptr; n; n = n->next)
        if (n->type == XML_ELEMENT_NODE) return n;
    return nullptr;
}

// Matches only direct element children by local name; the namespace is not compared, so hasNs is
// needed where it matters.
xmlNode* child(xmlNode* parent, const char* name) {
    for (xmlNode* n = firstElement(parent); n; n = nextElement(n))
        if (xmlStrcmp(n->name, BAD_CAST name) == 0) return n;
    return nullptr;
}

// Depth-first, in document order, and the node itself counts as a match.
xmlNode* descendant(xmlNode* node, const char* name) {
    if (!node) return nullptr;
    if (node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST name) == 0) return node;
    for (xmlNode* n = node->children; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        if (xmlNode* f = descendant(n, name)) return f;
    }
    return nullptr;
}

// xmlNodeGetContent joins the text of every descendant, so an element with children yields their
// text run together.
std::string text(const xmlNode* node) {
    if (!node) return {};
    xmlChar* c = xmlNodeGetContent(node);
    std::string s = c ? reinterpret_cast<const char*>(c) : "";
    xmlFree(c);
    return s;
}

std::string childText(xmlNode* parent, const char* name) { return text(child(parent, name)); }

// A missing attribute and an empty one both give "".
std::string attr(xmlNode* node, const char* name) {
    if (!node) return {};
    xmlChar* v = xmlGetProp(node, BAD_CAST name);
    std::string s = v ? reinterpret_cast<const char*>(v) : "";
    xmlFree(v);
    return s;
}

bool hasNs(const xmlNode* node, const char* href) {
    return node && node->ns && node->ns->href && xmlStrcmp(node->ns->href, BAD_CAST href) == 0;
}

namespace {

// Collects the prefixes actually used by elements and attributes in the subtree; "" stands for the
// default namespace.
void usedPrefixes(xmlNode* node, std::set<std::string>& out) {
    if (node->type != XML_ELEMENT_NODE) return;
    if (node->ns) out.insert(node->ns->prefix ? reinterpret_cast<const char*>(node->ns->prefix) : "");
    for (xmlAttr* a = node->properties; a; a = a->next)
        if (a->ns) out.insert(a->ns->prefix ? reinterpret_cast<const char*>(a->ns->prefix) : "");
    for (xmlNode* c = node->children; c; c = c->next) usedPrefixes(c, out);
}

bool declaresPrefix(xmlNode* node, const std::string& prefix) {
    for (xmlNs* ns = node->nsDef; ns; ns = ns->next) {
        std::string p = ns->prefix ? reinterpret_cast<const char*>(ns->prefix) : "";
        if (p == prefix) return true;
    }
    return false;
}

}  // namespace

// Example: serialising Body inside <a:Envelope xmlns:a="X"><a:Body/></a:Envelope> finds prefix a
// used but not declared on Body, looks it up from Envelope, and dumps <a:Body xmlns:a="X"/>.
std::string serialize(xmlNode* node) {
    // Declare on the element the ancestor namespaces its subtree relies on.
    // The declarations are added only for the dump and taken away again: the source stays as received.
    std::set<std::string> used;
    usedPrefixes(node, used);
    std::vector<xmlNs*> added;
    for (const auto& prefix : used) {
        if (declaresPrefix(node, prefix)) continue;
        // The lookup starts at the parent so the node's own declarations are skipped; a root
        // element searches from itself.
        xmlNs* ns = xmlSearchNs(node->doc, node->parent && node->parent->type == XML_ELEMENT_NODE ? node->parent : node,
                                prefix.empty() ? nullptr : BAD_CAST prefix.c_str());
        if (ns && ns->href)
            if (xmlNs* n = xmlNewNs(node, ns->href, prefix.empty() ? nullptr : BAD_CAST prefix.c_str())) added.push_back(n);
    }
    xmlBufferPtr buf = xmlBufferCreate();
    xmlNodeDump(buf, node->doc, node, 0, 0);
    std::string s(reinterpret_cast<const char*>(xmlBufferContent(buf)), xmlBufferLength(buf));
    xmlBufferFree(buf);
    for (xmlNs* n : added) {
        // Unlinks each added declaration from nsDef before freeing it, restoring the node's
        // declaration list.
        for (xmlNs** link = &node->nsDef; *link; link = &(*link)->next) {
            if (*link == n) {
                *link = n->next;
                n->next = nullptr;
                xmlFreeNs(n);
                break;
            }
        }
    }
    return s;
}

// The copy is built from the serialised text, so it shares no nodes with the source document and
// stays valid after that document is freed.
DocPtr extractElement(xmlDoc* doc, xmlNode* node, std::string& error) {
    (void)doc;
    return parseXml(serialize(node), error);
}

// Escapes &, <, > and the double quote; the apostrophe passes through unchanged.
std::string esc(const std::string& s) {
    std::string o;
    o.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '&': o += "&amp;"; break;
            case '<': o += "&lt;"; break;
            case '>': o += "&gt;"; break;
            case '"': o += "&quot;"; break;
            default: o += c;
        }
    }
    return o;
}

SchemaCache::SchemaCache(std::string folder) : folder_(std::move(folder)) {
    namespace fs = std::filesystem;
    // Flat layout: the folder holds mdfe_v3.00.xsd directly and has no PL_MDFe_300a subfolder;
    // load then keeps only the file name of each schema path, so "dir/x.xsd" opens folder/x.xsd.
    flat_ = !fs::exists(fs::path(folder_) / "PL_MDFe_300a") && fs::exists(fs::path(folder_) / "mdfe_v3.00.xsd");
}

SchemaCache::~SchemaCache() {
    for (auto& [nome, s] : cache_) xmlSchemaFree(s);
}

xmlSchemaPtr SchemaCache::load(const std::string& schema, std::string& error) {
    // The lock covers the whole parse, so two threads asking for the same new schema parse it
    // once. Failures are not cached and are retried on the next call.
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = cache_.find(schema);
    if (it != cache_.end()) return it->second;
    namespace fs = std::filesystem;
    fs::path path = flat_ ? fs::path(folder_) / fs::path(schema).filename() : fs::path(folder_) / schema;
    if (!fs::exists(path)) {
        error = "schema não encontrado: " + path.string();
        return nullptr;
    }
    std::string parseError;
    xmlSetStructuredErrorFunc(&parseError, collectError);
    xmlSchemaParserCtxtPtr pctxt = xmlSchemaNewParserCtxt(path.string().c_str());
    xmlSchemaPtr s = pctxt ? xmlSchemaParse(pctxt) : nullptr;
    if (pctxt) xmlSchemaFreeParserCtxt(pctxt);
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    if (!s) {
        error = "schema inválido " + path.string() + ": " + parseError;
        return nullptr;
    }
    cache_[schema] = s;
    return s;
}

// A fresh validation context per call; the first schema error becomes the message.
// xmlSchemaValidateDoc returns 0 only for a valid document, and any other code, including internal
// errors, yields false.
bool SchemaCache::validate(xmlDoc* doc, const std::string& schema, std::string& message) {
    message.clear();
    std::string loadError;
    xmlSchemaPtr s = load(schema, loadError);
    if (!s) {
        message = loadError;
        return false;
    }
    xmlSchemaValidCtxtPtr v = xmlSchemaNewValidCtxt(s);
    std::string first;
    xmlSchemaSetValidStructuredErrors(v, collectError, &first);
    int rc = xmlSchemaValidateDoc(v, doc);
    xmlSchemaFreeValidCtxt(v);
    if (rc == 0) return true;
    message = first.empty() ? "documento não confere com o schema " + schema : first;
    return false;
}

}  // namespace nordel::sefazsim
