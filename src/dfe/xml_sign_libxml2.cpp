/*
 * Signs, verifies and schema-validates XML documents with libxml2, using enveloped XML-DSig with
 * inclusive C14N 1.0. Signing parses the input with external entity loading blocked and strips its
 * line breaks. It then removes any previous signature, canonicalises the referenced element,
 * inserts the template and fills the digest, signature value and certificate in that order. Last,
 * it writes the result either with a fast writer or with libxml2's dump, without line breaks.
 * Verification finds the signature, checks its algorithms, recomputes the digest and tries each
 * embedded certificate. Shared state is a process-wide entity loader installed once under a mutex
 * and switched by a thread-local flag, plus a schema cache keyed by path and modification time.
 */
#include "dfe/xml_sign_libxml2.h"

#include <libxml/c14n.h>
#include <libxml/encoding.h>
#include <libxml/parserInternals.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>
#include <libxml/xmlschemas.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>
#include <mutex>

#include "dfe/dfe_encoding.h"
#include "dfe/dfe_ssl.h"
#include "platform/errors.h"

namespace nordel::dfe {

namespace {

const char* cMsgParse = "Erro: Falha ao interpretar o XML \"xmlParseDoc\"";
const char* cMsgRaiz = "Erro: Falha ao localizar o nó Raiz";
const char* cMsgNoAssinatura = "Erro: Falha ao localizar o nó de Assinatura";
const char* cDeclaracaoUTF8 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// A function-local static, so it exists before its first use whatever the static initialisation
// order; only inicializarProcesso locks it.
std::mutex& mutexLibXml2() {
    static std::mutex m;
    return m;
}

// Documents to sign or verify come from outside: their external entities are
// never fetched (no file or network reads). Schemas still load their includes.
thread_local bool tBloquearExternos = false;
// libxml2's own loader, saved before being replaced so that loads outside a BloqueioExternos
// scope, such as schema includes, still work.
xmlExternalEntityLoader gCarregadorPadrao = nullptr;

// Installed process-wide; while the calling thread is inside a BloqueioExternos scope it returns
// null, so the parser gets no input for the entity.
xmlParserInputPtr carregadorSeguro(const char* URL, const char* ID, xmlParserCtxtPtr ctxt) {
    if (tBloquearExternos) return nullptr;
    return gCarregadorPadrao ? gCarregadorPadrao(URL, ID, ctxt) : nullptr;
}

// Runs once per process under the mutex; it must precede any parse so that every load goes through
// carregadorSeguro.
void inicializarProcesso() {
    std::lock_guard<std::mutex> g(mutexLibXml2());
    static bool feito = false;
    if (feito) return;
    xmlInitParser();
    gCarregadorPadrao = xmlGetExternalEntityLoader();
    xmlSetExternalEntityLoader(carregadorSeguro);
    feito = true;
}

// Saves and restores the previous flag instead of clearing it, so nested scopes and exceptions
// leave the thread as it was.
struct BloqueioExternos {
    bool anterior;
    BloqueioExternos() : anterior(tBloquearExternos) { tBloquearExternos = true; }
    ~BloqueioExternos() { tBloquearExternos = anterior; }
};

// Frees the document when the scope ends, including by an exception; copying is deleted so one
// document is never freed twice.
struct DocPtr {
    xmlDocPtr d = nullptr;
    explicit DocPtr(xmlDocPtr p) : d(p) {}
    ~DocPtr() {
        if (d) xmlFreeDoc(d);
    }
    DocPtr(const DocPtr&) = delete;
    DocPtr& operator=(const DocPtr&) = delete;
};

// "ds:Signature" gives "Signature"; a name without a colon comes back unchanged.
std::string semPrefixo(const std::string& nome) {
    size_t p = nome.find(':');
    return p == std::string::npos ? nome : nome.substr(p + 1);
}

// Compares only the local name; the namespace is ignored and non-element nodes never match.
bool nomeIgual(xmlNodePtr n, const char* nome) {
    return n->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(n->name), nome) == 0;
}

// Unlike nomeIgual, this also requires the XML-DSig namespace URI, so a Signature element of
// another namespace is not taken.
bool ehAssinatura(xmlNodePtr n) {
    return n && nomeIgual(n, "Signature") && n->ns && n->ns->href &&
           std::strcmp(reinterpret_cast<const char*>(n->ns->href), cDSigNamespace) == 0;
}

// Depth-first, pre-order, without recursion (documents can be deep or long).
xmlNodePtr proximoPreOrdem(xmlNodePtr n, xmlNodePtr limite) {
    // Only elements are descended into. Otherwise the walk climbs to the nearest next sibling and
    // stops on reaching limite, so limite's own siblings are never visited. Example with limite R
    // holding A(B) and C: R, A, B, C, then null.
    if (n->children && n->type == XML_ELEMENT_NODE) return n->children;
    while (n && n != limite) {
        if (n->next) return n->next;
        n = n->parent;
    }
    return nullptr;
}

// The signature to replace or verify: among the siblings of infElement (from
// the parent's last child back to it, then forward from it), else the root's
// last child and the nodes that follow the root.
xmlNodePtr localizarAssinatura(xmlDocPtr doc, const std::string& infElement) {
    xmlNodePtr raiz = xmlDocGetRootElement(doc);
    if (!raiz) return nullptr;
    if (!infElement.empty()) {
        xmlNodePtr inf = LocalizarElementoXml(raiz, semPrefixo(infElement));
        if (inf && inf->parent) {
            // The backward pass visits the siblings after infElement, nearest the end first; the
            // forward pass starts just after infElement.
            for (xmlNodePtr n = inf->parent->last; n && n != inf; n = n->prev)
                if (ehAssinatura(n)) return n;
            for (xmlNodePtr n = inf->next; n; n = n->next)
                if (ehAssinatura(n)) return n;
        }
    }
    // The fallback looks at the root's last child, then at top-level nodes after the root.
    if (ehAssinatura(raiz->last)) return raiz->last;
    for (xmlNodePtr n = raiz->next; n; n = n->next)
        if (ehAssinatura(n)) return n;
    return nullptr;
}

// The final text has no line breaks; taking them out of the content first keeps
// the digest over exactly what is written.
void removerQuebrasDoConteudo(xmlNodePtr n) {
    // With limite null, the walk continues past the root's subtree to its top-level siblings. Only
    // text, CDATA, processing-instruction and comment content changes: "a\nb" becomes "ab".
    // Attribute values are not visited, and a CR is kept.
    while (n) {
        if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE || n->type == XML_PI_NODE ||
            n->type == XML_COMMENT_NODE) {
            if (n->content && std::strchr(reinterpret_cast<const char*>(n->content), '\n')) {
                std::string s(reinterpret_cast<const char*>(n->content));
                std::string t;
                t.reserve(s.size());
                for (char c : s)
                    if (c != '\n') t.push_back(c);
                xmlNodeSetContentLen(n, reinterpret_cast<const xmlChar*>(t.data()), static_cast<int>(t.size()));
            }
        }
        n = proximoPreOrdem(n, nullptr);
    }
}

