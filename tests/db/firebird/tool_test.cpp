// nordel-tool sql on a Firebird company: the kind comes from the suite's
// settings, and a failed connection ends the run with a non-zero status.
#include <fstream>

#include "db/registry.h"
#include "fb_test_util.h"

using namespace nordel;

namespace {

class FirebirdTool : public fbtest::FbTest {};

TEST_F(FirebirdTool, SqlRunsOnTheCompanyDatabaseAndFailsLoudly) {
    // The fixture's database is dir/EMPRESA01.fdb: the suite's server folder is dir.
    std::filesystem::create_directories(dir / "SIS/FIRMA01");
    std::ofstream(dir / "SIS/Tolvia.ini", std::ios::binary) << "[GERAL]\r\nBDCS=1\r\nDIRSERVIDOR=" << dir.str() << "\r\n";
    db::DataSources ds(conn);
    db::GravaSIMDFEREG(ds, "35260312345678000199580010000000121234567891", "1", "135", "Rejeição d'água", "x",
                       "05/03/2026", "10:00:00", "12", "1", "");
    const std::string tool = std::string(std::getenv("NORDEL_TEST_BIN")) + "/nordel-tool sql " + fbtest::shq(dir / "SIS/FIRMA01");

    auto ok = fbtest::run(tool + " --banco EMPRESA01 " + fbtest::shq("SELECT CODIGO_MD, MENSAGEM FROM SIMDFEREG WHERE SERIE_MD = ?") +
                          " --param 1");
    EXPECT_EQ(ok.rc, 0) << ok.out;
    EXPECT_EQ(ok.out, "CODIGO_MD\tMENSAGEM\n12\tRejeição d'água\n");

    struct Case {
        const char* what;
        std::string env;
        const char* banco;
        const char* serverSays;
    };
    const Case cases[] = {
        {"database missing", "", "NAOEXISTE", "NAOEXISTE.fdb"},
        {"wrong password", "NORDEL_FIREBIRDPASSWORD=errada ", "EMPRESA01", "password"},
        {"server stopped", "NORDEL_FIREBIRDPORTA=" + std::to_string(fbtest::closedPort()) + " ", "EMPRESA01",
         "Unable to complete network request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = fbtest::run(c.env + tool + " --banco " + c.banco + " " + fbtest::shq("SELECT * FROM SIMDFEREG"));
        EXPECT_NE(r.rc, 0) << r.out;
        EXPECT_NE(r.out.find("Erro ao conectar ao Banco de Dados! Erro: "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.serverSays), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("CODIGO_MD"), std::string::npos) << "no statement ran: " << r.out;
    }
}

}  // namespace
