/*
 * Keeps the simulator's memory (manifests, events, lot receipts, numbering sequences and the
 * per-document distribution feed) in a SQLite file, simulador.db, inside the state folder. open
 * must succeed before any other call: it creates the folders and tables, and each later method
 * runs one or two prepared statements against that handle through the local Stmt wrapper. SQL
 * failures surface as std::runtime_error rather than return codes. begin, commit and rollback let
 * a caller group several writes into one transaction.
 */
#include "state.h"

#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace nordel::sefazsim {

namespace {

// Prepared statement with bound parameters; every value reaches SQLite as a parameter.
class Stmt {
public:
    // Statements are prepared once per call and never cached; a malformed SQL text throws here, so
    // no half-built Stmt is ever destroyed.
    Stmt(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("SQL inválido no estado do simulador: ") + sqlite3_errmsg(db));
    }
    ~Stmt() { sqlite3_finalize(s_); }
    // Each bind takes the next placeholder (n_ counts from 1), so binds must be chained in the
    // order the ? marks appear in the SQL. SQLITE_TRANSIENT makes SQLite copy the bytes, which
    // lets callers pass temporaries such as std::string(1, status).
    Stmt& bind(const std::string& v) {
        sqlite3_bind_text(s_, ++n_, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& bind(long long v) {
        sqlite3_bind_int64(s_, ++n_, v);
        return *this;
    }
    // true while a result row is available, false once the statement is done; any other step code
    // (busy past the timeout, constraint violation such as a duplicate primary key) throws.
    bool row() {
        int rc = sqlite3_step(s_);
        if (rc == SQLITE_ROW) return true;
        if (rc != SQLITE_DONE)
            throw std::runtime_error(std::string("falha ao gravar o estado do simulador (simulador.db): ") + sqlite3_errmsg(db_));
        return false;
    }
    // A single step is enough for INSERT and UPDATE; the throw in row still reports their
    // failures.
    void run() { row(); }
    // A NULL column reads as an empty string. The length comes from sqlite3_column_bytes after the
    // text call, so embedded bytes are kept exactly.
    std::string str(int col) {
        auto* t = sqlite3_column_text(s_, col);
        return t ? std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(s_, col)) : std::string();
    }
    long long num(int col) { return sqlite3_column_int64(s_, col); }

private:
    sqlite3* db_;
    sqlite3_stmt* s_ = nullptr;
    int n_ = 0;
};

// Column order here is the index order readManifest and insertManifest rely on; adding or moving a
// column means changing all three together.
const char* kManifestCols =
    "chave, tp_amb, cuf, emitente, serie, numero, placa, situacao, nprot, dh_recbto, dig_val, mdfe_xml, prot_xml, interessados";

StoredManifest readManifest(Stmt& s) {
    StoredManifest m;
    m.key = s.str(0);
    m.tpAmb = s.str(1);
    m.cUF = s.str(2);
    m.emitter = s.str(3);
    m.series = s.str(4);
    m.number = s.str(5);
    m.plate = s.str(6);
    std::string st = s.str(7);
    // An empty or NULL situacao reads as 'A', the same default StoredManifest carries.
    m.status = st.empty() ? 'A' : st[0];
    m.nProt = s.str(8);
    m.dhRecbto = s.str(9);
    m.digVal = s.str(10);
    m.mdfeXml = s.str(11);
    m.protXml = s.str(12);
    m.interested = s.str(13);
    return m;
}

}  // namespace

State::~State() {
    if (db_) sqlite3_close(db_);
}

void State::exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string m = err ? err : "erro desconhecido";
        sqlite3_free(err);
        throw std::runtime_error("falha no estado do simulador (simulador.db): " + m);
    }
}

