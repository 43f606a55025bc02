// A 1,000,000-row SIMDFEREG built once in a temp folder, side by side with the
// same rows in an indexed native SQLite table.
//  - BM_LookupDbf / BM_LookupSqlite: one CODIGO_MD through SQL (same statement,
//    same code, only the database differs); the DBF side must use the CDX and
//    cost at most 3x the native one.
//  - BM_ScanDbf: a full scan with a filter; at least 1,000,000 rows per second.
// The process fails when a goal is missed.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>

#include "db/dbf/dbf_connection.h"
#include "db/dbf/dbf_table.h"
#include "db/dbf/sqlite_dbf.h"
#include "db/registry.h"

namespace fs = std::filesystem;
using namespace nordel;

namespace {

// Also sets BM_ScanDbf's expected count: every tenth row is written with "2", so the filter must
// find kRows/10 = 100000.
constexpr int kRows = 1000000;

// Holds the DBF folder, a connection over it, the native database and the shuffled codes; it is
// built once through fixture() and shared by every benchmark.
struct Fixture {
    fs::path dir;
    std::shared_ptr<db::Connection> conn;
    sqlite3* native = nullptr;
    std::vector<std::string> codes;  // code of each row

    Fixture() {
        // The folder name carries the pid, and any leftover folder of the same name is removed
        // before the build.
        dir = fs::temp_directory_path() / ("nordel_bench_db_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::string dbf = (dir / "SIMDFEREG.DBF").string();
        // The fields of this layout shape both the DBF file and the native table's columns, so the
        // two hold the same columns.
        const auto& layout = db::programTables()[1];
        db::dbf::DbfTable::create(dbf, layout.fields, platform::CodePage::CP850);

        codes.resize(kRows);
        // Codes are the nine-digit numbers 1..kRows with leading zeros (i = 0 gives "000000001").
        for (int i = 0; i < kRows; ++i) {
            char c[16];
            std::snprintf(c, sizeof c, "%09d", i + 1);
            codes[i] = c;
        }
        std::mt19937 rng(42);
        // A fixed seed shuffles the codes the same way every run, so rows are not stored in key
        // order.
        std::shuffle(codes.begin(), codes.end(), rng);

        sqlite3_open((dir / "native.db").string().c_str(), &native);
        // Journaling and syncing are turned off because this file is only a bulk-loaded copy for
        // timing.
        sqlite3_exec(native, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr);
        std::string ddl = "CREATE TABLE SIMDFEREG(", ins = "INSERT INTO SIMDFEREG VALUES(";
        for (size_t i = 0; i < layout.fields.size(); ++i) {
            auto& f = layout.fields[i];
            // 'N' fields become INTEGER, 'D' fields DATE and all others TEXT; ins gains one
            // placeholder per field.
            ddl += (i ? ", " : "") + f.name + (f.type == 'N' ? " INTEGER" : f.type == 'D' ? " DATE" : " TEXT");
            ins += i ? ", ?" : "?";
        }
        sqlite3_exec(native, (ddl + ")").c_str(), nullptr, nullptr, nullptr);
        // One transaction around all inserts; it is committed at the end of the load.
        sqlite3_exec(native, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* st;
        sqlite3_prepare_v2(native, (ins + ")").c_str(), -1, &st, nullptr);

        // The DBF rows are written straight after the header (a bulk load), then the count.
        auto t = db::dbf::DbfTable::open(dbf);
        // in|out opens the file without truncating it, so the header written by create stays and
        // rows go straight after it.
        std::ofstream out(dbf, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(t->headerLength());
        for (int i = 0; i < kRows; ++i) {
            // One row's values in layout order, sent both to the DBF record and to the SQLite
            // statement. The fourth value is "2" only when i % 10 == 0, which is what BM_ScanDbf
            // counts.
            db::Params v = {99, i + 1, codes[i], i % 10 ? "1" : "2", "3524031234567800019558001" + codes[i] + "1123456780",
                            "12345678", std::to_string(935240000000000LL + i), "10", std::to_string(351000000000000LL + i),
                            db::Date{2024, 1 + i % 12, 1 + i % 28}, "10:11:12", "Autorizado o uso do MDF-e", "N", "", "digest" + std::to_string(i),
                            "", db::Value()};
            db::dbf::Record r = t->blankRecord();
            for (size_t f = 0; f < v.size(); ++f) {
                // The same value fills the DBF field and the bound parameter: NULL stays NULL,
                // integers bind as int64, dates as ISO text and everything else as text.
                t->setValue(r, int(f), v[f]);
                auto& x = v[f];
                if (x.isNull()) sqlite3_bind_null(st, int(f) + 1);
                else if (x.type() == db::Value::Type::Integer) sqlite3_bind_int64(st, int(f) + 1, x.asInt());
                else {
                    std::string s = x.type() == db::Value::Type::Date ? x.asDate()->iso() : x.asText();
                    sqlite3_bind_text(st, int(f) + 1, s.c_str(), -1, SQLITE_TRANSIENT);
                }
            }
            out.write(r.bytes.data(), r.bytes.size());
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        // Writes the dBase end-of-file byte after the last record, then overwrites the 32-bit
        // little-endian record count at offset 4; 1000000 = 0x000F4240 is written as 40 42 0F 00.
        out.put(0x1A);
        out.seekp(4);
        uint32_t n = kRows;
        char cnt[4] = {char(n), char(n >> 8), char(n >> 16), char(n >> 24)};
        out.write(cnt, 4);
        out.close();
        sqlite3_finalize(st);
        // The native index is built after the load rather than kept up during a million inserts.
        sqlite3_exec(native, "COMMIT; CREATE INDEX SIMDFEREG_CODIGO ON SIMDFEREG(CODIGO_MD);", nullptr, nullptr, nullptr);
        // The table object is released before CriaIndices builds the CDX from the finished file.
        t.reset();
        if (!db::CriaIndices(dir.string(), "SIMDFEREG", "SIMDFEREG", "CODIGO_MD")) throw std::runtime_error("índice não criado");

        conn = db::dbf::openDbfConnection(dir.string());
        // Any plan without "INDEX 2:" in the last column of its first row throws. A look-up that
        // falls back to a scan therefore stops the run instead of being timed.
        auto plan = conn->query("EXPLAIN QUERY PLAN SELECT * FROM SIMDFEREG WHERE CODIGO_MD = ?", {"000000001"});
        if (plan.empty() || plan[0].values().back().asText().find("INDEX 2:") == std::string::npos)
            throw std::runtime_error("a consulta por CODIGO_MD não usa o índice CDX");
    }
    // The connection is closed before the folder holding its files is removed.
    ~Fixture() {
        conn.reset();
        sqlite3_close(native);
        fs::remove_all(dir);
    }
};

// Built on the first call; main calls it before any benchmark, so the build is not timed.
Fixture& fixture() {
    static Fixture f;
    return f;
}

const char* kLookup = "SELECT * FROM SIMDFEREG WHERE CODIGO_MD = ?";

// Bind, step and read every column of one look-up; the number of rows found.
size_t lookupOnce(sqlite3_stmt* st, const std::string& c, size_t& bytes) {
    // SQLITE_STATIC needs c to outlive the steps, which holds because the reset happens before
    // return. Summing the bytes of every column makes SQLite produce each value.
    size_t found = 0;
    sqlite3_bind_text(st, 1, c.data(), int(c.size()), SQLITE_STATIC);
    while (sqlite3_step(st) == SQLITE_ROW) {
        ++found;
        for (int i = 0; i < sqlite3_column_count(st); ++i) bytes += size_t(sqlite3_column_bytes(st, i));
    }
    sqlite3_reset(st);
    return found;
}

// Thread CPU time, so waiting and other processes' load do not count.
double cpuNow() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double gRazaoBusca = -1;

// The goal's ratio: both sides in the same iteration, order alternating, on CPU time.
void BM_LookupDbfVsSqlite(benchmark::State& state) {
    auto& f = fixture();
    auto* c = dynamic_cast<db::dbf::DbfConnection*>(f.conn.get());
    sqlite3_stmt* a = nullptr;
    sqlite3_stmt* b = nullptr;
    if (sqlite3_prepare_v2(c->handle(), kLookup, -1, &a, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(f.native, kLookup, -1, &b, nullptr) != SQLITE_OK) {
        state.SkipWithError("consulta não preparada");
        return;
    }
    std::mt19937 rng(1);
    std::vector<double> razoes;
    size_t bytes = 0, missing = 0;
    int volta = 0;
    for (auto _ : state) {
        std::vector<std::string> codes;
        // The generator is seeded with 1, so every run draws the same codes.
        for (int i = 0; i < 200; ++i) codes.push_back(f.codes[rng() % kRows]);
        double dbf = 0, nativo = 0;
        auto lado = [&](sqlite3_stmt* st, double& t) {
            const double t0 = cpuNow();
            // missing counts every look-up that did not return exactly one row.
            for (auto& code : codes) missing += lookupOnce(st, code, bytes) == 1 ? 0 : 1;
            t = cpuNow() - t0;
        };
        if (volta++ % 2 == 0) {
            lado(a, dbf);
            lado(b, nativo);
        } else {
            lado(b, nativo);
            lado(a, dbf);
        }
        // An iteration whose native side measured zero CPU adds no ratio.
        if (nativo > 0) razoes.push_back(dbf / nativo);
    }
    sqlite3_finalize(a);
    sqlite3_finalize(b);
    if (missing) state.SkipWithError("linha não encontrada");
    benchmark::DoNotOptimize(bytes);
    std::sort(razoes.begin(), razoes.end());
    if (!razoes.empty()) gRazaoBusca = razoes[razoes.size() / 2];
    state.counters["razao_cpu"] = gRazaoBusca;
}

// The same code on both databases: prepare once, then bind, step and read every column.
void lookup(benchmark::State& state, sqlite3* db) {
    auto& f = fixture();
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, kLookup, -1, &st, nullptr) != SQLITE_OK) {
        state.SkipWithError(sqlite3_errmsg(db));
        return;
    }
    std::mt19937 rng(1);
    size_t bytes = 0, found = 0;
    for (auto _ : state) {
        const std::string& c = f.codes[rng() % kRows];
        sqlite3_bind_text(st, 1, c.data(), int(c.size()), SQLITE_STATIC);
        while (sqlite3_step(st) == SQLITE_ROW) {
            ++found;
            for (int i = 0; i < sqlite3_column_count(st); ++i) bytes += size_t(sqlite3_column_bytes(st, i));
        }
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    if (found != size_t(state.iterations())) state.SkipWithError("linha não encontrada");
    benchmark::DoNotOptimize(bytes);
}

void BM_LookupDbf(benchmark::State& state) {
    auto* c = dynamic_cast<db::dbf::DbfConnection*>(fixture().conn.get());
    lookup(state, c->handle());
}

void BM_LookupSqlite(benchmark::State& state) { lookup(state, fixture().native); }

// Through the connection interface (rows of typed values), for reference.
void BM_LookupDbfConnection(benchmark::State& state) {
    auto& f = fixture();
    std::mt19937 rng(1);
    for (auto _ : state) {
        // Goes through the connection's queryOne, which returns typed values instead of raw column
        // bytes.
        auto row = f.conn->queryOne(kLookup, {f.codes[rng() % kRows]});
        benchmark::DoNotOptimize(row);
    }
}

void BM_ScanDbf(benchmark::State& state) {
    auto& f = fixture();
    int64_t n = 0;
    // Each iteration counts the filtered rows across the whole table. The rate counter divides
    // kRows × iterations by the run's time.
    for (auto _ : state) n = f.conn->queryOne("SELECT COUNT(*) FROM SIMDFEREG WHERE SERIE_MD = ?", {"2"})->at(0).asInt();
    if (n != kRows / 10) state.SkipWithError("contagem errada");
    state.counters["rows/s"] = benchmark::Counter(double(kRows) * double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_LookupSqlite);
BENCHMARK(BM_LookupDbf);
BENCHMARK(BM_LookupDbfConnection);
BENCHMARK(BM_LookupDbfVsSqlite)->Iterations(200);
// MinTime(1.0) gives the run the name "BM_ScanDbf/min_time:1.000", which main looks up in rate.
BENCHMARK(BM_ScanDbf)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Keeps each run's time per iteration to check the goals at the end.
class GoalReporter : public benchmark::ConsoleReporter {
public:
    // Adjusted real time per iteration in nanoseconds; millisecond runs are scaled by 1e6 and all
    // others are taken as already in nanoseconds.
    std::map<std::string, double> ns;
    std::map<std::string, double> rate;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (auto& r : runs) {
            // Any run that ended in an error makes main return 1.
            if (r.error_occurred) {
                failed = true;
                continue;
            }
            ns[r.benchmark_name()] = r.GetAdjustedRealTime() * (r.time_unit == benchmark::kMillisecond ? 1e6 : 1);
            auto it = r.counters.find("rows/s");
            if (it != r.counters.end()) rate[r.benchmark_name()] = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    bool failed = false;
};

}  // namespace

// Returns 1 when any run failed, when the look-up ratio is above 3 or was not measured, or when
// the scan rate is below 1,000,000 rows per second. A missing scan result skips only that check.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    fixture();
    GoalReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    int rc = rep.failed ? 1 : 0;
    if (gRazaoBusca > 0) {
        std::printf("Look-up DBF/CDX vs SQLite nativo, CPU: %.2fx (limite 3x) %s\n", gRazaoBusca, gRazaoBusca > 3 ? "ACIMA DO LIMITE" : "OK");
        if (gRazaoBusca > 3) rc = 1;
    } else {
        std::printf("Look-up DBF/CDX vs SQLite nativo: não medido\n");
        rc = 1;
    }
    if (rep.rate.count("BM_ScanDbf/min_time:1.000")) {
        double r = rep.rate["BM_ScanDbf/min_time:1.000"];
        std::printf("Varredura com filtro: %.0f registros/s (mínimo 1000000) %s\n", r, r < 1e6 ? "ABAIXO DO MÍNIMO" : "OK");
        if (r < 1e6) rc = 1;
    }
    benchmark::Shutdown();
    return rc;
}
