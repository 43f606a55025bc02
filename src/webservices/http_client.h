#pragma once
// HTTPS client of the web services, on libcurl, for every HTTP library
// choice of the settings: the TLS version comes from SSLType, the client
// certificate from the PKCS#12 loaded in the facade (installed in memory,
// never written to disk), and SEFAZ's certificate is always checked against
// the installation's trusted CAs (CaBundle).
#include <string>

#include "dfe/dfe_ssl.h"

namespace nordel::dfe {

class TDFeHttpCurl : public TDFeSSLHttpClass {
public:
    explicit TDFeHttpCurl(TDFeSSL& ssl) : TDFeSSLHttpClass(ssl) {}
    std::string ClassName() const override { return "TDFeHttpCurl"; }

    // POST (GET for an empty body) and the answer body. Raises
    // ENordelDFeException "<reason>\r\nErro Interno: ...\r\nErro HTTP: ...\r\nURL: ..."
    // on a transport error or an HTTP code outside 200-202.
    std::string Enviar(const std::string& dados, const std::string& URL, const std::string& MimeType,
                       const std::string& SoapAction, const std::string& Authorization = "");

    // Error description of the last request ("Erro: <code> - <text>"), empty when none.
    std::string GetLastErrorDesc() const;

    int HTTPResultCode = 0;
    int InternalErrorCode = 0;
    // Trusted CAs (PEM); empty: the installation setting CaBundle, else the system's.
    std::string CaBundle;

private:
    std::string FDetalheErro;
};

// The facade's send: loads the certificate when needed, defaults the MIME
// type, serialises requests with the facade's send lock and records the
// result codes in the facade.
std::string EnviarHTTP(TDFeSSL& ssl, const std::string& dados, const std::string& URL, const std::string& MimeType,
                       const std::string& SoapAction, const std::string& Authorization = "");

// Makes every HTTP library choice of the facade use TDFeHttpCurl.
void RegistrarHttpCurl();

// The reason a request failed, in words a clerk can act on (host unreachable,
// TLS refused, time-out, HTTP error), naming the server; it leads the error
// text, before the "Erro Interno"/"Erro HTTP" lines.
std::string MotivoFalhaHttp(int erroInterno, int http, const std::string& url, int timeOutMs);

// Fixed description of a transport error code (the codes the client records).
std::string DescricaoErroHttp(int codigo);

}  // namespace nordel::dfe
