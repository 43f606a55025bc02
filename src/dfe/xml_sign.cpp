/*
 * Supplies the base signer class, whose signing, schema validation and signature verification each
 * throw an exception naming the class returned by ClassName, so only a subclass that overrides
 * them does real work. It also holds plain-text helpers that the signers call before any parsing.
 * One builds a one-line XML-DSig Signature element whose digest, signature and certificate slots
 * are left empty for the signer to fill. Others find the Id to reference by searching the text,
 * and detect, extract or strip a leading XML declaration.
 */
#include "dfe/xml_sign.h"

#include <algorithm>

#include "platform/errors.h"

namespace nordel::dfe {

// The parameters are unnamed because the default only reports, through the overridable ClassName,
// that the concrete signer does not sign.
std::string TDFeSSLXmlSignClass::Assinar(const std::string&, const std::string&, const std::string&, const std::string&,
                                         const std::string&, const std::string&, const std::string&) {
    throw ENordelDFeException(ClassName() + ".Assinar, não implementado");
}

bool TDFeSSLXmlSignClass::Validar(const std::string&, const std::string&, std::string&) {
    throw ENordelDFeException("\"Validar\" não suportado em: " + ClassName());
}

bool TDFeSSLXmlSignClass::VerificarAssinatura(const std::string&, std::string&, const std::string&, const std::string&,
                                              const std::string&, const std::string&, const std::string&) {
    throw ENordelDFeException("\"ValidarAssinatura\" não suportado em: " + ClassName());
}

// Any digest other than dgstSHA256 or dgstSHA512 keeps the SHA-1 pair, so the SignatureMethod and
// DigestMethod URIs always name the same hash.
std::string GerarTemplateAssinatura(const std::string& URI, bool X509, const std::string& IdSignature, TSSLDgst Digest) {
    const char* metodoAssinatura = cRsaSha1;
    const char* metodoDigest = cSha1;
    if (Digest == dgstSHA256) {
        metodoAssinatura = cRsaSha256;
        metodoDigest = cSha256;
    } else if (Digest == dgstSHA512) {
        metodoAssinatura = cRsaSha512;
        metodoDigest = cSha512;
    }
    std::string t;
    t.reserve(1024);
    t += "<Signature xmlns=\"";
    t += cDSigNamespace;
    t += "\"";
    // IdSignature is copied verbatim right after the namespace's closing quote, so it must bring
    // its own leading space and attribute syntax (for example ` Id="S1"`); an empty string adds no
    // attribute.
    t += IdSignature;
    t += "><SignedInfo><CanonicalizationMethod Algorithm=\"";
    t += cC14N10;
    t += "\" /><SignatureMethod Algorithm=\"";
    t += metodoAssinatura;
    t += "\" /><Reference URI=\"";
    // An empty URI gives URI="" (the whole document); "NFe1" gives URI="#NFe1".
    if (!URI.empty()) t += "#" + URI;
    t += "\"><Transforms><Transform Algorithm=\"";
    t += cEnvelopedSignature;
    t += "\" /><Transform Algorithm=\"";
    t += cC14N10;
    t += "\" /></Transforms><DigestMethod Algorithm=\"";
    t += metodoDigest;
    t += "\" /><DigestValue></DigestValue></Reference></SignedInfo><SignatureValue></SignatureValue><KeyInfo>";
    // Without X509 the KeyInfo element stays empty.
    if (X509) t += "<X509Data><X509Certificate></X509Certificate></X509Data>";
    t += "</KeyInfo></Signature>";
    return t;
}

std::string ObterURIReferencia(const std::string& ConteudoXML, const std::string& docElement, const std::string& IdAttr) {
    // Example: docElement "NFe" and text `<NFe><infNFe Id="NFe1">` finds "<NFe", then "Id=" after
    // it, and returns NFe1 from between the next two double quotes.
    const std::string attr = (IdAttr.empty() ? std::string("Id") : IdAttr) + "=";
    size_t inicio = 0;
    if (!docElement.empty()) {
        inicio = ConteudoXML.find("<" + docElement);
        // A docElement that does not occur makes the search start at the beginning of the text.
        if (inicio == std::string::npos) inicio = 0;
    }
    size_t p = ConteudoXML.find(attr, inicio);
    // No attribute gives an empty result, which the signers treat as signing the whole document
    // with URI="".
    if (p == std::string::npos) return {};
    p += attr.size();
    size_t a = ConteudoXML.find('"', p);
    if (a == std::string::npos) throw ENordelDFeException("Não encontrei inicio do URI: aspas inicial");
    size_t b = ConteudoXML.find('"', a + 1);
    if (b == std::string::npos) throw ENordelDFeException("Não encontrei inicio do URI: aspas final");
    return ConteudoXML.substr(a + 1, b - a - 1);
}

bool XmlDeclaraUTF8(const std::string& ConteudoXML) {
    // substr on a text shorter than 50 characters takes all of it; lowercasing lets "UTF-8" and
    // "utf-8" both match, but only when "utf-8" follows the word "encoding" within that window.
    std::string inicio = ConteudoXML.substr(0, 50);
    std::transform(inicio.begin(), inicio.end(), inicio.begin(), [](unsigned char c) { return std::tolower(c); });
    size_t p = inicio.find("encoding");
    return p != std::string::npos && inicio.find("utf-8", p) != std::string::npos;
}

std::string ObterDeclaracaoXML(const std::string& ConteudoXML) {
    size_t a = ConteudoXML.find("<?");
    if (a == std::string::npos) return {};
    // Only a declaration at the start (after a byte-order mark or blanks) counts.
    for (size_t i = 0; i < a; ++i) {
        unsigned char c = static_cast<unsigned char>(ConteudoXML[i]);
        // The three high bytes allowed here are the bytes of the UTF-8 byte-order mark, accepted
        // in any mix with whitespace.
        if (!(c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0xEF || c == 0xBB || c == 0xBF)) return {};
    }
    // A leading processing instruction that is not "<?xml" is not a declaration.
    if (ConteudoXML.compare(a, 5, "<?xml") != 0) return {};
    size_t b = ConteudoXML.find("?>", a);
    if (b == std::string::npos) return {};
    // The result includes the closing "?>".
    return ConteudoXML.substr(a, b + 2 - a);
}

std::string RemoverDeclaracaoXML(const std::string& ConteudoXML) {
    std::string d = ObterDeclaracaoXML(ConteudoXML);
    if (d.empty()) return ConteudoXML;
    // Everything up to the end of the declaration is dropped, so a byte-order mark or blanks
    // before it go too: "\xEF\xBB\xBF<?xml version=\"1.0\"?><a/>" becomes "<a/>".
    size_t p = ConteudoXML.find(d);
    return ConteudoXML.substr(p + d.size());
}

}  // namespace nordel::dfe
