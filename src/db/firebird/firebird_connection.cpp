/*
 * Implements the Connection interface over the Firebird C client. Each statement is prepared into
 * an output descriptor area, described again in a larger area when it has more columns, bound from
 * Values, executed, and its rows fetched at once into Rows. Outside begin()/commit() each
 * statement gets a transaction of its own, committed on success and rolled back on any throw. Free
 * functions build the attach target from settings, create and drop databases and run
 * semicolon-separated scripts.
 */
#include "db/firebird/firebird_connection.h"

#include "db/firebird/fbclient_lazy.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "platform/busy.h"
#include "platform/install_settings.h"

namespace nordel::db::firebird {
namespace {

// SQL dialect given to every prepare and immediate execution.
constexpr int kDialect = 3;
// Character set id written into sqlsubtype of bound text parameters.
constexpr short kCharsetUtf8 = 4;

// fb_interpret copies one message of the status vector into buf per call and moves p past it;
// messages are joined with newlines, and an empty vector yields a generic text.
std::string statusText(const ISC_STATUS* status) {
    char buf[1024];
    const ISC_STATUS* p = status;
    std::string r;
    while (fb_interpret(buf, sizeof buf, &p) > 0) {
        if (!r.empty()) r += "\n";
        r += buf;
    }
    return r.empty() ? "erro desconhecido do servidor Firebird" : r;
}

// Single-quotes a value for SQL text, doubling each quote inside: d'agua becomes 'd''agua'.
std::string quoteLiteral(std::string_view s) {
    std::string r = "'";
    for (char c : s) {
        if (c == '\'') r += '\'';
        r += c;
    }
    return r + "'";
}

// Database parameter block: a version byte, then each item as its tag, a one-byte length and the
// bytes; that one length byte is why a value over 255 bytes is refused before any attach.
std::string buildDpb(const FirebirdTarget& t) {
    std::string dpb(1, char(isc_dpb_version1));
    auto add = [&](char tag, const std::string& v) {
        if (v.size() > 255) throw EDatabaseError("Parâmetro de conexão longo demais para o banco de dados " + t.database);
        dpb += tag;
        dpb += char(v.size());
        dpb += v;
    };
    add(isc_dpb_user_name, t.user);
    add(isc_dpb_password, t.password);
    add(isc_dpb_lc_ctype, "UTF8");
    return dpb;
}

// Input and output descriptor areas with their own buffers.
class Sqlda {
public:
    explicit Sqlda(int n) { alloc(n); }
    ~Sqlda() { std::free(d_); }
    Sqlda(const Sqlda&) = delete;
    Sqlda& operator=(const Sqlda&) = delete;

    // Replaces the area with a zeroed one of n variables, at least one; sqln is the capacity, and
    // the server writes the real count into sqld. Old buffers go with the old area.
    void alloc(int n) {
        std::free(d_);
        if (n < 1) n = 1;
        d_ = static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(n)));
        d_->version = SQLDA_VERSION1;
        d_->sqln = short(n);
        bufs_.clear();
        inds_.assign(size_t(n), 0);
    }
    XSQLDA* get() { return d_; }
    XSQLVAR& var(int i) { return d_->sqlvar[i]; }
    int count() const { return d_->sqld; }
    // False when prepare found more columns than the area holds; the caller must then
    // alloc(count()) and describe again.
    bool fits() const { return d_->sqld <= d_->sqln; }

    // Gives variable i its own zeroed buffer with 8 spare bytes and points its indicator at slot
    // i. Growing bufs_ moves inner vectors without moving their data, and inds_ changes only in
    // alloc, so both pointers hold until the next alloc.
    char* buffer(int i, size_t size) {
        bufs_.emplace_back(size + 8, '\0');
        char* p = bufs_.back().data();
        d_->sqlvar[i].sqldata = p;
        d_->sqlvar[i].sqlind = &inds_[size_t(i)];
        return p;
    }

private:
    XSQLDA* d_ = nullptr;
    std::vector<std::vector<char>> bufs_;
    std::vector<short> inds_;
};

