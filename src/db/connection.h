#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/value.h"
#include "platform/errors.h"

namespace nordel::db {

// The suite's two storage kinds (setting vgBDCS).
enum class StorageKind { Dbf = 0, Firebird = 1 };

// Every database failure; the message is Portuguese and names the table or file.
class EDatabaseError : public ENordelDFeException {
public:
    explicit EDatabaseError(const std::string& msg) : ENordelDFeException(msg) {}
};

// Positional parameters for the "?" marks of a statement, in order.
// Values are always bound, never pasted into the statement text.
using Params = std::vector<Value>;

// Column names shared by the rows of one result.
using Columns = std::shared_ptr<const std::vector<std::string>>;

// One row of a result; fields are found by name without regard to case.
class Row {
public:
    Row() = default;
    Row(Columns columns, std::vector<Value> values);

    size_t size() const { return values_.size(); }
    const std::string& name(size_t i) const { return (*columns_)[i]; }
    const Value& at(size_t i) const { return values_[i]; }
    const std::vector<Value>& values() const { return values_; }
    const Columns& columns() const { return columns_; }

    // nullptr when the row has no such field.
    const Value* find(std::string_view field) const;
    bool has(std::string_view field) const { return find(field) != nullptr; }
    // Throws EDatabaseError "Campo <field> não encontrado" when missing.
    const Value& operator[](std::string_view field) const;
    // A field as text without surrounding blanks; "" when the row lacks it.
    std::string text(std::string_view field) const;

private:
    Columns columns_;
    std::vector<Value> values_;
};

// Forward-only reading of a query's rows.
class Cursor {
public:
    virtual ~Cursor() = default;
    virtual const std::vector<std::string>& columns() const = 0;
    // Moves to the next row; false at the end.
    virtual bool next() = 0;
    // The current row (valid after next() returned true).
    virtual const Row& row() const = 0;
};

// A connection to the suite's database in one storage kind.
//
// Statements are written in the dialect of kind() (the DBF kind runs SQLite's
// dialect over the DBF tables; Firebird its own) with "?" for every value.
// Implementations: db/dbf (openDbfConnection), db/firebird.
class Connection {
public:
    virtual ~Connection() = default;

    virtual StorageKind kind() const = 0;
    // What the connection points at (company folder, database file), for messages.
    virtual std::string describe() const = 0;

    // Runs a statement that returns rows.
    virtual std::unique_ptr<Cursor> open(std::string_view sql, const Params& params = {}) = 0;
    // Runs a statement that changes data; returns the number of rows changed.
    virtual int64_t exec(std::string_view sql, const Params& params = {}) = 0;

    // The DBF kind writes every change at once (the suite reads the files
    // live) and has no transactions: begin/commit/rollback do nothing there.
    virtual bool supportsTransactions() const = 0;
    virtual void begin() = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;

    // Every row of a query.
    std::vector<Row> query(std::string_view sql, const Params& params = {});
    // The first row, if any.
    std::optional<Row> queryOne(std::string_view sql, const Params& params = {});
};

// True when the text holds no statement: only blanks, ";" and comments
// ("-- ..." to the line's end, "/* ... */"). Such text is refused before it
// reaches the database, which would hand back no statement at all.
bool blankStatement(std::string_view sql);
inline constexpr const char* kBlankStatement = "comando SQL vazio";

// Commits on commit(); rolls back when left without it. No-op without transactions.
class Transaction {
public:
    explicit Transaction(Connection& c);
    ~Transaction();
    void commit();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

private:
    Connection& c_;
    bool active_ = false;
};

// Case-insensitive comparison of field and table names (ASCII).
bool sameName(std::string_view a, std::string_view b);

}  // namespace nordel::db
