// nordel-tool crypt: the suite's password scramblers with the installed keys.
#include <iostream>
#include <iterator>
#include <string>

#include "command.h"
#include "config/crypt.h"

namespace {

// Reads all of standard input and strips only trailing CR and LF characters. For example,
// "senha\r\n" becomes "senha", while leading and inner spaces are kept.
std::string readStdin() {
    std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// Exactly one argument, the operation, is required. Any message sent to the scrambler error hook
// during the operation turns the result into exit 1.
int run(const std::vector<std::string>& args) {
    if (args.size() != 1) {
        std::cerr << "Uso: nordel-tool crypt codificar|decodificar|decodificar-email < texto\n";
        return 2;
    }
    std::string error;
    // The hook stores the latest scrambler message in error, which is checked after the operation
    // has run.
    nordel::config::setScramblerErrorHook([&](const std::string& m) { error = m; });
    const std::string& op = args[0];
    // Standard input is read before the operation name is checked, so an unknown operation still
    // consumes all the input.
    std::string text = readStdin(), out;
    // Portuguese and English operation names are both accepted. "C" encodes and "D" decodes
    // through the same Crypt call.
    if (op == "codificar" || op == "encode") out = nordel::config::Crypt("C", text);
    else if (op == "decodificar" || op == "decode") out = nordel::config::Crypt("D", text);
    else if (op == "decodificar-email" || op == "decode-email") out = nordel::config::DecodificaTexto(text);
    else {
        std::cerr << "Operação desconhecida: " << op << "\n";
        return 2;
    }
    // A scrambler error is reported before the empty-input check.
    if (!error.empty()) {
        std::cerr << error << "\n";
        return 1;
    }
    // Empty input is detected only after the operation has already run on it, and it still exits
    // with 1.
    if (text.empty()) {
        std::cerr << "Nenhum texto na entrada padrão\n";
        return 1;
    }
    std::cout << out << "\n";
    return 0;
}

NORDEL_TOOL_COMMAND(
    "crypt", "codifica ou decodifica senhas da suíte com as chaves instaladas",
    "Uso: nordel-tool crypt <operação> < texto\n"
    "\n"
    "Lê o texto da entrada padrão (nenhuma senha fica na linha de comando) e\n"
    "escreve o resultado na saída padrão.\n"
    "\n"
    "Operações:\n"
    "  codificar          codifica como a suíte guarda a senha do certificado (CER_SENHA)\n"
    "  decodificar        decodifica um texto codificado (pares hexadecimais)\n"
    "  decodificar-email  decodifica a senha de e-mail (SENHA de Tolvia.ini)\n"
    "\n"
    "Chaves: CryptKey (47 caracteres) e DecodeKey (50 letras), na seção [INSTALACAO]\n"
    "de Nordel.ini na pasta do programa, ou nas variáveis NORDEL_CRYPTKEY e\n"
    "NORDEL_DECODEKEY.\n"
    "\n"
    "Exemplo: printf '%s' 'minha senha' | nordel-tool crypt codificar\n",
    run);

}  // namespace
