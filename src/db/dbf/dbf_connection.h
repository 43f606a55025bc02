#pragma once
#include <memory>
#include <string>

#include "db/connection.h"
#include "db/dbf/dbf_table.h"

namespace nordel::db::dbf {

// The DBF storage kind: SQL (SQLite's dialect) over the DBF tables of the
// company folder. Each table is reachable by its file name without extension
// (case-insensitive, "SIMDFE"); tables of the suite folder by path, as
// "\SICEP" in the statement ("SELECT * FROM ""\SICEP""" or [\SICEP]).
// Folders are local paths. Rows read are trimmed of the trailing blanks of
// character fields; blank numeric and date fields read as NULL.
// T (date-time) fields read as "YYYY-MM-DD HH:MM:SS" in SQL and as
// "DD/MM/YYYY HH:MM:SS" in rows; NULLs of Visual FoxPro's _NullFlags as NULL.
std::shared_ptr<Connection> openDbfConnection(const std::string& companyFolder, const std::string& suiteFolder = {});

// How the program opens the table file at `path`: its code page and its extra index files.
TableOptions tableOptionsFor(const std::string& path);

}  // namespace nordel::db::dbf