// Creating folder/mensagens also creates the state folder itself. Every table and index uses IF
// NOT EXISTS, so reopening an existing folder keeps all earlier state.
bool State::open(const std::string& folder, std::string& error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(fs::path(folder) / "mensagens", ec);
    if (ec) {
        error = "não foi possível criar a pasta de estado " + folder + ": " + ec.message();
        return false;
    }
    std::string path = (fs::path(folder) / "simulador.db").string();
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
        error = "não foi possível abrir " + path + ": " + sqlite3_errmsg(db_);
        return false;
    }
    // Waits up to 5000 ms for a lock held by another connection before a statement fails with
    // busy.
    sqlite3_busy_timeout(db_, 5000);
    try {
        exec("PRAGMA journal_mode=WAL");
        exec("CREATE TABLE IF NOT EXISTS sequencias (nome TEXT PRIMARY KEY, valor INTEGER NOT NULL)");
        exec("CREATE TABLE IF NOT EXISTS manifestos (chave TEXT PRIMARY KEY, tp_amb TEXT, cuf TEXT, emitente TEXT,"
             " serie TEXT, numero TEXT, placa TEXT, situacao TEXT, nprot TEXT, dh_recbto TEXT, dig_val TEXT,"
             " mdfe_xml TEXT, prot_xml TEXT, interessados TEXT)");
        exec("CREATE INDEX IF NOT EXISTS manifestos_numero ON manifestos (emitente, serie, numero, tp_amb)");
        // UNIQUE (chave, tipo, seq) makes a second insert of the same event throw; ordem keeps
        // insertion order, which events() returns.
        exec("CREATE TABLE IF NOT EXISTS eventos (chave TEXT, tipo TEXT, seq TEXT, nprot TEXT, dh_reg TEXT,"
             " proc_xml TEXT, ordem INTEGER PRIMARY KEY AUTOINCREMENT, UNIQUE (chave, tipo, seq))");
        exec("CREATE TABLE IF NOT EXISTS recibos (nrec TEXT PRIMARY KEY, tp_amb TEXT, cuf TEXT, remetente TEXT,"
             " dh_recbto TEXT, consultas INTEGER, cstat INTEGER, xmotivo TEXT, prot_xml TEXT)");
        // AUTOINCREMENT keeps nsu values strictly increasing and never reused, which the after-NSU
        // queries in distribution() depend on.
        exec("CREATE TABLE IF NOT EXISTS distribuicao (nsu INTEGER PRIMARY KEY AUTOINCREMENT, schema TEXT, xml TEXT)");
        exec("CREATE TABLE IF NOT EXISTS distribuicao_interessados (nsu INTEGER, documento TEXT)");
        exec("CREATE INDEX IF NOT EXISTS distribuicao_doc ON distribuicao_interessados (documento, nsu)");
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    return true;
}

// IMMEDIATE takes the write lock at once, so two writers conflict at begin (after the busy
// timeout) rather than midway through their work.
void State::begin() { exec("BEGIN IMMEDIATE"); }
void State::commit() { exec("COMMIT"); }
void State::rollback() { exec("ROLLBACK"); }

// Upsert then read: the first call for a name stores and returns 1, each later call returns the
// previous value plus one (1, 2, 3, ...). The counter survives restarts because it lives in the
// database.
long long State::next(const std::string& sequence) {
    Stmt up(db_, "INSERT INTO sequencias (nome, valor) VALUES (?, 1) ON CONFLICT(nome) DO UPDATE SET valor = valor + 1");
    up.bind(sequence).run();
    Stmt get(db_, "SELECT valor FROM sequencias WHERE nome = ?");
    get.bind(sequence);
    return get.row() ? get.num(0) : 1;
}

std::optional<StoredManifest> State::manifest(const std::string& key) {
    Stmt s(db_, (std::string("SELECT ") + kManifestCols + " FROM manifestos WHERE chave = ?").c_str());
    s.bind(key);
    if (!s.row()) return std::nullopt;
    return readManifest(s);
}

std::optional<StoredManifest> State::manifestByNumber(const std::string& emitter, const std::string& series,
                                                      const std::string& number, const std::string& tpAmb) {
    Stmt s(db_, (std::string("SELECT ") + kManifestCols +
                 " FROM manifestos WHERE emitente = ? AND serie = ? AND numero = ? AND tp_amb = ?")
                    .c_str());
    s.bind(emitter).bind(series).bind(number).bind(tpAmb);
    if (!s.row()) return std::nullopt;
    return readManifest(s);
}

