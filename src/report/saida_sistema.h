#pragma once
// Where prepared reports go in the programs: PDF exports to the separate
// renderer process (nordel-pdf, beside the program), previews and printers to
// the Qt renderer module, opened on first use. Neither loads Qt here.
#include "report/damdfe_report.h"

namespace nordel::report {

IReportOutput& SaidaDoSistema();

// True when no window can be shown (NORDEL_HEADLESS=1, or no display).
bool SemTela();

}  // namespace nordel::report
