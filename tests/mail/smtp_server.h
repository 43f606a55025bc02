#pragma once
// The tests' SMTP server (servidor_smtp.py): aiosmtpd with implicit TLS and
// AUTH LOGIN/PLAIN, with a server certificate issued by a fresh test CA.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "dfe/test_certificates.h"
#include "test_shell.h"

namespace nordel::mailtest {

inline constexpr const char* kDecodeKey = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwx";

// The suite's stored form of an e-mail password (the inverse of DecodificaTexto), CP1252 bytes.
inline std::string CodificaTexto(const std::string& cp1252) {
    std::string out;
    size_t pos = 1;
    for (unsigned char c : cp1252) {
        out.push_back(static_cast<char>((c + static_cast<unsigned char>(kDecodeKey[pos - 1])) % 256));
        pos = pos >= 50 ? 2 : pos + 1;
    }
    return out;
}

class ServidorSmtp {
public:
    // Folder for certificates and received messages; usuario/senha the account.
    std::string iniciar(const std::string& pasta, const std::string& usuario, const std::string& senha) {
        namespace fs = std::filesystem;
        pasta_ = pasta;
        fs::create_directories(pasta + "/recebidos");
        auto ca = dfe::teste::CriarCATeste("AC NORDEL TESTE SMTP");
        dfe::teste::TOpcoesCertificado o;
        o.NomeComum = "127.0.0.1";
        o.IPs = {"127.0.0.1"};
        o.NomesDNS = {"localhost"};
        auto srv = dfe::teste::CriarCertificadoTeste(ca, o);
        dfe::teste::GravarArquivoTeste(pasta + "/ca.pem", ca.CertificadoPEM);
        dfe::teste::GravarArquivoTeste(pasta + "/srv.pem", srv.CertificadoPEM);
        dfe::teste::GravarArquivoTeste(pasta + "/srv.key", srv.ChavePEM);
        ::setenv("SMTP_USUARIO", usuario.c_str(), 1);
        ::setenv("SMTP_SENHA", senha.c_str(), 1);
        const std::string script = shelltest::envText("NORDEL_SOURCE_DIR") + "/tests/mail/servidor_smtp.py";
        return proc_.iniciar({"/usr/bin/python3", script, pasta + "/srv.pem", pasta + "/srv.key", pasta + "/recebidos"},
                             20000);
    }
    void parar() { proc_.parar(); }
    int porta() const { return proc_.porta(); }
    std::string ca() const { return pasta_ + "/ca.pem"; }
    std::string recebidos() const { return pasta_ + "/recebidos"; }
    int mensagens() const {
        int n = 0;
        for (auto& e : std::filesystem::directory_iterator(recebidos()))
            if (e.path().extension() == ".eml") ++n;
        return n;
    }

private:
    std::string pasta_;
    shelltest::ProgramaComPorta proc_;
};

}  // namespace nordel::mailtest
