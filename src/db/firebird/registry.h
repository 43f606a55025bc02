#pragma once
#include <string>

#include "db/connection.h"

namespace nordel::log {
class TimingLog;
}

namespace nordel::db::firebird {

// Registry row of an authorisation, Firebird kind. Nothing is written when
// protocolo is empty; both timing lines are logged anyway (log may be null).
// codigoMDFe is stored as the number it holds ("12" and "000000012" give
// 12); dataAuto is a "dd/mm/yyyy" (or ISO) date; TIPO_REG is left empty, as
// the suite does in this kind. A failing insert raises EDatabaseError.
void GravaSIMDFEREG(Connection& conn, const std::string& chave, const std::string& recibo, const std::string& protocolo,
                    const std::string& msgRetorno, const std::string& assinaturaXML, const std::string& dataAuto,
                    const std::string& horaAuto, const std::string& codigoMDFe, const std::string& serieMDFe,
                    const std::string& noReg, log::TimingLog* log = nullptr);

// Marks the manifest's invoices (SINF, TP_DOC 1 and 3) and transport
// documents (SICRTC, TP_DOC 2 and 4) with the manifest's code, all or none.
// Returns the number of documents updated.
int AlteraDocumentosFiscais(Connection& conn, const std::string& codigo, const std::string& serie);

using db::kLarguraMensagem;
using db::numberOrText;

}  // namespace nordel::db::firebird
