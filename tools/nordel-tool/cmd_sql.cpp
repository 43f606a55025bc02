// nordel-tool sql / dbf-info: SQL over a company folder's tables and the
// description of one DBF file with its index tags.
#include <filesystem>
#include <iostream>

#include "command.h"
#include "db/connection.h"
#include "db/dbf/dbf_connection.h"
#include "db/dbf/dbf_table.h"
#include "db/dbf/sqlite_dbf.h"
#include "db/firebird/storage.h"
#include "platform/install_settings.h"
#include "platform/paths.h"
#include "tool_setup.h"

using namespace nordel;

namespace {

// Options and positionals may be interleaved. Each --param* option appends one value in
// command-line order, so the n-th such option binds the n-th "?" of the statement.
int runSql(const std::vector<std::string>& args) {
    std::vector<std::string> pos;
    db::Params params;
    std::string suite, banco;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // next consumes the following argument by advancing i. When there is none, it throws with
        // the option's name, which main reports as exit 1.
        auto next = [&]() -> std::string {
            if (i + 1 >= args.size()) throw std::runtime_error("falta o valor de " + a);
            return args[++i];
        };
        // --param binds the text as it is. --param-int goes through std::stoll, which throws on
        // non-numeric or out-of-range text, so a bad number also ends in exit 1.
        if (a == "--param") params.emplace_back(next());
        else if (a == "--param-int") params.push_back(db::Value::integer(std::stoll(next())));
        else if (a == "--param-dec") {
            std::string v = next();
            // Text that does not parse throws with the offending value, rather than binding an
            // empty parameter.
            auto d = db::Decimal::parse(v);
            if (!d) throw std::runtime_error("número inválido: " + v);
            params.emplace_back(*d);
        } else if (a == "--param-date") {
            std::string v = next();
            auto d = db::Date::parse(v);
            if (!d) throw std::runtime_error("data inválida: " + v);
            params.emplace_back(*d);
        } else if (a == "--param-null") params.emplace_back();
        else if (a == "--suite") suite = next();
        else if (a == "--banco") banco = next();
        else pos.push_back(a);
    }
    // The two positionals are the company folder and the SQL text; --suite and --banco are
    // optional.
    if (pos.size() != 2) {
        std::cerr << "Uso: nordel-tool sql <pastaEmpresa> \"<comando>\" [--param v]...\n";
        return 2;
    }
    // The company folder and the suite folder as the program finds them under
    // the installation's drive; the storage kind comes from the suite's Tolvia.ini.
    launch::RunContext ctx =
        launch::buildRunContext({tool::ArgumentoDaEmpresa(pos[0])}, std::filesystem::current_path().string());
    // An empty banco lets AbrirBancoDaEmpresa name the database after the company folder. An empty
    // suite keeps the run's own suite folder.
    auto conn = tool::AbrirBancoDaEmpresa(ctx, banco, suite);
    // The statement is first opened as a cursor; a result with no columns is taken as a statement
    // that is not a query.
    auto cur = conn->open(pos[1], params);
    if (cur->columns().empty()) {  // not a query: report the rows changed
        // The cursor is dropped before exec runs the same text and params a second time. exec
        // returns the count of changed rows, which is printed.
        cur.reset();
        std::cout << conn->exec(pos[1], params) << "\n";
        return 0;
    }
    const auto& cols = cur->columns();
    // The separator goes only before the second and later columns, so neither the header nor any
    // row starts with a tab. Each value is printed through asText.
    for (size_t i = 0; i < cols.size(); ++i) std::cout << (i ? "\t" : "") << cols[i];
    std::cout << "\n";
    while (cur->next()) {
        const auto& r = cur->row();
        for (size_t i = 0; i < r.size(); ++i) std::cout << (i ? "\t" : "") << r.at(i).asText();
        std::cout << "\n";
    }
    return 0;
}

// A tag without a FOR expression holds one key per record (deleted ones too,
// as FoxPro keeps them): another count means a stale index, one restored from
// before later writes or kept by a program that did not update it.
std::string keyCountProblem(const db::dbf::CdxTag& tag, uint64_t keys, uint64_t records) {
    // A tag with a FOR filter may hold fewer keys, so only unfiltered tags are checked. An empty
    // string means no problem; 98 keys for 100 records gives "índice desatualizado (tag X: 98
    // chaves para 100 registros)".
    if (!tag.forExpr.empty() || keys == records) return {};
    return "índice desatualizado (tag " + tag.name + ": " + std::to_string(keys) + " chaves para " +
           std::to_string(records) + " registros)";
}

