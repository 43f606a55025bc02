#pragma once
// Renders prepared DAMDFE documents with QPainter: PDF through QPdfWriter,
// preview through the Qt print preview (with the print dialog) and printers.
#include <string>

#include "report/damdfe_report.h"

namespace nordel::report::qt {

// True when no window can be shown (NORDEL_HEADLESS=1, or no display).
bool SemTela();
// Creates the Qt application when there is none (offscreen without a display).
void GarantirAplicacao();

class TQtReportOutput : public IReportOutput {
public:
    // Headless: only PDF; preview and printing raise.
    void Preview(const TReportDocument& doc, bool mostraSetup, const std::string& impressora) override;
    void Print(const TReportDocument& doc, bool mostraSetup, const std::string& impressora) override;
    void ExportPdf(const TReportDocument& doc, const std::string& caminho) override;
};

// The renderer every component uses unless told otherwise.
TQtReportOutput& SaidaPadrao();

}  // namespace nordel::report::qt
