#pragma once
// The registry row of an authorisation in the SQL storage kind: one
// statement, shared by the program's registry writer and the Firebird tools.
#include <string>

#include "db/connection.h"

namespace nordel::db {

// The authorisation date of a registry row: a "dd/mm/yyyy" (or ISO) date;
// blank gives a null value (an empty date in the DBF kind). Throws
// EDatabaseError for a text that is not a date.
Value DataAutorizacao(const std::string& dataAuto);

// Inserts the SIMDFEREG row. The code and registry number go as the numbers
// they hold, the reason is cut to the column, an empty date is stored as
// NULL; TIPO_REG is left empty, as the suite's rows of this kind. Throws
// EDatabaseError for a date that is not one.
void InsereSIMDFEREG(Connection& conn, const std::string& chave, const std::string& recibo,
                     const std::string& protocolo, const std::string& msgRetorno, const std::string& assinaturaXML,
                     const std::string& dataAuto, const std::string& horaAuto, const std::string& codigoMDFe,
                     const std::string& serieMDFe, const std::string& noReg);

// Sets NO_MDFE of every NF-e (SINF, TP_DOC 1 and 3) and CT-e (SICRTC, TP_DOC 2
// and 4) that MDFEDOC lists for the manifest and series — `marca` links them
// (the manifest's code), a null value frees them — all or none where the
// storage has transactions. Returns the rows changed.
int MarcaDocumentosFiscais(Connection& conn, const std::string& codigo, const std::string& serie, const Value& marca);

}  // namespace nordel::db
