// nordel-tool reindexar: rebuilds a DBF table's index file from its rows,
// the repair for an index left damaged.
#include <filesystem>
#include <iostream>

#include "command.h"
#include "db/dbf/dbf_connection.h"
#include "db/dbf/dbf_table.h"
#include "platform/paths.h"
#include "tool_setup.h"

using namespace nordel;

namespace {

// Arguments are split into "--tag" with its value and positional ones, which may come in any
// order. Exactly two positionals are required, the company folder and the table; otherwise the
// usage goes to stderr and the exit code is 2. Any exception reaches main, which prints it and
// exits 1.
int runReindexar(const std::vector<std::string>& args) {
    std::vector<std::string> pos;
    std::string tag;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--tag") {
            // A trailing "--tag" with no value is refused. Leaving the tag empty instead would
            // rebuild every tag, which is what an absent --tag means per the help text.
            if (i + 1 >= args.size()) throw std::runtime_error("falta o valor de --tag");
            tag = args[++i];
        } else {
            pos.push_back(args[i]);
        }
    }
    if (pos.size() != 2) {
        std::cerr << "Uso: nordel-tool reindexar <pastaEmpresa> <TABELA> [--tag TAG]\n";
        return 2;
    }
    // The company folder as the program finds it under the installation's drive.
    launch::RunContext ctx =
        launch::buildRunContext({tool::ArgumentoDaEmpresa(pos[0])}, std::filesystem::current_path().string());
    std::string table = pos[1];
    // A trailing ".DBF" in any letter case is dropped, so "clientes.dbf" and "clientes" name the
    // same table. A name that is only ".DBF" is not longer than 4 and stays as it is.
    if (table.size() > 4 && platform::iequalsAscii(table.substr(table.size() - 4), ".DBF")) table.resize(table.size() - 4);
    // A name with a slash, a backslash or ".." is refused, so the file joined next stays directly
    // in the company folder: "../X" and "sub/X" both throw.
    if (table.empty() || table.find_first_of("/\\") != std::string::npos || table.find("..") != std::string::npos)
        throw std::runtime_error("nome de tabela inválido: " + pos[1]);
    const std::string path = platform::findExisting(platform::joinPath({ctx.companyFolder(), table + ".DBF"}));
    if (!std::filesystem::is_regular_file(path)) throw std::runtime_error("Tabela " + table + ".DBF não encontrada em " + ctx.companyFolder());
    // Returns the names of the tags it rebuilt, and each is printed on its own line.
    auto rebuilt = db::dbf::DbfTable::reindex(path, "", tag, db::dbf::tableOptionsFor(path));
    for (auto& t : rebuilt) std::cout << "Tag " << t << " reconstruída\n";
    return 0;
}

}  // namespace

NORDEL_TOOL_COMMAND("reindexar", "reconstrói o índice CDX de uma tabela DBF a partir dos registros",
                    "Uso: nordel-tool reindexar <pastaEmpresa> <TABELA> [--tag TAG]\n"
                    "Reconstrói o índice estrutural TABELA.CDX da tabela da empresa a partir dos registros:\n"
                    "cada tag com a sua expressão, ordem e opções; com --tag, só essa tag (as demais são\n"
                    "copiadas). A tabela fica travada com exclusividade; o índice novo é gravado inteiro\n"
                    "à parte e só então substitui o antigo, sob o diário da tabela (uma queda deixa o\n"
                    "índice antigo ou o novo). Use-o quando uma tabela acusar índice corrompido.\n",
                    runReindexar);
