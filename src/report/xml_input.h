#pragma once
// Reads what the DAMDFE prints from saved XML files: a manifest (MDFe or
// mdfeProc, through the document reader) and a processed event
// (procEventoMDFe, until the event model has its own reader).
#include <string>

#include "document/mdfe_model.h"
#include "report/damdfe_data.h"

namespace nordel::report {

// Throw ENordelDFeException naming the file when it cannot be read or is not
// of the expected kind.
document::TMDFe LerMDFeXML(const std::string& caminho);
document::TMDFe LerMDFeXMLTexto(const std::string& texto, const std::string& origem = "");
TEventoDAMDFe LerEventoXML(const std::string& caminho);
TEventoDAMDFe LerEventoXMLTexto(const std::string& texto, const std::string& origem = "");

}  // namespace nordel::report
