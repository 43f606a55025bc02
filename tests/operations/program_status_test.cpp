// The program itself, headless, on a sample suite: action 3 asks a local
// SEFAZ simulator for the service status over mutual TLS and prints it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "suite_fixture.h"
#include "test_shell.h"

namespace fs = std::filesystem;
using nordel::shelltest::envText;
using nordel::shelltest::readAll;

namespace {
}  // namespace

TEST(ProgramaStatus, AcaoTresImprimeOStatusDoSimulador) {
    const std::string bin = envText("NORDEL_TEST_BIN");
    fs::path dir = fs::temp_directory_path() / ("nordel_acao3_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    const std::string script =
        "set -e; D='" + dir.string() + "'; B='" + bin + "'\n"
        "P=$(python3 -c 'import socket; s=socket.socket(); s.bind((\"127.0.0.1\", 0)); print(s.getsockname()[1])')\n"
        "\"$B/nordel-fixture\" \"$D/suite\" --sefaz-porta $P >/dev/null\n"
        "\"$B/nordel-sefaz-sim\" --porta $P --cert \"$D/suite/sefaz/servidor.pem\" --chave \"$D/suite/sefaz/servidor.key\""
        " --ca-clientes \"$D/suite/sefaz/ca.pem\" --schemas \"$NORDEL_SCHEMAS\" --estado \"$D/estado\" >\"$D/sim.log\" 2>&1 &\n"
        "SIM=$!; trap 'kill $SIM; wait $SIM 2>/dev/null' EXIT\n"
        "for i in $(seq 100); do grep -q '^PORTA' \"$D/sim.log\" && break; sleep 0.1; done\n"
        "S=$NORDEL_SCHEMAS; set -a; . \"$D/suite/nordel.env\"; set +a; export NORDEL_SCHEMAS=$S NORDEL_HEADLESS=1\n"
        "set +e; \"$B/nordel\" '\\FIRMA01' 3 1 1 USR >\"$D/out.txt\" 2>&1; echo $? >\"$D/rc.txt\"\n";
    fs::create_directories(dir);
    std::ofstream(dir / "run.sh") << script;
    ASSERT_EQ(std::system(("bash '" + (dir / "run.sh").string() + "'").c_str()), 0) << readAll((dir / "sim.log").string());
    const std::string out = readAll((dir / "out.txt").string());
    EXPECT_EQ(readAll((dir / "rc.txt").string()), "0\n") << out;
    EXPECT_NE(out.find("Status Serviço"), std::string::npos) << out;
    EXPECT_NE(out.find("Stat: 107"), std::string::npos) << out;
    EXPECT_NE(out.find("Motivo: Servico em Operacao"), std::string::npos) << out;
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// The TLS of a new company: start-up writes SSLType=0, which negotiates TLS 1.2
// or newer; an older version chosen by number is refused before anything is
// sent; the simulator itself turns a TLS 1.1 client away.
TEST(ProgramaStatus, VersaoTLSDeUmaEmpresaNova) {
    using nordel::shelltest::shq;
    nordel::suitetest::Suite s("dbf", "nordel_tls");
    ASSERT_TRUE(s.ok()) << s.setupOutput();
    ASSERT_TRUE(s.startSim());
    const std::string ini = (s.company() / "ConfigTarvo.ini").string();
    fs::remove(ini);
    // The settings dialog opens in place of the action and writes the file.
    auto r = s.nordel("3", "1", "NORDEL_CONFIRM=S");
    ASSERT_TRUE(fs::exists(ini)) << r.out;
    EXPECT_NE(readAll(ini).find("SSLType=0\r\n"), std::string::npos) << readAll(ini);
    r = s.nordel("3", "1");
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_NE(r.out.find("Stat: 107"), std::string::npos) << r.out;

    struct Caso {
        const char* tipo;
        const char* nome;
    };
    for (const Caso& c : {Caso{"4", "TLS 1.1"}, {"3", "TLS 1.0"}, {"2", "SSL 3.0"}}) {
        s.run("\"$B/nordel-tool\" ini set " + shq(ini) + " MDFE SSLType " + c.tipo);
        const int antes = s.requests("status");
        for (const char* acao : {"3", "4"}) {
            r = s.nordel(acao, "1");
            EXPECT_NE(r.rc, 0) << r.out;
            EXPECT_NE(r.out.find(std::string("SSLType=") + c.tipo + " (" + c.nome +
                                 ") não é aceito pela SEFAZ; use 0 (TLS 1.2 ou superior) em ConfigTarvo.ini, seção [MDFE]."),
                      std::string::npos)
                << r.out;
        }
        EXPECT_EQ(s.requests("status"), antes);
        EXPECT_EQ(s.requests("recepcao"), 0);
    }
    for (const char* tipo : {"5", "6"}) {
        s.run("\"$B/nordel-tool\" ini set " + shq(ini) + " MDFE SSLType " + tipo);
        r = s.nordel("3", "1");
        EXPECT_EQ(r.rc, 0) << tipo << r.out;
    }

    // A client willing to speak TLS 1.1 gets the server's protocol-version alert.
    auto probe = s.run("P=$(grep -o '127.0.0.1:[0-9]*' \"$D/suite/NordelMDFeServicos.ini\" | head -1 | cut -d: -f2)\n"
                       "echo | timeout 20 openssl s_client -connect 127.0.0.1:$P -tls1_1 -cipher 'DEFAULT:@SECLEVEL=0' 2>&1 || true");
    EXPECT_NE(probe.out.find("alert protocol version"), std::string::npos) << probe.out;
}