// Cursor over rows fetched in full before it was built; next() moves each row into cur_, so each
// row is handed out once.
class VectorCursor : public Cursor {
public:
    VectorCursor(std::vector<std::string> cols, std::vector<Row> rows) : cols_(std::move(cols)), rows_(std::move(rows)) {}
    const std::vector<std::string>& columns() const override { return cols_; }
    bool next() override {
        if (pos_ >= rows_.size()) return false;
        cur_ = std::move(rows_[pos_++]);
        return true;
    }
    const Row& row() const override { return cur_; }

private:
    std::vector<std::string> cols_;
    std::vector<Row> rows_;
    size_t pos_ = 0;
    Row cur_;
};

std::string rtrimBlanks(std::string s) {
    size_t e = s.find_last_not_of(' ');
    s.erase(e == std::string::npos ? 0 : e + 1);
    return s;
}

std::string two(int n) {
    char b[8];
    std::snprintf(b, sizeof b, "%02d", n);
    return b;
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Defined only when the compiler reports AddressSanitizer; it enables the __lsan_is_turned_off
// hook at the end of this file.
#define NORDEL_LEAK_CHECKED 1
#endif
#endif

// Set before the first attach is tried, so a failed attach also counts.
bool gClientUsed = false;

// The client library's own threads are stopped before the process ends, so
// that its end is orderly (nothing of the client still runs while the
// process tears itself down).
void stopClientAtExit() {
    static std::once_flag once;
    std::call_once(once, [] {
        static auto* stop = NORDEL_FB(fb_shutdown);  // looked up now, not while exiting
        // At exit the client is asked to shut down, waiting up to 3000 ms, with the reason that
        // the application stopped.
        std::atexit([] { stop(3000, fb_shutrsn_app_stopped); });
    });
}

// One attachment (db_) and at most one transaction (tr_); explicit_ is true while tr_ belongs to a
// caller's begin(), false while run() owns it for one statement.
class FirebirdConnection : public Connection {
public:
    explicit FirebirdConnection(FirebirdTarget t) : t_(std::move(t)) {
        ISC_STATUS_ARRAY st;
        std::string dpb = buildDpb(t_);
        std::string cs = t_.connectString();
        gClientUsed = true;
        // A failed attach throws before stopClientAtExit, so only a successful attach registers
        // the exit shutdown.
        if (isc_attach_database(st, 0, cs.c_str(), &db_, short(dpb.size()), dpb.data())) {
            throw EConnectError(statusText(st), t_.database);
        }
        stopClientAtExit();
    }

    // A transaction still open here, from a begin() never committed, is rolled back; errors of
    // rollback and detach are ignored.
    ~FirebirdConnection() override {
        ISC_STATUS_ARRAY st;
        if (tr_) isc_rollback_transaction(st, &tr_);
        if (db_) isc_detach_database(st, &db_);
    }

    StorageKind kind() const override { return StorageKind::Firebird; }
    std::string describe() const override { return t_.database; }

    std::unique_ptr<Cursor> open(std::string_view sql, const Params& params) override {
        std::vector<std::string> cols;
        std::vector<Row> rows;
        // Runs the statement now, collecting every row; only a statement without result columns
        // comes back as kDeferred, before any parameter is bound.
        if (run(sql, params, &cols, &rows, true) == kDeferred)
            return std::make_unique<DeferredCursor>(*this, std::string(sql), params);
        return std::make_unique<VectorCursor>(std::move(cols), std::move(rows));
    }

    int64_t exec(std::string_view sql, const Params& params) override { return run(sql, params, nullptr, nullptr); }

    bool supportsTransactions() const override { return true; }

    void begin() override {
        // Begin cannot nest; the flag is set only after the start succeeds, so a failed start
        // leaves no explicit transaction.
        if (explicit_) throw EDatabaseError("Transação já iniciada no banco de dados " + t_.database);
        startTransaction();
        explicit_ = true;
    }
    void commit() override {
        if (!explicit_) throw EDatabaseError("Nenhuma transação iniciada no banco de dados " + t_.database);
        // Cleared before ending, so even a failed commit, which rolls back and throws, leaves the
        // connection outside any transaction.
        explicit_ = false;
        endTransaction(true);
    }
    void rollback() override {
        if (!explicit_) return;
        explicit_ = false;
        endTransaction(false);
    }

private:
    [[noreturn]] void fail(const ISC_STATUS* st, std::string_view sql) const {
        std::string msg = "Erro no banco de dados " + t_.database + ": " + statusText(st);
        if (!sql.empty()) msg += "\nComando: " + std::string(sql);
        throw EDatabaseError(msg);
    }

    void startTransaction() {
        // Write transaction, read committed, reading the latest committed record version and
        // waiting on lock conflicts; the lock time-out follows as a length byte then a 4-byte
        // little-endian value.
        static const char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version,
                                   isc_tpb_wait, isc_tpb_lock_timeout, 4, 30, 0, 0, 0};
        ISC_STATUS_ARRAY st;
        if (isc_start_transaction(st, &tr_, 1, &db_, short(sizeof tpb), tpb)) fail(st, {});
    }

    void endTransaction(bool doCommit) {
        ISC_STATUS_ARRAY st;
        if (!tr_) return;
        if (doCommit) {
            // On success the client sets tr_ to 0; on failure the transaction is rolled back and
            // tr_ cleared anyway, so the next statement can start afresh, and then the commit
            // error is thrown.
            if (isc_commit_transaction(st, &tr_)) {
                ISC_STATUS_ARRAY st2;
                isc_rollback_transaction(st2, &tr_);
                tr_ = 0;
                fail(st, {});
            }
        } else {
            isc_rollback_transaction(st, &tr_);
            tr_ = 0;
        }
    }

    // A statement without result columns given to open() runs only when its
    // cursor is first read, as in the DBF kind.
    static constexpr int64_t kDeferred = -1;

    // Runs a result-less statement on its first next() through exec(), so outside begin() with its
    // own transaction; next() always returns false and there are no columns. It refers to the
    // connection, which must outlive it.
    class DeferredCursor : public Cursor {
    public:
        DeferredCursor(FirebirdConnection& c, std::string sql, Params params)
            : c_(c), sql_(std::move(sql)), params_(std::move(params)) {}
        const std::vector<std::string>& columns() const override { return cols_; }
        bool next() override {
            if (!done_) {
                done_ = true;
                c_.exec(sql_, params_);
            }
            return false;
        }
        const Row& row() const override { return row_; }

    private:
        FirebirdConnection& c_;
        std::string sql_;
        Params params_;
        bool done_ = false;
        std::vector<std::string> cols_;
        Row row_;
    };

    // Outside begin(): a normal result commits the statement's own transaction, kDeferred rolls it
    // back since the statement was only prepared, and any throw rolls it back before rethrowing.
    // Inside begin() nothing starts or ends here.
    int64_t run(std::string_view sql, const Params& params, std::vector<std::string>* cols, std::vector<Row>* rows,
                bool deferNonQuery = false) {
        bool autoTx = !explicit_;
        if (autoTx) startTransaction();
        try {
            int64_t n = execute(sql, params, cols, rows, deferNonQuery);
            if (autoTx) endTransaction(n != kDeferred);
            return n;
        } catch (...) {
            if (autoTx) endTransaction(false);
            throw;
        }
    }

    int64_t execute(std::string_view sql, const Params& params, std::vector<std::string>* cols, std::vector<Row>* rows,
                    bool deferNonQuery) {
        // Blank text and text over 65000 bytes are refused before the server is asked.
        if (blankStatement(sql)) throw EDatabaseError(kBlankStatement);
        if (sql.size() > 65000) throw EDatabaseError("Comando SQL longo demais para o banco de dados " + t_.database);
        ISC_STATUS_ARRAY st;
        isc_stmt_handle stmt = 0;
        if (isc_dsql_allocate_statement(st, &db_, &stmt)) fail(st, sql);
        // Frees the statement handle on every exit from execute, thrown or returned.
        struct Drop {
            isc_stmt_handle* h;
            ~Drop() {
                ISC_STATUS_ARRAY s;
                if (*h) isc_dsql_free_statement(s, h, DSQL_drop);
            }
        } drop{&stmt};

        // 32 output variables first; a statement with more columns gets an area of its exact
        // count, filled by a second describe.
        Sqlda out(32);
        std::string text(sql);
        if (isc_dsql_prepare(st, &tr_, &stmt, 0, text.c_str(), kDialect, out.get())) fail(st, sql);
        if (!out.fits()) {
            out.alloc(out.count());
            if (isc_dsql_describe(st, &stmt, 1, out.get())) fail(st, sql);
        }
        int type = statementType(stmt, sql);
        bool query = type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd;
        // Returned before parameters are described or bound, so a wrong count of values shows only
        // when the deferred cursor runs the statement.
        if (deferNonQuery && !query && out.count() == 0) return kDeferred;

        Sqlda in(int(params.size()));
        // in was sized from params, but sqld still reports the statement's real number of markers,
        // so the check below catches too few and too many values.
        if (isc_dsql_describe_bind(st, &stmt, 1, in.get())) fail(st, sql);
        if (size_t(in.count()) != params.size())
            throw EDatabaseError("Comando com " + std::to_string(in.count()) + " parâmetro(s) e " +
                                 std::to_string(params.size()) + " valor(es) informado(s) no banco de dados " +
                                 t_.database + "\nComando: " + text);
        for (int i = 0; i < in.count(); ++i) bind(in, i, params[size_t(i)], sql);

        std::vector<std::string> names;
        Columns shared;
        if (out.count() > 0) {
            for (int i = 0; i < out.count(); ++i) {
                XSQLVAR& v = out.var(i);
                names.emplace_back(v.aliasname, size_t(v.aliasname_length));
                // The low bit of sqltype marks a nullable column; setting it on every column makes
                // the server always fill the indicator. A VARYING column needs 2 more bytes for
                // its length prefix.
                short base = v.sqltype & ~1;
                out.buffer(i, size_t(v.sqllen) + (base == SQL_VARYING ? 2 : 0));
                v.sqltype = short(base | 1);
            }
            shared = std::make_shared<const std::vector<std::string>>(names);
        }
        XSQLDA* inDa = in.count() ? in.get() : nullptr;

        if (query) {
            if (isc_dsql_execute(st, &tr_, &stmt, 1, inDa)) fail(st, sql);
            for (;;) {
                ISC_STATUS rc = isc_dsql_fetch(st, &stmt, 1, out.get());
                // Status 100 ends the result set; any other non-zero status is an error.
                if (rc == 100) break;
                if (rc) fail(st, sql);
                if (rows) rows->push_back(readRow(out, shared, sql));
                platform::keepAlive();
            }
        } else if (out.count() > 0) {
            // EXECUTE PROCEDURE or a statement with RETURNING: one row.
            if (isc_dsql_execute2(st, &tr_, &stmt, 1, inDa, out.get())) fail(st, sql);
            if (rows) rows->push_back(readRow(out, shared, sql));
        } else {
            if (isc_dsql_execute(st, &tr_, &stmt, 1, inDa)) fail(st, sql);
        }
        // affectedRows sums only insert, update and delete counts, so a SELECT does not return the
        // number of rows read.
        if (cols) *cols = names;
        return affectedRows(stmt);
    }

    // The reply is the item byte, a 2-byte little-endian length and the value; a reply starting
    // with another byte gives 0, which counts as not a query.
    int statementType(isc_stmt_handle& stmt, std::string_view sql) {
        ISC_STATUS_ARRAY st;
        char item = isc_info_sql_stmt_type;
        char buf[16];
        if (isc_dsql_sql_info(st, &stmt, 1, &item, sizeof buf, buf)) fail(st, sql);
        if (buf[0] != isc_info_sql_stmt_type) return 0;
        short len = short(isc_vax_integer(buf + 1, 2));
        return int(isc_vax_integer(buf + 3, len));
    }

    // The reply holds the records item, a 2-byte total length, then clusters of a count code,
    // 2-byte length and value. Insert, update and delete counts are summed, the select count
    // skipped: an UPDATE of 3 rows gives 3. A failed info call gives 0.
    int64_t affectedRows(isc_stmt_handle& stmt) {
        ISC_STATUS_ARRAY st;
        char item = isc_info_sql_records;
        char buf[64];
        if (isc_dsql_sql_info(st, &stmt, 1, &item, sizeof buf, buf) || buf[0] != isc_info_sql_records) return 0;
        int total = int(isc_vax_integer(buf + 1, 2));
        const char* p = buf + 3;
        const char* end = p + total;
        int64_t n = 0;
        while (p < end && *p != isc_info_end) {
            char code = *p;
            int l = int(isc_vax_integer(p + 1, 2));
            int64_t v = isc_vax_integer(p + 3, short(l));
            if (code == isc_info_req_insert_count || code == isc_info_req_update_count || code == isc_info_req_delete_count)
                n += v;
            p += 3 + l;
        }
        return n;
    }

    // Sets each input variable from the Value's own type, not the described one, leaving
    // conversion to the server; only text bound to a described BLOB keeps the BLOB type.
    void bind(Sqlda& in, int i, const Value& value, std::string_view sql) {
        XSQLVAR& v = in.var(i);
        short described = v.sqltype & ~1;
        switch (value.type()) {
            case Value::Type::Null: {
                // A null keeps the described type, with a buffer of its length plus 2 and
                // indicator -1, and returns before the indicator is set to 0 below.
                in.buffer(i, size_t(v.sqllen) + 2);
                v.sqltype = short(described | 1);
                *v.sqlind = -1;
                return;
            }
            case Value::Type::Text: {
                std::string s = value.asText();
                if (described == SQL_BLOB) {
                    char* p = in.buffer(i, sizeof(ISC_QUAD));
                    // The text is written as a blob in the current transaction, and the parameter
                    // carries only its id.
                    ISC_QUAD id = writeBlob(s, sql);
                    std::memcpy(p, &id, sizeof id);
                    v.sqltype = SQL_BLOB | 1;
                    v.sqllen = sizeof(ISC_QUAD);
                    break;
                }
                // sqllen is a short, so text past 32767 bytes is refused.
                if (s.size() > 32767)
                    throw EDatabaseError("Texto longo demais para o banco de dados " + t_.database + "\nComando: " + std::string(sql));
                char* p = in.buffer(i, s.size());
                std::memcpy(p, s.data(), s.size());
                v.sqltype = SQL_TEXT | 1;
                v.sqllen = short(s.size());
                v.sqlsubtype = kCharsetUtf8;
                v.sqlscale = 0;
                break;
            }
            case Value::Type::Integer: {
                ISC_INT64 n = value.asInt();
                std::memcpy(in.buffer(i, 8), &n, 8);
                v.sqltype = SQL_INT64 | 1;
                v.sqllen = 8;
                v.sqlscale = 0;
                v.sqlsubtype = 0;
                break;
            }
            case Value::Type::Decimal: {
                Decimal d = value.asDecimal();
                ISC_INT64 n = d.unscaled;
                std::memcpy(in.buffer(i, 8), &n, 8);
                v.sqltype = SQL_INT64 | 1;
                v.sqllen = 8;
                // A Decimal goes as its unscaled integer with a negative scale: 12.34 held as
                // 1234, scale 2, binds as 1234 with sqlscale -2.
                v.sqlscale = short(-d.scale);
                v.sqlsubtype = 0;
                break;
            }
            case Value::Type::Date: {
                Date d = *value.asDate();
                struct tm tm {};
                tm.tm_year = d.year - 1900;
                tm.tm_mon = d.month - 1;
                tm.tm_mday = d.day;
                ISC_DATE x;
                // tm counts years from 1900 and months from 0.
                isc_encode_sql_date(&tm, &x);
                std::memcpy(in.buffer(i, sizeof x), &x, sizeof x);
                v.sqltype = SQL_TYPE_DATE | 1;
                v.sqllen = sizeof x;
                v.sqlscale = 0;
                v.sqlsubtype = 0;
                break;
            }
        }
        *v.sqlind = 0;
    }

    // Writes segments of 32000 bytes, each fitting the unsigned short length of isc_put_segment;
    // an empty text makes a blob with no segments. A failed segment cancels the blob before
    // throwing.
    ISC_QUAD writeBlob(const std::string& s, std::string_view sql) {
        ISC_STATUS_ARRAY st;
        isc_blob_handle bh = 0;
        ISC_QUAD id{};
        if (isc_create_blob2(st, &db_, &tr_, &bh, &id, 0, nullptr)) fail(st, sql);
        for (size_t off = 0; off < s.size(); off += 32000) {
            size_t n = std::min<size_t>(32000, s.size() - off);
            if (isc_put_segment(st, &bh, (unsigned short)n, s.data() + off)) {
                ISC_STATUS_ARRAY s2;
                isc_cancel_blob(s2, &bh);
                fail(st, sql);
            }
        }
        if (isc_close_blob(st, &bh)) fail(st, sql);
        return id;
    }

    // isc_segment means the segment was longer than the 16384-byte buffer and the rest comes on
    // the next call, so both it and 0 append; isc_segstr_eof ends the loop. The final close's
    // status is ignored.
    std::string readBlob(ISC_QUAD id, std::string_view sql) {
        ISC_STATUS_ARRAY st;
        isc_blob_handle bh = 0;
        if (isc_open_blob2(st, &db_, &tr_, &bh, &id, 0, nullptr)) fail(st, sql);
        std::string r;
        char seg[16384];
        for (;;) {
            unsigned short len = 0;
            ISC_STATUS rc = isc_get_segment(st, &bh, &len, sizeof seg, seg);
            if (rc == 0 || rc == isc_segment) {
                r.append(seg, len);
            } else if (rc == isc_segstr_eof) {
                break;
            } else {
                ISC_STATUS_ARRAY s2;
                isc_close_blob(s2, &bh);
                fail(st, sql);
            }
        }
        isc_close_blob(st, &bh);
        return r;
    }

    Row readRow(Sqlda& out, const Columns& cols, std::string_view sql) {
        std::vector<Value> values;
        values.reserve(size_t(out.count()));
        for (int i = 0; i < out.count(); ++i) values.push_back(readValue(out.var(i), sql));
        return Row(cols, std::move(values));
    }

    // Applies a column's scale: 0 or above yields the stored integer, below 0 a Decimal, so 1234
    // at scale -2 reads as 12.34.
    static Value scaled(int64_t n, short scale) {
        if (scale >= 0) return Value::integer(n);
        return Value(Decimal{n, -scale});
    }

    Value readValue(const XSQLVAR& v, std::string_view sql) {
        // Every output column was made nullable, so a negative indicator means NULL, read as a
        // default Value.
        if (v.sqlind && *v.sqlind < 0) return Value();
        const char* p = v.sqldata;
        switch (v.sqltype & ~1) {
            case SQL_TEXT:
                // CHAR columns come padded with blanks; read them trimmed, as DBF fields are.
                return Value(rtrimBlanks(std::string(p, size_t(v.sqllen))));
            case SQL_VARYING: {
                short len;
                std::memcpy(&len, p, 2);
                return Value(std::string(p + 2, size_t(len)));
            }
            case SQL_SHORT: {
                short n;
                std::memcpy(&n, p, sizeof n);
                return scaled(n, v.sqlscale);
            }
            case SQL_LONG: {
                ISC_LONG n;
                std::memcpy(&n, p, sizeof n);
                return scaled(n, v.sqlscale);
            }
            case SQL_INT64: {
                ISC_INT64 n;
                std::memcpy(&n, p, sizeof n);
                return scaled(n, v.sqlscale);
            }
            case SQL_FLOAT:
            case SQL_DOUBLE:
            case SQL_D_FLOAT: {
                double d;
                if ((v.sqltype & ~1) == SQL_FLOAT) {
                    float f;
                    std::memcpy(&f, p, sizeof f);
                    d = f;
                } else {
                    std::memcpy(&d, p, sizeof d);
                }
                char b[64];
                // Floating values become a Decimal parsed from their text at 15 significant
                // digits; text that Decimal::parse rejects is returned as text.
                std::snprintf(b, sizeof b, "%.15g", d);
                if (auto x = Decimal::parse(b)) return Value(*x);
                return Value(std::string(b));
            }
            case SQL_TYPE_DATE: {
                ISC_DATE x;
                std::memcpy(&x, p, sizeof x);
                struct tm tm {};
                isc_decode_sql_date(&x, &tm);
                return Value(Date{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday});
            }
            case SQL_TYPE_TIME: {
                ISC_TIME x;
                std::memcpy(&x, p, sizeof x);
                struct tm tm {};
                isc_decode_sql_time(&x, &tm);
                return Value(two(tm.tm_hour) + ":" + two(tm.tm_min) + ":" + two(tm.tm_sec));
            }
            case SQL_TIMESTAMP: {
                ISC_TIMESTAMP x;
                std::memcpy(&x, p, sizeof x);
                struct tm tm {};
                isc_decode_timestamp(&x, &tm);
                Date d{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
                // Timestamps become the date's dmy() text, a blank and HH:MM:SS; fractions of a
                // second are dropped.
                return Value(d.dmy() + " " + two(tm.tm_hour) + ":" + two(tm.tm_min) + ":" + two(tm.tm_sec));
            }
            case SQL_BLOB: {
                ISC_QUAD id;
                std::memcpy(&id, p, sizeof id);
                return Value(readBlob(id, sql));
            }
            case SQL_BOOLEAN: {
                unsigned char b;
                std::memcpy(&b, p, 1);
                return Value::integer(b ? 1 : 0);
            }
            default:
                // Any other column type stops the statement with an error naming the type code.
                throw EDatabaseError("Tipo de campo não suportado (" + std::to_string(v.sqltype & ~1) + ") no banco de dados " +
                                     t_.database + "\nComando: " + std::string(sql));
        }
    }

    FirebirdTarget t_;
    isc_db_handle db_ = 0;
    isc_tr_handle tr_ = 0;
    bool explicit_ = false;
};

}  // namespace

