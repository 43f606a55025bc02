/*
 * Registers "validar", which reads an XML file and checks it against an XSD schema through
 * ValidarXmlComSchema. The exit code is 0 when valid, 1 when invalid, and 2 for bad arguments or
 * an unreadable file. When the validator fills its error list, each error is printed on its own
 * line; otherwise only its message.
 */
#include <iostream>
#include <vector>

#include "command.h"
#include "dfe/xml_sign_libxml2.h"
#include "platform/files.h"

using namespace nordel::dfe;

NORDEL_TOOL_COMMAND(
    "validar", "valida um XML contra um schema XSD",
    "Uso: nordel-tool validar <schema.xsd> <arquivo.xml>\n"
    "\n"
    "Valida o documento contra o schema (por exemplo mdfe_v3.00.xsd da pasta de\n"
    "schemas). Código de saída 0 quando válido, 1 quando inválido.\n",
    [](const std::vector<std::string>& args) -> int {
        // Any option-like argument is refused before the count check, so "-x a b" exits 2 with
        // "Opção desconhecida".
        for (const auto& a : args)
            if (nordel::tool::opcaoDesconhecida(a)) return 2;
        if (args.size() != 2) {
            std::cerr << "Uso: nordel-tool validar <schema.xsd> <arquivo.xml>\n";
            return 2;
        }
        // When readFile yields no content, the file is reported as not found and the exit code is
        // 2.
        auto xml = nordel::platform::readFile(args[1]);
        if (!xml) {
            std::cerr << "Arquivo: " << args[1] << " não encontrado\n";
            return 2;
        }
        std::string msg;
        std::vector<TErroSchema> erros;
        // args[0] is the schema path, passed as it is; the XML is passed as the text already read.
        if (ValidarXmlComSchema(*xml, args[0], msg, &erros)) {
            std::cout << "XML válido\n";
            return 0;
        }
        if (erros.empty()) {
            std::cout << "XML inválido: " << msg << "\n";
            return 1;
        }
        // Every error, one a line, as xmllint lists them: file, line, element, message.
        std::cout << "XML inválido: " << erros.size() << (erros.size() == 1 ? " erro" : " erros") << "\n";
        for (const auto& e : erros) {
            std::cout << args[1] << ":" << e.linha << ": elemento " << (e.elemento.empty() ? "-" : e.elemento)
                      << ": " << e.mensagem << " (" << e.codigo << ")\n";
        }
        return 1;
    });
