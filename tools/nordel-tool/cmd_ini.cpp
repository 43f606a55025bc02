// nordel-tool ini: reads and writes the suite's INI files as the program does.
#include <iostream>
#include <string>

#include "command.h"
#include "platform/ini.h"

namespace {

// Dispatches on the first positional word: get, set or list. Anything else prints the short usage
// with code 2.
int run(const std::vector<std::string>& args) {
    std::vector<std::string> pos;
    std::string def;
    bool hasDefault = false;
    for (size_t i = 0; i < args.size(); ++i) {
        // Both spellings take the next word as the default. If no word follows, the command exits
        // with code 2.
        if (args[i] == "--padrao" || args[i] == "--default") {
            if (i + 1 >= args.size()) {
                std::cerr << "Falta o valor de " << args[i] << "\n";
                return 2;
            }
            def = args[++i];
            hasDefault = true;
        } else if (pos.size() < 4 && nordel::tool::opcaoDesconhecida(args[i])) {
            return 2;  // the value (fifth word) of "set" may start with '-'
        } else {
            pos.push_back(args[i]);
        }
    }
    // get needs exactly file, section and key. With `--padrao`, a missing key prints the default
    // instead of failing with code 1.
    if (pos.size() >= 2 && pos[0] == "get" && pos.size() == 4) {
        nordel::platform::IniFile ini(pos[1]);
        if (!ini.valueExists(pos[2], pos[3]) && !hasDefault) {
            std::cerr << "Chave " << pos[3] << " não encontrada na seção [" << pos[2] << "] de " << ini.path() << "\n";
            return 1;
        }
        // Without `--padrao`, `def` stays empty, but this line is reached then only when the key
        // exists.
        std::cout << ini.readString(pos[2], pos[3], def) << "\n";
        return 0;
    }
    // set needs exactly five words. The file is created when absent, as the help says, and its
    // other lines are kept.
    if (pos.size() == 5 && pos[0] == "set") {
        nordel::platform::IniFile(pos[1]).writeString(pos[2], pos[3], pos[4]);
        return 0;
    }
    // list takes an optional section filter, matched with `iniNamesEqual`, which the help
    // describes as case-insensitive.
    if ((pos.size() == 2 || pos.size() == 3) && pos[0] == "list") {
        nordel::platform::IniFile ini(pos[1]);
        // A missing file is an error only for list. get reports the missing key instead.
        if (!ini.exists()) {
            std::cerr << "Arquivo não encontrado: " << ini.path() << "\n";
            return 1;
        }
        for (auto& s : ini.sections()) {
            if (pos.size() == 3 && !nordel::platform::iniNamesEqual(s, pos[2])) continue;
            std::cout << "[" << s << "]\n";
            // Prints every key of the section with its value, after the section header.
            for (auto& k : ini.keys(s)) std::cout << k << "=" << ini.readString(s, k) << "\n";
        }
        return 0;
    }
    // Also reached for get or set with the wrong number of words.
    std::cerr << "Uso: nordel-tool ini get|set|list ... (veja nordel-tool ini --help)\n";
    return 2;
}

// Registers the "ini" command with its summary, help text and handler.
NORDEL_TOOL_COMMAND(
    "ini", "lê e grava chaves de arquivos INI da suíte",
    "Uso:\n"
    "  nordel-tool ini get <arquivo> <seção> <chave> [--padrao <valor>]\n"
    "  nordel-tool ini set <arquivo> <seção> <chave> <valor>\n"
    "  nordel-tool ini list <arquivo> [<seção>]\n"
    "\n"
    "O arquivo é um caminho comum (por exemplo /srv/tarvo/FIRMA01/ConfigTarvo.ini);\n"
    "o nome é encontrado sem diferença entre maiúsculas e minúsculas, como no Windows.\n"
    "Seções e chaves também não diferenciam maiúsculas de minúsculas. Os valores\n"
    "são lidos e escritos em UTF-8; o arquivo fica em CP1252 (ou UTF-8 quando já\n"
    "começa com a marca de ordem de bytes). As outras linhas do arquivo são mantidas.\n"
    "\n"
    "get sem --padrao termina com código 1 quando a chave não existe.\n"
    "set cria o arquivo quando ele não existe (a pasta precisa existir).\n",
    run);

}  // namespace
