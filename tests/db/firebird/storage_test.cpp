// Opening a company's storage as the suite's settings say, and the database
// file rule of the Firebird kind.
#include <fstream>

#include "db/data_sources.h"
#include "db/firebird/data_module.h"
#include "db/firebird/storage.h"
#include "fb_test_util.h"
#include "platform/paths.h"

using namespace nordel;
using namespace nordel::db;

namespace {

void writeTolvia(const std::string& suiteFolder, const std::string& body) {
    std::filesystem::create_directories(suiteFolder);
    std::ofstream(suiteFolder + "/Tolvia.ini", std::ios::binary) << "[GERAL]\r\n" << body;
}

struct DriveGuard {
    explicit DriveGuard(const std::string& d) { platform::setDriveFolder(d); }
    ~DriveGuard() { platform::setDriveFolder(""); }
};

TEST(FirebirdDatabaseFile, ServerFolderSeparatorNameAndExtension) {
    fbtest::TempDir drive;
    DriveGuard g(drive.str());
    std::filesystem::create_directories(drive / "BASES");
    const std::string root = platform::normalizeSeparators(drive.str());
    struct Case {
        const char* dir;
        const char* name;
        std::string file;
    };
    const Case cases[] = {
        {"D:\\BASES", "EMPRESA01", root + "/BASES/EMPRESA01.fdb"},
        {"d:\\bases\\", "EMPRESA01", root + "/BASES/EMPRESA01.fdb"},  // existing folder found without regard to case
        {"\\NOVA", "Firma 2", root + "/NOVA/Firma 2.fdb"},
    };
    for (const auto& c : cases) EXPECT_EQ(firebird::databaseFile(c.dir, c.name), c.file) << c.dir;
    // Argument 6 picks a database of the server folder, never another path.
    for (const char* bad : {"", "..", "../EMPRESA01", "x/y", "x\\y", "C:EMPRESA"})
        EXPECT_THROW(firebird::databaseFile("D:\\BASES", bad), EDatabaseError) << bad;
}

// The suite starts the Firebird kind with the database name as argument 6;
// without it the run ends with the connection failure's own wording.
TEST(FirebirdStorage, NoDatabaseNameIsAConnectionFailure) {
    fbtest::TempDir drive;
    DriveGuard g(drive.str());
    for (const char* banco : {"", ".."}) {
        try {
            openStorage(int(StorageKind::Firebird), drive / "FIRMA01", drive.str(), "\\DADOS", banco);
            FAIL() << "opened without a database name: '" << banco << "'";
        } catch (const firebird::EConnectError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Erro ao conectar ao Banco de Dados! Erro: ", 0), 0u) << e.what();
            EXPECT_NE(e.serverText().find("DADOS"), std::string::npos) << e.serverText();
        }
    }
}

TEST(FirebirdStorage, SuiteFolderAndSettings) {
    fbtest::TempDir d;
    EXPECT_EQ(suiteFolderOf(d / "SIS/FIRMA01"), d / "SIS/");
    EXPECT_EQ(suiteFolderOf(d / "SIS/firma01/"), d / "SIS/");
    EXPECT_EQ(suiteFolderOf(d / "dados/emp1"), d / "dados/");

    writeTolvia(d / "SIS", "BDCS=1\r\nDIRSERVIDOR=D:\\BASES\r\n");
    auto s = readStorageSettings(d / "SIS/");
    EXPECT_EQ(s.BDCS, 1);
    EXPECT_EQ(s.DIRSERVIDOR, "D:\\BASES");
    writeTolvia(d / "SIS", "DIRSERVIDOR=\r\n");
    EXPECT_EQ(readStorageSettings(d / "SIS/").BDCS, 0);
    writeTolvia(d / "SIS", "BDCS=x\r\n");
    EXPECT_THROW(readStorageSettings(d / "SIS/"), EDatabaseError);

    // A kind other than 0 and 1 binds nothing; the first use of a data source fails.
    EXPECT_EQ(openStorage(2, d / "SIS/FIRMA01", d / "SIS/", "", "X"), nullptr);
    DataSources none(nullptr);
    EXPECT_FALSE(none.bound());
    EXPECT_THROW(none["dsSIMDFE"].open(), EDatabaseError);
    writeTolvia(d / "SIS", "BDCS=2\r\n");
    EXPECT_THROW(openCompanyConnection(d / "SIS/FIRMA01", "X"), EDatabaseError);
    writeTolvia(d / "SIS", "BDCS=1\r\nDIRSERVIDOR=\\BASES\r\n");
    EXPECT_THROW(openCompanyConnection(d / "SIS/FIRMA01"), EDatabaseError) << "Firebird needs the database name";
}

class FirebirdStorageServer : public fbtest::FbTest {};

TEST_F(FirebirdStorageServer, OpensTheCompanyDatabaseOfTheSuiteSettings) {
    // dir/BASES/EMPRESA01.fdb is the database of the fixture; the suite lives in dir/SIS.
    DriveGuard g(dir.str());
    std::filesystem::create_directories(dir / "BASES");
    ::chmod((dir / "BASES").c_str(), 0777);
    auto t = target;
    t.database = dir / "BASES/EMPRESA01.fdb";
    firebird::createDatabase(t);
    struct Drop {
        firebird::FirebirdTarget t;
        ~Drop() {
            try {
                firebird::dropDatabase(t);
            } catch (...) {
            }
        }
    } drop{t};
    {
        auto c = firebird::openFirebirdConnection(t);
        c->exec("CREATE TABLE MARCA (X VARCHAR(10))");
        c->exec("INSERT INTO MARCA VALUES ('certo')");
    }
    writeTolvia(dir / "SIS", "BDCS=1\r\nDIRSERVIDOR=\\bases\r\n");
    std::filesystem::create_directories(dir / "SIS/FIRMA01");
    auto conn = openCompanyConnection(dir / "SIS/FIRMA01", "EMPRESA01");
    EXPECT_EQ(conn->kind(), StorageKind::Firebird);
    EXPECT_EQ(conn->describe(), platform::normalizeSeparators(t.database));
    EXPECT_EQ(conn->queryOne("SELECT X FROM MARCA")->at(0).asText(), "certo");

    try {
        openCompanyConnection(dir / "SIS/FIRMA01", "EMPRESA02");
        FAIL() << "opened a missing database";
    } catch (const firebird::EConnectError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Erro ao conectar ao Banco de Dados! Erro: ", 0), 0u);
        EXPECT_NE(e.serverText().find("EMPRESA02.fdb"), std::string::npos) << e.serverText();
    }

    // The DBF kind of the same suite opens the company folder instead.
    writeTolvia(dir / "SIS", "BDCS=0\r\n");
    EXPECT_EQ(openCompanyConnection(dir / "SIS/FIRMA01")->kind(), StorageKind::Dbf);
}

}  // namespace
