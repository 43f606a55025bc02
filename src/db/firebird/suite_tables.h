#pragma once
#include <string>

#include "db/connection.h"

namespace nordel::db::firebird {

// The script that creates the suite's tables in a Firebird database
// (suite_tables.sql, built into the library).
const std::string& suiteTablesScript();

// Runs that script on an empty database. Throws EDatabaseError.
void createSuiteTables(Connection& conn);

}  // namespace nordel::db::firebird
