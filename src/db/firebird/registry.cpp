/*
 * Marks a manifest's fiscal documents through the shared update, with the code passed through
 * numberOrText.
 */
#include "db/firebird/registry.h"

#include "db/registry_sql.h"

namespace nordel::db::firebird {
int AlteraDocumentosFiscais(Connection& conn, const std::string& codigo, const std::string& serie) {
    return MarcaDocumentosFiscais(conn, codigo, serie, numberOrText(codigo));
}

}  // namespace nordel::db::firebird
