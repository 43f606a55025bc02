#pragma once
#include <string>
#include <string_view>

#include "dfe/certificate_data.h"
#include "dfe/dfe_ssl_types.h"

namespace nordel::dfe {

class TDFeSSL;

// Certificate store, digests and RSA. The base class loads the certificate
// from the configured source; the back ends do the cryptography. Operations a
// back end does not offer fail with the class name in the message.
class TDFeSSLCryptClass {
public:
    explicit TDFeSSLCryptClass(TDFeSSL& ssl);
    virtual ~TDFeSSLCryptClass();
    TDFeSSLCryptClass(const TDFeSSLCryptClass&) = delete;
    TDFeSSLCryptClass& operator=(const TDFeSSLCryptClass&) = delete;

    virtual std::string ClassName() const { return "TDFeSSLCryptClass"; }

    virtual void* GetCertContextWinApi();
    virtual std::string GetCertPFXData();
    virtual void CarregarCertificadoDeArquivoPFX();
    virtual void CarregarCertificadoDeURLPFX();
    virtual void CarregarCertificadoDeDadosPFX();
    virtual void CarregarCertificadoDeNumeroSerie();
    virtual void LerDadosCertificadoCarregado();
    virtual void Clear();
    virtual std::string Versao();
    // Digest, or with Assina the RSA PKCS#1 v1.5 signature (most significant byte first); raw bytes.
    virtual std::string CalcHash(std::string_view dados, TSSLDgst Digest, bool Assina);
    // Digest comparison, or with Assinado the signature check with the certificate in use.
    virtual bool ValidarHash(std::string_view dados, TSSLDgst Digest, std::string_view Hash, bool Assinado);
    virtual void DescarregarCertificado();
    virtual std::string SelecionarCertificado();
    virtual void LerCertificadosStore();
    virtual bool CarregarCertificadoPublico(const std::string& DER64base);
    // A certificate (with or without private key) is in use.
    virtual bool PossuiCertificado() const;

    // Loads from the first configured source (URL, data, file, serial number) and reads its data.
    void CarregarCertificado();

    TDadosCertificado& DadosCertificado() { return FDadosCertificado; }
    TListaCertificados& ListaCertificados() { return FListaCertificados; }
    bool CertificadoLido() const { return FCertificadoLido; }

protected:
    void baixarCertificado(const std::string& url, const std::string& arquivo, const std::string& cnpjAtual);

    TDFeSSL& FpDFeSSL;
    TDadosCertificado FDadosCertificado;
    TListaCertificados FListaCertificados;
    bool FCertificadoLido = false;
};

}  // namespace nordel::dfe
