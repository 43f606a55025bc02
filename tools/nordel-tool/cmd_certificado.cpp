/*
 * Holds configurarPFX, the certificate setup shared with the assinar command, and the
 * "certificado" command, which loads a PKCS#12 file and prints its identifying data. The password
 * never comes from the command line, only from the environment variable named with --senha-env.
 * Exit code 2 means bad usage or a missing variable, 3 means the certificate has expired, and 0
 * means it is still valid.
 */
#include <cstdlib>
#include <iostream>

#include "command.h"
#include "dfe/dfe_encoding.h"
#include "dfe/dfe_ssl.h"

using namespace nordel::dfe;

// Selects the OpenSSL and libxml2 backends and sets the PFX path. When senhaEnv is not empty, it
// copies that variable's value in as the password. It returns false only when the named variable
// is not defined. An empty senhaEnv returns true and leaves no password set. It must run before
// CarregarCertificado.
bool nordel::tool::configurarPFX(TDFeSSL& ssl, const std::string& pfx, const std::string& senhaEnv) {
    ssl.SetSSLCryptLib(cryOpenSSL);
    ssl.SetSSLXmlSignLib(xsLibXml2);
    ssl.SetArquivoPFX(pfx);
    if (!senhaEnv.empty()) {
        const char* v = std::getenv(senhaEnv.c_str());
        if (!v) {
            std::cerr << "Variável de ambiente " << senhaEnv << " não definida\n";
            return false;
        }
        std::string senha = v;
        ssl.SetSenha(senha);
        // LimparSegredo is called on the local copy only after SetSenha has received the value.
        LimparSegredo(senha);
    }
    return true;
}

NORDEL_TOOL_COMMAND(
    "certificado", "mostra os dados de um certificado PKCS#12",
    "Uso: nordel-tool certificado --pfx ARQUIVO --senha-env VARIAVEL\n"
    "\n"
    "Mostra número de série, impressão digital, titular, razão social, CNPJ,\n"
    "emissor, certificadora, validade e tipo do certificado.\n"
    "A senha é lida da variável de ambiente indicada (nunca da linha de comando).\n"
    "Código de saída 3 quando o certificado está vencido.\n",
    [](const std::vector<std::string>& args) -> int {
        std::string pfx, senhaEnv;
        // Unlike assinar, this command takes no positional argument, so anything other than the
        // two options gives exit 2.
        for (size_t i = 0; i < args.size(); ++i) {
            if (args[i] == "--pfx" && i + 1 < args.size())
                pfx = args[++i];
            else if (args[i] == "--senha-env" && i + 1 < args.size())
                senhaEnv = args[++i];
            else {
                std::cerr << "Opção desconhecida: " << args[i] << "\n";
                return 2;
            }
        }
        // Both options are required here. When both are missing, the message names --pfx, because
        // it is checked first.
        if (pfx.empty() || senhaEnv.empty()) {
            std::cerr << (pfx.empty() ? "Informe o certificado com --pfx ARQUIVO\n"
                                      : "Informe a variável de ambiente da senha com --senha-env VARIAVEL\n")
                      << "Uso: nordel-tool certificado --pfx ARQUIVO --senha-env VARIAVEL\n";
            return 2;
        }
        TDFeSSL ssl;
        if (!nordel::tool::configurarPFX(ssl, pfx, senhaEnv)) return 2;
        ssl.CarregarCertificado();
        // d refers to data held by ssl, so it is valid only while ssl is alive.
        const TDadosCertificado& d = ssl.DadosCertificado();
        std::cout << "Número de série: " << d.NumeroSerie << "\n"
                  << "Impressão digital (SHA-1): " << d.ThumbPrint << "\n"
                  << "Titular: " << d.SubjectName() << "\n"
                  << "Razão social: " << d.RazaoSocial() << "\n"
                  << "CNPJ: " << d.CNPJ() << "\n"
                  << "Emissor: " << d.IssuerName() << "\n"
                  << "Certificadora: " << d.Certificadora() << "\n"
                  << "Validade: " << d.DataVencTexto(true) << "\n"
                  << "Tipo: " << (d.Tipo == tpcA1 ? "A1" : d.Tipo == tpcA3 ? "A3" : "Desconhecido") << "\n"
                  << "Biblioteca: " << ssl.SSLCryptClass().Versao() << "\n";
        // All the data has already been printed to stdout, even for an expired certificate. Expiry
        // is reported only on stderr with exit 3, so scripts can tell it apart from usage errors,
        // which exit with 2.
        if (d.Vencido()) {
            std::cerr << "Data de Validade do Certificado já expirou: " << d.DataVencTexto(false) << "\n";
            return 3;
        }
        return 0;
    });
