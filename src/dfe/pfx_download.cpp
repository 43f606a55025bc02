/*
 * Fetches a file over HTTPS with libcurl and returns the HTTP status and body, refusing plain HTTP
 * and failing on transport errors. The call builds one easy handle per download, allows only HTTPS
 * on the first request and on every redirect, verifies the peer and host name, and routes through
 * the proxy when a host is given. A non-success HTTP status does not throw, so the caller must
 * check CodigoHTTP.
 */
#include "dfe/pfx_download.h"

#include "platform/busy.h"
#include "platform/curl_lazy.h"

#include <mutex>

#include "platform/errors.h"
#include "platform/paths.h"

namespace nordel::dfe {

// libcurl write callback: appends each received chunk to the std::string passed as WRITEDATA.
// Returning the full byte count tells curl the chunk was consumed; any other value would abort the
// transfer.
static size_t acumular(char* p, size_t tam, size_t n, void* ud) {
    auto* s = static_cast<std::string*>(ud);
    s->append(p, tam * n);
    return tam * n;
}

TResultadoDownload BaixarHTTPS(const std::string& url, const std::string& caBundle, int timeOutMs, const std::string& proxyHost,
                               const std::string& proxyPort, const std::string& proxyUser, const std::string& proxyPass) {
    if (platform::ifindAscii(url, "https://") != 0)
        throw ENordelDFeException("O endereço do certificado deve usar HTTPS: " + url);
    static std::once_flag init;
    // Global libcurl setup runs once per process, before the first easy handle is created.
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    CURL* c = curl_easy_init();
    if (!c) throw ENordelDFeException("Erro ao inicializar o cliente HTTPS");
    TResultadoDownload r;
    char erro[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Restricting both the initial and the redirect protocols keeps a redirect from moving the
    // download onto plain HTTP.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caBundle.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, caBundle.c_str());
    // A zero or negative timeout falls back to 5000 ms.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeOutMs > 0 ? timeOutMs : 5000));
    // Keeps libcurl from using signals for its timeouts, which matters when downloads run off the
    // main thread.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, acumular);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.Corpo);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, erro);
    if (!proxyHost.empty()) {
        // The port is appended only when given, e.g. "proxy.local" and "3128" give
        // "proxy.local:3128".
        std::string px = proxyHost + (proxyPort.empty() ? "" : ":" + proxyPort);
        curl_easy_setopt(c, CURLOPT_PROXY, px.c_str());
        if (!proxyUser.empty()) {
            curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, proxyUser.c_str());
            curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, proxyPass.c_str());
        }
    }
    // The windows keep painting while the certificate downloads.
    CURLcode rc = CURLE_OK;
    platform::runWhileBusy([&] { rc = curl_easy_perform(c); });
    // The status is read before cleanup, even after a failure.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.CodigoHTTP);
    curl_easy_cleanup(c);
    if (rc != CURLE_OK)
        throw ENordelDFeException("Erro ao baixar o certificado de " + url + ": " +
                                  (erro[0] ? std::string(erro) : std::string(curl_easy_strerror(rc))));
    return r;
}

}  // namespace nordel::dfe
