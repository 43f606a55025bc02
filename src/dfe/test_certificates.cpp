/*
 * Builds throwaway RSA certificates with OpenSSL for tests: a self-signed authority, and
 * end-entity certificates signed by that authority's PEM key. Each result carries the certificate
 * and key as PEM, the PKCS#12 bytes with their password, and the serial as uppercase hex. The
 * authority returned by CriarCATeste feeds CriarCertificadoTeste, which re-reads its PEM texts.
 * Any OpenSSL failure clears the library error queue and throws ENordelDFeException.
 */
#include "dfe/test_certificates.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>

#include "dfe/dfe_encoding.h"
#include "dfe/dfe_openssl.h"
#include "platform/errors.h"

namespace nordel::dfe::teste {

namespace {

void falhar(const char* oque) {
    ERR_clear_error();
    throw ENordelDFeException(std::string("Erro ao criar certificado de teste: ") + oque);
}

// BIO_get_mem_data returns the buffered length; zero or negative yields an empty string.
std::string bioTexto(BIO* b) {
    char* p = nullptr;
    long n = BIO_get_mem_data(b, &p);
    return std::string(p, n > 0 ? static_cast<size_t>(n) : 0);
}

std::string pemCert(X509* x) {
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, x);
    std::string r = bioTexto(b);
    BIO_free(b);
    return r;
}

std::string pemChave(EVP_PKEY* k) {
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
    std::string r = bioTexto(b);
    BIO_free(b);
    return r;
}

X509* lerCert(const std::string& pem) {
    BIO* b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    if (!x) falhar("certificado da AC");
    return x;
}

EVP_PKEY* lerChave(const std::string& pem) {
    BIO* b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* k = PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    if (!k) falhar("chave da AC");
    return k;
}

// The context names issuer and subject so that "hash" and "keyid:always" values can be computed
// from their keys. Callers therefore set the public key first. X509_add_ext stores its own copy,
// so the built extension is freed here.
void adicionarExt(X509* x, X509* emissor, int nid, const char* valor) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, emissor, x, nullptr, nullptr, 0);
    X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, valor);
    if (!e) falhar("extensão");
    X509_add_ext(x, e, -1);
    X509_EXTENSION_free(e);
}

void definirSerie(X509* x, std::uint64_t serie) {
    // A zero serial means "pick one": eight random bytes with the top bit cleared and bit 4 set,
    // so the first byte lies in 0x10–0x7F. For example, 0x85 becomes 0x05, then 0x15. The value
    // thus stays positive and always spans eight bytes, giving sixteen hex digits.
    if (serie == 0) {
        unsigned char b[8];
        RAND_bytes(b, sizeof b);
        b[0] &= 0x7F;
        b[0] |= 0x10;
        for (unsigned char c : b) serie = (serie << 8) | c;
    }
    ASN1_INTEGER_set_uint64(X509_get_serialNumber(x), serie);
}

std::string serieHex(X509* x) {
    const ASN1_INTEGER* s = X509_get0_serialNumber(x);
    return HexUpper(std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                                     static_cast<size_t>(ASN1_STRING_length(s))));
}

// The chain stack holds the authority only when one is given. The zeros ask PKCS12_create for its
// default algorithms and iteration counts. sk_X509_free releases the stack, not the certificate it
// points to.
std::string pfx(EVP_PKEY* k, X509* x, X509* ca, const std::string& senha, const std::string& nome) {
    STACK_OF(X509)* cadeia = sk_X509_new_null();
    if (ca) sk_X509_push(cadeia, ca);
    PKCS12* p12 = PKCS12_create(senha.c_str(), nome.c_str(), k, x, cadeia, 0, 0, 0, 0, 0);
    sk_X509_free(cadeia);
    if (!p12) falhar("PKCS#12");
    unsigned char* der = nullptr;
    // With a null output pointer, i2d_PKCS12 allocates the DER buffer, which OPENSSL_free releases
    // after it is copied.
    int n = i2d_PKCS12(p12, &der);
    PKCS12_free(p12);
    std::string r(reinterpret_cast<char*>(der), n > 0 ? static_cast<size_t>(n) : 0);
    OPENSSL_free(der);
    return r;
}

