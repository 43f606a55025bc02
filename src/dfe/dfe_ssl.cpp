/*
 * TDFeSSL keeps the certificate source (file, bytes, URL or serial number), a password scrambled
 * with a clock key, and three back ends for cryptography, HTTP and XML signing, and forwards each
 * operation to the one in use. Setting a source clears competing sources and unloads the
 * certificate. Operations that need the certificate load it lazily. HTTP back ends come from a
 * process-wide factory called under a mutex.
 */
#include "dfe/dfe_ssl.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

#include "dfe/dfe_encoding.h"
#include "dfe/dfe_openssl.h"
#include "dfe/xml_sign_libxml2.h"
#include "platform/errors.h"

namespace nordel::dfe {

namespace {

// Function-local statics are built on first use, so registration works from any caller.
std::mutex& fabricaHttpMutex() {
    static std::mutex m;
    return m;
}
TFabricaSSLHttp& fabricaHttp() {
    static TFabricaSSLHttp f;
    return f;
}

// Only ASCII letters are upper-cased, so " 1a 2b " becomes "1A2B".
std::string semBrancosMaiusculo(const std::string& v) {
    std::string out;
    for (char c : v) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        out.push_back((c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c);
    }
    return out;
}

// Key for the password taken from the clock: "hhnnsszzz".
std::string chaveDoRelogio() {
    // Local time with milliseconds, so 14:03:07.045 gives "140307045".
    auto agora = std::chrono::system_clock::now();
    std::time_t tt = std::chrono::system_clock::to_time_t(agora);
    std::tm tm{};
    localtime_r(&tt, &tm);
    int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(agora.time_since_epoch()).count() % 1000);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d%02d%02d%03d", tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    return buf;
}

}  // namespace

// Replaces any earlier factory, which only later SetSSLHttpLib calls use.
void RegistrarFabricaSSLHttp(TFabricaSSLHttp fabrica) {
    std::lock_guard<std::mutex> g(fabricaHttpMutex());
    fabricaHttp() = std::move(fabrica);
}

// Position i (from 1) uses chave[(i-1) mod size], so "ab" with key "xyz" uses 'x' then 'y'. A
// character equal to its key character is left alone, so XOR never yields NUL. Senha applies it
// again with the same key.
std::string EmbaralharSenha(std::string_view valor, std::string_view chave) {
    std::string out(valor);
    if (valor.empty() || chave.empty()) return out;
    for (size_t i = 1; i <= out.size(); ++i) {
        size_t k = i % chave.size();
        char c = chave[k == 0 ? chave.size() - 1 : k - 1];
        if (out[i - 1] != c) out[i - 1] = static_cast<char>(out[i - 1] ^ c);
    }
    return out;
}

TDFeSSL::TDFeSSL() { Clear(); }

// Wipes the password and PKCS#12 bytes so they don't linger in freed memory.
TDFeSSL::~TDFeSSL() {
    if (FSSLCryptClass) FSSLCryptClass->DescarregarCertificado();
    LimparSegredo(FSenha);
    LimparSegredo(FDadosPFX);
}

// Each library is marked None, so a later setter call actually builds the requested back end. The
// certificate is unloaded before its back end is replaced.
void TDFeSSL::Clear() {
    if (FSSLCryptClass) FSSLCryptClass->DescarregarCertificado();
    FArquivoPFX.clear();
    LimparSegredo(FDadosPFX);
    FURLPFX.clear();
    FNumeroSerie.clear();
    LimparSegredo(FSenha);
    FChaveSenha.clear();
    NameSpaceURI.clear();
    ProxyHost.clear();
    ProxyPort.clear();
    ProxyUser.clear();
    ProxyPass.clear();
    SSLType = LT_all;
    SSLDgst = dgstSHA1;
    StoreLocation = slCurrentUser;
    StoreName = "My";
    TimeOut = 5000;
    TimeOutPorThread = false;
    UseCertificateHTTP = true;
    AntesDeAssinar = nullptr;
    PastaCertificados.clear();
    SenhaStore = nullptr;
    CaBundle.clear();
    HTTPResultCode = 0;
    InternalErrorCode = 0;
    FSSLCryptLib = cryNone;
    FSSLHttpLib = httpNone;
    FSSLXmlSignLib = xsNone;
    FSSLCryptClass = std::make_unique<TDFeSSLCryptClass>(*this);
    FSSLHttpClass = std::make_unique<TDFeSSLHttpClass>(*this);
    FSSLXmlSignClass = std::make_unique<TDFeSSLXmlSignClass>(*this);
}

