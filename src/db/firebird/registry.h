#pragma once
#include <string>

#include "db/connection.h"

namespace nordel::db::firebird {

// Marks the manifest's invoices (SINF, TP_DOC 1 and 3) and transport
// documents (SICRTC, TP_DOC 2 and 4) with the manifest's code, all or none.
// Returns the number of documents updated.
int AlteraDocumentosFiscais(Connection& conn, const std::string& codigo, const std::string& serie);

using db::kLarguraMensagem;
using db::numberOrText;

}  // namespace nordel::db::firebird
