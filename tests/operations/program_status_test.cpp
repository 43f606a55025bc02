// The program itself, headless, on a sample suite: action 3 asks a local
// SEFAZ simulator for the service status over mutual TLS and prints it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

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
