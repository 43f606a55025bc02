/*
 * Shared setup for the Firebird tests against a running server. FbTest's SetUp loads the test
 * account with loadAccount, builds a target inside a fresh TempDir, creates the database, opens
 * conn and creates the suite's tables. If creation throws, the test is skipped, or failed under
 * CI, and TearDown drops only a database that SetUp created, after closing conn. isql runs SQL
 * through the server's own client, so tests can read back what was stored without the connection
 * under test, and listValue picks one column out of its list output. closedPort supplies a port
 * for the stopped-server case.
 */
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "db/firebird/firebird_connection.h"
#include "db/firebird/suite_tables.h"
#include "test_shell.h"

namespace nordel::fbtest {

namespace fs = std::filesystem;

// Loads the test account into NORDEL_FIREBIRDUSER / NORDEL_FIREBIRDPASSWORD
// (the installation settings FirebirdUser / FirebirdPassword) from the env
// file written by scripts/services/firebird.start, unless they are set.
inline void loadAccount() {
    // When both are already set the file is not read; setenv with overwrite 0 also keeps one that
    // is set on its own.
    if (std::getenv("NORDEL_FIREBIRDUSER") && std::getenv("NORDEL_FIREBIRDPASSWORD")) return;
    const char* f = std::getenv("NORDEL_FIREBIRD_ENVFILE");
    // If the file cannot be opened the loop reads nothing and the variables stay unset.
    std::ifstream in(f ? f : "/var/lib/nordel-test/firebird.env");
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        // The value is everything after the first '=', so it may itself hold '='; lines without
        // any '=' were skipped above.
        std::string k = line.substr(0, eq), v = line.substr(eq + 1);
        if (k == "NORDEL_FIREBIRDUSER" || k == "NORDEL_FIREBIRDPASSWORD") ::setenv(k.c_str(), v.c_str(), 0);
    }
}

inline bool underCi() {
    const char* ci = std::getenv("CI");
    // Only the exact text "true" counts.
    return ci && std::string(ci) == "true";
}

// A unique folder the server (user firebird) can write into, removed at the end.
class TempDir {
public:
    // The folder gets mode 0777 after creation so the server's own user can create and drop
    // database files in it.
    TempDir() {
        static std::atomic<int> n{0};
        // The static counter together with the process id keeps folders apart within one process
        // and across processes: process 4242's third folder is nordel_fb_4242_2.
        path_ = fs::temp_directory_path() / ("nordel_fb_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
        // Clears whatever an earlier process with the same id may have left there.
        fs::remove_all(path_);
        fs::create_directories(path_);
        ::chmod(path_.c_str(), 0777);
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing.
        fs::remove_all(path_, ec);
    }
    std::string str() const { return path_.string(); }
    std::string operator/(const std::string& s) const { return (path_ / s).string(); }

private:
    fs::path path_;
};

// A fresh database with the suite's tables, dropped at the end.
class FbTest : public ::testing::Test {
protected:
    void SetUp() override {
        loadAccount();
        // loadAccount runs first so the account variables exist when the target is built.
        target = db::firebird::targetFromSettings(dir / "EMPRESA01.fdb");
        try {
            db::firebird::createDatabase(target);
        } catch (const std::exception& e) {
            std::string msg = std::string("servidor Firebird indisponível (rode scripts/services/firebird.start): ") + e.what();
            // FAIL() and GTEST_SKIP() both return from SetUp, so created stays false and TearDown
            // drops nothing.
            if (underCi()) FAIL() << msg;
            GTEST_SKIP() << msg;
        }
        created = true;
        conn = db::firebird::openFirebirdConnection(target);
        db::firebird::createSuiteTables(*conn);
    }
    void TearDown() override {
        // The test's connection is closed first, so its own attachment is not open during the
        // drop.
        conn.reset();
        if (created) {
            try {
                db::firebird::dropDatabase(target);
            } catch (...) {
            }
        }
    }

    // Declared first, so destroyed last: the folder goes only after conn and target.
    TempDir dir;
    db::firebird::FirebirdTarget target;
    std::shared_ptr<db::Connection> conn;
    bool created = false;
};

using RunResult = shelltest::Shell;
using shelltest::shq;
inline RunResult run(const std::string& cmd) { return shelltest::shell(cmd); }

// A loopback port nothing listens on: the "stopped server".
inline int closedPort() {
    // Binding to port 0 of the zeroed loopback address lets the system pick a free port;
    // getsockname reads it, and closing the socket leaves nothing listening there.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    int port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

// Runs statements with isql-fb, the server's own client: an independent reader.
inline RunResult isql(const db::firebird::FirebirdTarget& t, const std::string& sql) {
    // printf feeds the statement to isql on stdin with SET LIST ON first, so each column prints on
    // its own line; every part is quoted with shq, and the credentials reach isql-fb as
    // environment variables of that one command.
    return run("printf '%s\\n' " + shq("SET LIST ON; " + sql) + " | ISC_USER=" + shq(t.user) + " ISC_PASSWORD=" +
               shq(t.password) + " isql-fb -q -ch UTF8 " + shq(t.connectString()));
}

}  // namespace nordel::fbtest

namespace nordel::fbtest {

// The value of one column in isql's "SET LIST ON" output ("NAME    value").
inline std::string listValue(const std::string& out, const std::string& name) {
    size_t p = 0;
    while ((p = out.find(name, p)) != std::string::npos) {
        // A match counts only at the start of a line and followed by a space, so CHAVE is never
        // taken from the CHAVE_MDFE line.
        bool lineStart = p == 0 || out[p - 1] == '\n';
        size_t after = p + name.size();
        if (lineStart && after < out.size() && out[after] == ' ') {
            size_t v = out.find_first_not_of(' ', after);
            size_t e = out.find('\n', after);
            // A name followed only by spaces up to the end of its line yields an empty string.
            if (v == std::string::npos || (e != std::string::npos && v >= e)) return {};
            // The value runs to the end of its line; trailing carriage returns and spaces are then
            // cut.
            std::string r = out.substr(v, e == std::string::npos ? std::string::npos : e - v);
            while (!r.empty() && (r.back() == '\r' || r.back() == ' ')) r.pop_back();
            return r;
        }
        p = after;
    }
    // A missing name returns "<ausente>", which a test can tell apart from an empty value.
    return "<ausente>";
}

}  // namespace nordel::fbtest