std::string textoDoNo(xmlNodePtr n) {
    xmlChar* c = xmlNodeGetContent(n);
    // Concatenates the text of all descendants; a null result gives an empty string.
    std::string r = c ? reinterpret_cast<const char*>(c) : "";
    xmlFree(c);
    return r;
}

std::string atributo(xmlNodePtr n, const char* nome) {
    xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(nome));
    // A missing attribute and an empty one both give "", so callers that must tell them apart
    // check xmlHasProp first.
    std::string r = v ? reinterpret_cast<const char*>(v) : "";
    xmlFree(v);
    return r;
}

void definirTexto(xmlNodePtr n, const std::string& texto) {
    xmlNodeSetContentLen(n, reinterpret_cast<const xmlChar*>(texto.data()), static_cast<int>(texto.size()));
}

// Element whose IdAttr attribute has the given value.
xmlNodePtr localizarPorId(xmlNodePtr raiz, const std::string& idAttr, const std::string& valor) {
    // xmlHasProp guards the comparison, so an empty valor matches only an attribute that is
    // present and empty; the first match in document order wins, raiz included.
    const std::string attr = idAttr.empty() ? "Id" : idAttr;
    for (xmlNodePtr n = raiz; n; n = proximoPreOrdem(n, raiz)) {
        if (n->type != XML_ELEMENT_NODE) continue;
        xmlAttrPtr a = xmlHasProp(n, reinterpret_cast<const xmlChar*>(attr.c_str()));
        if (a && atributo(n, attr.c_str()) == valor) return n;
    }
    return nullptr;
}

// libxml2's document dump, for the documents it is used on here.
std::string serializarLibXml2(xmlDocPtr doc, size_t tamanhoEstimado) {
    // The 4096-byte headroom and doubling growth avoid repeated reallocation. A document without a
    // declared encoding is written as UTF-8. XML_SAVE_NO_EMPTY writes `<a></a>`, matching
    // serializarSimples.
    xmlBufferPtr buf = xmlBufferCreateSize(tamanhoEstimado + 4096);
    xmlBufferSetAllocationScheme(buf, XML_BUFFER_ALLOC_DOUBLEIT);
    xmlSaveCtxtPtr ctx = xmlSaveToBuffer(buf, doc->encoding ? nullptr : "UTF-8", XML_SAVE_NO_EMPTY);
    xmlSaveDoc(ctx, doc);
    xmlSaveClose(ctx);
    std::string r(reinterpret_cast<const char*>(xmlBufferContent(buf)), static_cast<size_t>(xmlBufferLength(buf)));
    xmlBufferFree(buf);
    return r;
}

// Picks the quote the value lacks: `a"b` is written as 'a"b'. Only when both kinds occur is it
// double-quoted with &quot;.
void aspas(std::string& out, const xmlChar* v) {
    const char* s = reinterpret_cast<const char*>(v);
    if (!std::strchr(s, '"')) {
        out += '"';
        out += s;
        out += '"';
    } else if (!std::strchr(s, '\'')) {
        out += '\'';
        out += s;
        out += '\'';
    } else {
        out += '"';
        for (; *s; ++s) {
            if (*s == '"')
                out += "&quot;";
            else
                out += *s;
        }
        out += '"';
    }
}

// Appends runs of plain bytes at once; only the marked bytes are replaced.
template <typename Tabela>
void escapar(std::string& out, const xmlChar* v, const Tabela& troca) {
    // Example with the text table: "a<b" appends "a", then "&lt;", then "b".
    const unsigned char* c = v;
    while (*c) {
        const unsigned char* ini = c;
        while (*c && !troca[*c]) ++c;
        out.append(reinterpret_cast<const char*>(ini), static_cast<size_t>(c - ini));
        if (*c) {
            out += troca[*c];
            ++c;
        }
    }
}

struct TabelaEscape {
    // One entry per byte value, zero-initialised; a null entry means the byte is copied as is.
    const char* t[256] = {};
    const char* operator[](unsigned char c) const { return t[c]; }
};

// Escapes <, >, & and CR; LF and tab stay literal in text content.
const TabelaEscape& tabelaTexto() {
    static const TabelaEscape tab = [] {
        TabelaEscape e;
        e.t['<'] = "&lt;";
        e.t['>'] = "&gt;";
        e.t['&'] = "&amp;";
        e.t['\r'] = "&#13;";
        return e;
    }();
    return tab;
}

