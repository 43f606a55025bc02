/*
 * Finds a company's storage and opens it. The suite folder is derived from the company folder, and
 * Tolvia.ini there gives the storage kind (BDCS) and the Firebird folder. openStorage turns these
 * into a DBF or a Firebird connection. openCompanyConnection runs these steps in order, checking
 * the database name before opening and turning a null result into an error.
 */
#include "db/firebird/storage.h"

#include <cstdlib>
#include <filesystem>

#include "db/dbf/dbf_connection.h"
#include "db/firebird/data_module.h"
#include "db/firebird/firebird_connection.h"
#include "platform/ini.h"
#include "platform/paths.h"

namespace nordel::db {

std::string suiteFolderOf(const std::string& companyFolder) {
    std::string f = platform::normalizeSeparators(companyFolder);
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    size_t i = platform::ifindAscii(f, "/firma");
    // For "/home/x/FIRMA01/", f is "/home/x/FIRMA01", i is 7, and the result is "/home/x/" with
    // its separator.
    if (i != std::string::npos) return f.substr(0, i + 1);
    std::string parent = std::filesystem::path(f).parent_path().string();
    // A folder with no parent part gives "." without a separator; otherwise "/" is appended to the
    // parent.
    return parent.empty() ? std::string(".") : parent + "/";
}

StorageSettings readStorageSettings(const std::string& suiteFolder) {
    StorageSettings s;
    s.tolvia = platform::findExisting(platform::joinPath({suiteFolder, "Tolvia.ini"}));
    platform::IniFile ini(s.tolvia);
    std::string bdcs = ini.readString("GERAL", "BDCS", "0");
    size_t b = bdcs.find_first_not_of(" \t"), e = bdcs.find_last_not_of(" \t");
    // Blanks and tabs around the value are trimmed, and an all-blank value counts as "0".
    bdcs = b == std::string::npos ? "0" : bdcs.substr(b, e - b + 1);
    char* end = nullptr;
    long n = std::strtol(bdcs.c_str(), &end, 10);
    // strtol must consume the whole text, so "1x" or "abc" stop early and are rejected here.
    if (*end != '\0') throw EDatabaseError("'" + bdcs + "' não é um valor inteiro válido (chave BDCS em " + s.tolvia + ")");
    s.BDCS = int(n);
    s.DIRSERVIDOR = ini.readString("GERAL", "DIRSERVIDOR", "");
    return s;
}

std::shared_ptr<Connection> openStorage(int BDCS, const std::string& companyFolder, const std::string& suiteFolder,
                                        const std::string& dirServidor, const std::string& banco) {
    if (BDCS == int(StorageKind::Dbf)) return dbf::openDbfConnection(companyFolder, suiteFolder);
    if (BDCS == int(StorageKind::Firebird)) {
        std::string arquivo;
        try {
            arquivo = firebird::databaseFile(dirServidor, banco);
        } catch (const EDatabaseError& e) {
            // No database name (argument 6) is a failure to connect like any other.
            throw firebird::EConnectError(e.what(), dirServidor);
        }
        firebird::TDM_BD dm;
        dm.ConfiguraConexaoBD(arquivo);
        // The returned shared pointer keeps the connection alive after dm goes out of scope.
        return dm.conBD;
    }
    return nullptr;
}

std::shared_ptr<Connection> openCompanyConnection(const std::string& companyFolder, const std::string& banco,
                                                  const std::string& suiteFolder) {
    std::string suite = suiteFolder.empty() ? suiteFolderOf(companyFolder) : suiteFolder;
    StorageSettings s = readStorageSettings(suite);
    // Checked before opening, so a missing --banco gets this message rather than a connect
    // failure.
    if (s.BDCS == int(StorageKind::Firebird) && banco.empty())
        throw EDatabaseError("Informe o nome do banco de dados (--banco): o tipo de banco em " + s.tolvia + " é Firebird");
    auto conn = openStorage(s.BDCS, companyFolder, suite, s.DIRSERVIDOR, banco);
    // A null result here means a BDCS other than the DBF and Firebird kinds, e.g. 2.
    if (!conn) throw EDatabaseError("Tipo de banco de dados " + std::to_string(s.BDCS) + " desconhecido (chave BDCS em " + s.tolvia + ")");
    return conn;
}

}  // namespace nordel::db
