#pragma once
// Document properties of a PDF written by Qt: QPdfWriter sets only the title
// and creator, so the Info dictionary is replaced by an incremental update
// (original bytes untouched, new Info object, new xref section and trailer).
#include <string>

#include "report/page.h"

namespace nordel::report::qt {

// Appends the update to `pdf`; false (pdf unchanged) when its trailer cannot be read.
bool AtualizarInfoPdf(std::string& pdf, const TPdfInfo& info);
// PDF text string of UTF-8 text: <FEFF...> in UTF-16BE hex.
std::string TextoPdf(const std::string& utf8);

}  // namespace nordel::report::qt
