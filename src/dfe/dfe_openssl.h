#pragma once
#include <openssl/types.h>

#include <string>

#include "dfe/dfe_crypt.h"

namespace nordel::dfe {

// OpenSSL back end: PKCS#12 certificates, digests, RSA PKCS#1 v1.5, and the
// folder of PKCS#12 files that stands for the certificate store.
class TDFeOpenSSL : public TDFeSSLCryptClass {
public:
    explicit TDFeOpenSSL(TDFeSSL& ssl);
    ~TDFeOpenSSL() override;

    std::string ClassName() const override { return "TDFeOpenSSL"; }
    std::string GetCertPFXData() override;
    void CarregarCertificadoDeDadosPFX() override;
    void CarregarCertificadoDeNumeroSerie() override;
    void LerDadosCertificadoCarregado() override;
    void Clear() override;
    std::string Versao() override;
    std::string CalcHash(std::string_view dados, TSSLDgst Digest, bool Assina) override;
    bool ValidarHash(std::string_view dados, TSSLDgst Digest, std::string_view Hash, bool Assinado) override;
    void DescarregarCertificado() override;
    void LerCertificadosStore() override;
    bool CarregarCertificadoPublico(const std::string& DER64base) override;
    bool PossuiCertificado() const override { return FCertificado != nullptr; }

    // For the HTTPS client: the loaded key and certificate (owned here).
    EVP_PKEY* ChavePrivada() const { return FChavePrivada; }
    X509* Certificado() const { return FCertificado; }

private:
    EVP_PKEY* FChavePrivada = nullptr;
    X509* FCertificado = nullptr;
    bool FDoStore = false;  // loaded from the folder store (no PKCS#12 bytes in the facade)
};

// Loads the OpenSSL providers once per process (the legacy one, when present,
// opens PKCS#12 files exported with older algorithms).
void InicializarOpenSSL();

// Opens PKCS#12 bytes; raises the Portuguese message for a wrong password or
// corrupt content. The caller owns *chave and *cert.
void LerPKCS12(const std::string& dados, const std::string& senha, EVP_PKEY** chave, X509** cert);

// Fills the certificate's data (serial, thumbprint, names, CNPJ, expiry, DER).
void LerDadosX509(X509* cert, TDadosCertificado& dados);

// OpenSSL digest for a TSSLDgst; raises "Erro ao carregar Digest: <nome>".
const EVP_MD* DigestOpenSSL(TSSLDgst Digest);

}  // namespace nordel::dfe