// Ordered by nprot as text, so the order follows protocol numbers only while they have equal
// length.
std::vector<StoredManifest> State::openForPlate(const std::string& emitter, const std::string& plate,
                                                const std::string& tpAmb) {
    Stmt s(db_, (std::string("SELECT ") + kManifestCols +
                 " FROM manifestos WHERE emitente = ? AND placa = ? AND tp_amb = ? AND situacao = 'A' ORDER BY nprot")
                    .c_str());
    s.bind(emitter).bind(plate).bind(tpAmb);
    std::vector<StoredManifest> out;
    while (s.row()) out.push_back(readManifest(s));
    return out;
}

std::vector<StoredManifest> State::openManifests(const std::string& emitter, const std::string& tpAmb) {
    Stmt s(db_, (std::string("SELECT ") + kManifestCols +
                 " FROM manifestos WHERE emitente = ? AND tp_amb = ? AND situacao = 'A' ORDER BY nprot")
                    .c_str());
    s.bind(emitter).bind(tpAmb);
    std::vector<StoredManifest> out;
    while (s.row()) out.push_back(readManifest(s));
    return out;
}

void State::insertManifest(const StoredManifest& m) {
    Stmt s(db_, (std::string("INSERT INTO manifestos (") + kManifestCols +
                 ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                    .c_str());
    s.bind(m.key).bind(m.tpAmb).bind(m.cUF).bind(m.emitter).bind(m.series).bind(m.number).bind(m.plate)
        .bind(std::string(1, m.status)).bind(m.nProt).bind(m.dhRecbto).bind(m.digVal).bind(m.mdfeXml)
        .bind(m.protXml).bind(m.interested).run();
}

// Updates by key only; an unknown key changes no row and raises nothing.
void State::setStatus(const std::string& key, char status) {
    Stmt s(db_, "UPDATE manifestos SET situacao = ? WHERE chave = ?");
    s.bind(std::string(1, status)).bind(key).run();
}

// Existence check on the same triple the UNIQUE constraint covers, letting callers reject a
// duplicate before insertEvent would throw.
bool State::hasEvent(const std::string& key, const std::string& type, const std::string& seq) {
    Stmt s(db_, "SELECT 1 FROM eventos WHERE chave = ? AND tipo = ? AND seq = ?");
    s.bind(key).bind(type).bind(seq);
    return s.row();
}

void State::insertEvent(const StoredEvent& e) {
    Stmt s(db_, "INSERT INTO eventos (chave, tipo, seq, nprot, dh_reg, proc_xml) VALUES (?, ?, ?, ?, ?, ?)");
    s.bind(e.key).bind(e.type).bind(e.seq).bind(e.nProt).bind(e.dhReg).bind(e.procXml).run();
}

std::vector<StoredEvent> State::events(const std::string& key) {
    Stmt s(db_, "SELECT chave, tipo, seq, nprot, dh_reg, proc_xml FROM eventos WHERE chave = ? ORDER BY ordem");
    s.bind(key);
    std::vector<StoredEvent> out;
    while (s.row()) out.push_back({s.str(0), s.str(1), s.str(2), s.str(3), s.str(4), s.str(5)});
    return out;
}

void State::insertReceipt(const StoredReceipt& r) {
    Stmt s(db_, "INSERT INTO recibos (nrec, tp_amb, cuf, remetente, dh_recbto, consultas, cstat, xmotivo, prot_xml)"
                " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    s.bind(r.nRec).bind(r.tpAmb).bind(r.cUF).bind(r.sender).bind(r.dhRecbto).bind(static_cast<long long>(r.queries))
        .bind(static_cast<long long>(r.cStat)).bind(r.xMotivo).bind(r.protXml).run();
}

std::optional<StoredReceipt> State::receipt(const std::string& nRec) {
    Stmt s(db_, "SELECT nrec, tp_amb, cuf, remetente, dh_recbto, consultas, cstat, xmotivo, prot_xml FROM recibos WHERE nrec = ?");
    s.bind(nRec);
    if (!s.row()) return std::nullopt;
    StoredReceipt r;
    r.nRec = s.str(0);
    r.tpAmb = s.str(1);
    r.cUF = s.str(2);
    r.sender = s.str(3);
    r.dhRecbto = s.str(4);
    r.queries = static_cast<int>(s.num(5));
    r.cStat = static_cast<int>(s.num(6));
    r.xMotivo = s.str(7);
    r.protXml = s.str(8);
    return r;
}

// Matches the chMDFe element text inside stored protocol XML of receipts with cStat 100; when
// several match, the smallest nrec wins. Example: no matching receipt returns "000000000000000".
std::string State::receiptOfKey(const std::string& key) {
    // Synchronous authorisations have no receipt: the authoriser then shows zeros.
    Stmt s(db_, "SELECT nrec FROM recibos WHERE cstat = 100 AND prot_xml LIKE ? ORDER BY nrec LIMIT 1");
    s.bind("%<chMDFe>" + key + "</chMDFe>%");
    return s.row() ? s.str(0) : std::string(15, '0');
}

// Counts how often a receipt was queried; an unknown nRec changes nothing.
void State::countReceiptQuery(const std::string& nRec) {
    Stmt s(db_, "UPDATE recibos SET consultas = consultas + 1 WHERE nrec = ?");
    s.bind(nRec).run();
}

// Stores the document once and links it to each comma-separated interested document. Empty entries
// are skipped, so "111,,222," links two documents; with no entries at all the document is stored
// but no query reaches it, since the reads join on the link table.
void State::addDistribution(const std::string& interested, const std::string& schema, const std::string& xml) {
    Stmt s(db_, "INSERT INTO distribuicao (schema, xml) VALUES (?, ?)");
    s.bind(schema).bind(xml).run();
    // Read right after the insert on the same connection, so it is the nsu just assigned.
    long long nsu = sqlite3_last_insert_rowid(db_);
    std::stringstream list(interested);
    std::string doc;
    while (std::getline(list, doc, ',')) {
        if (doc.empty()) continue;
        Stmt i(db_, "INSERT INTO distribuicao_interessados (nsu, documento) VALUES (?, ?)");
        i.bind(nsu).bind(doc).run();
    }
}

// Returns at most limit documents visible to document with nsu strictly above afterNsu, in
// ascending nsu, so a caller pages by passing the last nsu it received.
std::vector<DistDoc> State::distribution(const std::string& document, long long afterNsu, int limit) {
    Stmt s(db_, "SELECT d.nsu, d.schema, d.xml FROM distribuicao d JOIN distribuicao_interessados i ON i.nsu = d.nsu"
                " WHERE i.documento = ? AND d.nsu > ? ORDER BY d.nsu LIMIT ?");
    s.bind(document).bind(afterNsu).bind(static_cast<long long>(limit));
    std::vector<DistDoc> out;
    while (s.row()) out.push_back({s.num(0), s.str(1), s.str(2)});
    return out;
}

std::optional<DistDoc> State::distributionItem(const std::string& document, long long nsu) {
    Stmt s(db_, "SELECT d.nsu, d.schema, d.xml FROM distribuicao d JOIN distribuicao_interessados i ON i.nsu = d.nsu"
                " WHERE i.documento = ? AND d.nsu = ?");
    s.bind(document).bind(nsu);
    if (!s.row()) return std::nullopt;
    return DistDoc{s.num(0), s.str(1), s.str(2)};
}

// 0 when the document has never been linked to anything, matching the "nothing yet" starting point
// of afterNsu.
long long State::maxNsu(const std::string& document) {
    Stmt s(db_, "SELECT COALESCE(MAX(nsu), 0) FROM distribuicao_interessados WHERE documento = ?");
    s.bind(document);
    return s.row() ? s.num(0) : 0;
}

}  // namespace nordel::sefazsim
