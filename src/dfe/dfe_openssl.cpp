/*
 * Implements the OpenSSL back end. LerPKCS12 opens PKCS#12 bytes into a private key and an X509
 * certificate that TDFeOpenSSL then owns, and LerDadosX509 copies the certificate's serial,
 * thumbprint, names, CNPJ and expiry into TDadosCertificado. CalcHash and ValidarHash stream data
 * through an EVP digest, sign or verify context. A folder of .pfx/.p12 files, each opened with its
 * own password, serves as the store for loading by serial number and for listing certificates.
 * Each load unloads the current certificate first, and the error queue is cleared after failures.
 */
#include "dfe/dfe_openssl.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/opensslv.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "dfe/dfe_encoding.h"
#include "dfe/dfe_ssl.h"
#include "platform/errors.h"

namespace nordel::dfe {

namespace {

const char* cMsgSenhaErrada = "Erro ao ler informações do Certificado.\r\nProvavelmente a senha está errada";
const char* cMsgPFXCorrompido =
    "Erro ao ler informações do Certificado.\r\nO conteúdo não é um certificado PKCS#12 válido (arquivo corrompido ou de "
    "outro formato)";

// The result is UTF-8 whatever the ASN.1 string type is. The buffer OpenSSL allocates is copied
// and freed, and a conversion error gives an empty string.
std::string textoUTF8(const ASN1_STRING* s) {
    unsigned char* out = nullptr;
    int n = ASN1_STRING_to_UTF8(&out, s);
    if (n < 0) return {};
    std::string r(reinterpret_cast<char*>(out), static_cast<size_t>(n));
    OPENSSL_free(out);
    return r;
}

// "CN=..., OU=..., O=..., C=BR": most specific attribute first, as the
// Windows X.500 string form shows it.
std::string nomeX500(const X509_NAME* nome) {
    std::string r;
    int n = X509_NAME_entry_count(nome);
    // Entries are walked last to first to get that order. E-mail is labelled E, known attributes
    // use their short name, and unknown ones use their dotted OID.
    for (int i = n - 1; i >= 0; --i) {
        const X509_NAME_ENTRY* e = X509_NAME_get_entry(nome, i);
        const ASN1_OBJECT* obj = X509_NAME_ENTRY_get_object(e);
        int nid = OBJ_obj2nid(obj);
        std::string chave;
        if (nid == NID_pkcs9_emailAddress)
            chave = "E";
        else if (nid != NID_undef)
            chave = OBJ_nid2sn(nid);
        else {
            char buf[128];
            OBJ_obj2txt(buf, sizeof buf, obj, 1);
            chave = buf;
        }
        if (!r.empty()) r += ", ";
        r += chave + "=" + textoUTF8(X509_NAME_ENTRY_get_data(e));
    }
    return r;
}

// Value of an ICP-Brasil otherName: the string inside, unwrapped from an
// octet-string header when it carries one.
std::string valorOtherName(const OTHERNAME* on) {
    const ASN1_TYPE* v = on->value;
    if (!v) return {};
    std::string bruto;
    switch (v->type) {
        case V_ASN1_OCTET_STRING:
        case V_ASN1_PRINTABLESTRING:
        case V_ASN1_UTF8STRING:
        case V_ASN1_IA5STRING:
        case V_ASN1_VISIBLESTRING:
        case V_ASN1_T61STRING:
            bruto.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(v->value.asn1_string)),
                         static_cast<size_t>(ASN1_STRING_length(v->value.asn1_string)));
            break;
        default: return {};
    }
    // A value starting with an OCTET STRING tag and a short-form length keeps only those bytes, so
    // 04 05 "12345" gives "12345". A long-form length, or one running past the end, leaves the
    // bytes as they are.
    if (bruto.size() >= 2 && bruto[0] == 0x04) {
        size_t len = static_cast<unsigned char>(bruto[1]);
        if (len < 0x80 && len + 2 <= bruto.size()) bruto = bruto.substr(2, len);
    }
    // The count 3 puts the NUL in the literal into the trim set. An all-blank value gives an empty
    // string.
    size_t b = bruto.find_first_not_of(" \t\0", 0, 3);
    size_t e = bruto.find_last_not_of(" \t\0", std::string::npos, 3);
    return b == std::string::npos ? std::string() : bruto.substr(b, e - b + 1);
}

