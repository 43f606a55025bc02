#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/connection.h"

namespace nordel::db {

// A data source is bound to a table of the suite (dsSIMDFE -> SIMDFE) or is a
// query slot that the operations fill (dsConsultaMDFe). Both storage kinds
// offer the same names, so operations address them the same way.
enum class SourceKind { Table, Query };

struct DataSourceDef {
    std::string name;   // "dsSIMDFE"
    SourceKind kind;
    std::string table;  // table behind a Table source; empty for a Query
};

// dsDADOSSIS, dsSIMDFE, dsSIMDFEREG, dsConsultaMDFe, dsCarregamento,
// dsMotorista, dsDownloadXML, dsSINF, dsSICRTC, plus "Auxiliar" (the ad-hoc query).
const std::vector<DataSourceDef>& dataSourceDefs();

using FieldValues = std::vector<std::pair<std::string, Value>>;

class DataSource {
public:
    DataSource(DataSourceDef def, Connection* conn);

    const std::string& name() const { return def_.name; }
    SourceKind kind() const { return def_.kind; }
    const std::string& table() const { return def_.table; }

    // Runs a query and keeps its rows (Query sources, or any source for reading).
    const std::vector<Row>& open(std::string_view sql, const Params& params = {});
    // Keeps rows read by the caller (a query slot filled in parts).
    const std::vector<Row>& assign(std::vector<Row> rows);
    // Table sources: every row of the table.
    const std::vector<Row>& open();
    // Runs a statement that changes data on this source's connection.
    int64_t exec(std::string_view sql, const Params& params = {});
    void close();
    bool isOpen() const { return open_; }
    const std::vector<Row>& rows() const { return rows_; }
    bool empty() const { return rows_.empty(); }
    // First kept row; throws when there is none.
    const Row& first() const;

    // Table sources: exact match on the key fields ("codigo_md;serie").
    std::optional<Row> locate(const std::vector<std::string>& keyFields, const Params& keyValues);
    // Table sources: appends one row with the given fields (others empty).
    void append(const FieldValues& fields);
    // Table sources: sets fields on the rows matching the key; returns rows changed.
    int64_t update(const std::vector<std::string>& keyFields, const Params& keyValues, const FieldValues& fields);

private:
    Connection& conn() const;
    void requireTable(const char* what) const;

    DataSourceDef def_;
    Connection* conn_;
    std::vector<Row> rows_;
    bool open_ = false;
};

// The data sources of the main window, bound to one connection.
// Without a connection (a storage kind other than 0 and 1) every use fails.
class DataSources {
public:
    explicit DataSources(std::shared_ptr<Connection> conn);

    // Throws EDatabaseError for an unknown name.
    DataSource& operator[](std::string_view name);
    bool bound() const { return conn_ != nullptr; }
    Connection& connection() const;
    StorageKind kind() const { return connection().kind(); }

private:
    std::shared_ptr<Connection> conn_;
    std::vector<std::unique_ptr<DataSource>> sources_;
};

}  // namespace nordel::db
