#include <iostream>

#include "command.h"
#include "dfe/dfe_ssl.h"
#include "platform/files.h"

using namespace nordel::dfe;

NORDEL_TOOL_COMMAND(
    "validar", "valida um XML contra um schema XSD",
    "Uso: nordel-tool validar <schema.xsd> <arquivo.xml>\n"
    "\n"
    "Valida o documento contra o schema (por exemplo mdfe_v3.00.xsd da pasta de\n"
    "schemas). Código de saída 0 quando válido, 1 quando inválido.\n",
    [](const std::vector<std::string>& args) -> int {
        if (args.size() != 2) {
            std::cerr << "Uso: nordel-tool validar <schema.xsd> <arquivo.xml>\n";
            return 2;
        }
        auto xml = nordel::platform::readFile(args[1]);
        if (!xml) {
            std::cerr << "Arquivo: " << args[1] << " não encontrado\n";
            return 2;
        }
        TDFeSSL ssl;
        ssl.SetSSLCryptLib(cryOpenSSL);
        ssl.SetSSLXmlSignLib(xsLibXml2);
        std::string msg;
        if (ssl.Validar(*xml, args[0], msg)) {
            std::cout << "XML válido\n";
            return 0;
        }
        std::cout << "XML inválido: " << msg << "\n";
        return 1;
    });
