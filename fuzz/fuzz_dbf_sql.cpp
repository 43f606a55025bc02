// The SQL layer over DBF tables: any statement with any values over a company
// folder of tables with every field kind (Visual FoxPro T Y B I G V Q, NULLs,
// autoincrement, .FPT memos; dBase III/IV .DBT memos; structural indexes),
// put back as they were before each input.
//   input: statement \0 value \0 value ...   (a value's first byte: i integer,
//   d decimal, t date, n null; anything else a text)
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <strings.h>
#include <vector>

#include "db/dbf/sqlite_dbf.h"
#include "db/value.h"
#include "fuzz_common.h"

namespace fs = std::filesystem;

namespace {

// In memory when the system has room: the tables are written anew for every input.
struct Pasta {
    fs::path base;
    Pasta() : base(nordel::fuzz::fastScratchDir("nordel-fuzz-sql")) {}
    ~Pasta() {
        std::error_code ec;
        fs::remove_all(base, ec);
    }
};

const fs::path& empresa() {
    static const Pasta pasta;
    static const fs::path p = pasta.base / "FIRMA01";
    return p;
}

// The fuzzed statement may not reach files outside the company folder.
int semAnexar(void*, int acao, const char*, const char*, const char*, const char*) {
    return acao == SQLITE_ATTACH || acao == SQLITE_DETACH ? SQLITE_DENY : SQLITE_OK;
}

int parar(void* p) { return ++*static_cast<int*>(p) > 20000; }

nordel::db::Value valor(const std::string& v) {
    using namespace nordel::db;
    if (v.empty()) return Value(std::string());
    const std::string resto = v.substr(1);
    switch (v[0]) {
    case 'i': {
        long long n = 0;
        for (char c : resto.substr(0, 18)) n = n * 10 + (c >= '0' && c <= '9' ? c - '0' : 0);
        return Value(n);
    }
    case 'd':
        if (auto d = Decimal::parse(resto)) return Value(*d);
        return Value(resto);
    case 't':
        if (auto d = Date::parse(resto)) return Value(*d);
        return Value(resto);
    case 'n': return Value(nullptr);
    default: return Value(resto);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace nordel::db;
    // The tables and their memo and index files, as written (not the fixture's notes).
    static const std::vector<fs::path> originais = [] {
        std::vector<fs::path> v;
        for (const auto& e : fs::directory_iterator(NORDEL_FUZZ_TABLES))
            if (e.is_regular_file() && e.path().extension() != ".expected") v.push_back(e.path());
        return v;
    }();
    std::error_code ec;
    fs::remove_all(empresa(), ec);
    fs::create_directories(empresa());
    for (const auto& o : originais) {
        // libFuzzer's timer signal can cut the copy short (EINTR): copy again.
        for (int tentativa = 0; tentativa < 100; ++tentativa) {
            fs::remove(empresa() / o.filename(), ec);
            fs::copy_file(o, empresa() / o.filename(), ec);
            if (ec != std::errc::interrupted) break;
        }
        if (ec) {
            std::fprintf(stderr, "a tabela %s não pôde ser copiada para %s: %s\n", o.c_str(), empresa().c_str(), ec.message().c_str());
            std::abort();
        }
    }

    const std::string t = nordel::fuzz::text(data, size);
    size_t fim = t.find('\0');
    const std::string sql = t.substr(0, fim);
    Params params;
    while (fim != std::string::npos && params.size() < 64) {
        size_t prox = t.find('\0', fim + 1);
        params.push_back(valor(t.substr(fim + 1, prox == std::string::npos ? std::string::npos : prox - fim - 1)));
        fim = prox;
    }
    try {
        auto conn = std::dynamic_pointer_cast<dbf::DbfConnection>(dbf::openDbfConnection(empresa().string(), empresa().string()));
        sqlite3* db = conn->handle();
        sqlite3_set_authorizer(db, semAnexar, nullptr);
        sqlite3_limit(db, SQLITE_LIMIT_LENGTH, 1 << 20);
        int passos = 0;
        sqlite3_progress_handler(db, 1000, parar, &passos);
        auto cur = conn->open(sql, params);
        for (int n = 0; n < 200 && cur->next(); ++n) {
            const auto& r = cur->row();
            for (size_t i = 0; i < r.size(); ++i) (void)r.at(i).asText();
        }
        cur.reset();
        // What a statement that may have written left reads back through the engine.
        size_t i = sql.find_first_not_of(" \t\r\n");
        const bool consulta = i != std::string::npos && sql.size() - i >= 6 &&
                              strncasecmp(sql.c_str() + i, "SELECT", 6) == 0 && sql.find(';') == std::string::npos;
        for (const char* q : {"SELECT * FROM VFPTAB", "SELECT * FROM VFP9TAB", "SELECT * FROM DB3TAB", "SELECT * FROM DB4TAB"}) {
            if (consulta) break;
            passos = 0;
            try {
                auto c = conn->open(q);
                while (c->next()) {
                }
            } catch (const std::exception&) {
            }
        }
    } catch (const std::exception&) {
    }
    return 0;
}
