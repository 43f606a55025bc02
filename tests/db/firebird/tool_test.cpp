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

// Text with no statement in it (blanks, comments) ends the run with a message
// in both kinds; the DBF kind used to crash on the statement SQLite does not give.
TEST_F(FirebirdTool, BlankStatementIsRefusedInBothKinds) {
    std::filesystem::create_directories(dir / "FB/FIRMA01");
    std::ofstream(dir / "FB/Tolvia.ini", std::ios::binary) << "[GERAL]\r\nBDCS=1\r\nDIRSERVIDOR=" << dir.str() << "\r\n";
    std::filesystem::create_directories(dir / "DBF/FIRMA01");
    std::ofstream(dir / "DBF/Tolvia.ini", std::ios::binary) << "[GERAL]\r\nBDCS=0\r\n";
    ASSERT_TRUE(db::CriaTabela(dir / "DBF/FIRMA01"));
    const std::string bin = std::string(std::getenv("NORDEL_TEST_BIN")) + "/nordel-tool sql ";
    const std::string kinds[] = {bin + fbtest::shq(dir / "FB/FIRMA01") + " --banco EMPRESA01 ", bin + fbtest::shq(dir / "DBF/FIRMA01") + " "};
    for (const auto& tool : kinds) {
        for (const char* sql : {" ", "-- comentario", "/* nada */", " ;\n-- a\n/* b */ ;"}) {
            SCOPED_TRACE(tool + sql);
            auto r = fbtest::run(tool + fbtest::shq(sql));
            EXPECT_EQ(r.rc, 1) << r.out;
            EXPECT_NE(r.out.find("comando SQL vazio"), std::string::npos) << r.out;
        }
        auto ok = fbtest::run(tool + fbtest::shq("-- a contagem\nSELECT COUNT(*) AS N FROM SIMDFEREG"));
        EXPECT_EQ(ok.rc, 0) << ok.out;
        EXPECT_EQ(ok.out, "N\n0\n") << tool;
    }
}

}  // namespace