std::string cnpjDaExtensao(X509* cert) {
    // In the subjectAltName otherNames, the first 2.16.76.1.3.3 value gives its first 14
    // characters. The first 2.16.76.1.3.1 value at least 19 long gives 11 characters from offset
    // 8. The first result wins over the second, and with neither the result is empty.
    auto* nomes = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    if (!nomes) return {};
    std::string cnpj, cpf;
    for (int i = 0; i < sk_GENERAL_NAME_num(nomes); ++i) {
        const GENERAL_NAME* g = sk_GENERAL_NAME_value(nomes, i);
        if (g->type != GEN_OTHERNAME) continue;
        char oid[64];
        OBJ_obj2txt(oid, sizeof oid, g->d.otherName->type_id, 1);
        std::string valor = valorOtherName(g->d.otherName);
        if (std::string(oid) == "2.16.76.1.3.3" && cnpj.empty())
            cnpj = valor.substr(0, 14);
        else if (std::string(oid) == "2.16.76.1.3.1" && cpf.empty() && valor.size() >= 19)
            cpf = valor.substr(8, 11);
    }
    GENERAL_NAMES_free(nomes);
    return !cnpj.empty() ? cnpj : cpf;
}

// A file that cannot be opened yields an empty string, which LerPKCS12 then rejects as corrupt.
std::string lerArquivo(const std::string& caminho) {
    std::ifstream f(caminho, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace

void InicializarOpenSSL() {
    static std::once_flag once;
    // If the lambda throws, call_once leaves the flag unset and the next call tries again. The
    // provider pointers are statics so the exit handler can reach them.
    std::call_once(once, [] {
        if (!OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr))
            throw ENordelDFeException("Erro ao carregar bibliotecas do OpenSSL");
        // Loading "legacy" makes the default provider implicit no more: load both.
        static OSSL_PROVIDER* padrao = OSSL_PROVIDER_load(nullptr, "default");
        // A provider that fails to load leaves a null pointer, which the exit handler skips.
        static OSSL_PROVIDER* legado = OSSL_PROVIDER_load(nullptr, "legacy");
        // Unloaded at exit, before OpenSSL's own clean-up (registered earlier, so run later),
        // which leaves what a loaded provider holds behind.
        std::atexit([] {
            if (legado) OSSL_PROVIDER_unload(legado);
            if (padrao) OSSL_PROVIDER_unload(padrao);
        });
        // Clears errors left by failed provider loads so they don't show up in a later error
        // report.
        ERR_clear_error();
    });
}

void LerPKCS12(const std::string& dados, const std::string& senha, EVP_PKEY** chave, X509** cert) {
    InicializarOpenSSL();
    *chave = nullptr;
    *cert = nullptr;
    BIO* bio = BIO_new_mem_buf(dados.data(), static_cast<int>(dados.size()));
    // Bytes that don't parse as PKCS#12 get the corrupt-file message, not the password one.
    PKCS12* p12 = bio ? d2i_PKCS12_bio(bio, nullptr) : nullptr;
    BIO_free(bio);
    if (!p12) {
        ERR_clear_error();
        throw ENordelDFeException(cMsgPFXCorrompido);
    }
    const char* pass = senha.c_str();
    // Checking the MAC before parsing separates a wrong password from other failures. A file
    // without a MAC goes straight to parsing with the password as given.
    if (PKCS12_mac_present(p12)) {
        if (!PKCS12_verify_mac(p12, pass, static_cast<int>(senha.size()))) {
            // An empty password may have been written as "no password".
            if (!(senha.empty() && PKCS12_verify_mac(p12, nullptr, 0))) {
                PKCS12_free(p12);
                ERR_clear_error();
                throw ENordelDFeException(cMsgSenhaErrada);
            }
            // The file opened with no password, so parsing must use none too.
            pass = nullptr;
        }
    }
    STACK_OF(X509)* ca = nullptr;
    int ok = PKCS12_parse(p12, pass, chave, cert, &ca);
    PKCS12_free(p12);
    sk_X509_pop_free(ca, X509_free);
    ERR_clear_error();
    // Any parse failure after the MAC check is reported as a wrong password.
    if (!ok) throw ENordelDFeException(cMsgSenhaErrada);
    // A file with only a key or only a certificate is rejected. Both outputs end up null, so the
    // caller never holds half a pair.
    if (!*chave || !*cert) {
        EVP_PKEY_free(*chave);
        X509_free(*cert);
        *chave = nullptr;
        *cert = nullptr;
        throw ENordelDFeException("Erro ao ler informações do Certificado.\r\nO arquivo não contém o certificado com a chave privada");
    }
}

void LerDadosX509(X509* cert, TDadosCertificado& d) {
    d.Clear();
    const ASN1_INTEGER* serie = X509_get0_serialNumber(cert);
    // The serial is the hex of the integer's content bytes, so 01 A7 gives "01A7". Empty content
    // becomes "00".
    d.NumeroSerie = HexUpper(std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(serie)),
                                              static_cast<size_t>(ASN1_STRING_length(serie))));
    if (d.NumeroSerie.empty()) d.NumeroSerie = "00";
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLen = 0;
    // The thumbprint is the SHA-1 of the DER certificate. If the digest fails, it stays empty.
    if (X509_digest(cert, EVP_sha1(), md, &mdLen)) d.ThumbPrint = HexUpper(std::string_view(reinterpret_cast<char*>(md), mdLen));
    d.SetSubjectName(nomeX500(X509_get_subject_name(cert)));
    d.SetIssuerName(nomeX500(X509_get_issuer_name(cert)));
    // SetSubjectName may already have set the CNPJ, and only when it didn't is the subjectAltName
    // read.
    if (d.CNPJ().empty()) d.SetCNPJ(cnpjDaExtensao(cert));
    std::tm tm{};
    // tm_year counts from 1900 and tm_mon from 0, hence the offsets. An unreadable time leaves
    // DataVenc as Clear set it.
    if (ASN1_TIME_to_tm(X509_get0_notAfter(cert), &tm))
        d.DataVenc = DataHoraUTC(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    // Every certificate read here is marked A1, whether it comes from a file, the folder or bare
    // DER.
    d.Tipo = tpcA1;
    unsigned char* der = nullptr;
    int n = i2d_X509(cert, &der);
    // The DER is kept as single-line Base64, the form CarregarCertificadoPublico accepts back.
    if (n > 0) {
        d.DER64base = Base64Encode(std::string_view(reinterpret_cast<char*>(der), static_cast<size_t>(n)));
        OPENSSL_free(der);
    }
}

