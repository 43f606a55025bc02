#include "dfe/xml_sign_libxml2.h"

#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>
#include <libxml/xmlschemas.h>

#include <sys/stat.h>

#include <cstring>
#include <map>
#include <memory>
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

std::mutex& mutexLibXml2() {
    static std::mutex m;
    return m;
}

// Documents to sign or verify come from outside: their external entities are
// never fetched (no file or network reads). Schemas still load their includes.
thread_local bool tBloquearExternos = false;
xmlExternalEntityLoader gCarregadorPadrao = nullptr;

xmlParserInputPtr carregadorSeguro(const char* URL, const char* ID, xmlParserCtxtPtr ctxt) {
    if (tBloquearExternos) return nullptr;
    return gCarregadorPadrao ? gCarregadorPadrao(URL, ID, ctxt) : nullptr;
}

void inicializarProcesso() {
    std::lock_guard<std::mutex> g(mutexLibXml2());
    static bool feito = false;
    if (feito) return;
    xmlInitParser();
    gCarregadorPadrao = xmlGetExternalEntityLoader();
    xmlSetExternalEntityLoader(carregadorSeguro);
    feito = true;
}

struct BloqueioExternos {
    bool anterior;
    BloqueioExternos() : anterior(tBloquearExternos) { tBloquearExternos = true; }
    ~BloqueioExternos() { tBloquearExternos = anterior; }
};

struct DocPtr {
    xmlDocPtr d = nullptr;
    explicit DocPtr(xmlDocPtr p) : d(p) {}
    ~DocPtr() {
        if (d) xmlFreeDoc(d);
    }
    DocPtr(const DocPtr&) = delete;
    DocPtr& operator=(const DocPtr&) = delete;
};

std::string semPrefixo(const std::string& nome) {
    size_t p = nome.find(':');
    return p == std::string::npos ? nome : nome.substr(p + 1);
}

bool nomeIgual(xmlNodePtr n, const char* nome) {
    return n->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(n->name), nome) == 0;
}

bool ehAssinatura(xmlNodePtr n) {
    return n && nomeIgual(n, "Signature") && n->ns && n->ns->href &&
           std::strcmp(reinterpret_cast<const char*>(n->ns->href), cDSigNamespace) == 0;
}

// Depth-first, pre-order, without recursion (documents can be deep or long).
xmlNodePtr proximoPreOrdem(xmlNodePtr n, xmlNodePtr limite) {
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
            for (xmlNodePtr n = inf->parent->last; n && n != inf; n = n->prev)
                if (ehAssinatura(n)) return n;
            for (xmlNodePtr n = inf->next; n; n = n->next)
                if (ehAssinatura(n)) return n;
        }
    }
    if (ehAssinatura(raiz->last)) return raiz->last;
    for (xmlNodePtr n = raiz->next; n; n = n->next)
        if (ehAssinatura(n)) return n;
    return nullptr;
}

// The final text has no line breaks; taking them out of the content first keeps
// the digest over exactly what is written.
void removerQuebrasDoConteudo(xmlNodePtr n) {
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
    std::string r = c ? reinterpret_cast<const char*>(c) : "";
    xmlFree(c);
    return r;
}

std::string atributo(xmlNodePtr n, const char* nome) {
    xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(nome));
    std::string r = v ? reinterpret_cast<const char*>(v) : "";
    xmlFree(v);
    return r;
}

void definirTexto(xmlNodePtr n, const std::string& texto) {
    xmlNodeSetContentLen(n, reinterpret_cast<const xmlChar*>(texto.data()), static_cast<int>(texto.size()));
}

// Element whose IdAttr attribute has the given value.
xmlNodePtr localizarPorId(xmlNodePtr raiz, const std::string& idAttr, const std::string& valor) {
    const std::string attr = idAttr.empty() ? "Id" : idAttr;
    for (xmlNodePtr n = raiz; n; n = proximoPreOrdem(n, raiz)) {
        if (n->type != XML_ELEMENT_NODE) continue;
        xmlAttrPtr a = xmlHasProp(n, reinterpret_cast<const xmlChar*>(attr.c_str()));
        if (a && atributo(n, attr.c_str()) == valor) return n;
    }
    return nullptr;
}

std::string serializar(xmlDocPtr doc) {
    xmlBufferPtr buf = xmlBufferCreate();
    xmlSaveCtxtPtr ctx = xmlSaveToBuffer(buf, "UTF-8", XML_SAVE_NO_EMPTY);
    xmlSaveDoc(ctx, doc);
    xmlSaveClose(ctx);
    std::string r(reinterpret_cast<const char*>(xmlBufferContent(buf)), static_cast<size_t>(xmlBufferLength(buf)));
    xmlBufferFree(buf);
    return r;
}

