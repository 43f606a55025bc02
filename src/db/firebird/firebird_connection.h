#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "db/connection.h"

namespace nordel::db::firebird {

// Where a Firebird database is and with which account it is opened.
struct FirebirdTarget {
    std::string host = "localhost";
    int port = 0;          // 0: the server's default port
    std::string database;  // database file as the server sees it (a local path)
    std::string user;
    std::string password;

    // "host[/port]:file", the form the client library expects.
    std::string connectString() const;
};

// Texts of the connection failure shown to the user.
inline constexpr const char* kErroConectar = "Erro ao conectar ao Banco de Dados! Erro: ";

// The connection could not be made (missing file, server down, wrong login).
// what() is kErroConectar followed by the server's own text; the run must end
// with a non-zero status after showing it.
class EConnectError : public EDatabaseError {
public:
    EConnectError(const std::string& serverText, std::string database)
        : EDatabaseError(kErroConectar + serverText), serverText_(serverText), database_(std::move(database)) {}
    const std::string& serverText() const { return serverText_; }
    const std::string& database() const { return database_; }

private:
    std::string serverText_;
    std::string database_;
};

// The installation's account: FirebirdUser (default SYSDBA) and
// FirebirdPassword, optional FirebirdPorta; server localhost.
FirebirdTarget targetFromSettings(std::string database);

// Opens a connection (UTF-8 text, SQL dialect 3). Statements use "?" for
// every value. Without begin(), each statement runs in its own transaction
// and is committed at once. Throws EConnectError when it cannot connect.
std::shared_ptr<Connection> openFirebirdConnection(const FirebirdTarget& target);

// Creates a new, empty database file (UTF8 default character set).
// Throws EDatabaseError naming the file.
void createDatabase(const FirebirdTarget& target);
// Removes a database file through the server. Throws EDatabaseError.
void dropDatabase(const FirebirdTarget& target);

// Runs a script of statements separated by ";" (no procedure bodies) in one
// transaction: all of it or nothing. "--" comments are skipped. Table
// definitions and rows for them need two scripts (the tables exist only
// after the commit).
void executeScript(Connection& conn, std::string_view script);

}  // namespace nordel::db::firebird
