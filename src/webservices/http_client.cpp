/*
 * Sends web-service requests over libcurl. EnviarHTTP is the entry point: it loads the client
 * certificate when one is configured, takes the registered TDFeHttpCurl or a local one, serialises
 * sends on the TDFeSSL's mutex, adapts the timeout for TimeOutPorThread, calls Enviar and copies
 * the result codes back. Enviar builds one request with a pinned TLS version, a client certificate
 * put straight into the TLS context, a CA bundle and an optional proxy. Curl failures are mapped
 * to Windows-style codes, which DescricaoErroHttp and MotivoFalhaHttp turn into the texts of the
 * raised exception. RegistrarHttpCurl installs the factory.
 */
#include "webservices/http_client.h"

#include "platform/curl_lazy.h"
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <csignal>
#include <cstdio>
#include <mutex>

#include "dfe/dfe_openssl.h"
#include "platform/busy.h"
#include "platform/errors.h"
#include "platform/install_settings.h"

namespace nordel::dfe {

namespace {

// Codes recorded as the internal error: the numbers the suite's support
// people know from the Windows client, so the texts stay the same.
enum : int {
    kErroTimeout = 12002,
    kErroNomeServidor = 12007,
    kErroConexao = 12029,
    kErroConexaoEncerrada = 12030,
    kErroConexaoRedefinida = 12031,
    kErroRaizNaoConfiavel = 12045,
    kErroCanalSeguro = 12157,
    kErroCertificadoServidor = 12175,
    kErroChavePrivada = 12186,
};

// curl_global_init must run once per process before any handle exists, so call_once guards it even
// when sends start on several threads.
void iniciarCurl() {
    static std::once_flag once;
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        // A peer closing the connection must end the request, not the process.
        std::signal(SIGPIPE, SIG_IGN);
    });
}

// Returning the full byte count tells libcurl the chunk was taken; any smaller value would abort
// the transfer.
size_t receber(char* ptr, size_t size, size_t nmemb, void* userdata) {
    static_cast<std::string*>(userdata)->append(ptr, size * nmemb);
    return size * nmemb;
}

// Pointers borrowed from the TDFeOpenSSL object; nothing here frees them.
struct CertificadoCliente {
    X509* cert = nullptr;
    EVP_PKEY* chave = nullptr;
};

// Installs the client certificate and key straight from memory.
CURLcode configurarCtx(CURL*, void* sslctx, void* parm) {
    // Without a certificate and key the request goes ahead with no client certificate. A key that
    // does not match the certificate yields CURLE_SSL_CERTPROBLEM, which becomes
    // kErroChavePrivada.
    auto* c = static_cast<CertificadoCliente*>(parm);
    auto* ctx = static_cast<SSL_CTX*>(sslctx);
    if (!c || !c->cert || !c->chave) return CURLE_OK;
    if (SSL_CTX_use_certificate(ctx, c->cert) != 1 || SSL_CTX_use_PrivateKey(ctx, c->chave) != 1 ||
        SSL_CTX_check_private_key(ctx) != 1)
        return CURLE_SSL_CERTPROBLEM;
    return CURLE_OK;
}

// Indexed by the enum's value; a value past the table gives "?".
const char* nomeSSLType(TSSLType t) {
    static const char* n[] = {"LT_all", "LT_SSLv2", "LT_SSLv3", "LT_TLSv1", "LT_TLSv1_1", "LT_TLSv1_2", "LT_TLSv1_3", "LT_SSHv2"};
    auto i = static_cast<size_t>(t);
    return i < std::size(n) ? n[i] : "?";
}

// Codes not listed are returned as the raw curl number, which DescricaoErroHttp does not know, so
// GetLastErrorDesc then shows the curl detail text instead.
int codigoDeErroCurl(CURLcode rc, const std::string& detalhe) {
    switch (rc) {
        case CURLE_OPERATION_TIMEDOUT: return kErroTimeout;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return kErroNomeServidor;
        case CURLE_COULDNT_CONNECT: return kErroConexao;
        case CURLE_PEER_FAILED_VERIFICATION: return kErroRaizNaoConfiavel;
        case CURLE_SSL_CACERT_BADFILE: return kErroCertificadoServidor;
        case CURLE_SSL_CERTPROBLEM: return kErroChavePrivada;
        case CURLE_SSL_CONNECT_ERROR: return kErroCanalSeguro;
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
            // The server refusing our certificate surfaces as a TLS alert on read.
            if (detalhe.find("alert") != std::string::npos || detalhe.find("SSL") != std::string::npos)
                return kErroCanalSeguro;
            return kErroConexaoRedefinida;
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE: return kErroConexaoEncerrada;
        default: return static_cast<int>(rc);
    }
}

}  // namespace