// Any non-option argument becomes the file, and a later one replaces an earlier one. A "--keys"
// with no following value fails the first test, reaches opcaoDesconhecida and exits 2.
int runInfo(const std::vector<std::string>& args) {
    std::string file, keysOf;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--keys" && i + 1 < args.size()) keysOf = args[++i];
        else if (nordel::tool::opcaoDesconhecida(args[i])) return 2;
        else file = args[i];
    }
    if (file.empty()) {
        std::cerr << "Uso: nordel-tool dbf-info <arquivo.DBF> [--keys TAG]\n";
        return 2;
    }
    // Opened as the program opens it: the code page and extra indexes it uses for that table.
    auto t = db::dbf::DbfTable::open(file, db::dbf::tableOptionsFor(platform::findExisting(file)));
    char ver[8], mark[8], flags[8];
    // Each byte is shown as "0x" and at least two uppercase hex digits, so 3 prints as 0x03.
    std::snprintf(ver, sizeof ver, "0x%02X", t->version());
    std::snprintf(mark, sizeof mark, "0x%02X", t->codePageMark());
    std::snprintf(flags, sizeof flags, "0x%02X", t->tableFlags());
    // A mark of zero prints "nenhuma". A nonzero mark that the lookup does not name gives an empty
    // string, shown below as "desconhecida".
    std::string markName = t->codePageMark() == 0 ? "nenhuma" : db::dbf::codePageMarkName(t->codePageMark());
    std::string flagNames;
    // The three named flag bits are joined with ", ": flags 0x03 prints "0x03 (índice estrutural,
    // memo)".
    for (auto [bit, name] : {std::pair{0x01, "índice estrutural"}, {0x02, "memo"}, {0x04, "banco de dados (DBC)"}})
        if (t->tableFlags() & bit) flagNames += (flagNames.empty() ? "" : ", ") + std::string(name);
    std::cout << "Tabela: " << t->fileName() << "\nVersão: " << ver << "\nRegistros: " << t->recordCount()
              << "\nCabeçalho: " << t->headerLength() << " bytes\nRegistro: " << t->recordLength() << " bytes"
              << "\nPágina de código: " << mark << " (" << (markName.empty() ? "desconhecida" : markName) << "); texto lido em "
              << (t->codePage() == platform::CodePage::CP850 ? "CP850" : "CP1252")
              << "\nSinalizadores: " << flags << (flagNames.empty() ? "" : " (" + flagNames + ")") << "\n";
    if (auto w = t->codePageWarning(); !w.empty()) std::cout << "Aviso: " << w << "\n";
    std::cout << "Campos:\n";
    for (auto& f : t->fields()) {
        std::cout << "  " << f.name << "\t" << f.type << "\t" << f.length << "\t" << int(f.decimals);
        std::string attrs;
        if (f.system()) attrs += " sistema";
        if (f.nullable()) attrs += " nulo";
        // System fields are labelled "sistema" and not also "binário".
        if (f.binary() && !f.system()) attrs += " binário";
        if (f.autoIncrement()) attrs += " autoincremento";
        // substr(1) drops the leading space of the first attribute.
        if (!attrs.empty()) std::cout << "\t" << attrs.substr(1);
        std::cout << "\n";
    }
    if (auto d = t->duplicateField(); !d.empty()) std::cout << "Aviso: o campo " << d << " aparece duas vezes\n";
    std::cout << "Tags:\n";
    std::string damaged;  // the first damaged index, reported after the listing
    for (auto& tg : t->tags()) {
        std::cout << "  " << tg.tag->name << "\t" << std::filesystem::path(tg.file->path()).filename().string() << "\t\""
                  << tg.tag->keyExpr << "\"\tchave " << tg.tag->keyLen << (tg.tag->unique() ? "\tunica" : "")
                  << (tg.tag->descending ? "\tdescendente" : "") << (tg.tag->forExpr.empty() ? "" : "\tFOR " + tg.tag->forExpr);
        bool listed = platform::iequalsAscii(tg.tag->name, keysOf);
        // The tag's stored problem is shown only when usable rejects the tag; otherwise the tag
        // starts with no problem.
        std::string problem = t->usable(tg) ? std::string() : tg.problem;
        // A tag already marked damaged is not walked; only its problem is recorded, if it is the
        // first one.
        if (tg.damaged) {
            if (damaged.empty()) damaged = problem;
        } else {
            // Every page of the tag once: a damaged one is reported even when no key is asked for.
            try {
                uint64_t keys = 0;
                // Each key is counted, with the callback returning true to go on. A read error
                // throws and becomes this tag's problem instead of stopping the listing.
                tg.file->forEach(*tg.tag, [&keys](const std::string&, uint32_t) { return ++keys, true; });
                problem = keyCountProblem(*tg.tag, keys, t->recordCount());
            } catch (const std::exception& e) {
                problem = e.what();
            }
            // Only the first problem is kept for the exit message; later ones are still shown on
            // their own tag's line.
            if (!problem.empty() && damaged.empty()) damaged = problem;
        }
        if (!problem.empty()) std::cout << "\t(" << problem << ")";
        std::cout << "\n";
        // The --keys listing walks the tag again. A read failure here ends the command with
        // EDatabaseError naming the table, unlike the count above.
        if (listed) {
            try {
                tg.file->forEach(*tg.tag, [&](const std::string& k, uint32_t rec) {
                    std::string shown = k;
                    // A fill of '\0' marks a numeric key, decoded and shown with a leading "#".
                    // Trailing spaces are trimmed from every key shown.
                    if (tg.tag->fill == '\0') shown = "#" + std::to_string(db::dbf::decodeNumberKey(k));
                    while (!shown.empty() && shown.back() == ' ') shown.pop_back();
                    std::cout << "    " << shown << "\t" << rec << "\n";
                    return true;
                });
            } catch (const std::exception& e) {
                // Standard output is flushed first, so the partial listing appears before main
                // writes the error to stderr.
                std::cout.flush();
                throw db::EDatabaseError("Tabela " + t->fileName() + ": " + e.what());
            }
        }
    }
    // Any damaged or stale tag makes dbf-info exit 1, but only after the whole listing, with the
    // first problem on stderr.
    if (!damaged.empty()) {
        std::cout.flush();
        std::cerr << "nordel-tool dbf-info: Tabela " << t->fileName() << ": " << damaged << "\n";
        return 1;
    }
    return 0;
}

}  // namespace

