#include "db/firebird/data_module.h"

#include "db/firebird/firebird_connection.h"
#include "platform/paths.h"

namespace nordel::db::firebird {

std::string databaseFile(const std::string& dirServidor, const std::string& name) {
    // The name comes from the command line: it may pick a database of the
    // server folder, never one elsewhere.
    if (name.empty() || name.find_first_of("/\\:") != std::string::npos || name == "." || name == "..")
        throw EDatabaseError("Nome de banco de dados inválido: \"" + name + "\" (pasta " + dirServidor + ")");
    std::string dir = dirServidor;
    while (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
    return platform::toLocalPath(dir + "\\" + name + ".fdb");
}

void TDM_BD::ConfiguraConexaoBD(const std::string& diretorioFDB) {
    conBD.reset();
    conBD = openFirebirdConnection(targetFromSettings(diretorioFDB));
}

DataSources bindDataSources(std::shared_ptr<Connection> conBD) { return DataSources(std::move(conBD)); }

}  // namespace nordel::db::firebird
