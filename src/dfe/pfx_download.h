#pragma once
#include <string>

namespace nordel::dfe {

struct TResultadoDownload {
    long CodigoHTTP = 0;
    std::string Corpo;
};

// HTTPS GET with the peer verified (CaBundle: PEM file of trusted CAs, empty
// for the system's). Plain HTTP and transport failures raise ENordelDFeException.
TResultadoDownload BaixarHTTPS(const std::string& url, const std::string& caBundle, int timeOutMs,
                               const std::string& proxyHost = "", const std::string& proxyPort = "",
                               const std::string& proxyUser = "", const std::string& proxyPass = "");

}  // namespace nordel::dfe
