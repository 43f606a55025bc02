// nordel-sefaz-sim: local stand-in for the SEFAZ MDF-e web services (SVRS) over mutual TLS.
#include <iostream>

#include "options.h"
#include "server.h"

int main(int argc, char** argv) {
    using namespace nordel::sefazsim;
    Options opt;
    std::string error;
    if (!parseOptions(argc, argv, opt, error)) {
        std::cerr << "nordel-sefaz-sim: " << error << "\n\n" << usageText();
        return 2;
    }
    if (opt.help) {
        std::cout << usageText();
        return 0;
    }
    return runServer(opt);
}