const EVP_MD* DigestOpenSSL(TSSLDgst Digest) {
    InicializarOpenSSL();
    const char* nome = "sha1";
    // Values the switch doesn't list keep the "sha1" default.
    switch (Digest) {
        case dgstMD2: nome = "md2"; break;
        case dgstMD4: nome = "md4"; break;
        case dgstMD5: nome = "md5"; break;
        case dgstRMD160: nome = "rmd160"; break;
        case dgstSHA: nome = "sha"; break;
        case dgstSHA1: nome = "sha1"; break;
        case dgstSHA256: nome = "sha256"; break;
        case dgstSHA512: nome = "sha512"; break;
    }
    // "sha" (SHA-0) is gone from OpenSSL: it stands for SHA-1 as in the other back end.
    const EVP_MD* md = EVP_get_digestbyname(Digest == dgstSHA ? "sha1" : nome);
    // A digest the loaded providers don't offer raises with the requested name, so dgstSHA reports
    // "sha".
    if (!md) {
        ERR_clear_error();
        throw ENordelDFeException(std::string("Erro ao carregar Digest: ") + nome);
    }
    return md;
}

TDFeOpenSSL::TDFeOpenSSL(TDFeSSL& ssl) : TDFeSSLCryptClass(ssl) { InicializarOpenSSL(); }

TDFeOpenSSL::~TDFeOpenSSL() { DescarregarCertificado(); }

std::string TDFeOpenSSL::GetCertPFXData() {
    // PKCS#12 bytes held by the facade are returned as they are. So is its empty value when the
    // certificate didn't come from the folder store or has no key.
    if (!FpDFeSSL.DadosPFX().empty() || !FDoStore || !FChavePrivada) return FpDFeSSL.DadosPFX();
    // A certificate from the folder store is exported under the current password.
    std::string senha = FpDFeSSL.Senha();
    // The zeros choose OpenSSL's default algorithms, iteration counts and MAC. An encoding failure
    // yields an empty string.
    PKCS12* p12 = PKCS12_create(senha.c_str(), nullptr, FChavePrivada, FCertificado, nullptr, 0, 0, 0, 0, 0);
    LimparSegredo(senha);
    if (!p12) throw ENordelDFeException("Erro ao exportar o Certificado em PKCS#12");
    unsigned char* der = nullptr;
    int n = i2d_PKCS12(p12, &der);
    PKCS12_free(p12);
    std::string r(reinterpret_cast<char*>(der), n > 0 ? static_cast<size_t>(n) : 0);
    OPENSSL_free(der);
    return r;
}

