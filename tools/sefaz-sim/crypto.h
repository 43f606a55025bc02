#pragma once
// Signature and certificate checks of the simulator (libxmlsec1 + OpenSSL), and the gzip/Base64
// coding of the synchronous reception and the distribution service.
#include <libxml/tree.h>
#include <openssl/x509.h>

#include <string>

namespace nordel::sefazsim {

bool cryptoInit(std::string& error);
void cryptoShutdown();

// Trusted authorities for signature certificates; nullptr with error on failure.
X509_STORE* loadTrustStore(const std::string& caFile, std::string& error);

// CNPJ (or CPF) of a certificate holder: the ICP-Brasil CNPJ field of the alternative name, else
// the digits after the last ':' of the subject's common name. Empty when neither is there.
std::string certificateDocument(X509* cert);

struct SignatureResult {
    int cStat = 0;             // 0 when the signature is good, else the rejection code
    std::string xMotivo;
    std::string digestValue;   // DigestValue of the reference
    std::string signerDocument;
};

// Verifies the enveloped signature that is a child of `signedParent` and references `signedElem`
// (infMDFe or infEvento) by its Id; the key comes from the certificate in KeyInfo, which must chain
// to the trusted authorities.
SignatureResult verifySignature(xmlDoc* doc, xmlNode* signedParent, xmlNode* signedElem, X509_STORE* trust);

bool base64Decode(const std::string& in, std::string& out);
std::string base64Encode(const std::string& in);
// Inflates gzip (or zlib) data, refusing results larger than `limit` bytes.
bool gunzip(const std::string& in, std::string& out, size_t limit);
std::string gzip(const std::string& in);

}  // namespace nordel::sefazsim
