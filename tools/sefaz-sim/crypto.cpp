/*
 * Wraps libxmlsec1, OpenSSL and zlib for the simulator: cryptoInit must run before
 * verifySignature, and cryptoShutdown after the last call. verifySignature finds the enveloped
 * Signature and checks that its Reference points at the signed element's Id. It then chains the
 * KeyInfo certificate to the store from loadTrustStore, takes the signer's CNPJ or CPF through
 * certificateDocument, and lets xmlsec check digest and signature with a fixed set of algorithms.
 * Each failing step maps to one rejection cStat and text. The Base64 and gzip helpers stand apart
 * from that path and work on plain byte strings.
 */
#include "crypto.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <xmlsec/crypto.h>
#include <xmlsec/errors.h>
#include <xmlsec/openssl/evp.h>
#include <xmlsec/transforms.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>
#include <zlib.h>

#include <cctype>
#include <cstring>

#include "xml.h"

namespace nordel::sefazsim {

namespace {
// xmlsec prints its errors on stderr by default; the simulator reports through cStat instead.
void quietXmlsecErrors(const char*, int, const char*, const char*, const char*, int, const char*) {}
}  // namespace

// Steps run in the order xmlsec needs: library, version check, then the OpenSSL engine. The error
// callback is swapped only after everything has started, so a failed start keeps xmlsec's default
// reporting.
bool cryptoInit(std::string& error) {
    if (xmlSecInit() < 0) {
        error = "falha ao iniciar a xmlsec";
        return false;
    }
    if (xmlSecCheckVersion() != 1) {
        error = "versão incompatível da xmlsec";
        return false;
    }
    if (xmlSecCryptoAppInit(nullptr) < 0 || xmlSecCryptoInit() < 0) {
        error = "falha ao iniciar o motor OpenSSL da xmlsec";
        return false;
    }
    xmlSecErrorsSetCallback(quietXmlsecErrors);
    return true;
}

void cryptoShutdown() {
    xmlSecCryptoShutdown();
    xmlSecCryptoAppShutdown();
    xmlSecShutdown();
}

// On success the caller owns the store and frees it with X509_STORE_free; on a failed load the
// half-built store is freed here.
X509_STORE* loadTrustStore(const std::string& caFile, std::string& error) {
    X509_STORE* store = X509_STORE_new();
    if (!store || X509_STORE_load_file(store, caFile.c_str()) != 1) {
        if (store) X509_STORE_free(store);
        error = "não foi possível ler a AC de clientes: " + caFile;
        return nullptr;
    }
    return store;
}

static std::string digitsOnly(const std::string& s) {
    std::string d;
    for (char c : s)
        if (std::isdigit(static_cast<unsigned char>(c))) d += c;
    return d;
}

std::string certificateDocument(X509* cert) {
    if (!cert) return {};
    // ICP-Brasil: otherName 2.16.76.1.3.3 holds the company's CNPJ.
    if (auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr))) {
        std::string found;
        ASN1_OBJECT* cnpjOid = OBJ_txt2obj("2.16.76.1.3.3", 1);
        for (int i = 0; i < sk_GENERAL_NAME_num(names) && found.empty(); ++i) {
            GENERAL_NAME* gn = sk_GENERAL_NAME_value(names, i);
            if (gn->type != GEN_OTHERNAME || OBJ_cmp(gn->d.otherName->type_id, cnpjOid) != 0) continue;
            ASN1_TYPE* v = gn->d.otherName->value;
            // Boolean, null and object values do not keep their content in the asn1_string member
            // of the union, so they are skipped before it is read.
            if (v && v->type != V_ASN1_BOOLEAN && v->type != V_ASN1_NULL && v->type != V_ASN1_OBJECT && v->value.asn1_string) {
                std::string s(reinterpret_cast<const char*>(ASN1_STRING_get0_data(v->value.asn1_string)),
                              ASN1_STRING_length(v->value.asn1_string));
                std::string d = digitsOnly(s);
                if (d.size() == 14) found = d;
            }
        }
        ASN1_OBJECT_free(cnpjOid);
        GENERAL_NAMES_free(names);
        if (!found.empty()) return found;
    }
    X509_NAME* subject = X509_get_subject_name(cert);
    int idx = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (idx < 0) return {};
    ASN1_STRING* cn = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, idx));
    unsigned char* utf8 = nullptr;
    int len = ASN1_STRING_to_UTF8(&utf8, cn);
    if (len < 0) return {};
    std::string name(reinterpret_cast<char*>(utf8), len);
    OPENSSL_free(utf8);
    // The last ':' is used, so a holder name that itself contains ':' still yields only the
    // trailing number. A CN ending in ':' plus 11 digits returns them as a CPF; any count other
    // than 11 or 14 gives an empty string.
    auto colon = name.rfind(':');
    if (colon == std::string::npos) return {};
    std::string d = digitsOnly(name.substr(colon + 1));
    return (d.size() == 14 || d.size() == 11) ? d : std::string();
}