// An empty host means localhost, and a port goes after a slash: host "srv", port 3051, database
// "/d/e.fdb" gives "srv/3051:/d/e.fdb".
std::string FirebirdTarget::connectString() const {
    std::string s = host.empty() ? std::string("localhost") : host;
    if (port > 0) s += "/" + std::to_string(port);
    return s + ":" + database;
}

// User defaults to SYSDBA; an empty FirebirdPorta leaves the port unset, so none goes into the
// connect string. A port must parse whole as a decimal number in 1..65535: "3050x" or "0" throws.
FirebirdTarget targetFromSettings(std::string database) {
    FirebirdTarget t;
    t.database = std::move(database);
    t.user = platform::installSetting("FirebirdUser", "SYSDBA");
    t.password = platform::installSetting("FirebirdPassword");
    std::string port = platform::installSetting("FirebirdPorta");
    if (!port.empty()) {
        char* end = nullptr;
        long n = std::strtol(port.c_str(), &end, 10);
        if (*end != '\0' || n <= 0 || n > 65535)
            throw EDatabaseError("Porta do servidor Firebird inválida na configuração FirebirdPorta: " + port);
        t.port = int(n);
    }
    return t;
}

std::shared_ptr<Connection> openFirebirdConnection(const FirebirdTarget& target) {
    return std::make_shared<FirebirdConnection>(target);
}

