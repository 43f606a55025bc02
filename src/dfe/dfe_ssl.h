#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "dfe/certificate_data.h"
#include "dfe/dfe_crypt.h"
#include "dfe/dfe_ssl_types.h"
#include "dfe/xml_sign.h"
#include "platform/errors.h"

namespace nordel::dfe {

class TDFeSSL;

// HTTP strategy. The transport classes derive from it; without one registered
// the facade holds this base, which sends nothing.
class TDFeSSLHttpClass {
public:
    explicit TDFeSSLHttpClass(TDFeSSL& ssl) : FpDFeSSL(ssl) {}
    virtual ~TDFeSSLHttpClass() = default;
    virtual std::string ClassName() const { return "TDFeSSLHttpClass"; }

protected:
    TDFeSSL& FpDFeSSL;
};

// The transport registers how an HTTP library choice becomes an object; a
// null result keeps the base class.
using TFabricaSSLHttp = std::function<std::unique_ptr<TDFeSSLHttpClass>(TDFeSSL&, TSSLHttpLib)>;
void RegistrarFabricaSSLHttp(TFabricaSSLHttp fabrica);

// Hook called before signing with a modifiable copy of the XML; a changed text
// becomes the signed result and the signer is not called.
using TDFeSSLAntesAssinar = std::function<void(std::string& ConteudoXML, const std::string& docElement,
                                               const std::string& infElement, const std::string& SignatureNode,
                                               const std::string& SelectionNamespaces, const std::string& IdSignature)>;

// The engine's security facade: certificate, signing, schema validation,
// digests. Strategies are chosen by SSLCryptLib, SSLXmlSignLib and SSLHttpLib.
class TDFeSSL {
public:
    TDFeSSL();
    ~TDFeSSL();
    TDFeSSL(const TDFeSSL&) = delete;
    TDFeSSL& operator=(const TDFeSSL&) = delete;

    void Clear();

    // Certificate sources exclude each other: a non-empty value clears the others.
    const std::string& ArquivoPFX() const { return FArquivoPFX; }
    void SetArquivoPFX(const std::string& v);
    const std::string& DadosPFX() const { return FDadosPFX; }
    void SetDadosPFX(const std::string& v);
    const std::string& URLPFX() const { return FURLPFX; }
    void SetURLPFX(const std::string& v);
    const std::string& NumeroSerie() const { return FNumeroSerie; }
    void SetNumeroSerie(const std::string& v);

    // Held scrambled; reading unscrambles a copy (wipe it with LimparSegredo).
    std::string Senha() const;
    void SetSenha(const std::string& v);

    std::string NameSpaceURI;
    std::string ProxyHost, ProxyPort, ProxyUser, ProxyPass;
    TSSLType SSLType = LT_all;
    TSSLDgst SSLDgst = dgstSHA1;
    TSSLStoreLocation StoreLocation = slCurrentUser;
    std::string StoreName = "My";
    int TimeOut = 5000;
    bool TimeOutPorThread = false;
    bool UseCertificateHTTP = true;
    TDFeSSLAntesAssinar AntesDeAssinar;

    // Linux stand-in for the certificate store: a folder of PKCS#12 files
    // (.pfx / .p12), looked up by serial number. Each file's password comes
    // from SenhaStore (given the file's path), or from Senha when it is not set.
    std::string PastaCertificados;
    // The company's certificate file that was looked for and is missing, for the message.
    std::string CertificadoProcurado;
    std::function<std::string(const std::string& arquivo)> SenhaStore;
    // Trusted CAs (PEM file) for the certificate download; empty: the system's.
    std::string CaBundle;

    TSSLCryptLib SSLCryptLib() const { return FSSLCryptLib; }
    void SetSSLCryptLib(TSSLCryptLib v);
    TSSLHttpLib SSLHttpLib() const { return FSSLHttpLib; }
    void SetSSLHttpLib(TSSLHttpLib v);
    TSSLXmlSignLib SSLXmlSignLib() const { return FSSLXmlSignLib; }
    void SetSSLXmlSignLib(TSSLXmlSignLib v);

