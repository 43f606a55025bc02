// nordel-pdf <arquivo.pdf>: renders a prepared report, read from standard
// input, into a PDF. The program runs it for headless exports so that its own
// process never loads the GUI libraries; errors go to standard error.
#include <cstdio>
#include <iostream>
#include <string>

#include "platform/errors.h"
#include "report/page_io.h"
#include "report/qt/qt_output.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "uso: nordel-pdf <arquivo.pdf> < relatório preparado" << std::endl;
        return 2;
    }
    // Read in blocks: a stream of tens of megabytes is refused in well under a second.
    std::string dados;
    char bloco[1 << 16];
    for (size_t n; (n = std::fread(bloco, 1, sizeof bloco, stdin)) > 0;) dados.append(bloco, n);
    nordel::report::TReportDocument doc;
    if (!nordel::report::LerDocumentoSerializado(dados, doc)) {
        std::cerr << "Relatório recebido incompleto ou danificado; PDF não gerado: " << argv[1] << std::endl;
        return 1;
    }
    dados = std::string();
    try {
        nordel::report::qt::SaidaPadrao().ExportPdf(doc, argv[1]);
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
    return 0;
}
