#pragma once
#include <string>

#include "dfe/dfe_ssl_types.h"

namespace nordel::dfe {

class TDFeSSL;

// XML-DSig signing, schema validation and signature verification.
class TDFeSSLXmlSignClass {
public:
    explicit TDFeSSLXmlSignClass(TDFeSSL& ssl) : FpDFeSSL(ssl) {}
    virtual ~TDFeSSLXmlSignClass() = default;
    TDFeSSLXmlSignClass(const TDFeSSLXmlSignClass&) = delete;
    TDFeSSLXmlSignClass& operator=(const TDFeSSLXmlSignClass&) = delete;

    virtual std::string ClassName() const { return "TDFeSSLXmlSignClass"; }

    virtual std::string Assinar(const std::string& ConteudoXML, const std::string& docElement, const std::string& infElement,
                                const std::string& SignatureNode, const std::string& SelectionNamespaces,
                                const std::string& IdSignature, const std::string& IdAttr);
    virtual bool Validar(const std::string& ConteudoXML, const std::string& ArqSchema, std::string& MsgErro);
    virtual bool VerificarAssinatura(const std::string& ConteudoXML, std::string& MsgErro, const std::string& infElement,
                                     const std::string& SignatureNode, const std::string& SelectionNamespaces,
                                     const std::string& IdSignature, const std::string& IdAttr);

protected:
    TDFeSSL& FpDFeSSL;
};

// Identifiers of the W3C recommendations and RFC 4051.
inline constexpr const char* cDSigNamespace = "http://www.w3.org/2000/09/xmldsig#";
inline constexpr const char* cC14N10 = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
inline constexpr const char* cEnvelopedSignature = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
inline constexpr const char* cRsaSha1 = "http://www.w3.org/2000/09/xmldsig#rsa-sha1";
inline constexpr const char* cSha1 = "http://www.w3.org/2000/09/xmldsig#sha1";
inline constexpr const char* cRfc4051Prefix = "http://www.w3.org/2001/04/xmldsig-more#";
inline constexpr const char* cRsaSha256 = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
inline constexpr const char* cRsaSha512 = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha512";
inline constexpr const char* cSha256 = "http://www.w3.org/2001/04/xmlenc#sha256";
inline constexpr const char* cSha512 = "http://www.w3.org/2001/04/xmlenc#sha512";

// The Signature element every signer inserts, one line, empty values.
std::string GerarTemplateAssinatura(const std::string& URI, bool X509, const std::string& IdSignature, TSSLDgst Digest);
// The Id of the element to sign (text search from "<" + docElement); empty when there is none.
std::string ObterURIReferencia(const std::string& ConteudoXML, const std::string& docElement, const std::string& IdAttr);
// True when the first 50 characters name an UTF-8 encoding.
bool XmlDeclaraUTF8(const std::string& ConteudoXML);
// The XML declaration at the start ("<?" up to "?>"), or empty.
std::string ObterDeclaracaoXML(const std::string& ConteudoXML);
// Removes a leading XML declaration.
std::string RemoverDeclaracaoXML(const std::string& ConteudoXML);

}  // namespace nordel::dfe
