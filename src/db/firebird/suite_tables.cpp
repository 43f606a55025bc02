/*
 * Creates the suite's tables by running the built-in SQL script, copied once into a function-local
 * static string.
 */
#include "db/firebird/suite_tables.h"

#include "db/firebird/firebird_connection.h"

namespace nordel::db::firebird {

extern const char* const kSuiteTablesSql;

const std::string& suiteTablesScript() {
    static const std::string script(kSuiteTablesSql);
    return script;
}

void createSuiteTables(Connection& conn) { executeScript(conn, suiteTablesScript()); }

}  // namespace nordel::db::firebird