// Setting a file clears the serial and bytes and unloads the certificate. An empty or unchanged
// value changes nothing else.
void TDFeSSL::SetArquivoPFX(const std::string& v) {
    if (v == FArquivoPFX) return;
    FArquivoPFX = v;
    if (!v.empty()) {
        FNumeroSerie.clear();
        LimparSegredo(FDadosPFX);
        DescarregarCertificado();
    }
}

void TDFeSSL::SetDadosPFX(const std::string& v) {
    if (v == FDadosPFX) return;
    FDadosPFX = v;
    // New bytes clear the file, URL and serial.
    if (!v.empty()) {
        FArquivoPFX.clear();
        FURLPFX.clear();
        FNumeroSerie.clear();
        DescarregarCertificado();
    }
}

void TDFeSSL::SetURLPFX(const std::string& v) {
    if (v == FURLPFX) return;
    FURLPFX = v;
    // A URL clears the serial and bytes but keeps the file name.
    if (!v.empty()) {
        FNumeroSerie.clear();
        LimparSegredo(FDadosPFX);
        DescarregarCertificado();
    }
}

void TDFeSSL::SetNumeroSerie(const std::string& v) {
    // After normalising, " 1a 2b " and "1A2B" are equal and cause no unload.
    std::string s = semBrancosMaiusculo(v);
    if (s == FNumeroSerie) return;
    FNumeroSerie = s;
    if (!s.empty()) {
        FArquivoPFX.clear();
        LimparSegredo(FDadosPFX);
        FURLPFX.clear();
        DescarregarCertificado();
    }
}

// Each call returns a plain copy, which the caller must wipe.
std::string TDFeSSL::Senha() const { return EmbaralharSenha(FSenha, FChaveSenha); }

// Rescrambling and comparing means setting the same password again keeps the certificate loaded.
// After Clear the key is empty, so the first call always stores. A new password gets a fresh clock
// key and unloads the certificate.
void TDFeSSL::SetSenha(const std::string& v) {
    if (!FChaveSenha.empty()) {
        std::string emb = EmbaralharSenha(v, FChaveSenha);
        bool igual = emb == FSenha;
        LimparSegredo(emb);
        if (igual) return;
    }
    FChaveSenha = chaveDoRelogio();
    LimparSegredo(FSenha);
    FSenha = EmbaralharSenha(v, FChaveSenha);
    DescarregarCertificado();
}

void TDFeSSL::SetSSLCryptLib(TSSLCryptLib v) {
    if (v == FSSLCryptLib) return;
    // The new back end is built before the old one is touched, so a throwing case leaves
    // everything in place. A successful switch drops the loaded certificate.
    std::unique_ptr<TDFeSSLCryptClass> novo;
    switch (v) {
        // The Windows CryptoAPI back end is not built here: the OpenSSL one,
        // with the folder store by serial number, stands in for it.
        case cryOpenSSL:
        case cryWinCrypt: novo = std::make_unique<TDFeOpenSSL>(*this); break;
        case cryCapicom:
            throw ENordelDFeException("Suporte a libCapicom foi desativado por compilação {$DEFINE DFE_SEM_CAPICOM}");
        default: novo = std::make_unique<TDFeSSLCryptClass>(*this); break;
    }
    if (FSSLCryptClass) FSSLCryptClass->DescarregarCertificado();
    FSSLCryptClass = std::move(novo);
    FSSLCryptLib = v;
}

