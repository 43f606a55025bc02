// Entry point of the report renderer module: the program loads it on its
// first print, so runs that print nothing never load Qt.
#include "report/qt/qt_output.h"

extern "C" __attribute__((visibility("default"))) nordel::report::IReportOutput* nordel_report_qt_saida() {
    return &nordel::report::qt::SaidaPadrao();
}