void TDFeOpenSSL::CarregarCertificadoDeDadosPFX() {
    // The current certificate is freed first, so a failed load leaves none loaded. The password
    // copy is wiped on both paths.
    DescarregarCertificado();
    std::string senha = FpDFeSSL.Senha();
    try {
        LerPKCS12(FpDFeSSL.DadosPFX(), senha, &FChavePrivada, &FCertificado);
    } catch (...) {
        LimparSegredo(senha);
        throw;
    }
    LimparSegredo(senha);
    FDoStore = false;
}

// Extensions match in any case, and sorting keeps the search order fixed. Directory errors end the
// listing without throwing.
static std::vector<std::filesystem::path> arquivosStore(const std::string& pasta) {
    std::vector<std::filesystem::path> r;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(pasta, ec)) {
        if (!e.is_regular_file(ec)) continue;
        std::string ext = e.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (ext == ".pfx" || ext == ".p12") r.push_back(e.path());
    }
    std::sort(r.begin(), r.end());
    return r;
}

// Opens one file of the folder store with its password (SenhaStore, else
// Senha); false when the password does not open it. The file's bytes and the
// password are wiped either way.
static bool abrirArquivoStore(const TDFeSSL& ssl, const std::filesystem::path& arq, EVP_PKEY** chave, X509** cert) {
    // SenhaStore, when set, receives the file's path and returns that file's password.
    std::string senha = ssl.SenhaStore ? ssl.SenhaStore(arq.string()) : ssl.Senha();
    std::string dados = lerArquivo(arq.string());
    bool aberto = true;
    // Only the library's own exception means "does not open"; any other exception propagates.
    try {
        LerPKCS12(dados, senha, chave, cert);
    } catch (const ENordelDFeException&) {
        aberto = false;
    }
    LimparSegredo(senha);
    LimparSegredo(dados);
    return aberto;
}

void TDFeOpenSSL::CarregarCertificadoDeNumeroSerie() {
    const std::string& pasta = FpDFeSSL.PastaCertificados;
    if (pasta.empty()) TDFeSSLCryptClass::CarregarCertificadoDeNumeroSerie();
    std::error_code ec;
    if (!std::filesystem::is_directory(pasta, ec))
        throw ENordelDFeException("Pasta de certificados: " + pasta + " não encontrada");
    // The facade stores the serial without blanks and upper-cased, the same form LerDadosX509
    // produces, so a plain compare works.
    const std::string serie = FpDFeSSL.NumeroSerie();
    DescarregarCertificado();
    for (auto& arq : arquivosStore(pasta)) {
        EVP_PKEY* chave = nullptr;
        X509* cert = nullptr;
        // Files the password does not open are passed over.
        if (!abrirArquivoStore(FpDFeSSL, arq, &chave, &cert)) continue;
        TDadosCertificado d;
        LerDadosX509(cert, d);
        // The first matching file in sorted order wins. Ownership moves here, and FDoStore lets
        // GetCertPFXData export it.
        if (d.NumeroSerie == serie) {
            FChavePrivada = chave;
            FCertificado = cert;
            FDoStore = true;
            return;
        }
        EVP_PKEY_free(chave);
        X509_free(cert);
    }
    throw ENordelDFeException("Certificado Série: \"" + serie + "\", não encontrado!");
}

void TDFeOpenSSL::LerCertificadosStore() {
    const std::string& pasta = FpDFeSSL.PastaCertificados;
    if (pasta.empty()) TDFeSSLCryptClass::LerCertificadosStore();
    // The list is rebuilt and holds only copied data; each key and certificate is freed after
    // reading.
    FListaCertificados.clear();
    for (auto& arq : arquivosStore(pasta)) {
        EVP_PKEY* chave = nullptr;
        X509* cert = nullptr;
        // Files the password does not open are passed over.
        if (!abrirArquivoStore(FpDFeSSL, arq, &chave, &cert)) continue;
        auto d = std::make_unique<TDadosCertificado>();
        LerDadosX509(cert, *d);
        FListaCertificados.push_back(std::move(d));
        EVP_PKEY_free(chave);
        X509_free(cert);
    }
}

void TDFeOpenSSL::LerDadosCertificadoCarregado() {
    if (FCertificado) LerDadosX509(FCertificado, FDadosCertificado);
}

void TDFeOpenSSL::Clear() {
    TDFeSSLCryptClass::Clear();
}

std::string TDFeOpenSSL::Versao() { return OpenSSL_version(OPENSSL_VERSION); }

// Data goes to OpenSSL in 32 KiB pieces, which gives the same result as a single call.
static constexpr size_t cBloco = 32768;

