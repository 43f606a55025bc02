/*
 * Runs SQL over DBF tables through an in-memory SQLite database. Each table name SQLite does not
 * know is registered on the fly as a virtual table of the "dbf" module, whose callbacks scan
 * records in blocks or look them up through index tags, and write through DbfTable. ConnectionImpl
 * owns the SQLite handle, caches tables by resolved path and keeps up to four idle prepared
 * statements per SQL text. Each statement first goes through adaptStatement, which quotes #names
 * and backslash paths and turns SELECT ... INTO #name into CREATE TEMP TABLE. Queries run in
 * SqlCursor, which has every cached table keep what it reads from the first step to the end, and
 * writes are grouped per statement by xBegin, xSync and xRollback.
 */
#include "db/dbf/dbf_connection.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <set>

#include "db/dbf/dbf_table.h"
#include "db/dbf/sqlite_dbf.h"
#include "platform/busy.h"
#include "platform/paths.h"

namespace nordel::db::dbf {
namespace {

// Counts the rows that full scans (idxNum 0) set out to visit: each vFilter adds the whole record
// count, deleted rows included. rowsReadByScans reports it.
std::atomic<uint64_t> gRowsScanned{0};

// Tables the suite opens with OEM translation (CP850 text); the rest are ANSI.
const std::set<std::string> kOemTables = {"SIMDFE", "SIMDFEREG", "MDFEAVERB", "CLIENTES"};
// Extra index files the suite keeps beside some tables.
const std::map<std::string, std::vector<std::string>> kExtraIndexes = {
    {"SICEP", {"SICODCEP", "SINOMCEP"}},
    {"SINF", {"SICODNF", "SIDATNF", "SICHANF", "SISERNF"}},
    {"SIMDFE", {"SIMDFE"}},
    {"SIMDFEREG", {"SIMDFEREG"}},
};

// The file name without its last extension, upper-cased: "dados/Sinf.dbf" gives "SINF". A name
// with no dot is kept whole, because rfind gives npos and substr then takes everything.
std::string stemOf(const std::string& path) {
    std::string f = std::filesystem::path(path).filename().string();
    return platform::upperAscii(f.substr(0, f.rfind('.')));
}

// ---- conversions between db::Value and SQLite ----

Value fromSqlite(sqlite3_value* v, int scale = 6) {
    // Chooses by storage class. Blobs fall into the default case and are read as text, so argValue
    // handles blobs before calling here. Scale 6 is used only by callers that have no field to
    // take it from.
    switch (sqlite3_value_type(v)) {
        case SQLITE_INTEGER: return Value::integer(sqlite3_value_int64(v));
        case SQLITE_FLOAT: {
            const double d = sqlite3_value_double(v);
            if (auto x = Decimal::fromDouble(d, scale)) return Value(*x);
            return Value(doubleText(d));  // refused by a numeric field, naming the value
        }
        case SQLITE_NULL: return Value();
        default: return Value(std::string(reinterpret_cast<const char*>(sqlite3_value_text(v)), sqlite3_value_bytes(v)));
    }
}

// A statement's value for field f: doubles at full precision for B fields,
// blobs byte for byte.
Value argValue(const Field& f, sqlite3_value* v) {
    // Blobs are kept byte for byte whatever the field. 8-byte B fields keep the double's full
    // precision. Currency uses 4 decimals and every other field uses its own decimals.
    int ty = sqlite3_value_type(v);
    if (ty == SQLITE_BLOB) {
        const char* b = static_cast<const char*>(sqlite3_value_blob(v));
        return Value(std::string(b ? b : "", size_t(sqlite3_value_bytes(v))));
    }
    // An 8-byte B field stores a raw double (vColumn reads it with memcpy). Going through a
    // Decimal at f.decimals could round it, while doubleText keeps every digit.
    if (f.type == 'B' && f.length == 8 && ty == SQLITE_FLOAT) {
        return Value(doubleText(sqlite3_value_double(v)));
    }
    return fromSqlite(v, f.type == 'Y' ? 4 : f.decimals);
}

// Binds db::Value parameters. Dates go as ISO text, the same form vColumn produces, so comparisons
// inside SQLite see one form.
void bindValue(sqlite3_stmt* st, int i, const Value& v) {
    switch (v.type()) {
        case Value::Type::Null: sqlite3_bind_null(st, i); break;
        case Value::Type::Text: {
            std::string s = v.asText();
            // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because s is destroyed
            // when the case ends.
            sqlite3_bind_text(st, i, s.data(), int(s.size()), SQLITE_TRANSIENT);
            break;
        }
        case Value::Type::Integer: sqlite3_bind_int64(st, i, v.asInt()); break;
        case Value::Type::Decimal: {
            Decimal d = v.asDecimal();
            // A Decimal with scale 0 stays an exact 64-bit integer. A scaled one is bound as a
            // double, so 12.50 binds as 12.5.
            if (d.scale == 0) sqlite3_bind_int64(st, i, d.unscaled);
            else sqlite3_bind_double(st, i, d.toDouble());
            break;
        }
        case Value::Type::Date: {
            std::string s = v.asDate()->iso();
            sqlite3_bind_text(st, i, s.data(), int(s.size()), SQLITE_TRANSIENT);
            break;
        }
    }
}

// What a result column's declared type asks of its values.
struct ColumnKind {
    // -1 means the column was not declared DECIMAL(p,s), so values keep whatever type SQLite hands
    // back.
    int decimals = -1;  // DECIMAL(p,s): s
    bool date = false, dateTime = false;
};

// SQLite gives a declared type only for a result column taken directly from a table column.
// Expressions therefore get the default kind.
ColumnKind columnKind(sqlite3_stmt* st, int i) {
    const char* decl = sqlite3_column_decltype(st, i);
    std::string dt = decl ? platform::upperAscii(decl) : "";
    ColumnKind k;
    // Only the scale after the comma is read: "DECIMAL(12,2)" gives 2. A DECIMAL with no comma
    // leaves -1.
    if (dt.rfind("DECIMAL(", 0) == 0 && dt.find(',') != std::string::npos) k.decimals = std::atoi(dt.c_str() + dt.find(',') + 1);
    k.date = dt == "DATE";
    k.dateTime = dt == "DATETIME";
    return k;
}

Value columnValue(sqlite3_stmt* st, int i, const ColumnKind& k) {
    switch (sqlite3_column_type(st, i)) {
        case SQLITE_NULL: return Value();
        case SQLITE_INTEGER: {
            int64_t n = sqlite3_column_int64(st, i);
            // An integer stored in a DECIMAL column goes through widened with the column's scale,
            // so 5 in a DECIMAL(10,2) column comes back carrying scale 2.
            if (k.decimals >= 0) return Value(Decimal{n, 0}.widened(k.decimals));
            return Value::integer(n);
        }
        case SQLITE_FLOAT: {
            double d = sqlite3_column_double(st, i);
            // With a declared scale, the double is converted at that scale when it can be.
            // Otherwise it falls through to the text tests below.
            if (k.decimals >= 0)
                if (auto x = Decimal::fromDouble(d, k.decimals)) return Value(*x);
            const std::string b = doubleText(d);
            // With no declared scale, the value becomes a Decimal only if doubleText round-trips
            // through parse and toString unchanged. Otherwise the text itself is returned, so no
            // digits are lost or invented.
            if (auto x = Decimal::parse(b); x && x->toString() == b) return Value(*x);
            return Value(b);
        }
        case SQLITE_BLOB: {
            const char* b = static_cast<const char*>(sqlite3_column_blob(st, i));
            return Value(std::string(b ? b : "", size_t(sqlite3_column_bytes(st, i))));
        }
        default: {
            std::string s(reinterpret_cast<const char*>(sqlite3_column_text(st, i)), sqlite3_column_bytes(st, i));
            if (k.date)
                if (auto d = Date::parse(s)) return Value(*d);
            // "YYYY-MM-DD hh:mm:ss" becomes "DD/MM/YYYY hh:mm:ss". substr(10) carries the space
            // and the time, and a shorter or differently shaped string is left as it is.
            if (k.dateTime && s.size() >= 19 && s[4] == '-' && s[10] == ' ')  // shown as the suite shows dates
                return Value(s.substr(8, 2) + "/" + s.substr(5, 2) + "/" + s.substr(0, 4) + s.substr(10));
            return Value(std::move(s));
        }
    }
}

// ---- the virtual table ----

class ConnectionImpl;

// base must stay the first member, because the sqlite3_vtab* that SQLite passes back is
// reinterpret_cast to VTab*. VCursor relies on the same layout.
struct VTab {
    sqlite3_vtab base{};
    std::shared_ptr<DbfTable> t;
    // Filled once, on this virtual table's first tag look-up in vFilter, then reused by every
    // later probe.
    std::string blank;  // a blank record, the start of every look-up's probe
};

// Works in one of two modes. With useList it walks record numbers from a row-number or tag
// look-up, reading each record into one. Otherwise it scans record numbers 1..count through block.
struct VCursor {
    sqlite3_vtab_cursor base{};
    VTab* vt = nullptr;
    bool useList = false;
    std::vector<uint32_t> list;
    size_t pos = 0;
    uint32_t count = 0;     // rows counted when the scan started
    uint32_t recno = 0;     // current row
    std::string block;      // records read ahead in a scan
    // block holds the records blockFirst..blockFirst+blockCount-1. A count of 0 means nothing is
    // held, which forces a read at the next advance.
    uint32_t blockFirst = 0, blockCount = 0;
    std::string one;        // the current record of a list
    // Points into block or into one. It becomes invalid when either is refilled, so vColumn must
    // only use it between advances.
    const char* cur = nullptr;
    bool eof = true;
};

// The previous message is freed first so repeated errors do not leak it. SQLite reports zErrMsg
// together with the SQLITE_ERROR returned.
int setError(sqlite3_vtab* vt, const std::string& msg) {
    sqlite3_free(vt->zErrMsg);
    vt->zErrMsg = sqlite3_mprintf("%s", msg.c_str());
    return SQLITE_ERROR;
}

// These declared types are what columnKind reads back on the way out of a query.
std::string declaredType(const Field& f) {
    // HIDDEN columns are left out of SELECT * and of INSERT without a column list, but can still
    // be named.
    if (f.type == '0' || f.system()) return "BLOB HIDDEN";  // _NullFlags: the engine's, not the table's data
    if (f.binary()) return "BLOB";
    switch (f.type) {
        case 'N':
        case 'F':
            // Up to 18 digits always fit in an int64 (its limit has 19 digits), so N(18,0) is
            // INTEGER and N(19,0) becomes DECIMAL(19,0).
            if (f.decimals == 0 && f.length < 19) return "INTEGER";
            return "DECIMAL(" + std::to_string(f.length) + "," + std::to_string(f.decimals) + ")";
        case 'D': return "DATE";
        case 'T': return "DATETIME";
        case 'L':
        case 'I': return "INTEGER";
        case 'B': return "DOUBLE";
        case 'Y': return "DECIMAL(20,4)";
        default: return "TEXT";
    }
}

int vConnect(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** out, char** err);

int bestIndex(sqlite3_vtab* tab, sqlite3_index_info* info);

// No exception may cross SQLite's C frames: each callback that can fail says so in its code.
int vBestIndex(sqlite3_vtab* tab, sqlite3_index_info* info) {
    try {
        return bestIndex(tab, info);
    } catch (const std::exception& e) {
        return setError(tab, e.what());
    }
}

// Encodes the plan for vFilter. idxNum 0 is a full scan, 1 is a record-number equality, and 2+ti
// uses tag ti. idxStr is "F" (whole key) or "P" (key prefix) followed by "col," for each
// constraint, in argv order.
int bestIndex(sqlite3_vtab* tab, sqlite3_index_info* info) {
    auto* vt = reinterpret_cast<VTab*>(tab);
    // Row number look-up.
    for (int i = 0; i < info->nConstraint; ++i) {
        auto& c = info->aConstraint[i];
        // iColumn -1 is the rowid, which here is the record number. omit is safe because vFilter
        // fetches exactly that record.
        if (c.usable && c.iColumn == -1 && c.op == SQLITE_INDEX_CONSTRAINT_EQ) {
            info->aConstraintUsage[i].argvIndex = 1;
            info->aConstraintUsage[i].omit = 1;
            info->idxNum = 1;
            info->estimatedCost = 1;
            info->estimatedRows = 1;
            info->idxFlags = SQLITE_INDEX_SCAN_UNIQUE;
            return SQLITE_OK;
        }
    }
    // A tag whose every field has an equality constraint.
    auto& tags = vt->t->tags();
    // best is a tag whose every field is bound. bestTag is a prefix candidate, used only if no
    // such tag exists.
    int best = -1, bestTag = -1;
    bool bestPrefix = false;
    std::vector<int> bestCons;
    for (size_t ti = 0; ti < tags.size(); ++ti) {
        auto& tg = tags[ti];
        if (!tg.expr || !vt->t->usable(tg)) continue;
        std::vector<int> cons;
        // Every field the tag's expression reads needs a usable equality. One missing field clears
        // cons and disqualifies the tag.
        for (int f : tg.expr->fieldsUsed()) {
            int found = -1;
            for (int i = 0; i < info->nConstraint; ++i) {
                auto& c = info->aConstraint[i];
                // When a column has several equalities, the last one found is used.
                if (c.usable && c.iColumn == f && c.op == SQLITE_INDEX_CONSTRAINT_EQ) found = i;
            }
            if (found < 0) {
                cons.clear();
                break;
            }
            // If fieldsUsed names a column twice, its constraint still takes only one argv slot.
            if (std::find(cons.begin(), cons.end(), found) == cons.end()) cons.push_back(found);
        }
        if (cons.empty()) continue;
        // A later tag replaces the chosen one only when it binds more constraints, so ties keep
        // the earlier tag.
        if (best < 0 || bestPrefix || cons.size() > bestCons.size()) {
            best = int(ti);
            bestCons = cons;
            bestPrefix = false;
        }
    }
    // Otherwise a tag of joined character fields whose leading fields are constrained.
    for (size_t ti = 0; ti < tags.size() && best < 0; ++ti) {
        auto& tg = tags[ti];
        if (!tg.expr || !vt->t->usable(tg)) continue;
        std::vector<int> cons;
        for (int f : tg.expr->concatenatedFields()) {
            int found = -1;
            for (int i = 0; i < info->nConstraint; ++i) {
                auto& c = info->aConstraint[i];
                if (c.usable && c.iColumn == f && c.op == SQLITE_INDEX_CONSTRAINT_EQ) found = i;
            }
            if (found < 0) break;
            cons.push_back(found);
        }
        if (!cons.empty() && cons.size() > bestCons.size()) {
            bestCons = cons;
            bestTag = int(ti);
        }
    }
    if (best < 0 && bestTag >= 0) {
        best = bestTag;
        bestPrefix = true;
    }
    // Clamped to 1 so log2 never sees 0, where it would give minus infinity.
    double rows = std::max<double>(1, vt->t->recordCount());
    if (best >= 0) {
        std::string idx = bestPrefix ? "P" : "F";
        for (size_t k = 0; k < bestCons.size(); ++k) {
            // argvIndex k+1 makes argv follow the idxStr column order. omit stays 0, so SQLite
            // still tests every constraint on the rows a tag returns.
            info->aConstraintUsage[bestCons[k]].argvIndex = int(k) + 1;
            idx += std::to_string(info->aConstraint[bestCons[k]].iColumn) + ",";
        }
        info->idxNum = 2 + best;
        // needToFreeIdxStr makes SQLite free the string with sqlite3_free, which is why it is
        // built with sqlite3_mprintf.
        info->idxStr = sqlite3_mprintf("%s", idx.c_str());
        info->needToFreeIdxStr = 1;
        // For 1024 records, a full tag costs 20, a prefix tag 50 and a scan 2048, while a
        // record-number look-up costs 1, so any usable index beats a scan.
        info->estimatedCost = (bestPrefix ? 40 : 10) + std::log2(rows);
        info->estimatedRows = bestPrefix ? 40 : 4;
        return SQLITE_OK;
    }
    info->idxNum = 0;
    info->estimatedCost = rows * 2;
    info->estimatedRows = int64_t(rows);
    return SQLITE_OK;
}

// Serves as both xDisconnect and xDestroy, so dropping the virtual table only frees the wrapper.
// The DbfTable lives on in the connection's tables_ cache.
int vDisconnect(sqlite3_vtab* tab) {
    delete reinterpret_cast<VTab*>(tab);
    return SQLITE_OK;
}

// Uses nothrow because an exception must not cross SQLite's C frames. A failed allocation is
// reported as SQLITE_NOMEM.
int vOpen(sqlite3_vtab* tab, sqlite3_vtab_cursor** out) {
    auto* c = new (std::nothrow) VCursor;
    if (!c) return SQLITE_NOMEM;
    c->vt = reinterpret_cast<VTab*>(tab);
    *out = &c->base;
    return SQLITE_OK;
}

int vClose(sqlite3_vtab_cursor* cur) {
    delete reinterpret_cast<VCursor*>(cur);
    return SQLITE_OK;
}

// Moves to the first live row at or after the cursor's position.
int advance(VCursor* c) {
    DbfTable& t = *c->vt->t;
    if (c->useList) {
        while (c->pos < c->list.size()) {
            uint32_t r = c->list[c->pos++];
            // count was taken at vFilter, so records appended since then are not returned by this
            // cursor.
            if (r > c->count || !t.read(r, c->one) || DbfTable::deleted(c->one.data())) continue;
            c->recno = r;
            c->cur = c->one.data();
            c->eof = false;
            return SQLITE_OK;
        }
        c->eof = true;
        return SQLITE_OK;
    }
    for (;;) {
        uint32_t next = c->recno + 1;
        if (next > c->count) {
            c->eof = true;
            return SQLITE_OK;
        }
        if (next < c->blockFirst || next >= c->blockFirst + c->blockCount) {
            // Reads about 1 MiB at a time, at least one record and no more than remain. A 512-byte
            // record length gives 2048 records, or 100 if only 100 rows are left.
            uint32_t want = std::min<uint32_t>(std::max<uint32_t>(1, (1u << 20) / t.recordLength()), c->count - next + 1);
            c->blockFirst = next;
            // readBlock may return fewer records than asked. Returning none ends the scan rather
            // than looping on the same number.
            c->blockCount = t.readBlock(next, want, c->block);
            if (c->blockCount == 0) {
                c->eof = true;
                return SQLITE_OK;
            }
        }
        c->recno = next;
        c->cur = c->block.data() + size_t(next - c->blockFirst) * t.recordLength();
        if (!DbfTable::deleted(c->cur)) {
            c->eof = false;
            return SQLITE_OK;
        }
    }
}

// Resets every part of the cursor, because SQLite may call xFilter again on the same cursor, for
// example for each outer row of a join.
int vFilter(sqlite3_vtab_cursor* cur, int idxNum, const char* idxStr, int argc, sqlite3_value** argv) {
    auto* c = reinterpret_cast<VCursor*>(cur);
    DbfTable& t = *c->vt->t;
    try {
        c->count = t.recordCount();
        c->recno = 0;
        c->blockFirst = c->blockCount = 0;
        c->list.clear();
        c->pos = 0;
        c->useList = idxNum >= 1;
        if (idxNum == 0) gRowsScanned += c->count;
        if (idxNum == 1) {
            // A non-integer value, as in rowid = 'abc', leaves the list empty, so no row is
            // returned.
            if (sqlite3_value_type(argv[0]) == SQLITE_INTEGER) c->list.push_back(uint32_t(sqlite3_value_int64(argv[0])));
        } else if (idxNum >= 2) {
            auto& tg = t.tags()[idxNum - 2];
            if (c->vt->blank.empty()) c->vt->blank = t.blankRecord().bytes;
            // The probe starts blank, so fields outside the constraints hold blank bytes when the
            // tag expression computes a key from the whole record.
            Record probe = t.recordOf(c->vt->blank);
            bool prefix = idxStr[0] == 'P';
            const char* p = idxStr + 1;
            bool possible = true;
            std::string keyPrefix;
            // Reads the columns back from idxStr in argv order: with "F3,7,", argv[0] belongs to
            // column 3 and argv[1] to column 7.
            for (int k = 0; k < argc && possible; ++k) {
                int col = std::atoi(p);
                p = std::strchr(p, ',') + 1;
                // In SQL, "= NULL" is true for no row, so the look-up is skipped and the list
                // stays empty.
                if (sqlite3_value_type(argv[k]) == SQLITE_NULL) possible = false;
                else {
                    try {
                        // setValue stores the value in the field's own byte form. Those bytes are
                        // appended, so a prefix key is the constrained fields' bytes joined in tag
                        // order.
                        t.setValue(probe, col, fromSqlite(argv[k], t.fields()[col].decimals));
                        const Field& f = t.fields()[col];
                        keyPrefix.append(probe.bytes, f.offset, f.length);
                    } catch (const EDatabaseError&) {
                        possible = false;  // a value the field cannot hold matches no row
                    }
                }
            }
            if (possible) {
                // The joined bytes are cut to the tag's key length, so fields of 10 and 8 bytes
                // under a 12-byte key give 12 bytes.
                if (prefix) c->list = t.seek(tg, keyPrefix.substr(0, tg.tag->keyLen));
                else c->list = t.seek(tg, tg.expr->key(probe.bytes.data(), tg.tag->keyLen));
            }
        }
        return advance(c);
    } catch (const std::exception& e) {
        return setError(&c->vt->base, e.what());
    }
}

int vNext(sqlite3_vtab_cursor* cur) {
    auto* c = reinterpret_cast<VCursor*>(cur);
    try {
        return advance(c);
    } catch (const std::exception& e) {
        return setError(&c->vt->base, e.what());
    }
}

int vEof(sqlite3_vtab_cursor* cur) { return reinterpret_cast<VCursor*>(cur)->eof; }

// Bytes below 0x80 mean the same in the table's code page and in UTF-8, so such text can be passed
// on without conversion.
bool asciiOnly(const char* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(p[i]) >= 0x80) return false;
    return true;
}

int vColumn(sqlite3_vtab_cursor* cur, sqlite3_context* ctx, int col) {
    auto* c = reinterpret_cast<VCursor*>(cur);
    DbfTable& t = *c->vt->t;
    const Field& f = t.fields()[col];
    // During an UPDATE, SQLite asks whether the memo column is unchanged. Returning no result
    // skips reading the memo, and vUpdate later sees sqlite3_value_nochange and leaves it alone.
    if (f.memo() && sqlite3_vtab_nochange(ctx)) return SQLITE_OK;
    const char* raw = c->cur + f.offset;
    try {
        // The null test comes before any type decoding, so a field marked null in the row is NULL
        // whatever bytes it holds.
        if (t.isNull(c->cur, col)) {
            sqlite3_result_null(ctx);
            return SQLITE_OK;
        }
        if (f.type == 'B' && f.length == 8) {
            double d;
            std::memcpy(&d, raw, 8);
            sqlite3_result_double(ctx, d);
            return SQLITE_OK;
        }
        if (f.binary() || f.type == '0') {
            // _NullFlags ('0') returns its raw bytes. Other binary fields go through the table's
            // decoding.
            std::string b = f.type == '0' ? std::string(raw, f.length) : t.value(c->cur, col).asText();
            sqlite3_result_blob(ctx, b.data(), int(b.size()), SQLITE_TRANSIENT);
            return SQLITE_OK;
        }
        if (f.type == 'C') {
            // Both trailing blanks and NULs are cut. The eight-byte loop only shortens the walk,
            // and the byte loop finishes the job, so an all-blank field gives empty text.
            size_t n = f.length;
            // Wide text fields are mostly blank: skip the trailing blanks eight at a time.
            static constexpr char kBlanks[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
            while (n >= 8 && std::memcmp(raw + n - 8, kBlanks, 8) == 0) n -= 8;
            while (n && (raw[n - 1] == ' ' || raw[n - 1] == '\0')) --n;
            if (asciiOnly(raw, n)) {
                sqlite3_result_text(ctx, raw, int(n), SQLITE_TRANSIENT);
            } else {
                std::string s = platform::toUtf8(std::string_view(raw, n), t.codePage());
                sqlite3_result_text(ctx, s.data(), int(s.size()), SQLITE_TRANSIENT);
            }
            return SQLITE_OK;
        }
        Value v = t.value(c->cur, col);
        switch (v.type()) {
            case Value::Type::Null: sqlite3_result_null(ctx); break;
            case Value::Type::Integer: sqlite3_result_int64(ctx, v.asInt()); break;
            case Value::Type::Decimal: {
                Decimal d = v.asDecimal();
                // 2^53 is 9007199254740992. Beyond it a double cannot hold every integer, so an
                // unscaled value of 12345678901234567 is returned as exact text.
                if (d.unscaled > (int64_t(1) << 53) || d.unscaled < -(int64_t(1) << 53)) {
                    std::string s = d.toString();  // beyond a double's exact digits: the exact text
                    sqlite3_result_text(ctx, s.data(), int(s.size()), SQLITE_TRANSIENT);
                } else {
                    sqlite3_result_double(ctx, d.toDouble());
                }
                break;
            }
            case Value::Type::Date: {
                std::string s = v.asDate()->iso();
                sqlite3_result_text(ctx, s.data(), int(s.size()), SQLITE_TRANSIENT);
                break;
            }
            case Value::Type::Text: {
                std::string s = v.asText();
                sqlite3_result_text(ctx, s.data(), int(s.size()), SQLITE_TRANSIENT);
                break;
            }
        }
        return SQLITE_OK;
    } catch (const std::exception& e) {
        sqlite3_result_error(ctx, e.what(), -1);
        return SQLITE_ERROR;
    }
}

// The rowid is the record number, the same number bestIndex matches and vUpdate receives.
int vRowid(sqlite3_vtab_cursor* cur, sqlite3_int64* rowid) {
    *rowid = reinterpret_cast<VCursor*>(cur)->recno;
    return SQLITE_OK;
}

// Follows SQLite's xUpdate convention. With one argument it deletes argv[0]. With argv[0] NULL it
// inserts. Otherwise it updates record argv[0], where argv[1] is the new rowid and argv[2..] the
// columns in fields() order.
int vUpdate(sqlite3_vtab* tab, int argc, sqlite3_value** argv, sqlite3_int64* rowid) {
    auto* vt = reinterpret_cast<VTab*>(tab);
    DbfTable& t = *vt->t;
    try {
        if (argc == 1) {
            // A delete only marks the record. Scans and list look-ups skip it through
            // DbfTable::deleted.
            t.markDeleted(uint32_t(sqlite3_value_int64(argv[0])), true);
            return SQLITE_OK;
        }
        int n = int(t.fields().size());
        if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
            // Record numbers are assigned by append, so an INSERT naming a rowid is refused.
            if (sqlite3_value_type(argv[1]) != SQLITE_NULL) return setError(tab, "Tabela " + t.fileName() + ": o número do registro não pode ser escolhido");
            // Starts blank, and the record number append returns is handed back to SQLite as the
            // new rowid.
            Record r = t.blankRecord();
            for (int i = 0; i < n && i + 2 < argc; ++i) {
                bool null = sqlite3_value_type(argv[i + 2]) == SQLITE_NULL;
                // NULL leaves a field blank, except where the table can hold NULL (and autoincrement fields take their next value).
                if (!null || (t.fields()[i].nullable() && !t.fields()[i].autoIncrement())) t.setValue(r, i, argValue(t.fields()[i], argv[i + 2]));
            }
            *rowid = t.append(std::move(r));
            return SQLITE_OK;
        }
        uint32_t recno = uint32_t(sqlite3_value_int64(argv[0]));
        // An UPDATE that sets rowid to another value is refused, because records cannot move.
        if (sqlite3_value_int64(argv[1]) != sqlite3_value_int64(argv[0]))
            return setError(tab, "Tabela " + t.fileName() + ": o número do registro não pode ser alterado");
        std::string old;
        if (!t.read(recno, old)) return setError(tab, "Tabela " + t.fileName() + ": registro " + std::to_string(recno) + " inexistente");
        Record r = t.recordOf(old);
        for (int i = 0; i < n && i + 2 < argc; ++i) {
            const Field& f = t.fields()[i];
            // Columns SQLite marks unchanged are skipped, as are _NullFlags and system fields,
            // which are managed by the table.
            if (sqlite3_value_nochange(argv[i + 2]) || f.type == '0' || f.system()) continue;
            // Leave untouched the fields whose value did not change, keeping their exact bytes.
            if (f.type == 'B' && f.length == 8 && !t.isNull(old.data(), i) && sqlite3_value_type(argv[i + 2]) != SQLITE_NULL) {
                double d;
                std::memcpy(&d, old.data() + f.offset, 8);
                // The new double is compared with the stored one directly, because argValue would
                // turn it into text and the equality test below would compare different types.
                if (sqlite3_value_double(argv[i + 2]) == d) continue;
            }
            Value nv = argValue(f, argv[i + 2]);
            // A memo that reaches this point was named in the SET, since unchanged memos arrive as
            // nochange, so it is written without comparing.
            if (!f.memo() && t.value(old.data(), i) == nv) continue;
            t.setValue(r, i, nv);
        }
        // The record is written only when its bytes or memos change, so an UPDATE that sets the
        // same values costs no write.
        if (r.bytes != old || !r.memos.empty()) t.update(recno, std::move(r));
        return SQLITE_OK;
    } catch (const std::exception& e) {
        return setError(tab, e.what());
    }
}

// Each statement (or explicit transaction) that writes a table is one
// statement of the table: flushed at xSync, dropped at xRollback.
int vBegin(sqlite3_vtab* tab) {
    try {
        // A reading statement still open lets go of its read locks: the write takes its own.
        reinterpret_cast<VTab*>(tab)->t->dropReadState();
        // Opens the table's statement, which vSync closes with endStatement and vRollback drops
        // with abandonStatement.
        reinterpret_cast<VTab*>(tab)->t->beginStatement();
        return SQLITE_OK;
    } catch (const std::exception& e) {
        return setError(tab, e.what());
    }
}
// SQLite calls xSync before xCommit. Flushing here lets a failure be reported while SQLite can
// still roll back, leaving vCommit nothing to do.
int vSync(sqlite3_vtab* tab) {
    try {
        reinterpret_cast<VTab*>(tab)->t->endStatement();
        return SQLITE_OK;
    } catch (const std::exception& e) {
        return setError(tab, e.what());
    }
}
int vCommit(sqlite3_vtab*) { return SQLITE_OK; }
int vRollback(sqlite3_vtab* tab) {
    try {
        reinterpret_cast<VTab*>(tab)->t->abandonStatement();
        return SQLITE_OK;
    } catch (const std::exception& e) {
        return setError(tab, e.what());
    }
}

// Built once. xCreate is the same as xConnect, so CREATE VIRTUAL TABLE only opens the existing
// file. iVersion 1 leaves the savepoint callbacks out.
sqlite3_module& dbfModule() {
    static sqlite3_module m = [] {
        sqlite3_module x{};
        x.iVersion = 1;
        x.xCreate = vConnect;
        x.xConnect = vConnect;
        x.xBestIndex = vBestIndex;
        x.xDisconnect = vDisconnect;
        x.xDestroy = vDisconnect;
        x.xOpen = vOpen;
        x.xClose = vClose;
        x.xFilter = vFilter;
        x.xNext = vNext;
        x.xEof = vEof;
        x.xColumn = vColumn;
        x.xRowid = vRowid;
        x.xUpdate = vUpdate;
        x.xBegin = vBegin;
        x.xSync = vSync;
        x.xCommit = vCommit;
        x.xRollback = vRollback;
        return x;
    }();
    return m;
}

// ---- the connection ----

class Stmt;

class ConnectionImpl : public DbfConnection {
public:
    // The SQLite database is only an engine and holds no data. NOMUTEX means the connection must
    // not be used by two threads at once. this is passed as the module's aux and read back in
    // vConnect.
    ConnectionImpl(std::string company, std::string suite) : company_(std::move(company)), suite_(std::move(suite)) {
        if (sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
            throw EDatabaseError("Não foi possível iniciar o mecanismo SQL");
        sqlite3_create_module_v2(db_, "dbf", &dbfModule(), this, nullptr);
        sqlite3_extended_result_codes(db_, 1);
        // Long statements on the window thread let the windows paint.
        sqlite3_progress_handler(db_, 4096, [](void*) { platform::keepAlive(); return 0; }, nullptr);
    }
    // Idle statements are finalized before closing, because statements still open would keep
    // sqlite3_close_v2 from freeing the handle.
    ~ConnectionImpl() override {
        for (auto& [sql, list] : idle_)
            for (auto* s : list) sqlite3_finalize(s);
        sqlite3_close_v2(db_);
    }

    StorageKind kind() const override { return StorageKind::Dbf; }
    std::string describe() const override { return company_; }
    sqlite3* handle() override { return db_; }
    // There are no transactions: begin, commit and rollback do nothing, and writes are grouped per
    // statement by the module.
    bool supportsTransactions() const override { return false; }
    void begin() override {}
    void commit() override {}
    void rollback() override {}

    std::shared_ptr<DbfTable> table(const std::string& name) override;
    std::unique_ptr<Cursor> open(std::string_view sql, const Params& params) override;
    int64_t exec(std::string_view sql, const Params& params) override;

    sqlite3_stmt* prepare(const std::string& sql, const char** tail = nullptr);
    void release(const std::string& sql, sqlite3_stmt* st);

    // Public so SqlCursor can walk it. Keyed by resolved path, so two spellings of one file share
    // one DbfTable.
    std::map<std::string, std::shared_ptr<DbfTable>> tables_;  // by path

private:
    std::string resolve(const std::string& name) const;

    std::string company_, suite_;
    sqlite3* db_ = nullptr;
    // Up to four finalized-on-overflow statements per exact SQL text, refilled by release.
    std::map<std::string, std::vector<sqlite3_stmt*>> idle_;
};

// Returns an empty string for an empty name, for any "..", or when the file is not a regular file.
// A leading separator means the suite folder, or the company folder when there is no suite. ".DBF"
// is added unless the name already ends in it, in any case.
std::string ConnectionImpl::resolve(const std::string& name) const {
    std::string n = platform::normalizeSeparators(name);
    if (n.empty() || n.find("..") != std::string::npos) return {};
    bool inSuite = name[0] == '\\' || name[0] == '/';
    std::string base = inSuite ? (suite_.empty() ? company_ : suite_) : company_;
    std::string file = n;
    if (file.size() < 4 || !platform::iequalsAscii(file.substr(file.size() - 4), ".DBF")) file += ".DBF";
    std::string p = platform::findExisting(platform::joinPath({base, file}));
    return std::filesystem::is_regular_file(p) ? p : std::string();
}

// Each path is opened once and then cached for the connection's life. DbfTable::open can throw for
// a bad file.
std::shared_ptr<DbfTable> ConnectionImpl::table(const std::string& name) {
    std::string p = resolve(name);
    if (p.empty()) return nullptr;
    auto it = tables_.find(p);
    if (it != tables_.end()) return it->second;
    auto t = std::shared_ptr<DbfTable>(DbfTable::open(p, tableOptionsFor(p)));
    tables_[p] = t;
    return t;
}

// argv[3] is the first module argument, after the module, schema and table names. Column i of the
// declared table is fields()[i], which is why vColumn and vUpdate index fields() directly.
int vConnect(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** out, char** err) {
    auto* conn = static_cast<ConnectionImpl*>(aux);
    try {
        if (argc < 4) throw EDatabaseError("tabela DBF sem nome");
        std::string name = argv[3];
        // prepare passes the name as a quoted literal, so 'SICEP' becomes SICEP here.
        if (name.size() >= 2 && name.front() == '\'') name = name.substr(1, name.size() - 2);
        auto t = conn->table(name);
        if (!t) throw EDatabaseError("Tabela " + name + " não encontrada");
        if (auto d = t->duplicateField(); !d.empty())
            throw EDatabaseError("Tabela " + t->fileName() + ": o campo " + d + " aparece duas vezes no cabeçalho; a tabela não pode ser usada em SQL");
        std::string ddl = "CREATE TABLE x(";
        for (size_t i = 0; i < t->fields().size(); ++i) {
            auto& f = t->fields()[i];
            ddl += (i ? ", \"" : "\"") + f.name + "\" " + declaredType(f);
        }
        ddl += ")";
        if (sqlite3_declare_vtab(db, ddl.c_str()) != SQLITE_OK) throw EDatabaseError("Tabela " + t->fileName() + ": campos inválidos para SQL");
        auto* vt = new VTab;
        vt->t = t;
        *out = &vt->base;
        return SQLITE_OK;
    } catch (const std::exception& e) {
        *err = sqlite3_mprintf("%s", e.what());
        return SQLITE_ERROR;
    }
}

// Idle statements are reused only when no tail is asked for, since a reused statement cannot
// report where its text's first statement ended.
sqlite3_stmt* ConnectionImpl::prepare(const std::string& sql, const char** tail) {
    if (!tail) {
        auto it = idle_.find(sql);
        if (it != idle_.end() && !it->second.empty()) {
            auto* s = it->second.back();
            it->second.pop_back();
            return s;
        }
    }
    // Each "no such table" registers one table and retries, so a statement naming five unknown
    // tables prepares six times. The 64-try cap ends the loop.
    for (int tries = 0; tries < 64; ++tries) {
        sqlite3_stmt* st = nullptr;
        int rc = sqlite3_prepare_v2(db_, sql.c_str(), int(sql.size()), &st, tail);
        // SQLite succeeds with no statement for text that holds none.
        if (rc == SQLITE_OK && !st) throw EDatabaseError(kBlankStatement);
        if (rc == SQLITE_OK) return st;
        std::string msg = sqlite3_errmsg(db_);
        const std::string marker = "no such table: ";
        if (msg.rfind(marker, 0) == 0) {
            std::string name = msg.substr(marker.size());
            // A table named with a schema, as in temp.X or main.X, is resolved by its bare name.
            if (name.rfind("temp.", 0) == 0 || name.rfind("main.", 0) == 0) name = name.substr(5);
            if (table(name)) {
                // The name is written twice: as an identifier with " doubled, and as a literal
                // with ' doubled, for the module argument that vConnect unquotes.
                std::string q = "\"";
                for (char ch : name) q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
                q += "\"";
                std::string lit = "'";
                for (char ch : name) lit += ch == '\'' ? std::string("''") : std::string(1, ch);
                lit += "'";
                char* err = nullptr;
                std::string ddl = "CREATE VIRTUAL TABLE temp." + q + " USING dbf(" + lit + ")";
                if (sqlite3_exec(db_, ddl.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
                    std::string e = err ? err : "erro";
                    sqlite3_free(err);
                    throw EDatabaseError(e);
                }
                continue;
            }
            // Raised when SQLite lacks the table and no DBF file resolves from the name.
            throw EDatabaseError("Tabela " + name + " não encontrada em " + company_);
        }
        throw EDatabaseError("Erro no comando SQL: " + msg);
    }
    throw EDatabaseError("Erro no comando SQL: tabelas demais");
}

// Reset and cleared bindings let the next prepare hand the statement out as new. Past four idle
// statements for one text, the extra is finalized.
void ConnectionImpl::release(const std::string& sql, sqlite3_stmt* st) {
    if (!st) return;
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    auto& v = idle_[sql];
    if (v.size() < 4) v.push_back(st);
    else sqlite3_finalize(st);
}

// Parameters are positional and the counts must match exactly. bindValue takes 1-based indexes,
// hence i + 1.
void bindAll(sqlite3_stmt* st, const Params& params) {
    int n = sqlite3_bind_parameter_count(st);
    if (n != int(params.size()))
        throw EDatabaseError("Comando SQL com " + std::to_string(n) + " parâmetros e " + std::to_string(params.size()) + " valores");
    for (int i = 0; i < n; ++i) bindValue(st, i + 1, params[i]);
}

// A query's rows. From its first step to its end the tables keep what they
// read (DbfTable::beginRead): the statement sees one state of each index.
class SqlCursor : public Cursor {
public:
    // Column names and kinds are read once. cols_ is shared by every Row this cursor yields.
    SqlCursor(ConnectionImpl& c, std::string sql, sqlite3_stmt* st) : c_(c), sql_(std::move(sql)), st_(st) {
        auto cols = std::make_shared<std::vector<std::string>>();
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            cols->push_back(sqlite3_column_name(st, i));
            kinds_.push_back(columnKind(st, i));
        }
        cols_ = cols;
    }
    // Reads are ended before the statement goes back to the idle pool.
    ~SqlCursor() override {
        finish();
        c_.release(sql_, st_);
    }
    const std::vector<std::string>& columns() const override { return *cols_; }
    // On the first step, every table the connection has cached starts keeping what it reads, until
    // the statement is done or the cursor is destroyed.
    bool next() override {
        if (done_) return false;
        // finished_ stops a cursor that already ended from starting reads again, and done_ stops
        // any step after the end.
        if (reading_.empty() && !finished_) {
            for (auto& [path, t] : c_.tables_) {
                t->beginRead();
                reading_.push_back(t);
            }
        }
        int rc = sqlite3_step(st_);
        if (rc == SQLITE_DONE) {
            done_ = true;
            finish();
            return false;
        }
        if (rc != SQLITE_ROW) {
            done_ = true;
            finish();
            // Reads are ended before the error is thrown, so a failed query does not leave the
            // tables keeping pages.
            throw EDatabaseError(sqlite3_errmsg(sqlite3_db_handle(st_)));
        }
        std::vector<Value> vals;
        vals.reserve(cols_->size());
        for (int i = 0; i < int(cols_->size()); ++i) vals.push_back(columnValue(st_, i, kinds_[size_t(i)]));
        row_ = Row(cols_, std::move(vals));
        return true;
    }
    const Row& row() const override { return row_; }

private:
    // Safe to call again: the second call finds reading_ empty. It runs from next and from the
    // destructor.
    void finish() {
        finished_ = true;
        for (auto& t : reading_) t->endRead();
        reading_.clear();
    }

    ConnectionImpl& c_;
    std::string sql_;
    sqlite3_stmt* st_;
    Columns cols_;
    std::vector<ColumnKind> kinds_;
    std::vector<std::shared_ptr<DbfTable>> reading_;
    Row row_;
    bool done_ = false, finished_ = false;
};

// If binding fails, the statement goes back to the pool before the error is rethrown. Otherwise
// SqlCursor owns it and releases it in its destructor.
std::unique_ptr<Cursor> ConnectionImpl::open(std::string_view sqlIn, const Params& params) {
    if (blankStatement(sqlIn)) throw EDatabaseError(kBlankStatement);
    std::string sql = adaptStatement(std::string(sqlIn));
    sqlite3_stmt* st = prepare(sql);
    try {
        bindAll(st, params);
    } catch (...) {
        release(sql, st);
        throw;
    }
    return std::make_unique<SqlCursor>(*this, sql, st);
}

// Steps past any rows and discards them. The result is the growth of sqlite3_total_changes64 over
// the run.
int64_t ConnectionImpl::exec(std::string_view sqlIn, const Params& params) {
    if (blankStatement(sqlIn)) throw EDatabaseError(kBlankStatement);
    std::string sql = adaptStatement(std::string(sqlIn));
    sqlite3_stmt* st = prepare(sql);
    int64_t before = sqlite3_total_changes64(db_);
    try {
        bindAll(st, params);
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) throw EDatabaseError(sqlite3_errmsg(db_));
    } catch (...) {
        release(sql, st);
        throw;
    }
    release(sql, st);
    return sqlite3_total_changes64(db_) - before;
}

}  // namespace

