/*
 * Binds the fixed list of named data sources to one connection and turns table operations into
 * parameterised SQL. DataSources builds one DataSource per definition at construction; each gets
 * the raw pointer to the connection that DataSources keeps in its shared_ptr. Sources are found by
 * case-insensitive name. A DataSource keeps the rows of its last open or assign until close.
 * locate, append and update build SELECT, INSERT and UPDATE text with quoted upper-case names and
 * "?" marks, and pass the values separately. Table-only operations refuse Query sources, and every
 * use of the connection refuses a source that has none.
 */
#include "db/data_sources.h"

namespace nordel::db {

// Built once, on the first call, as a function-local static and returned by reference; Query
// entries carry an empty table name.
const std::vector<DataSourceDef>& dataSourceDefs() {
    static const std::vector<DataSourceDef> defs = {
        {"dsDADOSSIS", SourceKind::Table, "DADOSSIS"},
        {"dsSIMDFE", SourceKind::Table, "SIMDFE"},
        {"dsSIMDFEREG", SourceKind::Table, "SIMDFEREG"},
        {"dsConsultaMDFe", SourceKind::Query, ""},
        {"dsCarregamento", SourceKind::Query, ""},
        {"dsMotorista", SourceKind::Query, ""},
        {"dsDownloadXML", SourceKind::Query, ""},
        {"dsSINF", SourceKind::Table, "SINF"},
        {"dsSICRTC", SourceKind::Table, "SICRTC"},
        {"Auxiliar", SourceKind::Query, ""},
    };
    return defs;
}

namespace {

// Table and field names come from the program, never from outside input; they
// are still quoted so that no name can change the statement. Upper case: both
// kinds keep unquoted names in upper case (Firebird compares quoted names exactly).
std::string quoteName(std::string_view n) {
    std::string r = "\"";
    // Each embedded double quote is doubled and only ASCII a-z is raised, so the name sd"x becomes
    // "SD""X"; other bytes pass unchanged.
    for (char c : n) {
        if (c == '"') r += '"';
        r += (c >= 'a' && c <= 'z') ? char(c - 32) : c;
    }
    return r + "\"";
}

// For keys {codigo_md, serie} this gives ` WHERE "CODIGO_MD" = ? AND "SERIE" = ?`; an empty key
// list gives empty text, so no filter is added.
std::string whereClause(const std::vector<std::string>& keyFields) {
    std::string w;
    for (size_t i = 0; i < keyFields.size(); ++i) w += (i ? " AND " : " WHERE ") + quoteName(keyFields[i]) + " = ?";
    return w;
}

}  // namespace

// conn may be null; the check waits until conn() is used, so construction itself never fails.
DataSource::DataSource(DataSourceDef def, Connection* conn) : def_(std::move(def)), conn_(conn) {}

Connection& DataSource::conn() const {
    if (!conn_) throw EDatabaseError("Fonte de dados " + def_.name + " sem banco de dados configurado");
    return *conn_;
}

void DataSource::requireTable(const char* what) const {
    if (def_.kind != SourceKind::Table) throw EDatabaseError(std::string(what) + ": a fonte de dados " + def_.name + " não é uma tabela");
}

// rows_ and open_ change only after query returns, so a failing query leaves the earlier rows and
// state as they were.
const std::vector<Row>& DataSource::open(std::string_view sql, const Params& params) {
    rows_ = conn().query(sql, params);
    open_ = true;
    return rows_;
}

const std::vector<Row>& DataSource::assign(std::vector<Row> rows) {
    rows_ = std::move(rows);
    open_ = true;
    return rows_;
}

// Every column of the whole table; refused for Query sources before any SQL is built.
const std::vector<Row>& DataSource::open() {
    requireTable("open");
    return open("SELECT * FROM " + quoteName(def_.table));
}

int64_t DataSource::exec(std::string_view sql, const Params& params) { return conn().exec(sql, params); }

// Swapping with an empty temporary also releases the vector's storage, which clear() would keep.
void DataSource::close() {
    // Frees the rows: a large manifest's result is let go before signing.
    std::vector<Row>().swap(rows_);
    open_ = false;
}

// Throws rather than returning null, so a caller that needs a row gets a message naming the
// source.
const Row& DataSource::first() const {
    if (rows_.empty()) throw EDatabaseError("Fonte de dados " + def_.name + " sem registros");
    return rows_.front();
}

// keyValues pair with keyFields by position; only the first row the database returns is kept.
std::optional<Row> DataSource::locate(const std::vector<std::string>& keyFields, const Params& keyValues) {
    requireTable("locate");
    return conn().queryOne("SELECT * FROM " + quoteName(def_.table) + whereClause(keyFields), keyValues);
}

// Fields {{"serie", 1}, {"numero", 5}} give INSERT INTO "T" ("SERIE", "NUMERO") VALUES (?, ?) with
// params [1, 5], in the order given.
void DataSource::append(const FieldValues& fields) {
    requireTable("append");
    std::string cols, marks;
    Params params;
    for (auto& [n, v] : fields) {
        cols += (cols.empty() ? "" : ", ") + quoteName(n);
        marks += marks.empty() ? "?" : ", ?";
        params.push_back(v);
    }
    conn().exec("INSERT INTO " + quoteName(def_.table) + " (" + cols + ") VALUES (" + marks + ")", params);
}

int64_t DataSource::update(const std::vector<std::string>& keyFields, const Params& keyValues, const FieldValues& fields) {
    requireTable("update");
    std::string set;
    Params params;
    for (auto& [n, v] : fields) {
        set += (set.empty() ? "" : ", ") + quoteName(n) + " = ?";
        params.push_back(v);
    }
    // Key values go after the SET values because their "?" marks come later in the statement text.
    params.insert(params.end(), keyValues.begin(), keyValues.end());
    return conn().exec("UPDATE " + quoteName(def_.table) + " SET " + set + whereClause(keyFields), params);
}

// A null connection still yields every source; each of them then throws on its first database use.
DataSources::DataSources(std::shared_ptr<Connection> conn) : conn_(std::move(conn)) {
    for (auto& d : dataSourceDefs()) sources_.push_back(std::make_unique<DataSource>(d, conn_.get()));
}

// Linear search in definition order; the first case-insensitive match wins.
DataSource& DataSources::operator[](std::string_view name) {
    for (auto& s : sources_)
        if (sameName(s->name(), name)) return *s;
    throw EDatabaseError("Fonte de dados desconhecida: " + std::string(name));
}

Connection& DataSources::connection() const {
    if (!conn_) throw EDatabaseError("Nenhum banco de dados configurado");
    return *conn_;
}

}  // namespace nordel::db