// Also writes quote, LF, CR and tab as references, so they survive attribute-value normalisation
// when the output is parsed again.
const TabelaEscape& tabelaAtributo() {
    static const TabelaEscape tab = [] {
        TabelaEscape e;
        e.t['<'] = "&lt;";
        e.t['>'] = "&gt;";
        e.t['&'] = "&amp;";
        e.t['"'] = "&quot;";
        e.t['\n'] = "&#10;";
        e.t['\r'] = "&#13;";
        e.t['\t'] = "&#9;";
        return e;
    }();
    return tab;
}

void escaparTexto(std::string& out, const xmlChar* v) { escapar(out, v, tabelaTexto()); }
void escaparAtributo(std::string& out, const xmlChar* v) { escapar(out, v, tabelaAtributo()); }

void nomeQualificado(std::string& out, xmlNodePtr n) {
    // An element in a default namespace has a namespace without prefix, so only its local name is
    // written.
    if (n->ns && n->ns->prefix) {
        out += reinterpret_cast<const char*>(n->ns->prefix);
        out += ':';
    }
    out += reinterpret_cast<const char*>(n->name);
}

// The same bytes as libxml2's dump (no indentation, empty elements written as
// start and end tag) for a plain UTF-8 document of elements, attributes and
// text; false for anything else, which goes to libxml2 itself.
bool serializarSimples(xmlDocPtr doc, std::string& out, bool paraAssinatura = false, bool semDeclaracao = false) {
    xmlNodePtr raiz = xmlDocGetRootElement(doc);
    // Anything other than a declared encoding with a single root and nothing else at top level (no
    // DOCTYPE, comments or processing instructions) goes to libxml2.
    if (!doc->encoding || !raiz || doc->children != raiz || raiz->next || doc->intSubset || doc->extSubset) return false;
    int enc = xmlParseCharEncoding(reinterpret_cast<const char*>(doc->encoding));
    // Content bytes are copied without conversion, so the declared encoding must resolve to UTF-8.
    if (enc != XML_CHAR_ENCODING_UTF8) return false;
    // For the signed text: no line breaks (the content has none left) and, when
    // asked, no declaration.
    const char* quebra = paraAssinatura ? "" : "\n";
    const size_t inicio = out.size();
    out += "<?xml version=";
    if (doc->version)
        aspas(out, doc->version);
    else
        out += "\"1.0\"";
    out += " encoding=";
    aspas(out, doc->encoding);
    // A standalone value of -1 (not declared) writes nothing.
    if (doc->standalone == 0) out += " standalone=\"no\"";
    if (doc->standalone == 1) out += " standalone=\"yes\"";
    out += "?>";
    out += quebra;
    // Cuts back to where the declaration started, keeping whatever out held before the call.
    if (paraAssinatura && semDeclaracao) out.resize(inicio);

    xmlNodePtr n = raiz;
    while (n) {
        if (n->type == XML_ELEMENT_NODE) {
            out += '<';
            nomeQualificado(out, n);
            // Only local declarations are written; the implicit xml prefix is skipped.
            for (xmlNsPtr ns = n->nsDef; ns; ns = ns->next) {
                if (ns->type != XML_LOCAL_NAMESPACE || !ns->href) continue;
                if (ns->prefix && xmlStrEqual(ns->prefix, BAD_CAST "xml")) continue;
                out += " xmlns";
                if (ns->prefix) {
                    out += ':';
                    out += reinterpret_cast<const char*>(ns->prefix);
                }
                out += '=';
                aspas(out, ns->href);
            }
            for (xmlAttrPtr a = n->properties; a; a = a->next) {
                // An attribute value made of anything but one text node, such as an entity
                // reference, makes the whole call return false. The partial output stays in out,
                // and both callers discard it.
                if (a->children && (a->children->type != XML_TEXT_NODE || a->children->next)) return false;
                out += ' ';
                if (a->ns && a->ns->prefix) {
                    out += reinterpret_cast<const char*>(a->ns->prefix);
                    out += ':';
                }
                out += reinterpret_cast<const char*>(a->name);
                out += "=\"";
                if (a->children && a->children->content) escaparAtributo(out, a->children->content);
                out += '"';
            }
            // The end tag of an element with children is written later, while climbing in the loop
            // below.
            if (n->children) {
                out += '>';
                n = n->children;
                continue;
            }
            out += "></";
            nomeQualificado(out, n);
            out += '>';
        } else if (n->type == XML_TEXT_NODE) {
            // Text nodes with another name, such as libxml2's non-escaped text, are handed to
            // libxml2.
            if (n->name != xmlStringText) return false;
            if (n->content) escaparTexto(out, n->content);
        } else {
            return false;
        }
        // Next node: the sibling, or close the parents that end here.
        while (n && n != raiz && !n->next) {
            n = n->parent;
            out += "</";
            nomeQualificado(out, n);
            out += '>';
        }
        n = (n && n != raiz) ? n->next : nullptr;
    }
    out += quebra;
    return true;
}

// The text without CR and LF; the usual case has only the two the writer adds.
std::string semQuebrasDeLinha(const std::string& s) {
    // With a CR present every CR and LF is erased; otherwise the runs between LFs are copied.
    // "a\nb\n" gives "ab".
    if (s.find('\r') != std::string::npos) {
        std::string r = s;
        r.erase(std::remove_if(r.begin(), r.end(), [](char c) { return c == '\r' || c == '\n'; }), r.end());
        return r;
    }
    std::string r;
    r.reserve(s.size());
    size_t p = 0;
    for (size_t q = s.find('\n'); q != std::string::npos; q = s.find('\n', p)) {
        r.append(s, p, q - p);
        p = q + 1;
    }
    r.append(s, p, std::string::npos);
    return r;
}