SignatureResult verifySignature(xmlDoc* doc, xmlNode* signedParent, xmlNode* signedElem, X509_STORE* trust) {
    SignatureResult r;
    // Each rejection returns a copy of r with cStat and xMotivo set, keeping fields already filled
    // such as digestValue; cStat 0 means every check passed.
    auto reject = [&](int code, const std::string& motivo) {
        r.cStat = code;
        r.xMotivo = motivo;
        return r;
    };
    xmlNode* sig = nullptr;
    // Only direct children of signedParent are scanned, and when several Signature elements in the
    // XML-DSig namespace exist the last one is kept.
    for (xmlNode* n = firstElement(signedParent); n; n = nextElement(n))
        if (xmlStrcmp(n->name, BAD_CAST "Signature") == 0 && hasNs(n, kDsigNs)) sig = n;
    if (!sig) return reject(298, "Rejeicao: Assinatura difere do padrao do Projeto");
    std::string id = attr(signedElem, "Id");
    xmlNode* ref = descendant(sig, "Reference");
    // The Reference URI must be exactly '#' plus the Id, e.g. Id 'X1' needs URI '#X1'; a missing
    // Id or Reference gives the same 298.
    if (id.empty() || !ref || attr(ref, "URI") != "#" + id)
        return reject(298, "Rejeicao: Assinatura difere do padrao do Projeto");
    r.digestValue = text(descendant(ref, "DigestValue"));

    // The signer's certificate, taken from KeyInfo and checked against the trusted authorities.
    std::string certB64 = text(descendant(sig, "X509Certificate")), der;
    if (certB64.empty() || !base64Decode(certB64, der)) return reject(290, "Rejeicao: Certificado Assinatura invalido");
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (!cert) return reject(290, "Rejeicao: Certificado Assinatura invalido");
    X509_STORE_CTX* vctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(vctx, trust, cert, nullptr);
    int ok = X509_verify_cert(vctx);
    // The error is read before the context is freed; only expiry or not-yet-valid map to 291,
    // every other chain failure to 293.
    int verr = X509_STORE_CTX_get_error(vctx);
    X509_STORE_CTX_free(vctx);
    if (ok != 1) {
        X509_free(cert);
        if (verr == X509_V_ERR_CERT_HAS_EXPIRED || verr == X509_V_ERR_CERT_NOT_YET_VALID)
            return reject(291, "Rejeicao: Certificado Assinatura Data Validade");
        return reject(293, "Rejeicao: Certificado Assinatura - erro Cadeia de Certificacao");
    }
    r.signerDocument = certificateDocument(cert);
    EVP_PKEY* pkey = X509_get_pubkey(cert);
    X509_free(cert);
    if (r.signerDocument.empty()) {
        EVP_PKEY_free(pkey);
        return reject(292, "Rejeicao: Certificado Assinatura sem CNPJ");
    }
    if (!pkey) return reject(290, "Rejeicao: Certificado Assinatura invalido");

    // The signed element must be reachable by its Id.
    xmlAttr* idAttr = xmlHasProp(signedElem, BAD_CAST "Id");
    // libxml2 treats an attribute as an ID only when it is declared or registered. Registering Id
    // lets xmlsec resolve the '#Id' reference; an existing registration is left as it is.
    if (xmlGetID(doc, BAD_CAST id.c_str()) == nullptr) xmlAddID(nullptr, doc, BAD_CAST id.c_str(), idAttr);

    // On success the key data takes over pkey, and xmlSecKeySetValue then hands the data to key;
    // each failure frees only what has not yet been handed over.
    xmlSecKeyDataPtr data = xmlSecOpenSSLEvpKeyAdopt(pkey);
    if (!data) {
        EVP_PKEY_free(pkey);
        return reject(290, "Rejeicao: Certificado Assinatura invalido");
    }
    xmlSecKeyPtr key = xmlSecKeyCreate();
    if (!key || xmlSecKeySetValue(key, data) < 0) {
        if (key) xmlSecKeyDestroy(key);
        xmlSecKeyDataDestroy(data);
        return reject(290, "Rejeicao: Certificado Assinatura invalido");
    }
    xmlSecDSigCtxPtr ctx = xmlSecDSigCtxCreate(nullptr);
    ctx->signKey = key;  // owned by the context from here on
    // Only references inside the same document: nothing is fetched from outside.
    ctx->enabledReferenceUris = static_cast<xmlSecTransformUriType>(xmlSecTransformUriTypeSameDocument);
    // And only the algorithms of the MDF-e signature profile.
    xmlSecDSigCtxEnableSignatureTransform(ctx, xmlSecTransformInclC14NId);
    xmlSecDSigCtxEnableSignatureTransform(ctx, xmlSecTransformRsaSha1Id);
    xmlSecDSigCtxEnableReferenceTransform(ctx, xmlSecTransformEnvelopedId);
    xmlSecDSigCtxEnableReferenceTransform(ctx, xmlSecTransformInclC14NId);
    xmlSecDSigCtxEnableReferenceTransform(ctx, xmlSecTransformSha1Id);
    int rc = xmlSecDSigCtxVerify(ctx, sig);
    // rc < 0 reports a processing error, while status tells whether digest and signature matched;
    // both must hold.
    bool good = rc >= 0 && ctx->status == xmlSecDSigStatusSucceeded;
    xmlSecDSigCtxDestroy(ctx);
    if (!good) return reject(297, "Rejeicao: Assinatura difere do calculado");
    return r;
}