// The help text here is what main prints for "sql --help". Registration happens while static
// objects are initialised, before main runs.
NORDEL_TOOL_COMMAND("sql", "executa um comando SQL sobre as tabelas da empresa",
                    "Uso: nordel-tool sql <pastaEmpresa> [--banco <nome>] \"<comando>\" [opções]\n"
                    "<pastaEmpresa>: '\\FIRMA01' no drive da instalação (Drive) ou um caminho dentro dele.\n"
                    "Executa um comando SQL no banco da empresa, do tipo indicado em Tolvia.ini [GERAL] BDCS:\n"
                    "0 tabelas DBF da pasta da empresa (dialeto SQLite); 1 Firebird, banco DIRSERVIDOR/<nome>.fdb\n"
                    "no servidor local (--banco <nome>; conta FirebirdUser/FirebirdPassword da instalação).\n"
                    "Cada \"?\" do comando recebe um valor, na ordem:\n"
                    "  --param <texto>   --param-int <n>   --param-dec <n.nn>   --param-date <dd/mm/aaaa>   --param-null\n"
                    "  --suite <pasta>   pasta do sistema (tabelas \"\\NOME\"); padrão: a parte da pasta até \\FIRMA\n"
                    "                    (sem \\FIRMA: a raiz do drive)\n"
                    "Consultas mostram uma linha de cabeçalho e uma linha por registro, separadas por tabulação;\n"
                    "os demais comandos mostram o número de registros alterados.\n",
                    runSql);

NORDEL_TOOL_COMMAND("dbf-info", "mostra cabeçalho, campos e tags de uma tabela DBF",
                    "Uso: nordel-tool dbf-info <arquivo.DBF> [--keys TAG]\n"
                    "Mostra o cabeçalho, os campos e as tags dos índices da tabela;\n"
                    "--keys lista as chaves da tag em ordem, com o número do registro.\n",
                    runInfo);
