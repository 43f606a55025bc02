#pragma once
#include <memory>
#include <string>

#include "db/connection.h"
#include "db/data_sources.h"

namespace nordel::db::firebird {

// Database file of a company: the server folder (DIRSERVIDOR), one
// separator, the name (argument 6) and ".fdb", as a local path. Throws
// EDatabaseError for a name that would leave the server folder.
std::string databaseFile(const std::string& dirServidor, const std::string& name);

// The Firebird side of the program's data: one connection, conBD, to the
// company's database on the local server.
class TDM_BD {
public:
    // Connects to diretorioFDB with the installation's account. Throws
    // EConnectError ("Erro ao conectar ao Banco de Dados! Erro: " + the
    // server's text); the caller shows it and ends the run.
    void ConfiguraConexaoBD(const std::string& diretorioFDB);

    std::shared_ptr<Connection> conBD;
};

// The main window's data sources bound to the Firebird connection: the same
// names as in the DBF kind (dsSIMDFE reads SIMDFE, and so on).
DataSources bindDataSources(std::shared_ptr<Connection> conBD);

}  // namespace nordel::db::firebird
