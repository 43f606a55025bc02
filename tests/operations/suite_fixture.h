#pragma once
// The sample suite the program tests run on: a company of either storage
// kind made by nordel-fixture, the SEFAZ simulator on loopback, the program
// run headless as the suite starts it, rows read back with nordel-tool sql.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "test_shell.h"

namespace nordel::suitetest {

namespace fs = std::filesystem;
using nordel::shelltest::envText;
using nordel::shelltest::shell;
using nordel::shelltest::shq;

// A sample suite (DBF or Firebird) with its simulator; run() executes shell
// lines with the suite's settings and the program's folder in $B.
class Suite {
public:
    explicit Suite(const std::string& kind, const std::string& prefixo = "nordel_envio") : kind_(kind) {
        dir_ = fs::temp_directory_path() / (prefixo + "_" + kind + "_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        port_ = shell("python3 -c 'import socket; s=socket.socket(); s.bind((\"127.0.0.1\", 0)); print(s.getsockname()[1])'")
                    .out;
        while (!port_.empty() && (port_.back() == '\n' || port_.back() == '\r')) port_.pop_back();
        auto r = shell(pre() + "\"$B/nordel-fixture\" \"$D/suite\" --kind " + kind + " --sefaz-porta " + port_);
        ok_ = r.rc == 0;
        setup_ = r.out;
        // A stand-in for the suite's uploader: it records its arguments.
        std::ofstream(dir_ / "suite" / "TarvoAcessoOnline") << "#!/bin/sh\nprintf '%s|' \"$@\" >> \"$(dirname \"$0\")/uploader.txt\"\necho >> \"$(dirname \"$0\")/uploader.txt\"\n";
        fs::permissions(dir_ / "suite" / "TarvoAcessoOnline", fs::perms::owner_all);
    }
    ~Suite() {
        stopSim();
        std::error_code ec;
        if (!::testing::Test::HasFailure()) fs::remove_all(dir_, ec);
    }
    bool ok() const { return ok_; }
    const std::string& setupOutput() const { return setup_; }
    fs::path dir() const { return dir_; }
    fs::path company() const { return dir_ / "suite" / "FIRMA01"; }

    // Starts (or restarts, keeping its state) the simulator with extra options.
    bool startSim(const std::string& opts = "") {
        stopSim();
        auto r = shell(pre() + "\"$B/nordel-sefaz-sim\" --porta " + port_ +
                       " --cert \"$D/suite/sefaz/servidor.pem\" --chave \"$D/suite/sefaz/servidor.key\""
                       " --ca-clientes \"$D/suite/sefaz/ca.pem\" --schemas \"$NORDEL_SCHEMAS\" --estado \"$D/estado\" " +
                       opts + " >\"$D/sim.log\" 2>&1 & echo $! > \"$D/sim.pid\"\n"
                       "for i in $(seq 100); do grep -q '^PORTA' \"$D/sim.log\" && exit 0; sleep 0.1; done; exit 1");
        return r.rc == 0;
    }
    void stopSim() {
        if (fs::exists(dir_ / "sim.pid"))
            shell("kill $(cat " + shq((dir_ / "sim.pid").string()) + ") 2>/dev/null; sleep 0.2; rm -f " +
                  shq((dir_ / "sim.pid").string()));
    }

    nordel::shelltest::Shell run(const std::string& lines) { return shell(pre() + lines); }
    // nordel '\FIRMA01' <args>; Firebird suites name their database as argument 6,
    // except in action 15, where argument 6 is the closing mode and the
    // database is the company folder's.
    nordel::shelltest::Shell nordel(const std::string& acao, const std::string& codigo,
                                    const std::string& extraEnv = "", const std::string& extraArgs = "") {
        std::string a6 = kind_ == "firebird" && acao != "15" ? " USR FIRMA01" : " USR";
        return run(extraEnv + " \"$B/nordel\" '\\FIRMA01' " + acao + " " + codigo + " 1" + a6 +
                   (extraArgs.empty() ? "" : " " + extraArgs));
    }
    // The manifest code as a literal of the kind (9 characters in DBF, a number in Firebird).
    std::string cod(const std::string& n) const {
        return kind_ == "firebird" ? n : "'" + std::string(9 - n.size(), '0') + n + "'";
    }
    // One statement on the company's storage, through our SQL tool.
    std::string sql(const std::string& stmt) {
        std::string banco = kind_ == "firebird" ? " --banco FIRMA01" : "";
        return run("\"$B/nordel-tool\" sql " + shq(company().string()) + banco + " " + shq(stmt)).out;
    }
    // Requests the simulator answered for a service id ("recepcaosinc", "evento"...: its message index).
    int requests(const std::string& servico) {
        auto r = run("awk -F'\\t' -v s=" + shq(servico) + " '$3 == s' \"$D/estado/mensagens/indice.txt\" 2>/dev/null | wc -l");
        return std::atoi(r.out.c_str());
    }

    // One statement on the simulator's state (SQLite), as a test changes what SEFAZ holds.
    std::string simSql(const std::string& stmt) {
        return run("python3 -c 'import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); r=c.execute(sys.argv[2]).fetchall();"
                   " c.commit(); print(\"\\n\".join(\"\\t\".join(str(v) for v in x) for x in r))' \"$D/estado/simulador.db\" " +
                   shq(stmt)).out;
    }
    const std::string& kind() const { return kind_; }

private:
    std::string pre() const {
        return "set -e; D=" + shq(dir_.string()) + "; B=" + shq(envText("NORDEL_TEST_BIN")) +
               "; S=$NORDEL_SCHEMAS; if [ -f \"$D/suite/nordel.env\" ]; then set -a; . \"$D/suite/nordel.env\"; set +a; fi;"
               " export NORDEL_SCHEMAS=$S NORDEL_HEADLESS=1; " +
               (kind_ == "firebird" ? std::string("set -a; . /var/lib/nordel-test/firebird.env; set +a; ") : "") + "\n";
    }
    std::string kind_, port_, setup_;
    fs::path dir_;
    bool ok_ = false;
};

// The key of the manifest the send wrote ("Gravando :" line).
inline std::string keyOf(const std::string& out) {
    auto p = out.find("Gravando :");
    return p == std::string::npos ? "" : out.substr(p + 10, 44);
}

}  // namespace nordel::suitetest