void TDFeSSL::SetSSLHttpLib(TSSLHttpLib v) {
    if (v == FSSLHttpLib) return;
    std::unique_ptr<TDFeSSLHttpClass> novo;
    {
        std::lock_guard<std::mutex> g(fabricaHttpMutex());
        // With httpNone, no factory or a null result, the base HTTP class is used.
        if (v != httpNone && fabricaHttp()) novo = fabricaHttp()(*this, v);
    }
    if (!novo) novo = std::make_unique<TDFeSSLHttpClass>(*this);
    FSSLHttpClass = std::move(novo);
    FSSLHttpLib = v;
}

void TDFeSSL::SetSSLXmlSignLib(TSSLXmlSignLib v) {
    if (v == FSSLXmlSignLib) return;
    std::unique_ptr<TDFeSSLXmlSignClass> novo;
    switch (v) {
        case xsLibXml2: novo = std::make_unique<TDFeSSLXmlSignLibXml2>(*this); break;
        case xsXmlSec:
            throw ENordelDFeException(
                "Suporte a \"xsXmlSec\" foi desativado por compilação {$DEFINE DFE_SEM_OPENSSL} ou {$DEFINE DFE_SEM_XMLSEC}");
        case xsMsXmlCapicom:
            throw ENordelDFeException(
                "Suporte a \"xsMsXmlCapicom\" disponível apenas em MSWINDOWS, e sem a diretiva de compilação {$DEFINE "
                "DFE_SEM_CAPICOM}");
        case xsMsXml:
            // MSXML exists only on Windows; that signer is not built here.
            throw ENordelDFeException("Suporte a \"xsMsXml\" disponível apenas em MSWINDOWS");
        default: novo = std::make_unique<TDFeSSLXmlSignClass>(*this); break;
    }
    FSSLXmlSignClass = std::move(novo);
    FSSLXmlSignLib = v;
}

std::string TDFeSSL::Assinar(const std::string& ConteudoXML, const std::string& docElement, const std::string& infElement,
                             const std::string& SignatureNode, const std::string& SelectionNamespaces,
                             const std::string& IdSignature, const std::string& IdAttr) {
    std::string declaracao;
    // A UTF-8 declaration is remembered so the signed output can carry it again.
    if (XmlDeclaraUTF8(ConteudoXML)) declaracao = ObterDeclaracaoXML(ConteudoXML);

    if (AntesDeAssinar) {
        std::string copia = ConteudoXML;
        AntesDeAssinar(copia, docElement, infElement, SignatureNode, SelectionNamespaces, IdSignature);
        // If the hook changes its copy, that text is returned and the signer is not called.
        if (copia != ConteudoXML) return copia;
    }

    std::string resultado =
        FSSLXmlSignClass->Assinar(ConteudoXML, docElement, infElement, SignatureNode, SelectionNamespaces, IdSignature, IdAttr);
    // Prepended if the signer dropped it, put in place of a different one otherwise.
    if (!declaracao.empty()) {
        std::string atual = ObterDeclaracaoXML(resultado);
        if (atual.empty())
            resultado = declaracao + resultado;
        else if (atual != declaracao)
            resultado.replace(resultado.find(atual), atual.size(), declaracao);
    }
    return resultado;
}

bool TDFeSSL::Validar(const std::string& ConteudoXML, const std::string& ArqSchema, std::string& MsgErro) {
    if (ArqSchema.empty()) throw ENordelDFeException("Arquivo de Schema não especificado");
    // The schema file must open before the signer is asked.
    std::ifstream f(ArqSchema);
    if (!f.good()) throw ENordelDFeException("Arquivo \r\n" + ArqSchema + "\r\nNão encontrado");
    return FSSLXmlSignClass->Validar(ConteudoXML, ArqSchema, MsgErro);
}