// Literals in ', " or [ ] are copied unchanged; ' and " inside them may be doubled. An
// unterminated literal runs to the end of the text.
std::string adaptStatement(const std::string& sql) {
    // Pass 1: quote #names outside literals and remember a top-level "INTO #name".
    std::string out;
    size_t intoStart = std::string::npos, intoEnd = 0;
    std::string intoName;
    for (size_t i = 0; i < sql.size();) {
        char c = sql[i];
        if (c == '\'' || c == '"' || c == '[') {
            char close = c == '[' ? ']' : c;
            size_t j = i + 1;
            while (j < sql.size()) {
                if (sql[j] == close) {
                    if (close != ']' && j + 1 < sql.size() && sql[j + 1] == close) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            // The min keeps an unterminated literal from reading past the end.
            out.append(sql, i, std::min(j + 1, sql.size()) - i);
            i = j + 1;
            continue;
        }
        // "FROM \SICEP" becomes FROM "\SICEP". When SQLite reports that table missing, resolve
        // sees the leading backslash and looks in the suite folder.
        if (c == '\\' && i + 1 < sql.size() && (std::isalnum(uint8_t(sql[i + 1])) || sql[i + 1] == '_')) {
            // A table of another folder named by its path, as in "FROM \SICEP".
            size_t j = i;
            while (j < sql.size() && (std::isalnum(uint8_t(sql[j])) || sql[j] == '_' || sql[j] == '\\')) ++j;
            out += "\"" + sql.substr(i, j - i) + "\"";
            i = j;
            continue;
        }
        // "#tmp" becomes the quoted identifier "#tmp", unless it follows INTO.
        if (c == '#' && i + 1 < sql.size() && (std::isalnum(uint8_t(sql[i + 1])) || sql[i + 1] == '_')) {
            size_t j = i + 1;
            while (j < sql.size() && (std::isalnum(uint8_t(sql[j])) || sql[j] == '_')) ++j;
            std::string name = sql.substr(i, j - i);
            // "INTO #name" right before?
            size_t k = out.size();
            while (k > 0 && std::isspace(uint8_t(out[k - 1]))) --k;
            // INTO must be a whole word: "XINTO #t" fails the check on the byte before. The INTO
            // and the spaces before it are cut from out, and intoEnd marks where it was.
            if (k >= 4 && platform::iequalsAscii(std::string_view(out).substr(k - 4, 4), "INTO") && (k == 4 || !std::isalnum(uint8_t(out[k - 5])))) {
                intoStart = k - 4;
                intoName = name;
                out.resize(intoStart);
                while (!out.empty() && std::isspace(uint8_t(out.back()))) out.pop_back();
                intoEnd = out.size();
            } else {
                out += "\"" + name + "\"";
            }
            i = j;
            continue;
        }
        out += c;
        ++i;
    }
    if (intoStart != std::string::npos) {
        size_t s = 0;
        while (s < out.size() && std::isspace(uint8_t(out[s]))) ++s;
        // "SELECT a INTO #t FROM b" leaves out as "SELECT a FROM b" with intoEnd 8, and becomes
        // CREATE TEMP TABLE "#t" AS SELECT a FROM b.
        if (platform::iequalsAscii(std::string_view(out).substr(s, 6), "SELECT"))
            return "CREATE TEMP TABLE \"" + intoName + "\" AS " + out.substr(s, intoEnd - s) + out.substr(intoEnd);
    }
    return out;
}

uint64_t rowsReadByScans() { return gRowsScanned.load(); }

// Options go by file stem: SIMDFE.DBF gets CP850 and the extra index SIMDFE, while SINF.DBF gets
// CP1252 and four extra indexes.
TableOptions tableOptionsFor(const std::string& path) {
    TableOptions o;
    std::string stem = stemOf(path);
    o.codePage = kOemTables.count(stem) ? platform::CodePage::CP850 : platform::CodePage::CP1252;
    if (auto x = kExtraIndexes.find(stem); x != kExtraIndexes.end()) o.extraIndexes = x->second;
    return o;
}

// The company folder must exist as a directory. The suite folder is optional and is not checked
// here.
std::shared_ptr<Connection> openDbfConnection(const std::string& companyFolder, const std::string& suiteFolder) {
    std::string c = platform::findExisting(companyFolder);
    if (!std::filesystem::is_directory(c)) throw EDatabaseError("Pasta da empresa não encontrada: " + companyFolder);
    std::string s = suiteFolder.empty() ? std::string() : platform::findExisting(suiteFolder);
    return std::make_shared<ConnectionImpl>(c, s);
}

}  // namespace nordel::db::dbf
