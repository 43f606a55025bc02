// nordel-sefaz-sim: local stand-in for the SEFAZ MDF-e web services (SVRS) over mutual TLS.
#include <iostream>
#include <string_view>

#include "options.h"
#include "server.h"

namespace {

// Exit codes are printed only with --help; an options error shows the usage without them.
const char* const kCodigosDeSaida =
    "  --version            mostra a versão e sai\n"
    "\n"
    "Códigos de saída:\n"
    "  0  parado por SIGTERM ou SIGINT\n"
    "  1  falha ao iniciar (estado, certificados, TLS ou porta)\n"
    "  2  opções inválidas\n"
    "\n"
    "Manual: man nordel-sefaz-sim\n";

}  // namespace

int main(int argc, char** argv) {
    using namespace nordel::sefazsim;
    // --version counts only as the sole argument; mixed with other options it reaches parseOptions
    // and is refused as unknown.
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::cout << "nordel-sefaz-sim (nordel) " << NORDEL_VERSION << "\n"
                  << "Simulador local dos web services MDF-e da SEFAZ.\n";
        return 0;
    }
    Options opt;
    std::string error;
    if (!parseOptions(argc, argv, opt, error)) {
        std::cerr << "nordel-sefaz-sim: " << error << "\n\n" << usageText();
        return 2;
    }
    if (opt.help) {
        std::cout << usageText() << kCodigosDeSaida;
        return 0;
    }
    // Exit code 2 covers options errors; the server's own result, 0 or 1, is returned here.
    return runServer(opt);
}