bool TDFeSSL::VerificarAssinatura(const std::string& ConteudoXML, std::string& MsgErro, const std::string& infElement,
                                  const std::string& SignatureNode, const std::string& SelectionNamespaces,
                                  const std::string& IdSignature, const std::string& IdAttr) {
    return FSSLXmlSignClass->VerificarAssinatura(ConteudoXML, MsgErro, infElement, SignatureNode, SelectionNamespaces,
                                                 IdSignature, IdAttr);
}

static std::string formatarSaida(const std::string& bruto, TSSLHashOutput modo) {
    switch (modo) {
        case outHexa: return HexUpper(bruto);
        case outBase64: return Base64Encode(bruto);
        default: return bruto;
    }
}

std::string TDFeSSL::CalcHash(std::string_view dados, TSSLDgst Digest, TSSLHashOutput ModoSaida, bool Assina) {
    // Empty data is refused before any back end call. Signing loads the certificate if none has
    // been read.
    if (dados.empty()) throw ENordelDFeException("Stream vazio");
    if (Assina) CarregarCertificadoSeNecessario();
    return formatarSaida(FSSLCryptClass->CalcHash(dados, Digest, Assina), ModoSaida);
}

std::string TDFeSSL::CalcHash(const std::vector<std::string>& linhas, TSSLDgst Digest, TSSLHashOutput ModoSaida, bool Assina) {
    std::string texto;
    // Every line, the last included, ends with CRLF, so {"a","b"} hashes "a\r\nb\r\n".
    for (auto& l : linhas) texto += l + "\r\n";
    return CalcHash(texto, Digest, ModoSaida, Assina);
}

std::string TDFeSSL::CalcHashArquivo(const std::string& NomeArquivo, TSSLDgst Digest, TSSLHashOutput ModoSaida, bool Assina) {
    std::ifstream f(NomeArquivo, std::ios::binary);
    if (!f) throw ENordelDFeException("Arquivo: " + NomeArquivo + " não encontrado");
    std::ostringstream ss;
    ss << f.rdbuf();
    return CalcHash(ss.str(), Digest, ModoSaida, Assina);
}

bool TDFeSSL::ValidarHash(std::string_view dados, TSSLDgst Digest, std::string_view Hash, bool Assinado) {
    if (dados.empty()) throw ENordelDFeException("Stream vazio");
    if (Hash.empty()) throw ENordelDFeException("Hash vazio");
    if (Assinado) CarregarCertificadoSeNecessario();
    // Hash goes through unchanged, so it must be raw bytes, not hex or Base64.
    return FSSLCryptClass->ValidarHash(dados, Digest, Hash, Assinado);
}

std::string TDFeSSL::CalcHMAC(std::string_view dados, std::string_view chave, TSSLDgst Digest) {
    const EVP_MD* md = nullptr;
    // Only these digests are supported, with dgstSHA as SHA-1. The result is raw bytes.
    switch (Digest) {
        case dgstMD5: md = EVP_md5(); break;
        case dgstSHA256: md = EVP_sha256(); break;
        case dgstSHA512: md = EVP_sha512(); break;
        case dgstSHA:
        case dgstSHA1: md = EVP_sha1(); break;
        default: throw ENordelDFeException("Erro ao carregar Digest: " + NomeSSLDgst(Digest));
    }
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!HMAC(md, chave.data(), static_cast<int>(chave.size()), reinterpret_cast<const unsigned char*>(dados.data()),
              dados.size(), out, &len))
        throw ENordelDFeException("Erro ao calcular HMAC");
    return std::string(reinterpret_cast<char*>(out), len);
}

void TDFeSSL::CarregarCertificado() { FSSLCryptClass->CarregarCertificado(); }

void TDFeSSL::CarregarCertificadoSeNecessario() {
    // Only the read flag is checked, so a certificate already read isn't loaded again.
    if (!FSSLCryptClass->CertificadoLido()) CarregarCertificado();
}

void TDFeSSL::DescarregarCertificado() {
    if (FSSLCryptClass) FSSLCryptClass->DescarregarCertificado();
}

std::string TDFeSSL::SelecionarCertificado() {
    std::string serie = FSSLCryptClass->SelecionarCertificado();
    if (!serie.empty()) SetNumeroSerie(serie);
    return serie;
}