// Empty for any code not listed, which lets GetLastErrorDesc fall back to the detail text.
std::string DescricaoErroHttp(int codigo) {
    switch (codigo) {
        case 12002: return "TimeOut de Requisição";
        case 12007: return "O nome do servidor não pode ser resolvido";
        case 12029: return "Conexão com o Servidor falhou";
        case 12030: return "A conexão com o servidor foi redefinida ou encerrada, ou um protocolo SSL incompatível foi encontrado";
        case 12031: return "A conexão com o servidor foi redefinida";
        case 12045: return "Certificado raiz não é confiável pelo provedor de confiança";
        case 12057: return "Revogação do Certificado não pode ser verificada porque o servidor de revogação está offline";
        case 12157: return "Erro relacionado ao Canal Seguro";
        case 12175: return "Um ou mais erros foram encontrados no certificado Secure Sockets Layer (SSL) enviado pelo servidor";
        case 12185:
            return "O contexto para o certificado de cliente SSL não tem uma chave privada associada a ele. O certificado de "
                   "cliente pode ter sido importado para o computador sem a chave privada";
        case 12186: return "Falha ao obter a Chave Privada do Certificado para comunicação segura";
        default: return {};
    }
}

std::string MotivoFalhaHttp(int erroInterno, int http, const std::string& url, int timeOutMs) {
    // host[:port] of the address, as the user wrote it in the services file.
    std::string servidor = url;
    if (auto p = servidor.find("://"); p != std::string::npos) servidor.erase(0, p + 3);
    if (auto p = servidor.find('/'); p != std::string::npos) servidor.erase(p);
    switch (erroInterno) {
        case kErroTimeout:
            // Milliseconds are rounded up to whole seconds: a TimeOut of 1500 reads "2 s".
            return "A SEFAZ (" + servidor + ") não respondeu em " + std::to_string((timeOutMs + 999) / 1000) +
                   " s: tempo esgotado (configuração TimeOutWS).";
        case kErroNomeServidor:
            return "O servidor " + servidor + " não foi encontrado: o nome não resolve (verifique a rede e o DNS).";
        case kErroConexao:
            return "Não foi possível conectar a " + servidor + ": servidor inalcançável ou conexão recusada.";
        case kErroConexaoEncerrada:
        case kErroConexaoRedefinida:
            return "A conexão com " + servidor + " caiu antes da resposta.";
        case kErroRaizNaoConfiavel:
        case kErroCertificadoServidor:
            return "O certificado do servidor " + servidor +
                   " não é confiável: confira a cadeia ICP-Brasil da configuração CaBundle.";
        case kErroCanalSeguro:
            return "O servidor " + servidor +
                   " recusou a conexão segura (TLS): certificado digital da empresa recusado ou versão de TLS não aceita.";
        case kErroChavePrivada:
            return "A chave privada do certificado digital da empresa não pôde ser usada na conexão com " + servidor + ".";
        // Code 0 with an HTTP status means the transfer worked but the status was outside 200–202.
        case 0:
            if (http != 0) return "A SEFAZ (" + servidor + ") respondeu com o erro HTTP " + std::to_string(http) + ".";
            return "Falha na comunicação com " + servidor + ".";
        default:
            return "Falha na comunicação com " + servidor + ".";
    }
}

// With code 12002 and detail "Operation timed out" this gives "Erro: 12002 - TimeOut de Requisição
// (Operation timed out)"; with no code and no detail it is empty.
std::string TDFeHttpCurl::GetLastErrorDesc() const {
    std::string texto = DescricaoErroHttp(InternalErrorCode);
    if (texto.empty()) texto = FDetalheErro;
    else if (!FDetalheErro.empty()) texto += " (" + FDetalheErro + ")";
    if (InternalErrorCode != 0) texto = std::to_string(InternalErrorCode) + " - " + texto;
    if (!texto.empty()) texto = "Erro: " + texto;
    return texto;
}

