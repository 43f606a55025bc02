/*
 * Registers "verificar", which reads an XML file and checks its XML-DSig signature with a TDFeSSL
 * set to OpenSSL cryptography and libxml2 XML signing. The exit code is 0 when the signature
 * checks out, 1 with the message when it does not, and 2 for bad arguments or an unreadable file.
 * The optional --inf-element names the signed element; without it an empty name goes to
 * VerificarAssinatura.
 */
#include <iostream>

#include "command.h"
#include "dfe/dfe_ssl.h"
#include "platform/files.h"

using namespace nordel::dfe;

NORDEL_TOOL_COMMAND(
    "verificar", "verifica a assinatura XML-DSig de um documento",
    "Uso: nordel-tool verificar <arquivo.xml> [--inf-element infMDFe]\n"
    "\n"
    "Confere o DigestValue do elemento assinado e o SignatureValue com o\n"
    "certificado que está na própria assinatura. Sem --inf-element, o elemento\n"
    "assinado é o que tem o Id da referência. Código de saída 0 quando confere,\n"
    "1 quando não confere.\n",
    [](const std::vector<std::string>& args) -> int {
        std::string arquivo, infElement;
        for (size_t i = 0; i < args.size(); ++i) {
            // Only the first non-option argument is taken as the file. A second file, any other
            // option, an empty argument or a trailing "--inf-element" with no value all exit 2
            // with "Opção desconhecida".
            if (args[i] == "--inf-element" && i + 1 < args.size())
                infElement = args[++i];
            else if (!args[i].empty() && args[i][0] != '-' && arquivo.empty())
                arquivo = args[i];
            else {
                std::cerr << "Opção desconhecida: " << args[i] << "\n";
                return 2;
            }
        }
        if (arquivo.empty()) {
            std::cerr << "Uso: nordel-tool verificar <arquivo.xml>\n";
            return 2;
        }
        auto xml = nordel::platform::readFile(arquivo);
        if (!xml) {
            std::cerr << "Arquivo: " << arquivo << " não encontrado\n";
            return 2;
        }
        // Both libraries are chosen on this instance before the check runs.
        TDFeSSL ssl;
        ssl.SetSSLCryptLib(cryOpenSSL);
        ssl.SetSSLXmlSignLib(xsLibXml2);
        std::string msg;
        if (ssl.VerificarAssinatura(*xml, msg, infElement)) {
            std::cout << "Assinatura válida\n";
            return 0;
        }
        std::cout << "Assinatura inválida: " << msg << "\n";
        return 1;
    });