bool base64Decode(const std::string& in, std::string& out) {
    std::string clean;
    clean.reserve(in.size());
    for (char c : in)
        if (!std::isspace(static_cast<unsigned char>(c))) clean += c;
    if (clean.empty() || clean.size() % 4 != 0) return false;
    std::string buf(clean.size() / 4 * 3, '\0');
    // EVP_DecodeBlock returns 3 bytes per 4 characters, counting the zero bytes that stand for '='
    // padding, so those are trimmed: 8 characters ending in one '=' give n = 6, pad = 1, and 5
    // bytes kept.
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(buf.data()),
                            reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
    if (n < 0) return false;
    size_t pad = 0;
    if (clean.size() >= 1 && clean.back() == '=') ++pad;
    if (clean.size() >= 2 && clean[clean.size() - 2] == '=') ++pad;
    buf.resize(static_cast<size_t>(n) - pad);
    out = std::move(buf);
    return true;
}

std::string base64Encode(const std::string& in) {
    // EVP_EncodeBlock writes 4 characters per started 3-byte group plus a terminating NUL, hence
    // the extra byte: 5 input bytes reserve 4*2+1 = 9, and n = 8 remains.
    std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
    out.resize(n);
    return out;
}

bool gunzip(const std::string& in, std::string& out, size_t limit) {
    z_stream zs{};
    if (inflateInit2(&zs, 15 + 32) != Z_OK) return false;  // gzip or zlib header
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    out.clear();
    char buf[16384];
    int rc;
    do {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) break;
        out.append(buf, sizeof buf - zs.avail_out);
        // The limit is checked after each 16 KiB chunk, so out can pass it by up to one chunk
        // before the call gives up and returns false.
        if (out.size() > limit) {
            rc = Z_MEM_ERROR;
            break;
        }
    } while (rc != Z_STREAM_END && (zs.avail_in > 0 || zs.avail_out == 0));
    inflateEnd(&zs);
    return rc == Z_STREAM_END;
}

std::string gzip(const std::string& in) {
    z_stream zs{};
    deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // The buffer is sized from deflateBound plus slack so that one deflate call with Z_FINISH can
    // write the whole stream; total_out then gives its real length.
    std::string out(deflateBound(&zs, in.size()) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

}  // namespace nordel::sefazsim
