#pragma once
#include <memory>
#include <string>

#include "db/connection.h"

namespace nordel::db {

// The suite's storage settings (Tolvia.ini, section [GERAL]).
struct StorageSettings {
    int BDCS = 0;             // 0 DBF tables, 1 Firebird
    std::string DIRSERVIDOR;  // folder of the Firebird database files
    std::string tolvia;       // the file they were read from
};

// The suite folder of a company folder (local paths): the part up to and
// including the separator before the first "FIRMA" component (any case),
// else the company folder's parent.
std::string suiteFolderOf(const std::string& companyFolder);

// Reads Tolvia.ini of the suite folder without changing it (BDCS "0" when
// missing or blank). Throws EDatabaseError for a BDCS that is not a number.
StorageSettings readStorageSettings(const std::string& suiteFolder);

// Opens the company's storage of the given kind: DBF tables of the company
// folder, or the Firebird database DIRSERVIDOR + "/" + banco + ".fdb" on the
// local server. Returns nullptr for any other kind (nothing is bound).
// Throws firebird::EConnectError when the Firebird database cannot be opened.
std::shared_ptr<Connection> openStorage(int BDCS, const std::string& companyFolder, const std::string& suiteFolder,
                                        const std::string& dirServidor, const std::string& banco);

// The same with the kind read from the suite's settings, as at start-up
// (nordel-tool sql); suiteFolder defaults to suiteFolderOf(companyFolder).
// Throws EDatabaseError for an unknown kind or a missing database name in
// the Firebird kind.
std::shared_ptr<Connection> openCompanyConnection(const std::string& companyFolder, const std::string& banco = {},
                                                  const std::string& suiteFolder = {});

}  // namespace nordel::db
