/*
 * Holds the registry that every NORDEL_TOOL_COMMAND fills during static initialisation, and the
 * entry point that dispatches argv[1] to the command of that name. The registry is a
 * function-local static, so it exists whenever the first registering initializer calls it,
 * whatever the order of the files. main handles the global --help, -h and --version first, then a
 * command's own --help, and then runs the command, turning any std::exception into exit 1. An
 * unknown command gets the usage and exit 2.
 */
#include <algorithm>
#include <cctype>
#include <iostream>

#include "command.h"
#include "platform/process.h"

namespace nordel::tool {

static std::vector<Command>& registry() {
    static std::vector<Command> r;
    return r;
}

bool registerCommand(Command cmd) {
    registry().push_back(std::move(cmd));
    // The return value exists only so that the macro can initialise a static bool with this call.
    return true;
}

const std::vector<Command>& commands() { return registry(); }

bool wantsHelp(const std::vector<std::string>& args) {
    return std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "--help" || a == "-h"; });
}

bool opcaoDesconhecida(const std::string& a) {
    // "-" alone and "-5" are not options: either there is no second character or it is a digit.
    // "--" and "-x" are options.
    if (a.size() < 2 || a[0] != '-' || std::isdigit(static_cast<unsigned char>(a[1]))) return false;
    std::cerr << "Opção desconhecida: " << a << "\n";
    return true;
}

}  // namespace nordel::tool

static void usage(std::ostream& out) {
    // A copy is sorted by name, so the listing order does not depend on registration order.
    auto cmds = nordel::tool::commands();
    std::sort(cmds.begin(), cmds.end(), [](auto& a, auto& b) { return a.name < b.name; });
    out << "Uso: nordel-tool <comando> [opções]\n\nComandos:\n";
    // Names are padded to 14 columns; a name of 14 or more characters gets a single space. "sql"
    // is followed by 11 spaces.
    for (auto& c : cmds) out << "  " << c.name << std::string(c.name.size() < 14 ? 14 - c.name.size() : 1, ' ') << c.summary << "\n";
    out << "\n\"nordel-tool <comando> --help\" mostra as opções de cada comando.\n"
           "\n"
           "  --help     mostra esta ajuda e sai\n"
           "  --version  mostra a versão e sai\n"
           "\n"
           "Códigos de saída:\n"
           "  0  sucesso\n"
           "  1  falha do comando\n"
           "  2  argumentos inválidos ou comando desconhecido\n"
           "  3  (certificado) certificado vencido\n"
           "\n"
           "Manual: man nordel-tool\n";
}

int main(int argc, char** argv) {
    // With no command at all, the usage goes to stderr with exit 2; an explicit --help or -h
    // prints it to stdout with exit 0.
    if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
        usage(argc < 2 ? std::cerr : std::cout);
        return argc < 2 ? 2 : 0;
    }
    if (std::string(argv[1]) == "--version") {
        std::cout << "nordel-tool (nordel) " << nordel::platform::programVersion() << "\n"
                  << "Ferramentas de administração do Nordel MDF-e.\n";
        return 0;
    }
    std::string name = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    // The first command registered under a name wins, since every branch for a match returns.
    for (auto& c : nordel::tool::commands()) {
        if (c.name != name) continue;
        // --help or -h anywhere among the arguments shows the help instead of running the command.
        if (nordel::tool::wantsHelp(args)) {
            // A newline is added only when the help text does not already end with one.
            std::cout << c.help << (c.help.empty() || c.help.back() != '\n' ? "\n" : "");
            return 0;
        }
        try {
            return c.run(args);
        } catch (const std::exception& e) {
            std::cerr << "nordel-tool " << name << ": " << e.what() << "\n";
            return 1;
        }
    }
    std::cerr << "Comando desconhecido: " << name << "\n";
    usage(std::cerr);
    return 2;
}