std::string TDFeOpenSSL::CalcHash(std::string_view dados, TSSLDgst Digest, bool Assina) {
    const EVP_MD* md = DigestOpenSSL(Digest);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::string out;
    bool ok = ctx != nullptr;
    // Signing needs the private key, and a certificate loaded from DER alone has none.
    if (Assina) {
        if (!FChavePrivada) {
            EVP_MD_CTX_free(ctx);
            throw ENordelDFeException("Certificado não carregado ou sem Chave Privada para assinar");
        }
        ok = ok && EVP_DigestSignInit(ctx, nullptr, md, nullptr, FChavePrivada) == 1;
        for (size_t p = 0; ok && p < dados.size(); p += cBloco)
            ok = EVP_DigestSignUpdate(ctx, dados.data() + p, std::min(cBloco, dados.size() - p)) == 1;
        size_t len = 0;
        // The first call, with a null buffer, reports only the maximum size. The second writes the
        // signature and may shrink len.
        ok = ok && EVP_DigestSignFinal(ctx, nullptr, &len) == 1;
        if (ok) {
            out.resize(len);
            ok = EVP_DigestSignFinal(ctx, reinterpret_cast<unsigned char*>(out.data()), &len) == 1;
            out.resize(len);
        }
    } else {
        ok = ok && EVP_DigestInit_ex(ctx, md, nullptr) == 1;
        for (size_t p = 0; ok && p < dados.size(); p += cBloco)
            ok = EVP_DigestUpdate(ctx, dados.data() + p, std::min(cBloco, dados.size() - p)) == 1;
        unsigned char buf[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        ok = ok && EVP_DigestFinal_ex(ctx, buf, &len) == 1;
        if (ok) out.assign(reinterpret_cast<char*>(buf), len);
    }
    EVP_MD_CTX_free(ctx);
    // Any failed step, including context allocation, clears the error queue and raises one message
    // for the mode.
    if (!ok) {
        ERR_clear_error();
        throw ENordelDFeException(Assina ? "Erro ao assinar com a Chave Privada do Certificado" : "Erro ao calcular o Digest");
    }
    return out;
}

bool TDFeOpenSSL::ValidarHash(std::string_view dados, TSSLDgst Digest, std::string_view Hash, bool Assinado) {
    // The raw digest is searched for anywhere in Hash, so Hash must hold raw bytes and may carry
    // extra bytes around them.
    if (!Assinado) {
        std::string calc = CalcHash(dados, Digest, false);
        return std::string_view(Hash).find(calc) != std::string_view::npos;
    }
    // Hash is the raw signature, checked with the public key of the loaded certificate; no private
    // key is needed.
    EVP_PKEY* pub = FCertificado ? X509_get0_pubkey(FCertificado) : nullptr;
    if (!pub) throw ENordelDFeException("Certificado não carregado para validar a assinatura");
    const EVP_MD* md = DigestOpenSSL(Digest);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, pub) == 1;
    for (size_t p = 0; ok && p < dados.size(); p += cBloco)
        ok = EVP_DigestVerifyUpdate(ctx, dados.data() + p, std::min(cBloco, dados.size() - p)) == 1;
    ok = ok && EVP_DigestVerifyFinal(ctx, reinterpret_cast<const unsigned char*>(Hash.data()), Hash.size()) == 1;
    EVP_MD_CTX_free(ctx);
    // A bad signature and an OpenSSL failure both give false.
    ERR_clear_error();
    return ok;
}

void TDFeOpenSSL::DescarregarCertificado() {
    EVP_PKEY_free(FChavePrivada);
    X509_free(FCertificado);
    // Nulling the pointers makes a repeated unload harmless.
    FChavePrivada = nullptr;
    FCertificado = nullptr;
    FDoStore = false;
    TDFeSSLCryptClass::DescarregarCertificado();
}

// Loads only a certificate, from plain or line-wrapped Base64 DER, after dropping anything loaded.
// Bad Base64, empty bytes or bad DER give false with nothing loaded. On success PossuiCertificado
// is true but there is no private key.
bool TDFeOpenSSL::CarregarCertificadoPublico(const std::string& DER64base) {
    DescarregarCertificado();
    auto der = Base64Decode(DER64base);
    if (!der || der->empty()) return false;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der->data());
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der->size()));
    if (!cert) {
        ERR_clear_error();
        return false;
    }
    FCertificado = cert;
    LerDadosX509(FCertificado, FDadosCertificado);
    return true;
}

}  // namespace nordel::dfe