TSSLDgst digestPorAlgoritmo(const std::string& uri, bool assinatura) {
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
    if (nome == "rsa-sha1" || (!assinatura && nome == "sha1")) return dgstSHA1;
    if (nome == "rsa-sha256" || (!assinatura && nome == "sha256")) return dgstSHA256;
    if (nome == "rsa-sha512" || (!assinatura && nome == "sha512")) return dgstSHA512;
    throw ENordelDFeException("Digest Algorithm, \"" + nome + "\" não suportado");
}

}  // namespace

xmlDoc* InterpretarXmlSeguro(const std::string& texto) {
    inicializarProcesso();
    BloqueioExternos b;
    return xmlReadMemory(texto.data(), static_cast<int>(texto.size()), nullptr, nullptr,
                         XML_PARSE_NOENT | XML_PARSE_DTDATTR | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
}

xmlNode* LocalizarElementoXml(xmlNode* inicio, const std::string& nome) {
    for (xmlNodePtr n = inicio; n; n = proximoPreOrdem(n, inicio))
        if (nomeIgual(n, nome.c_str())) return n;
    return nullptr;
}

std::string CanonicalizarElementoXml(xmlDoc* doc, xmlNode* elemento) {
    xmlNodePtr raiz = xmlDocGetRootElement(doc);
    xmlChar* saida = nullptr;
    int n;
    if (elemento == raiz) {
        n = xmlC14NDocDumpMemory(doc, nullptr, XML_C14N_1_0, nullptr, 0, &saida);
    } else {
        DocPtr novo(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
        xmlNodePtr copia = novo.d ? xmlDocCopyNode(elemento, novo.d, 1) : nullptr;
        if (!copia) throw ENordelDFeException("Erro ao selecionar os elementos do XML.");
        xmlDocSetRootElement(novo.d, copia);
        // An already declared prefix is kept (xmlNewNs refuses a duplicate).
        for (xmlNsPtr ns = raiz ? raiz->nsDef : nullptr; ns; ns = ns->next) xmlNewNs(copia, ns->href, ns->prefix);
        n = xmlC14NDocDumpMemory(novo.d, nullptr, XML_C14N_1_0, nullptr, 0, &saida);
    }
    if (n < 0 || !saida) {
        xmlFree(saida);
        throw ENordelDFeException("Erro ao aplicar transformação C14N");
    }
    std::string r(reinterpret_cast<const char*>(saida), static_cast<size_t>(n));
    xmlFree(saida);
    return r;
}

TDFeSSLXmlSignLibXml2::TDFeSSLXmlSignLibXml2(TDFeSSL& ssl) : TDFeSSLXmlSignClass(ssl) {}

void TDFeSSLXmlSignLibXml2::InicializarLibXml2() {
    if (FLibXml2Inicializada) return;
    try {
        inicializarProcesso();
    } catch (...) {
        throw ENordelDFeException("Erro ao inicializar a Biblioteca LibXML2");
    }
    FLibXml2Inicializada = true;
}

void TDFeSSLXmlSignLibXml2::AjustarNomeNoAssinatura(std::string& SignatureNode, std::string& SelectionNamespaces) {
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
    std::string xml = declaraUTF8 ? ConteudoXML : std::string(cDeclaracaoUTF8) + RemoverDeclaracaoXML(ConteudoXML);

    const std::string URI = ObterURIReferencia(xml, docElement, IdAttr);

    DocPtr doc(InterpretarXmlSeguro(xml));
    if (!doc.d) throw ENordelDFeException(cMsgParse);
    xmlNodePtr raiz = xmlDocGetRootElement(doc.d);
    if (!raiz) throw ENordelDFeException(cMsgRaiz);

    if (xml.find('\n') != std::string::npos || xml.find("&#") != std::string::npos) removerQuebrasDoConteudo(doc.d->children);

    if (xmlNodePtr antiga = localizarAssinatura(doc.d, infElement)) {
        xmlUnlinkNode(antiga);
        xmlFreeNode(antiga);
    }

    std::string canonico;
    if (!URI.empty()) {
        xmlNodePtr alvo = LocalizarElementoXml(raiz, semPrefixo(infElement));
        if (!alvo) throw ENordelDFeException(cMsgNoAssinatura);
        canonico = CanonicalizarElementoXml(doc.d, alvo);
    } else {
        canonico = CanonicalizarElementoXml(doc.d, raiz);
    }

    const TSSLDgst dgst = FpDFeSSL.SSLDgst;
    xmlNodePtr sig = nullptr;
    {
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

    FpDFeSSL.CarregarCertificadoSeNecessario();
    TDFeSSLCryptClass& crypt = FpDFeSSL.SSLCryptClass();

    xmlNodePtr noDigest = LocalizarElementoXml(sig, "DigestValue");
    if (!noDigest) throw ENordelDFeException("Node DigestValue não encontrado");
    definirTexto(noDigest, Base64Encode(crypt.CalcHash(canonico, dgst, false)));

    xmlNodePtr signedInfo = LocalizarElementoXml(sig, "SignedInfo");
    if (!signedInfo) throw ENordelDFeException("Node SignedInfo não encontrado");
    std::string canonicoSI = CanonicalizarElementoXml(doc.d, signedInfo);
    xmlNodePtr noValor = LocalizarElementoXml(sig, "SignatureValue");
    if (!noValor) throw ENordelDFeException("Node SignatureValue não encontrado");
    definirTexto(noValor, Base64Encode(crypt.CalcHash(canonicoSI, dgst, true)));

    xmlNodePtr noCert = LocalizarElementoXml(sig, "X509Certificate");
    if (!noCert) throw ENordelDFeException("Node X509Certificate não encontrado");
    definirTexto(noCert, crypt.DadosCertificado().DER64base);

    std::string saida = serializar(doc.d);
    if (!declaraUTF8) saida = RemoverDeclaracaoXML(saida);
    std::string r;
    r.reserve(saida.size());
    for (char c : saida)
        if (c != '\r' && c != '\n') r.push_back(c);
    return r;
}

namespace {

struct ErrosSchema {
    int codigo = 0;
    int linha = 0;
    std::string mensagem;
    std::string elemento;
    bool algum = false;
};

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
}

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
    MsgErro.clear();
    DocPtr doc(InterpretarXmlSeguro(ConteudoXML));
    if (!doc.d || !xmlDocGetRootElement(doc.d)) {
        MsgErro = cMsgParse;
        return false;
    }

    auto& cache = cacheSchemas();
    std::lock_guard<std::mutex> g(cache.m);
    struct stat st {};
    long long mtime = ::stat(ArqSchema.c_str(), &st) == 0 ? static_cast<long long>(st.st_mtime) : 0;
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
    ErrosSchema erros;
    xmlSchemaSetValidStructuredErrors(vctx, coletarErro, &erros);
    int rc = xmlSchemaValidateDoc(vctx, doc.d);
    xmlSchemaFreeValidCtxt(vctx);
    if (rc == 0) return true;
    if (!erros.algum) {
        MsgErro = "Erro indefinido, ao validar o Documento com o Schema";
        return false;
    }
    MsgErro = std::to_string(erros.codigo) + " - " + erros.mensagem;
    if (!erros.elemento.empty() || erros.linha > 0) {
        MsgErro += " (";
        if (!erros.elemento.empty()) MsgErro += "elemento " + erros.elemento;
        if (erros.linha > 0) MsgErro += std::string(erros.elemento.empty() ? "" : ", ") + "linha " + std::to_string(erros.linha);
        MsgErro += ")";
    }
    return false;
}

bool TDFeSSLXmlSignLibXml2::VerificarAssinatura(const std::string& ConteudoXML, std::string& MsgErro,
                                                const std::string& infElement, const std::string& SignatureNode,
                                                const std::string& SelectionNamespaces, const std::string& IdSignature,
                                                const std::string& IdAttr) {
    InicializarLibXml2();
    MsgErro.clear();
    TDFeSSLCryptClass& crypt = FpDFeSSL.SSLCryptClass();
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
    if (!signedInfo || !reference || !noDigest || !noValor) {
        MsgErro = cMsgNoAssinatura;
        return false;
    }
    std::string algoritmo = metodo ? atributo(metodo, "Algorithm") : "";
    if (algoritmo.empty()) throw ENordelDFeException("Não foi possivel recuperar o \"Digest Algorithm\" do XML");
    const TSSLDgst dgstAssinatura = digestPorAlgoritmo(algoritmo, true);
    std::string algDigest = metodoDigest ? atributo(metodoDigest, "Algorithm") : "";
    const TSSLDgst dgstReferencia = algDigest.empty() ? dgstAssinatura : digestPorAlgoritmo(algDigest, false);

    std::string uri = atributo(reference, "URI");
    auto digestDeclarado = Base64Decode(textoDoNo(noDigest));

    std::string canonico;
    xmlNodePtr alvoAssinado = nullptr;
    if (!uri.empty()) {
        std::string id = uri[0] == '#' ? uri.substr(1) : uri;
        xmlNodePtr alvo = !infElement.empty() ? LocalizarElementoXml(raiz, semPrefixo(infElement))
                                              : localizarPorId(raiz, IdAttr, id);
        if (!alvo) {
            MsgErro = cMsgNoAssinatura;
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
    if (!digestDeclarado || crypt.CalcHash(canonico, dgstReferencia, false) != *digestDeclarado) {
        MsgErro = "DigestValue não confere. Conteúdo de \"" + nomeInf + "\" foi alterado";
        return false;
    }
    std::string canonicoSI = CanonicalizarElementoXml(doc.d, signedInfo);
    auto valor = Base64Decode(textoDoNo(noValor));
    // Other signers may send the chain: the signer's own certificate is the
    // one whose key checks the signature.
    bool algumCertificado = false, confere = false;
    for (xmlNodePtr n = noCert; n && !confere; n = proximoPreOrdem(n, sig)) {
        if (!nomeIgual(n, "X509Certificate")) continue;
        if (!crypt.CarregarCertificadoPublico(textoDoNo(n))) continue;
        algumCertificado = true;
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