void createDatabase(const FirebirdTarget& t) {
    ISC_STATUS_ARRAY st;
    isc_db_handle db = 0;
    isc_tr_handle tr = 0;
    // CREATE DATABASE takes no parameters, so connect string, user and password are quoted into
    // the text.
    std::string sql = "CREATE DATABASE " + quoteLiteral(t.connectString()) + " USER " + quoteLiteral(t.user) +
                      " PASSWORD " + quoteLiteral(t.password) + " PAGE_SIZE 8192 DEFAULT CHARACTER SET UTF8";
    // With both handles at 0 the statement creates the database and leaves db attached to it; that
    // attachment is then detached, its status ignored.
    if (isc_dsql_execute_immediate(st, &db, &tr, 0, sql.c_str(), kDialect, nullptr))
        throw EDatabaseError("Erro ao criar o banco de dados " + t.database + ": " + statusText(st));
    isc_detach_database(st, &db);
}

void dropDatabase(const FirebirdTarget& t) {
    ISC_STATUS_ARRAY st;
    isc_db_handle db = 0;
    std::string dpb = buildDpb(t);
    std::string cs = t.connectString();
    // Attach and drop share one status array; its text is taken before a detach could overwrite
    // it, and db is nonzero there only when the attach worked but the drop failed.
    if (isc_attach_database(st, 0, cs.c_str(), &db, short(dpb.size()), dpb.data()) || isc_drop_database(st, &db)) {
        std::string text = statusText(st);
        if (db) isc_detach_database(st, &db);
        throw EDatabaseError("Erro ao excluir o banco de dados " + t.database + ": " + text);
    }
}