std::string serializar(xmlDocPtr doc, size_t tamanhoEstimado) {
    std::string out;
    // The extra eighth leaves room for escapes added by serializarSimples.
    out.reserve(tamanhoEstimado + tamanhoEstimado / 8 + 4096);
    if (serializarSimples(doc, out)) return out;
    return serializarLibXml2(doc, tamanhoEstimado);
}

// The digest of a SignatureMethod (assinatura) or DigestMethod URI; false
// for an algorithm the signature of these documents does not use.
bool digestPorAlgoritmo(const std::string& uri, bool assinatura, TSSLDgst& dgst) {
    std::string nome;
    if (uri.rfind(cDSigNamespace, 0) == 0)
        nome = uri.substr(std::strlen(cDSigNamespace));
    else if (uri.rfind(cRfc4051Prefix, 0) == 0)
        nome = uri.substr(std::strlen(cRfc4051Prefix));
    else if (uri.rfind("http://www.w3.org/2001/04/xmlenc#", 0) == 0)
        nome = uri.substr(std::strlen("http://www.w3.org/2001/04/xmlenc#"));
    else
        nome = uri;
    for (auto& c : nome) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string rsa = assinatura ? "rsa-" : "";
    if (nome == rsa + "sha1") dgst = dgstSHA1;
    else if (nome == rsa + "sha256") dgst = dgstSHA256;
    else if (nome == rsa + "sha512") dgst = dgstSHA512;
    else return false;
    return true;
}

// The expected value is always shown in the xmldsig# form.
std::string algoritmoNaoSuportado(const char* elemento, const std::string& uri, const char* esperado) {
    return std::string("Algoritmo de <") + elemento + "> não suportado: \"" + uri + "\" (esperado \"" +
           cDSigNamespace + esperado + "\")";
}

}  // namespace

// An estimate of 0 reserves only the fixed headroom.
std::string SerializarDocumentoXml(xmlDoc* doc) { return serializar(doc, 0); }

std::string SerializarDocumentoXmlLibXml2(xmlDoc* doc) { return serializarLibXml2(doc, 0); }