void TDFeSSL::LerCertificadosStore() { FSSLCryptClass->LerCertificadosStore(); }

bool TDFeSSL::CarregarCertificadoPublico(const std::string& DER64base) {
    DescarregarCertificado();
    if (DER64base.empty()) return false;
    return FSSLCryptClass->CarregarCertificadoPublico(DER64base);
}

void TDFeSSL::ValidarCNPJCertificado(const std::string& CNPJDocumento) {
    std::string doc = SomenteDigitos(CNPJDocumento);
    // The check runs only when both numbers have 14 digits. A valid document CNPJ must then share
    // its first 8 digits with the certificate's.
    if (doc.size() != 14) return;
    std::string cert = SomenteDigitos(CertCNPJ());
    if (cert.size() != 14) return;
    if (!CNPJValido(doc)) throw ENordelDFeException("Erro CNPJ Documento: CNPJ " + doc + " inválido");
    if (doc.compare(0, 8, cert, 0, 8) != 0)
        throw ENordelDFeException("O CNPJ do Documento é diferente do CNPJ do Certificado Digital");
}

void TDFeSSL::VerificarValidadeCertificado() {
    auto venc = CertDataVenc();
    // Truncating to seconds keeps the certificate valid during its expiry second.
    if (std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) > venc)
        throw ENordelDFeException("Data de Validade do Certificado já expirou: " + FormatarDataLocal(venc, false));
}

void TDFeSSL::carregarSeSemDados() {
    // Data from CarregarCertificadoPublico has a serial, so it is used as it is, without loading.
    if (FSSLCryptClass->DadosCertificado().NumeroSerie.empty() && !FSSLCryptClass->CertificadoLido()) CarregarCertificado();
}

std::chrono::sys_seconds TDFeSSL::CertDataVenc() {
    carregarSeSemDados();
    return DadosCertificado().DataVenc;
}
std::string TDFeSSL::CertNumeroSerie() {
    carregarSeSemDados();
    return DadosCertificado().NumeroSerie;
}
std::string TDFeSSL::CertSubjectName() {
    carregarSeSemDados();
    return DadosCertificado().SubjectName();
}
std::string TDFeSSL::CertRazaoSocial() {
    carregarSeSemDados();
    return DadosCertificado().RazaoSocial();
}
std::string TDFeSSL::CertCNPJ() {
    carregarSeSemDados();
    return DadosCertificado().CNPJ();
}
std::string TDFeSSL::CertIssuerName() {
    carregarSeSemDados();
    return DadosCertificado().IssuerName();
}
std::string TDFeSSL::CertCertificadora() {
    carregarSeSemDados();
    return DadosCertificado().Certificadora();
}
TSSLTipoCertificado TDFeSSL::CertTipo() {
    carregarSeSemDados();
    return DadosCertificado().Tipo;
}

std::string NomeSSLCryptLib(TSSLCryptLib v) {
    // Indexed by enum value, so each array must follow the enum's declaration order.
    static const char* n[] = {"cryNone", "cryOpenSSL", "cryCapicom", "cryWinCrypt"};
    return n[v];
}
std::string NomeSSLHttpLib(TSSLHttpLib v) {
    static const char* n[] = {"httpNone", "httpWinINet", "httpWinHttp", "httpOpenSSL", "httpIndy"};
    return n[v];
}
std::string NomeSSLXmlSignLib(TSSLXmlSignLib v) {
    static const char* n[] = {"xsNone", "xsXmlSec", "xsMsXml", "xsMsXmlCapicom", "xsLibXml2"};
    return n[v];
}
std::string NomeSSLDgst(TSSLDgst v) {
    static const char* n[] = {"dgstMD2", "dgstMD4", "dgstMD5", "dgstRMD160", "dgstSHA", "dgstSHA1", "dgstSHA256", "dgstSHA512"};
    return n[v];
}

}  // namespace nordel::dfe
