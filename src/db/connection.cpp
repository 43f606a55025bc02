/*
 * Row lookup, query helpers and a scoped transaction built on Connection's cursor and transaction
 * calls. A Row shares its column list and matches names case-insensitively. query collects every
 * row, while queryOne takes only the first. Transaction begins only where the connection supports
 * it, and rolls back on destruction unless committed.
 */
#include "db/connection.h"

#include "platform/paths.h"
#include "platform/text.h"

namespace nordel::db {

bool sameName(std::string_view a, std::string_view b) { return platform::iequalsAscii(a, b); }

Row::Row(Columns columns, std::vector<Value> values) : columns_(std::move(columns)), values_(std::move(values)) {}

// Linear search bounded by the shorter of values and columns. With duplicate column names, the
// first one wins; with no column list, it returns nullptr.
const Value* Row::find(std::string_view field) const {
    if (!columns_) return nullptr;
    for (size_t i = 0; i < values_.size() && i < columns_->size(); ++i)
        if (sameName((*columns_)[i], field)) return &values_[i];
    return nullptr;
}

// A missing field gives an empty string rather than an error.
std::string Row::text(std::string_view field) const {
    const Value* v = find(field);
    return v ? platform::trim(v->asText()) : std::string();
}

const Value& Row::operator[](std::string_view field) const {
    if (const Value* v = find(field)) return *v;
    throw EDatabaseError("Campo " + std::string(field) + " não encontrado");
}

bool blankStatement(std::string_view sql) {
    for (size_t i = 0; i < sql.size();) {
        char c = sql[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v' || c == ';') {
            ++i;
        } else if (sql.compare(i, 2, "--") == 0) {
            size_t e = sql.find('\n', i);
            i = e == std::string_view::npos ? sql.size() : e + 1;
        } else if (sql.compare(i, 2, "/*") == 0) {
            size_t e = sql.find("*/", i + 2);
            // An unterminated comment is left to the database to report.
            if (e == std::string_view::npos) return false;
            i = e + 2;
        } else {
            return false;
        }
    }
    return true;
}

std::vector<Row> Connection::query(std::string_view sql, const Params& params) {
    std::vector<Row> rows;
    auto c = open(sql, params);
    while (c->next()) rows.push_back(c->row());
    return rows;
}

std::optional<Row> Connection::queryOne(std::string_view sql, const Params& params) {
    auto c = open(sql, params);
    if (c->next()) return c->row();
    return std::nullopt;
}

// Without transaction support, commit and the destructor do nothing.
Transaction::Transaction(Connection& c) : c_(c) {
    if (c_.supportsTransactions()) {
        c_.begin();
        active_ = true;
    }
}

// Rollback errors are swallowed because the destructor may be running while an exception unwinds.
Transaction::~Transaction() {
    if (active_) {
        try {
            c_.rollback();
        } catch (...) {
        }
    }
}

void Transaction::commit() {
    if (active_) {
        c_.commit();
        active_ = false;
    }
}

}  // namespace nordel::db
