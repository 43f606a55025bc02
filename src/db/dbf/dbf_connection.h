#pragma once
#include <memory>
#include <string>

#include "db/connection.h"

namespace nordel::db::dbf {

// The DBF storage kind: SQL (SQLite's dialect) over the DBF tables of the
// company folder. Each table is reachable by its file name without extension
// (case-insensitive, "SIMDFE"); tables of the suite folder by path, as
// "\SICEP" in the statement ("SELECT * FROM ""\SICEP""" or [\SICEP]).
// Folders are local paths. Rows read are trimmed of the trailing blanks of
// character fields; blank numeric and date fields read as NULL.
std::shared_ptr<Connection> openDbfConnection(const std::string& companyFolder, const std::string& suiteFolder = {});

}  // namespace nordel::db::dbf