// Runs a script as statements cut at semicolons outside single quotes, all inside one Transaction
// committed after the last.
void executeScript(Connection& conn, std::string_view script) {
    Transaction tx(conn);
    std::string stmt;
    bool inQuote = false;
    for (size_t i = 0; i < script.size(); ++i) {
        char c = script[i];
        // A "--" outside quotes skips to the end of its line, keeping only the newline in the
        // statement.
        if (!inQuote && c == '-' && i + 1 < script.size() && script[i + 1] == '-') {
            while (i < script.size() && script[i] != '\n') ++i;
            stmt += '\n';
            continue;
        }
        // Each quote flips the state, so a doubled quote inside a literal flips twice and changes
        // nothing; in VALUES ('a;b') the semicolon stays in the text.
        if (c == '\'') inQuote = !inQuote;
        if (c == ';' && !inQuote) {
            if (stmt.find_first_not_of(" \t\r\n") != std::string::npos) conn.exec(stmt);
            stmt.clear();
            continue;
        }
        stmt += c;
    }
    // Text after the last semicolon runs as one more statement unless it is blank.
    if (stmt.find_first_not_of(" \t\r\n") != std::string::npos) conn.exec(stmt);
    tx.commit();
}

// Whether this process ran the Firebird client (see the end of this file).
bool leakCheckOff() { return gClientUsed; }

}  // namespace nordel::db::firebird

#ifdef NORDEL_LEAK_CHECKED
// Sanitizer builds only: LeakSanitizer's stop-the-world tracer now and then
// crashes ("Tracer caught signal 11") at the end of a process that ran the
// Firebird client, so such a process skips the leak check; address and
// undefined-behaviour checks stay on.
extern "C" __attribute__((visibility("default"))) int __lsan_is_turned_off() { return nordel::db::firebird::leakCheckOff() ? 1 : 0; }
#endif