    TDFeSSLCryptClass& SSLCryptClass() { return *FSSLCryptClass; }
    TDFeSSLXmlSignClass& SSLXmlSignClass() { return *FSSLXmlSignClass; }
    TDFeSSLHttpClass& SSLHttpClass() { return *FSSLHttpClass; }
    std::mutex& TravaEnvio() { return FTravaEnvio; }

    std::string Assinar(const std::string& ConteudoXML, const std::string& docElement, const std::string& infElement,
                        const std::string& SignatureNode = "", const std::string& SelectionNamespaces = "",
                        const std::string& IdSignature = "", const std::string& IdAttr = "");
    bool Validar(const std::string& ConteudoXML, const std::string& ArqSchema, std::string& MsgErro);
    bool VerificarAssinatura(const std::string& ConteudoXML, std::string& MsgErro, const std::string& infElement = "",
                             const std::string& SignatureNode = "", const std::string& SelectionNamespaces = "",
                             const std::string& IdSignature = "", const std::string& IdAttr = "");

    std::string CalcHash(std::string_view dados, TSSLDgst Digest, TSSLHashOutput ModoSaida = outHexa, bool Assina = false);
    // Lines joined as a text list is written: each followed by CR LF.
    std::string CalcHash(const std::vector<std::string>& linhas, TSSLDgst Digest, TSSLHashOutput ModoSaida = outHexa,
                         bool Assina = false);
    std::string CalcHashArquivo(const std::string& NomeArquivo, TSSLDgst Digest, TSSLHashOutput ModoSaida = outHexa,
                                bool Assina = false);
    bool ValidarHash(std::string_view dados, TSSLDgst Digest, std::string_view Hash, bool Assinado = false);
    // HMAC (RFC 2104) with the digest's own block size; raw bytes.
    static std::string CalcHMAC(std::string_view dados, std::string_view chave, TSSLDgst Digest);

    void CarregarCertificado();
    void CarregarCertificadoSeNecessario();
    void DescarregarCertificado();
    std::string SelecionarCertificado();
    void LerCertificadosStore();
    bool CarregarCertificadoPublico(const std::string& DER64base);
    void ValidarCNPJCertificado(const std::string& CNPJDocumento);
    // "Data de Validade do Certificado já expirou: DD/MM/YYYY" when now is past the expiry.
    void VerificarValidadeCertificado();

    std::chrono::sys_seconds CertDataVenc();
    std::string CertNumeroSerie();
    std::string CertSubjectName();
    std::string CertRazaoSocial();
    std::string CertCNPJ();
    std::string CertIssuerName();
    std::string CertCertificadora();
    TSSLTipoCertificado CertTipo();
    bool CertificadoLido() const { return FSSLCryptClass->CertificadoLido(); }
    TDadosCertificado& DadosCertificado() { return FSSLCryptClass->DadosCertificado(); }
    TListaCertificados& ListaCertificados() { return FSSLCryptClass->ListaCertificados(); }
    void* CertContextWinApi() { return FSSLCryptClass->GetCertContextWinApi(); }
    int HTTPResultCode = 0;
    int InternalErrorCode = 0;

private:
    void carregarSeSemDados();

    std::string FArquivoPFX, FDadosPFX, FURLPFX, FNumeroSerie;
    std::string FSenha, FChaveSenha;  // scrambled password and its key
    TSSLCryptLib FSSLCryptLib = cryNone;
    TSSLHttpLib FSSLHttpLib = httpNone;
    TSSLXmlSignLib FSSLXmlSignLib = xsNone;
    std::unique_ptr<TDFeSSLCryptClass> FSSLCryptClass;
    std::unique_ptr<TDFeSSLXmlSignClass> FSSLXmlSignClass;
    std::unique_ptr<TDFeSSLHttpClass> FSSLHttpClass;
    std::mutex FTravaEnvio;
};

// Symmetric byte-wise exclusive-or with a key (the password scrambler).
std::string EmbaralharSenha(std::string_view valor, std::string_view chave);

}  // namespace nordel::dfe
