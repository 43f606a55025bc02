#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "db/dbf/dbf_connection.h"

struct sqlite3;

namespace nordel::db::dbf {

class DbfTable;

// The DBF connection's SQLite side, for tools and benchmarks.
class DbfConnection : public Connection {
public:
    virtual sqlite3* handle() = 0;
    // Opens (once) the table that a statement would name (e.g. "SIMDFE",
    // "\SICEP"); null when there is no such file.
    virtual std::shared_ptr<DbfTable> table(const std::string& name) = 0;
};

// Rewrites the Advantage forms that SQLite lacks: "SELECT … INTO #name FROM …"
// becomes "CREATE TEMP TABLE "#name" AS SELECT … FROM …", and every #name and
// every bare path name (\SICEP) outside text literals is quoted. IIF, TRIM,
// SUBSTRING and CAST(x AS SQL_INTEGER) run as written; "+" on texts must be
// written "||". Everything else is left as written.
std::string adaptStatement(const std::string& sql);

// Rows that statements of this process have walked without a tag (whole-table
// scans), for benchmarks that must show their look-ups use the indexes.
uint64_t rowsReadByScans();

}  // namespace nordel::db::dbf