void nomeEntrada(X509_NAME* n, const char* campo, const std::string& valor) {
    // Empty values add no entry. The length -1 lets OpenSSL measure the UTF-8 text itself.
    if (!valor.empty())
        X509_NAME_add_entry_by_txt(n, campo, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(valor.c_str()), -1, -1, 0);
}

}  // namespace

TCertificadoTeste CriarCATeste(const std::string& nomeComum, int bits, const std::string& senhaPFX) {
    InicializarOpenSSL();
    EVP_PKEY* k = EVP_RSA_gen(static_cast<unsigned>(bits));
    if (!k) falhar("chave RSA");
    X509* x = X509_new();
    // Version value 2 denotes an X.509 v3 certificate, which extensions require.
    X509_set_version(x, 2);
    definirSerie(x, 0);
    // Valid from two days ago (86400 seconds a day) for 3650 days.
    X509_gmtime_adj(X509_getm_notBefore(x), -2L * 86400);
    X509_gmtime_adj(X509_getm_notAfter(x), 3650L * 86400);
    X509_NAME* n = X509_get_subject_name(x);
    nomeEntrada(n, "C", "BR");
    nomeEntrada(n, "O", "ICP-Brasil");
    nomeEntrada(n, "OU", "Nordel Testes");
    nomeEntrada(n, "CN", nomeComum);
    // Issuer equals subject and the certificate is signed with its own key, making it self-signed.
    X509_set_issuer_name(x, n);
    X509_set_pubkey(x, k);
    adicionarExt(x, x, NID_basic_constraints, "critical,CA:TRUE");
    adicionarExt(x, x, NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature");
    adicionarExt(x, x, NID_subject_key_identifier, "hash");
    if (!X509_sign(x, k, EVP_sha256())) falhar("assinatura da AC");
    TCertificadoTeste r;
    r.CertificadoPEM = pemCert(x);
    r.ChavePEM = pemChave(k);
    r.SenhaPFX = senhaPFX;
    r.PFX = pfx(k, x, nullptr, senhaPFX, nomeComum);
    r.NumeroSerie = serieHex(x);
    X509_free(x);
    EVP_PKEY_free(k);
    return r;
}

TCertificadoTeste CriarCertificadoTeste(const TCertificadoTeste& ca, const TOpcoesCertificado& op) {
    InicializarOpenSSL();
    X509* caCert = lerCert(ca.CertificadoPEM);
    EVP_PKEY* caChave = lerChave(ca.ChavePEM);
    EVP_PKEY* k = EVP_RSA_gen(static_cast<unsigned>(op.Bits));
    if (!k) falhar("chave RSA");
    X509* x = X509_new();
    X509_set_version(x, 2);
    definirSerie(x, op.NumeroSerie);
    X509_gmtime_adj(X509_getm_notBefore(x), op.InicioSegundos);
    // An empty FimFixo makes the expiry a relative offset in seconds. Otherwise FimFixo is parsed
    // as an ASN.1 time string, and a malformed one throws.
    if (op.FimFixo.empty()) X509_gmtime_adj(X509_getm_notAfter(x), op.FimSegundos);
    else if (!ASN1_TIME_set_string_X509(X509_getm_notAfter(x), op.FimFixo.c_str()))
        falhar(("data de validade " + op.FimFixo).c_str());
    X509_NAME* n = X509_get_subject_name(x);
    nomeEntrada(n, "C", "BR");
    nomeEntrada(n, "O", op.Organizacao);
    nomeEntrada(n, "OU", op.UnidadeOrganizacional);
    // For example, NomeComum "EMPRESA X" with CNPJNoNome "12345678000199" gives "EMPRESA
    // X:12345678000199".
    nomeEntrada(n, "CN", op.CNPJNoNome.empty() ? op.NomeComum : op.NomeComum + ":" + op.CNPJNoNome);
    X509_set_issuer_name(x, X509_get_subject_name(caCert));
    X509_set_pubkey(x, k);
    adicionarExt(x, caCert, NID_basic_constraints, "critical,CA:FALSE");
    // Any DNS name or IP marks a server certificate, which gets serverAuth alongside clientAuth.
    bool servidor = !op.NomesDNS.empty() || !op.IPs.empty();
    adicionarExt(x, caCert, NID_key_usage, "critical,digitalSignature,nonRepudiation,keyEncipherment");
    adicionarExt(x, caCert, NID_ext_key_usage, servidor ? "serverAuth,clientAuth" : "clientAuth,emailProtection");
    adicionarExt(x, caCert, NID_subject_key_identifier, "hash");
    // Needs the authority's subject key identifier, which CriarCATeste adds.
    adicionarExt(x, caCert, NID_authority_key_identifier, "keyid:always");

    GENERAL_NAMES* nomes = sk_GENERAL_NAME_new_null();
    // CNPJOtherName goes into the subject alternative names as an otherName holding an octet
    // string under the given object identifier.
    if (!op.CNPJOtherName.empty()) {
        GENERAL_NAME* g = GENERAL_NAME_new();
        ASN1_OCTET_STRING* os = ASN1_OCTET_STRING_new();
        ASN1_OCTET_STRING_set(os, reinterpret_cast<const unsigned char*>(op.CNPJOtherName.data()),
                              static_cast<int>(op.CNPJOtherName.size()));
        ASN1_TYPE* v = ASN1_TYPE_new();
        ASN1_TYPE_set(v, V_ASN1_OCTET_STRING, os);
        GENERAL_NAME_set0_othername(g, OBJ_txt2obj("2.16.76.1.3.3", 1), v);
        sk_GENERAL_NAME_push(nomes, g);
    }
    for (auto& dns : op.NomesDNS) {
        GENERAL_NAME* g = GENERAL_NAME_new();
        ASN1_IA5STRING* s = ASN1_IA5STRING_new();
        ASN1_STRING_set(s, dns.data(), static_cast<int>(dns.size()));
        GENERAL_NAME_set0_value(g, GEN_DNS, s);
        sk_GENERAL_NAME_push(nomes, g);
    }
    for (auto& ip : op.IPs) {
        // IP texts that a2i_IPADDRESS cannot parse are skipped silently.
        ASN1_OCTET_STRING* a = a2i_IPADDRESS(ip.c_str());
        if (!a) continue;
        GENERAL_NAME* g = GENERAL_NAME_new();
        GENERAL_NAME_set0_value(g, GEN_IPADD, a);
        sk_GENERAL_NAME_push(nomes, g);
    }
    // The extension is added only when at least one name was collected. X509_add1_ext_i2d encodes
    // the stack, which is then freed here.
    if (sk_GENERAL_NAME_num(nomes) > 0) X509_add1_ext_i2d(x, NID_subject_alt_name, nomes, 0, 0);
    GENERAL_NAMES_free(nomes);

    if (!X509_sign(x, caChave, EVP_sha256())) falhar("assinatura do certificado");
    TCertificadoTeste r;
    r.CertificadoPEM = pemCert(x);
    r.ChavePEM = pemChave(k);
    r.SenhaPFX = op.SenhaPFX;
    // Unlike the authority's file, this PKCS#12 also carries the authority certificate as its
    // chain.
    r.PFX = pfx(k, x, caCert, op.SenhaPFX, op.NomeComum);
    r.NumeroSerie = serieHex(x);
    X509_free(x);
    EVP_PKEY_free(k);
    X509_free(caCert);
    EVP_PKEY_free(caChave);
    return r;
}

// An existing file is truncated. The result reflects the stream state after the write.
bool GravarArquivoTeste(const std::string& caminho, const std::string& bytes) {
    std::ofstream f(caminho, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

}  // namespace nordel::dfe::teste