// External loads are blocked for this parse only. XML_PARSE_NOENT substitutes internal entities,
// and errors are silenced, so a failure shows up only as a null result. The caller owns and frees
// the document.
xmlDoc* InterpretarXmlSeguro(const std::string& texto) {
    inicializarProcesso();
    BloqueioExternos b;
    return xmlReadMemory(texto.data(), static_cast<int>(texto.size()), nullptr, nullptr,
                         XML_PARSE_NOENT | XML_PARSE_DTDATTR | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
}

// Returns the first element with that local name in pre-order within inicio's subtree, inicio
// included.
xmlNode* LocalizarElementoXml(xmlNode* inicio, const std::string& nome) {
    for (xmlNodePtr n = inicio; n; n = proximoPreOrdem(n, inicio))
        if (nomeIgual(n, nome.c_str())) return n;
    return nullptr;
}

namespace {

// Returning n tells libxml2 that every byte was taken.
int acrescentar(void* ctx, const char* dados, int n) {
    static_cast<std::string*>(ctx)->append(dados, static_cast<size_t>(n));
    return n;
}

// Inclusive C14N 1.0 without comments, written straight into a string.
std::string dumpC14N(xmlDocPtr doc, size_t tamanhoEstimado = 0) {
    std::string r;
    r.reserve(tamanhoEstimado);
    xmlOutputBufferPtr out = xmlOutputBufferCreateIO(acrescentar, nullptr, &r, nullptr);
    if (!out) throw ENordelDFeException("Erro ao aplicar transformação C14N");
    // A null node set means the whole document, and 0 means comments are left out. The buffer is
    // closed even when saving failed, so it is always freed; either result being negative throws.
    int n = xmlC14NDocSaveTo(doc, nullptr, XML_C14N_1_0, nullptr, 0, out);
    int fechado = xmlOutputBufferClose(out);
    if (n < 0 || fechado < 0) throw ENordelDFeException("Erro ao aplicar transformação C14N");
    return r;
}

// The element as the root of a document of its own, without copying it: it is
// lent to an empty document with every namespace declaration in scope where it
// stands (the nearest ancestor first, so the nearest wins) chained after its
// own for the time of the canonicalisation, and then put back as it was. This
// is the element's inclusive C14N in its context, as XML-DSig verifiers do it.
std::string canonicalizarEmprestado(xmlNodePtr elemento, size_t tamanhoEstimado) {
    // Only a shell: the element becomes its root for the duration of the dump and is taken back
    // before the shell is freed.
    DocPtr temp(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
    if (!temp.d) throw ENordelDFeException("Erro ao selecionar os elementos do XML.");
    xmlNodePtr pai = elemento->parent, ant = elemento->prev, prox = elemento->next;

    // Chain: the element's list, then each ancestor's; remember the links made.
    xmlNsPtr ultimoProprio = elemento->nsDef;
    while (ultimoProprio && ultimoProprio->next) ultimoProprio = ultimoProprio->next;
    std::vector<xmlNsPtr> elos;
    // cauda is where the next ancestor's list gets linked: after the element's last own
    // declaration, or at nsDef itself when it has none.
    xmlNsPtr* cauda = ultimoProprio ? &ultimoProprio->next : &elemento->nsDef;
    // The climb stops at the first parent that is not an element, which is the document.
    for (xmlNodePtr p = pai; p && p->type == XML_ELEMENT_NODE; p = p->parent) {
        if (!p->nsDef) continue;
        *cauda = p->nsDef;
        xmlNsPtr ultimo = p->nsDef;
        while (ultimo->next) ultimo = ultimo->next;
        elos.push_back(ultimo);
        cauda = &ultimo->next;
    }

    // Detaches the element from its siblings, fixing the parent's first and last child pointers.
    if (ant) ant->next = prox; else pai->children = prox;
    if (prox) prox->prev = ant; else pai->last = ant;
    // With the shell as parent, the element is the root that C14N walks.
    elemento->parent = reinterpret_cast<xmlNodePtr>(temp.d);
    elemento->prev = elemento->next = nullptr;
    temp.d->children = temp.d->last = elemento;

    std::string r;
    bool ok = true;
    // The exception is caught so that the restoration below always runs before the error is raised
    // again.
    try {
        r = dumpC14N(temp.d, tamanhoEstimado);
    } catch (...) {
        ok = false;
    }

    // Emptied first so that DocPtr frees only the shell and not the borrowed element.
    temp.d->children = temp.d->last = nullptr;
    // Cutting each recorded end restores every ancestor's list to its own declarations.
    for (xmlNsPtr u : elos) u->next = nullptr;
    // The element's own list is ended as before; if it had none, nsDef goes back to null.
    if (ultimoProprio)
        ultimoProprio->next = nullptr;
    else
        elemento->nsDef = nullptr;
    elemento->parent = pai;
    elemento->prev = ant;
    elemento->next = prox;
    // Puts the element back between the same neighbours, so the document is as it was.
    if (ant) ant->next = elemento; else pai->children = elemento;
    if (prox) prox->prev = elemento; else pai->last = elemento;
    if (!ok) throw ENordelDFeException("Erro ao aplicar transformação C14N");
    return r;
}

}  // namespace

std::string CanonicalizarElementoXml(xmlDoc* doc, xmlNode* elemento, size_t tamanhoEstimado) {
    xmlNodePtr raiz = xmlDocGetRootElement(doc);
    // The root, or an element whose parent is not an element, is canonicalised through the whole
    // document.
    if (elemento == raiz || !elemento->parent || elemento->parent->type != XML_ELEMENT_NODE)
        return dumpC14N(doc, tamanhoEstimado);
    return canonicalizarEmprestado(elemento, tamanhoEstimado);
}

TDFeSSLXmlSignLibXml2::TDFeSSLXmlSignLibXml2(TDFeSSL& ssl) : TDFeSSLXmlSignClass(ssl) {}

void TDFeSSLXmlSignLibXml2::InicializarLibXml2() {
    // Guarded per object; the process-wide setup has its own once-only guard.
    if (FLibXml2Inicializada) return;
    try {
        inicializarProcesso();
    } catch (...) {
        throw ENordelDFeException("Erro ao inicializar a Biblioteca LibXML2");
    }
    FLibXml2Inicializada = true;
}

void TDFeSSLXmlSignLibXml2::AjustarNomeNoAssinatura(std::string& SignatureNode, std::string& SelectionNamespaces) {
    // The arguments are overwritten, so this signer always uses the XML-DSig Signature element.
    SignatureNode = "Signature";
    SelectionNamespaces = cDSigNamespace;
}

std::string TDFeSSLXmlSignLibXml2::Assinar(const std::string& ConteudoXML, const std::string& docElement,
                                           const std::string& infElement, const std::string& SignatureNode,
                                           const std::string& SelectionNamespaces, const std::string& IdSignature,
                                           const std::string& IdAttr) {
    InicializarLibXml2();
    std::string noAssinatura = SignatureNode, namespaces = SelectionNamespaces;
    AjustarNomeNoAssinatura(noAssinatura, namespaces);

    const bool declaraUTF8 = XmlDeclaraUTF8(ConteudoXML);
    std::string convertido;
    // Input without a UTF-8 declaration gets one in place of any other declaration, so libxml2
    // reads the bytes as UTF-8. The declaration is dropped again on output, so input that declared
    // another encoding comes back with none.
    if (!declaraUTF8) convertido = std::string(cDeclaracaoUTF8) + RemoverDeclaracaoXML(ConteudoXML);
    const std::string& xml = declaraUTF8 ? ConteudoXML : convertido;

    // Taken from the text before parsing; empty means the whole document is signed with URI="".
    const std::string URI = ObterURIReferencia(xml, docElement, IdAttr);

    DocPtr doc(InterpretarXmlSeguro(xml));
    if (!doc.d) throw ENordelDFeException(cMsgParse);
    xmlNodePtr raiz = xmlDocGetRootElement(doc.d);
    if (!raiz) throw ENordelDFeException(cMsgRaiz);

    // Runs only when the text has an LF or a character reference, which could decode to one; the
    // digest must be computed over content that is free of line breaks, as the output will be.
    if (xml.find('\n') != std::string::npos || xml.find("&#") != std::string::npos) removerQuebrasDoConteudo(doc.d->children);

    // The previous signature goes before canonicalising, so re-signing neither digests nor keeps
    // it.
    if (xmlNodePtr antiga = localizarAssinatura(doc.d, infElement)) {
        xmlUnlinkNode(antiga);
        xmlFreeNode(antiga);
    }

    std::string canonico;
    if (!URI.empty()) {
        // Without infElement's name, the element that carries the Id.
        xmlNodePtr alvo = !infElement.empty() ? LocalizarElementoXml(raiz, semPrefixo(infElement))
                                              : localizarPorId(raiz, IdAttr, URI);
        if (!alvo) throw ENordelDFeException(cMsgNoAssinatura);
        // Canonicalised before the new Signature is inserted; for a whole-document signature this
        // order stands in for the enveloped-signature transform.
        canonico = CanonicalizarElementoXml(doc.d, alvo, xml.size());
    } else {
        canonico = CanonicalizarElementoXml(doc.d, raiz, xml.size());
    }

    const TSSLDgst dgst = FpDFeSSL.SSLDgst;
    xmlNodePtr sig = nullptr;
    {
        // The <a> wrapper makes the template parse as a document; the copied Signature brings its
        // namespace and becomes the last child of docElement or of the root.
        std::string tpl = "<a>" + GerarTemplateAssinatura(URI, true, IdSignature, dgst) + "</a>";
        DocPtr tdoc(xmlReadMemory(tpl.data(), static_cast<int>(tpl.size()), nullptr, "UTF-8",
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
        xmlNodePtr troot = tdoc.d ? xmlDocGetRootElement(tdoc.d) : nullptr;
        xmlNodePtr tsig = troot ? LocalizarElementoXml(troot, "Signature") : nullptr;
        if (!tsig) throw ENordelDFeException("Erro ao criar Elemento para Assinatura");
        xmlNodePtr destino = docElement.empty() ? raiz : LocalizarElementoXml(raiz, semPrefixo(docElement));
        if (!destino) throw ENordelDFeException("Nenhum elemento encontrado");
        sig = xmlDocCopyNode(tsig, doc.d, 1);
        if (!sig || !xmlAddChild(destino, sig)) throw ENordelDFeException("Erro ao criar Elemento para Assinatura");
    }

    // The certificate is loaded only after all XML work has succeeded.
    FpDFeSSL.CarregarCertificadoSeNecessario();
    TDFeSSLCryptClass& crypt = FpDFeSSL.SSLCryptClass();

    xmlNodePtr noDigest = LocalizarElementoXml(sig, "DigestValue");
    if (!noDigest) throw ENordelDFeException("Node DigestValue não encontrado");
    // The third argument is false here, for the plain digest of the content, and true below, for
    // the signature over SignedInfo.
    definirTexto(noDigest, Base64Encode(crypt.CalcHash(canonico, dgst, false)));

    xmlNodePtr signedInfo = LocalizarElementoXml(sig, "SignedInfo");
    if (!signedInfo) throw ENordelDFeException("Node SignedInfo não encontrado");
    // SignedInfo is canonicalised in place after DigestValue is filled, so it carries its filled
    // digest and its namespace context; swapping these two steps would sign an empty digest.
    std::string canonicoSI = CanonicalizarElementoXml(doc.d, signedInfo);
    xmlNodePtr noValor = LocalizarElementoXml(sig, "SignatureValue");
    if (!noValor) throw ENordelDFeException("Node SignatureValue não encontrado");
    definirTexto(noValor, Base64Encode(crypt.CalcHash(canonicoSI, dgst, true)));

    xmlNodePtr noCert = LocalizarElementoXml(sig, "X509Certificate");
    if (!noCert) throw ENordelDFeException("Node X509Certificate não encontrado");
    definirTexto(noCert, crypt.DadosCertificado().DER64base);

    // The quick writer leaves out the line breaks (and the declaration when the
    // input had none for UTF-8) instead of taking them out afterwards.
    std::string saida;
    saida.reserve(xml.size() + canonico.size() / 8 + 4096);
    // The fast path writes without line breaks and leaves out the declaration for input that had
    // no UTF-8 one. The fallback does the same with libxml2's dump by removing them afterwards.
    if (serializarSimples(doc.d, saida, true, !declaraUTF8)) return saida;
    saida = serializarLibXml2(doc.d, xml.size());
    if (!declaraUTF8) saida = RemoverDeclaracaoXML(saida);
    return semQuebrasDeLinha(saida);
}

namespace {

// Keeps only the last error reported, plus an optional list of all of them.
struct ErrosSchema {
    int codigo = 0;
    int linha = 0;
    std::string mensagem;
    std::string elemento;
    bool algum = false;
    // Every error in the order found, when the caller wants them all.
    std::vector<TErroSchema>* todos = nullptr;
};

// Each call overwrites the fields, so after validation they hold the last error. Trailing newlines
// and spaces are trimmed, and the node supplies the element name and, when the error has none, the
// line.
void coletarErro(void* ud, xmlErrorPtr e) {
    auto* er = static_cast<ErrosSchema*>(ud);
    if (!e) return;
    er->algum = true;
    er->codigo = e->code;
    er->linha = e->line;
    er->mensagem = e->message ? e->message : "";
    while (!er->mensagem.empty() && (er->mensagem.back() == '\n' || er->mensagem.back() == ' ')) er->mensagem.pop_back();
    er->elemento.clear();
    if (e->node) {
        auto* n = static_cast<xmlNodePtr>(e->node);
        if (n->type == XML_ELEMENT_NODE && n->name) er->elemento = reinterpret_cast<const char*>(n->name);
        if (er->linha <= 0) er->linha = static_cast<int>(xmlGetLineNo(n));
    }
    if (er->todos) er->todos->push_back({er->codigo, er->linha, er->elemento, er->mensagem});
}

// Errors found while parsing the schema are dropped; only a null schema is reported.
void ignorarErro(void*, xmlErrorPtr) {}

// Parsed schemas stay for the process (a manifest and its events reuse them);
// a schema file changed on disk is parsed again.
struct SchemaCache {
    std::mutex m;
    struct Item {
        xmlSchemaPtr schema = nullptr;
        long long mtime = 0;
    };
    std::map<std::string, Item> itens;
    // Frees every cached schema at process exit.
    ~SchemaCache() {
        for (auto& [k, v] : itens) xmlSchemaFree(v.schema);
    }
};

SchemaCache& cacheSchemas() {
    static SchemaCache c;
    return c;
}

}  // namespace

bool TDFeSSLXmlSignLibXml2::Validar(const std::string& ConteudoXML, const std::string& ArqSchema, std::string& MsgErro) {
    InicializarLibXml2();
    return ValidarXmlComSchema(ConteudoXML, ArqSchema, MsgErro, nullptr);
}

bool ValidarXmlComSchema(const std::string& ConteudoXML, const std::string& ArqSchema, std::string& MsgErro,
                         std::vector<TErroSchema>* erros) {
    MsgErro.clear();
    // Parsed with external loads blocked; the schema is parsed outside that scope, so its includes
    // still load.
    DocPtr doc(InterpretarXmlSeguro(ConteudoXML));
    if (!doc.d || !xmlDocGetRootElement(doc.d)) {
        MsgErro = cMsgParse;
        return false;
    }

    auto& cache = cacheSchemas();
    // The lock is held until return, so schema validations across threads run one at a time.
    std::lock_guard<std::mutex> g(cache.m);
    struct stat st {};
    // A schema file edited on disk gets a new mtime, which no longer matches and forces a new
    // parse; a failed stat gives 0.
    long long mtime = ::stat(ArqSchema.c_str(), &st) == 0 ? static_cast<long long>(st.st_mtime) : 0;
    // operator[] creates an empty entry for a new path; a failed parse leaves it empty, so the
    // next call tries again.
    auto& item = cache.itens[ArqSchema];
    if (!item.schema || item.mtime != mtime) {
        if (item.schema) xmlSchemaFree(item.schema);
        item.schema = nullptr;
        xmlSchemaParserCtxtPtr pctx = xmlSchemaNewParserCtxt(ArqSchema.c_str());
        if (!pctx) {
            MsgErro = "Error: não foi possivel criar um contexto de validação para o Schema";
            return false;
        }
        xmlSchemaSetParserStructuredErrors(pctx, ignorarErro, nullptr);
        item.schema = xmlSchemaParse(pctx);
        xmlSchemaFreeParserCtxt(pctx);
        if (!item.schema) {
            MsgErro = "Erro: Schema inválido";
            return false;
        }
        item.mtime = mtime;
    }
    xmlSchemaValidCtxtPtr vctx = xmlSchemaNewValidCtxt(item.schema);
    if (!vctx) {
        MsgErro = "Erro: Não foi possivel criar um contexto para o Schema";
        return false;
    }
    ErrosSchema ultimo;
    ultimo.todos = erros;
    xmlSchemaSetValidStructuredErrors(vctx, coletarErro, &ultimo);
    // 0 is valid; a positive value means invalid and a negative one an internal error, and both
    // fall through.
    int rc = xmlSchemaValidateDoc(vctx, doc.d);
    xmlSchemaFreeValidCtxt(vctx);
    if (rc == 0) return true;
    const ErrosSchema& erros_ = ultimo;
    // A failure with no error reported gets a generic message.
    if (!erros_.algum) {
        MsgErro = "Erro indefinido, ao validar o Documento com o Schema";
        return false;
    }
    MsgErro = TextoErroSchema({erros_.codigo, erros_.linha, erros_.elemento, erros_.mensagem});
    return false;
}

std::string TextoErroSchema(const TErroSchema& e) {
    std::string r = std::to_string(e.codigo) + " - " + e.mensagem;
    if (!e.elemento.empty() || e.linha > 0) {
        r += " (";
        if (!e.elemento.empty()) r += "elemento " + e.elemento;
        if (e.linha > 0) r += std::string(e.elemento.empty() ? "" : ", ") + "linha " + std::to_string(e.linha);
        r += ")";
    }
    return r;
}

bool TDFeSSLXmlSignLibXml2::VerificarAssinatura(const std::string& ConteudoXML, std::string& MsgErro,
                                                const std::string& infElement, const std::string& SignatureNode,
                                                const std::string& SelectionNamespaces, const std::string& IdSignature,
                                                const std::string& IdAttr) {
    InicializarLibXml2();
    MsgErro.clear();
    TDFeSSLCryptClass& crypt = FpDFeSSL.SSLCryptClass();
    // Unloads the certificate on every return and exception, including those before any
    // certificate is loaded.
    struct Descarregar {
        TDFeSSLCryptClass& c;
        ~Descarregar() { c.DescarregarCertificado(); }
    } descarregar{crypt};

    DocPtr doc(InterpretarXmlSeguro(ConteudoXML));
    if (!doc.d) {
        MsgErro = cMsgParse;
        return false;
    }
    xmlNodePtr raiz = xmlDocGetRootElement(doc.d);
    if (!raiz) {
        MsgErro = cMsgRaiz;
        return false;
    }
    xmlNodePtr sig = localizarAssinatura(doc.d, infElement);
    // When infElement is given but not found, there is no document-wide search.
    if (!sig && infElement.empty()) {
        // Without the element's name, any XML-DSig signature of the document.
        for (xmlNodePtr n = raiz; n; n = proximoPreOrdem(n, raiz))
            if (ehAssinatura(n)) {
                sig = n;
                break;
            }
    }
    if (!sig) {
        MsgErro = cMsgNoAssinatura;
        return false;
    }

    xmlNodePtr signedInfo = LocalizarElementoXml(sig, "SignedInfo");
    xmlNodePtr reference = signedInfo ? LocalizarElementoXml(signedInfo, "Reference") : nullptr;
    xmlNodePtr noDigest = reference ? LocalizarElementoXml(reference, "DigestValue") : nullptr;
    xmlNodePtr metodo = signedInfo ? LocalizarElementoXml(signedInfo, "SignatureMethod") : nullptr;
    xmlNodePtr metodoDigest = reference ? LocalizarElementoXml(reference, "DigestMethod") : nullptr;
    xmlNodePtr noValor = LocalizarElementoXml(sig, "SignatureValue");
    xmlNodePtr noCert = LocalizarElementoXml(sig, "X509Certificate");
    // SignatureMethod and certificate are checked further down; DigestMethod is optional.
    if (!signedInfo || !reference || !noDigest || !noValor) {
        MsgErro = cMsgNoAssinatura;
        return false;
    }
    std::string algoritmo = metodo ? atributo(metodo, "Algorithm") : "";
    // A missing algorithm throws instead of returning false with a message.
    if (algoritmo.empty()) throw ENordelDFeException("Não foi possivel recuperar o \"Digest Algorithm\" do XML");
    // Each element is named in its own message: a wrong SignatureMethod is
    // not a wrong digest.
    TSSLDgst dgstAssinatura = dgstSHA1;
    if (!digestPorAlgoritmo(algoritmo, true, dgstAssinatura)) {
        MsgErro = algoritmoNaoSuportado("SignatureMethod", algoritmo, "rsa-sha1");
        return false;
    }
    std::string algDigest = metodoDigest ? atributo(metodoDigest, "Algorithm") : "";
    // Without a DigestMethod Algorithm, the reference is hashed with the signature's digest.
    TSSLDgst dgstReferencia = dgstAssinatura;
    if (!algDigest.empty() && !digestPorAlgoritmo(algDigest, false, dgstReferencia)) {
        MsgErro = algoritmoNaoSuportado("DigestMethod", algDigest, "sha1");
        return false;
    }

    std::string uri = atributo(reference, "URI");
    auto digestDeclarado = Base64Decode(textoDoNo(noDigest));

    std::string canonico;
    xmlNodePtr alvoAssinado = nullptr;
    if (!uri.empty()) {
        // Only same-document references ("#Id") are accepted.
        if (uri[0] != '#') {
            MsgErro = "URI da <Reference> externa ao documento: \"" + uri +
                      "\" (a assinatura deve referir o Id de um elemento do próprio documento, \"#Id\")";
            return false;
        }
        const std::string id = uri.substr(1);
        const std::string attrId = IdAttr.empty() ? "Id" : IdAttr;
        // With infElement, the element is found by name and its Id must then equal the URI;
        // without it, the search is by Id.
        xmlNodePtr alvo = !infElement.empty() ? LocalizarElementoXml(raiz, semPrefixo(infElement))
                                              : localizarPorId(raiz, IdAttr, id);
        if (!alvo && !infElement.empty()) {
            MsgErro = "Elemento <" + semPrefixo(infElement) + "> assinado não encontrado no documento";
            return false;
        }
        if (!alvo || atributo(alvo, attrId.c_str()) != id) {
            MsgErro = "URI da <Reference> \"" + uri + "\" não corresponde a nenhum elemento do documento (" +
                      attrId + "=\"" + id + "\" não encontrado)";
            return false;
        }
        alvoAssinado = alvo;
        canonico = CanonicalizarElementoXml(doc.d, alvo);
    } else {
        // Enveloped signature over the whole document: out while canonicalising.
        xmlNodePtr pai = sig->parent;
        xmlNodePtr seguinte = sig->next;
        xmlUnlinkNode(sig);
        try {
            canonico = CanonicalizarElementoXml(doc.d, raiz);
        } catch (...) {
            xmlFreeNode(sig);
            throw;
        }
        if (seguinte)
            xmlAddPrevSibling(seguinte, sig);
        else
            xmlAddChild(pai, sig);
    }

    std::string nomeInf = infElement;
    if (nomeInf.empty()) nomeInf = reinterpret_cast<const char*>((alvoAssinado ? alvoAssinado : raiz)->name);
    // A DigestValue that is not valid Base64 is reported the same way as a mismatch.
    if (!digestDeclarado || crypt.CalcHash(canonico, dgstReferencia, false) != *digestDeclarado) {
        MsgErro = "DigestValue não confere. Conteúdo de \"" + nomeInf + "\" foi alterado";
        return false;
    }
    // Canonicalised in place, so it carries the namespaces in scope at the Signature.
    std::string canonicoSI = CanonicalizarElementoXml(doc.d, signedInfo);
    auto valor = Base64Decode(textoDoNo(noValor));
    // Other signers may send the chain: the signer's own certificate is the
    // one whose key checks the signature.
    bool algumCertificado = false, confere = false;
    // Walks from the first X509Certificate through the rest of the signature. Certificates that
    // fail to load are skipped, and the walk stops at the first whose key verifies. Without any
    // X509Certificate the loop does not run.
    for (xmlNodePtr n = noCert; n && !confere; n = proximoPreOrdem(n, sig)) {
        if (!nomeIgual(n, "X509Certificate")) continue;
        if (!crypt.CarregarCertificadoPublico(textoDoNo(n))) continue;
        algumCertificado = true;
        // An invalid Base64 SignatureValue leaves confere false while algumCertificado is true, so
        // it is reported as a signature mismatch.
        confere = valor && crypt.ValidarHash(canonicoSI, dgstAssinatura, *valor, true);
    }
    if (!algumCertificado) {
        MsgErro = "Erro ao ler <X509Certificate> da Assinatura";
        return false;
    }
    if (!confere) {
        MsgErro = "SignatureValue não confere. Assinatura inválida";
        return false;
    }
    return true;
}

}  // namespace nordel::dfe
