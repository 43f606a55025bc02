#pragma once
// A prepared report as bytes, so that another process can render it: the
// headless PDF export runs in its own small process and the program itself
// never loads the GUI libraries.
#include <string>
#include <string_view>

#include "report/page.h"

namespace nordel::report {

std::string SerializarDocumento(const TReportDocument& doc);
// False when the bytes are not a whole document written by SerializarDocumento.
bool LerDocumentoSerializado(std::string_view dados, TReportDocument& doc);

}  // namespace nordel::report