std::string TDFeHttpCurl::Enviar(const std::string& dados, const std::string& URL, const std::string& MimeType,
                                 const std::string& SoapAction, const std::string& Authorization) {
    iniciarCurl();
    // Codes are reset on every call so a success never reports an earlier failure.
    HTTPResultCode = 0;
    InternalErrorCode = 0;
    FDetalheErro.clear();
    std::string resposta;

    // Captures by reference, so the exception carries the codes, detail and answer body as they
    // are when it is thrown. The 64-byte buffer holds the two numeric lines.
    auto falhar = [&]() -> ENordelDFeException {
        char linha[64];
        std::snprintf(linha, sizeof linha, "Erro Interno: %d\r\nErro HTTP: %d\r\nURL: ", InternalErrorCode, HTTPResultCode);
        return ENordelDFeException(MotivoFalhaHttp(InternalErrorCode, HTTPResultCode, URL, FpDFeSSL.TimeOut) + "\r\n" +
                                   std::string(linha) + URL + "\r\n" + GetLastErrorDesc() + "\r\n" + resposta);
    };

    long versao = CURL_SSLVERSION_DEFAULT;
    switch (FpDFeSSL.SSLType) {
        // OR-ing the minimum with the matching maximum pins exactly one TLS version.
        case LT_TLSv1: versao = static_cast<long>(CURL_SSLVERSION_TLSv1_0) | CURL_SSLVERSION_MAX_TLSv1_0; break;
        case LT_TLSv1_1: versao = static_cast<long>(CURL_SSLVERSION_TLSv1_1) | CURL_SSLVERSION_MAX_TLSv1_1; break;
        case LT_TLSv1_2: versao = static_cast<long>(CURL_SSLVERSION_TLSv1_2) | CURL_SSLVERSION_MAX_TLSv1_2; break;
        case LT_TLSv1_3: versao = static_cast<long>(CURL_SSLVERSION_TLSv1_3) | CURL_SSLVERSION_MAX_TLSv1_3; break;
        // Negotiated, never below what the authorisers accept.
        case LT_all: versao = CURL_SSLVERSION_TLSv1_2; break;
        default: {
            curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
            throw ENordelDFeException(std::string(v && v->ssl_version ? v->ssl_version : "OpenSSL") + ", não suporta " +
                                      nomeSSLType(FpDFeSSL.SSLType));
        }
    }

    CertificadoCliente cert;
    // A client certificate is offered only when HTTP use is enabled, a certificate is loaded and
    // the crypto class is TDFeOpenSSL; otherwise the request goes out without one.
    if (FpDFeSSL.UseCertificateHTTP && FpDFeSSL.CertificadoLido()) {
        if (auto* o = dynamic_cast<TDFeOpenSSL*>(&FpDFeSSL.SSLCryptClass())) {
            cert.cert = o->Certificado();
            cert.chave = o->ChavePrivada();
        }
    }

    CURL* h = curl_easy_init();
    if (!h) {
        FDetalheErro = "curl_easy_init";
        throw falhar();
    }
    // Zero-filled so an empty buffer after a failure can be detected and curl_easy_strerror used
    // instead.
    char erro[CURL_ERROR_SIZE] = {0};
    curl_slist* cab = nullptr;
    std::string ct = "Content-Type: " + MimeType;
    cab = curl_slist_append(cab, ct.c_str());
    cab = curl_slist_append(cab, "Accept-Charset: utf-8");
    if (!SoapAction.empty()) cab = curl_slist_append(cab, ("SOAPAction: \"" + SoapAction + "\"").c_str());
    if (!Authorization.empty()) cab = curl_slist_append(cab, ("Authorization: " + Authorization).c_str());
    // An empty "Expect:" removes libcurl's default Expect: 100-continue on POST, so the body is
    // sent at once.
    cab = curl_slist_append(cab, "Expect:");

    curl_easy_setopt(h, CURLOPT_URL, URL.c_str());
    // No signals are used for timeouts, which suits worker threads; a broken pipe is handled by
    // the process-wide SIGPIPE ignore.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, erro);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Nordel/1.0");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, cab);
    // An empty body turns the request into a GET.
    if (dados.empty()) {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        // libcurl does not copy the body; dados stays alive until perform returns because it is
        // the caller's reference.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, dados.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(dados.size()));
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, receber);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &resposta);
    // The same limit in milliseconds applies to connecting and to the whole transfer; with zero or
    // less, libcurl's defaults apply.
    if (FpDFeSSL.TimeOut > 0) {
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(FpDFeSSL.TimeOut));
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(FpDFeSSL.TimeOut));
    }
    curl_easy_setopt(h, CURLOPT_SSLVERSION, versao);
    // SEFAZ's certificate is always verified, whatever the HTTP library choice.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // The member CaBundle overrides the install setting; when both are empty libcurl's built-in CA
    // store is used.
    std::string ca = CaBundle.empty() ? platform::installSetting("CaBundle") : CaBundle;
    if (!ca.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
    if (cert.cert) {
        curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, configurarCtx);
        // &cert stays valid through curl_easy_perform because cert lives until the function
        // returns.
        curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &cert);
    }
    std::string proxy;
    if (!FpDFeSSL.ProxyHost.empty()) {
        proxy = FpDFeSSL.ProxyHost;
        // An empty port or "0" is left out, so the proxy's default port is used.
        if (!FpDFeSSL.ProxyPort.empty() && FpDFeSSL.ProxyPort != "0") proxy += ":" + FpDFeSSL.ProxyPort;
        curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
        curl_easy_setopt(h, CURLOPT_NOPROXY, "localhost");
        if (!FpDFeSSL.ProxyUser.empty()) curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, FpDFeSSL.ProxyUser.c_str());
        if (!FpDFeSSL.ProxyPass.empty()) curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, FpDFeSSL.ProxyPass.c_str());
    } else {
        // An empty proxy explicitly disables proxies, including any set by environment variables.
        curl_easy_setopt(h, CURLOPT_PROXY, "");
    }

    // The windows keep painting while the request waits; the handle is the worker's alone.
    CURLcode rc = CURLE_OK;
    platform::runWhileBusy([&] { rc = curl_easy_perform(h); });
    long http = 0;
    // Read before cleanup; stays 0 when no response arrived.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &http);
    HTTPResultCode = static_cast<int>(http);
    curl_slist_free_all(cab);
    curl_easy_cleanup(h);

    if (rc != CURLE_OK) {
        FDetalheErro = erro[0] ? erro : curl_easy_strerror(rc);
        InternalErrorCode = codigoDeErroCurl(rc, FDetalheErro);
        throw falhar();
    }
    // Only 200–202 count as success; a 500 carrying a SOAP fault throws with the body attached,
    // and with code 0 MotivoFalhaHttp reports "erro HTTP 500".
    if (HTTPResultCode < 200 || HTTPResultCode > 202) throw falhar();
    return resposta;
}

