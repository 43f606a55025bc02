#pragma once
#include <string>
#include <vector>

#include "dfe/xml_sign.h"

typedef struct _xmlDoc xmlDoc;
typedef struct _xmlNode xmlNode;

namespace nordel::dfe {

// XML-DSig with libxml2 (parsing, inclusive C14N 1.0, schema validation) and
// the crypt strategy of the facade (digests, RSA, certificate).
class TDFeSSLXmlSignLibXml2 : public TDFeSSLXmlSignClass {
public:
    explicit TDFeSSLXmlSignLibXml2(TDFeSSL& ssl);
    std::string ClassName() const override { return "TDFeSSLXmlSignLibXml2"; }

    std::string Assinar(const std::string& ConteudoXML, const std::string& docElement, const std::string& infElement,
                        const std::string& SignatureNode, const std::string& SelectionNamespaces,
                        const std::string& IdSignature, const std::string& IdAttr) override;
    bool Validar(const std::string& ConteudoXML, const std::string& ArqSchema, std::string& MsgErro) override;
    bool VerificarAssinatura(const std::string& ConteudoXML, std::string& MsgErro, const std::string& infElement,
                             const std::string& SignatureNode, const std::string& SelectionNamespaces,
                             const std::string& IdSignature, const std::string& IdAttr) override;

    // This signer always uses the XML-DSig "Signature" element, whatever the
    // caller names.
    virtual void AjustarNomeNoAssinatura(std::string& SignatureNode, std::string& SelectionNamespaces);

private:
    void InicializarLibXml2();
    bool FLibXml2Inicializada = false;
};

// Inclusive C14N 1.0 (no comments) of an element as the signer sees it: the
// root in place, any other element as the root of a document of its own that
// also declares the namespaces of the source's root. Exposed for benchmarks.
std::string CanonicalizarElementoXml(xmlDoc* doc, xmlNode* elemento, size_t tamanhoEstimado = 0);
// Parses with the signer's options (entities substituted, external ones refused).
xmlDoc* InterpretarXmlSeguro(const std::string& texto);
// The signed text as libxml2's document dump writes it (empty elements as
// start and end tag); plain documents take a quicker writer with the same bytes.
std::string SerializarDocumentoXml(xmlDoc* doc);
std::string SerializarDocumentoXmlLibXml2(xmlDoc* doc);
// First element of that local name, depth-first from (and including) a node.
xmlNode* LocalizarElementoXml(xmlNode* inicio, const std::string& nome);

// One schema error as libxml2 reports it.
struct TErroSchema {
    int codigo = 0;
    int linha = 0;
    std::string elemento;
    std::string mensagem;
};
// "codigo - mensagem (elemento X, linha N)".
std::string TextoErroSchema(const TErroSchema& e);
// Schema validation of a text; MsgErro gets the last error, as Validar does,
// and `erros` (when given) every error in document order.
bool ValidarXmlComSchema(const std::string& ConteudoXML, const std::string& ArqSchema, std::string& MsgErro,
                         std::vector<TErroSchema>* erros);

}  // namespace nordel::dfe
