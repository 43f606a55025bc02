// PKCS#12 and X.509 loading: any bytes as a PKCS#12 file (under the seeds'
// password and none), as a DER certificate and as a PEM one, and the data the
// program shows of what loaded.
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <exception>

#include "dfe/dfe_encoding.h"
#include "dfe/dfe_openssl.h"
#include "dfe/dfe_ssl.h"
#include "fuzz_common.h"

namespace {

void mostrar(const nordel::dfe::TDadosCertificado& d) {
    (void)d.DataVencTexto(true);
    (void)d.Vencido();
    (void)d.CNPJ();
    (void)d.Certificadora();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace nordel::dfe;
    const std::string bytes = nordel::fuzz::text(data, size);
    for (const char* senha : {"1234", ""}) {
        TDFeSSL ssl;
        ssl.SetSSLCryptLib(cryOpenSSL);
        ssl.SetDadosPFX(bytes);
        ssl.SetSenha(senha);
        try {
            ssl.CarregarCertificado();
            mostrar(ssl.DadosCertificado());
            (void)ssl.CertDataVenc();
            ssl.VerificarValidadeCertificado();
        } catch (const std::exception&) {
        }
    }
    try {
        TDFeSSL ssl;
        ssl.SetSSLCryptLib(cryOpenSSL);
        TDFeOpenSSL o(ssl);
        if (o.CarregarCertificadoPublico(Base64Encode(bytes))) {
            o.LerDadosCertificadoCarregado();
        }
    } catch (const std::exception&) {
    }
    InicializarOpenSSL();
    if (BIO* b = BIO_new_mem_buf(data, int(size))) {
        if (X509* x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr)) {
            TDadosCertificado d;
            try {
                LerDadosX509(x, d);
                mostrar(d);
            } catch (const std::exception&) {
            }
            X509_free(x);
        }
        BIO_free(b);
    }
    return 0;
}