std::string EnviarHTTP(TDFeSSL& ssl, const std::string& dados, const std::string& URL, const std::string& MimeType,
                       const std::string& SoapAction, const std::string& Authorization) {
    // Without a configured source there is no certificate to offer; the
    // server's refusal then reaches the user as the TLS error.
    if (ssl.UseCertificateHTTP && !ssl.CertificadoLido() &&
        (!ssl.ArquivoPFX().empty() || !ssl.DadosPFX().empty() || !ssl.URLPFX().empty() || !ssl.NumeroSerie().empty()))
        ssl.CarregarCertificado();
    // Defaults to the SOAP 1.2 content type when the service sets none.
    std::string mime = MimeType.empty() ? "application/soap+xml; charset=utf-8" : MimeType;
    TDFeHttpCurl* cliente = dynamic_cast<TDFeHttpCurl*>(&ssl.SSLHttpClass());
    TDFeHttpCurl local(ssl);
    if (!cliente) cliente = &local;
    // Held for the whole send, so concurrent sends through one TDFeSSL run one at a time and
    // neither its TimeOut nor the shared client's codes change during another send.
    std::lock_guard<std::mutex> trava(ssl.TravaEnvio());
    // With TimeOutPorThread the wait is whole seconds and its texts are the
    // worker's; libcurl's own deadline takes the worker's place.
    const int timeOutOriginal = ssl.TimeOut;
    // Restores TimeOut on every exit, including when an exception is thrown.
    struct Restaurar {
        TDFeSSL& s;
        int v;
        ~Restaurar() { s.TimeOut = v; }
    } restaurar{ssl, timeOutOriginal};
    if (ssl.TimeOutPorThread) {
        // Truncated to whole seconds: 2500 becomes 2000, and 800 becomes 0 and then 1.
        ssl.TimeOut = (timeOutOriginal / 1000) * 1000;
        if (ssl.TimeOut <= 0) ssl.TimeOut = 1;
    }
    try {
        std::string r;
        if (!ssl.TimeOutPorThread) {
            r = cliente->Enviar(dados, URL, mime, SoapAction, Authorization);
        } else {
            try {
                r = cliente->Enviar(dados, URL, mime, SoapAction, Authorization);
            } catch (const ENordelDFeException& e) {
                // In this mode a timeout gets a fixed text, and any other failure is prefixed with
                // the worker's wording.
                if (cliente->InternalErrorCode == 12002)
                    throw ENordelDFeException("Timeout - Não foi possível obter a resposta do servidor");
                throw ENordelDFeException(std::string("Erro na thread de envio: ") + e.what());
            }
            // An empty body is treated as a timeout in this mode.
            if (r.empty()) throw ENordelDFeException("Timeout - Não foi possível obter a resposta do servidor");
        }
        // The codes are copied back to TDFeSSL on success as well as on failure.
        ssl.HTTPResultCode = cliente->HTTPResultCode;
        ssl.InternalErrorCode = cliente->InternalErrorCode;
        return r;
    } catch (...) {
        ssl.HTTPResultCode = cliente->HTTPResultCode;
        ssl.InternalErrorCode = cliente->InternalErrorCode;
        throw;
    }
}

void RegistrarHttpCurl() {
    // The requested library is ignored; every TDFeSSL gets a curl client.
    RegistrarFabricaSSLHttp([](TDFeSSL& ssl, TSSLHttpLib) -> std::unique_ptr<TDFeSSLHttpClass> {
        return std::make_unique<TDFeHttpCurl>(ssl);
    });
}

}  // namespace nordel::dfe
