/*
 * Tests how buildRunContext turns the command-line arguments into a RunContext. It checks the
 * padded launch number, the extra arguments that only some actions read, the identity fields, and
 * the folder paths derived from argument 1 under the drive folder given to setDriveFolder. The
 * path tests set the drive folder before building and clear it afterwards. The file also tests how
 * companyFromPlainPath splits a POSIX path and how SalvarCopiaPrograma names and keeps program
 * backups.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "launch/backup.h"
#include "launch/company_path.h"
#include "launch/run_context.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace fs = std::filesystem;
using namespace nordel::launch;

namespace {
// Every test builds with the program folder "/opt/nordel", which IdentityAndPaths expects back as
// vgDirExe with a trailing separator.
RunContext build(std::vector<std::string> args) { return buildRunContext(args, "/opt/nordel"); }
}  // namespace

// Argument 2 selects the action and argument 3 is the launch number. The launch number is trimmed
// and left-padded with zeros to nine digits, so " 12 " becomes "000000012". Ten digits are kept as
// given, and an empty value gives nine zeros.
TEST(RunContext, ArgumentRules) {
    struct Case {
        std::vector<std::string> args;
        std::string numLanc, p6, nome, cpf;
        int lote;
    };
    const Case cases[] = {
        {{"\\FIRMA01", "4", " 12 ", "1", "USR"}, "000000012", "", "", "", 4},
        {{"\\FIRMA01", "4", "1234567890", "1", "USR", "S"}, "1234567890", "S", "", "", 4},
        {{"\\FIRMA01", "4", "", "1", "USR"}, "000000000", "", "", "", 4},
        // Action 9: arguments 6..n, each followed by a blank.
        {{"\\F", "9", "7", "1", "USR", "Erro", "de", "digitacao"}, "000000007", "Erro de digitacao ", "", "", 4},
        {{"\\F", "9", "7", "1", "USR"}, "000000007", "", "", "", 4},
        // Action 14: name from 6..n-1, CPF the last argument (argument 5 with only five).
        {{"\\F", "14", "7", "1", "USR", "JOAO", "DA", "SILVA", "12345678901"}, "000000007", "", "JOAO DA SILVA ",
         "12345678901", 4},
        {{"\\F", "14", "7", "1", "USR"}, "000000007", "", "", "USR", 4},
        // Action 15: batch mode from argument 6, default 4; argument 6 also stays in vgParametro6.
        {{"\\F", "15", "7", "1", "USR"}, "000000007", "", "", "", 4},
        {{"\\F", "15", "7", "1", "USR", "2"}, "000000007", "2", "", "", 2},
    };
    for (const auto& c : cases) {
        RunContext r = build(c.args);
        // Several cases share an action, so a failure is labelled with the action and the argument
        // count, for example "14/9".
        std::string what = c.args[1] + "/" + std::to_string(c.args.size());
        EXPECT_EQ(r.numLanc, c.numLanc) << what;
        EXPECT_EQ(r.vgParametro6, c.p6) << what;
        EXPECT_EQ(r.vgNomeCondutor, c.nome) << what;
        EXPECT_EQ(r.vgCPFCondutor, c.cpf) << what;
        EXPECT_EQ(r.vgModoLote, c.lote) << what;
    }
    // The motive of action 9 drops the first character and keeps the trailing blank.
    EXPECT_EQ(build({"\\F", "9", "7", "1", "USR", "Erro", "de", "digitacao"}).vgParametro6.substr(1), "rro de digitacao ");
    // A non-numeric batch mode for action 15 throws instead of falling back to the default of 4.
    EXPECT_THROW(build({"\\F", "15", "7", "1", "USR", "x"}), nordel::ENordelDFeException);
}

TEST(RunContext, IdentityAndPaths) {
    // The process id makes the folder name distinct for each test run.
    fs::path root = fs::temp_directory_path() / ("nordel_ctx_" + std::to_string(::getpid()));
    // On disk the folder is "Firma01", while argument 1 says "FIRMA01". The expected paths use the
    // disk's spelling, so argument 1 is matched to existing folders without regard to case.
    fs::create_directories(root / "Tarvo" / "Firma01" / "MDFe");
    nordel::platform::setDriveFolder(root.string());
    RunContext r = build({"\\Tarvo\\FIRMA01", "4", "7", "1", "USR", "S"});
    auto files = r.settingsFiles();
    nordel::platform::setDriveFolder("");

    std::string co = (root / "Tarvo" / "Firma01").string();
    // vgDirFirma keeps argument 1 verbatim, while vgDirBase keeps argument 1 up to and including
    // the separator before "FIRMA".
    EXPECT_EQ(r.vgDirFirma, "\\Tarvo\\FIRMA01");
    EXPECT_EQ(r.vgDirBase, "\\Tarvo\\");
    EXPECT_EQ(r.vgSerie, "1");
    EXPECT_EQ(r.vgParametro5, "USR");
    EXPECT_EQ(r.mUsuario, "USR");
    EXPECT_EQ(r.vgDirExe, "/opt/nordel/");
    // An "S" in argument 6 of action 4 sets vgEncerraForcado.
    EXPECT_TRUE(r.vgEncerraForcado);
    EXPECT_EQ(r.caminhoFirma, co + "/MDFe/");
    EXPECT_EQ(r.caminhoXML, co + "/MDFe/XML/");
    EXPECT_EQ(r.caminhoPDF, co + "/MDFe/PDF/");
    EXPECT_EQ(r.caminhoEvento, co + "/MDFe/XML/Eventos/");
    EXPECT_EQ(r.caminhoEncerramento, co + "/MDFe/XML/Eventos/Encerramento/");
    EXPECT_EQ(r.caminhoEnviados, co + "/MDFe/XML/Eventos/Enviados/");
    EXPECT_EQ(r.caminhoLog, co + "/MDFe/LogMDe/");
    // dirArqFast hangs off the suite folder with an upper-case "MDFE", not off the company's MDFe
    // folder.
    EXPECT_EQ(r.dirArqFast, (root / "Tarvo").string() + "/MDFE/Report/");
    EXPECT_EQ(files.configTarvo, co + "/ConfigTarvo.ini");
    EXPECT_EQ(files.tolvia, (root / "Tarvo").string() + "/Tolvia.ini");
    fs::remove_all(root);

    // No "\FIRMA" in argument 1: the suite's Tolvia.ini is at the drive's root.
    EXPECT_EQ(dirBase("\\EMPRESA"), "");
    // Forward slashes and a lower-case "firma" still split, keeping everything up to the
    // separator.
    EXPECT_EQ(dirBase("/x/firma2"), "/x/");
    // With no drive folder set, the drive's root is "/".
    EXPECT_EQ(build({"\\EMPRESA", "4"}).settingsFiles().tolvia, "/Tolvia.ini");
}

// The suite folder follows vgDirBase everywhere; without "\FIRMA" it is the
// drive's root, never the company folder's parent.
TEST(RunContext, SuiteFolderFollowsDirBase) {
    // The "nordel_sis_" prefix keeps this folder apart from the other tests' folders.
    fs::path root = fs::temp_directory_path() / ("nordel_sis_" + std::to_string(::getpid()));
    fs::create_directories(root / "DADOS" / "EMPRESA");
    // On disk the folder is "SIS", yet the last case passes "\\sis\\firma01\\" and still expects
    // it. Lookup therefore ignores case and a trailing separator.
    fs::create_directories(root / "SIS" / "Firma01");
    nordel::platform::setDriveFolder(root.string());
    struct Case {
        const char* arg1;
        std::string suite;
    };
    const Case cases[] = {
        {"\\DADOS\\EMPRESA", root.string() + "/"},
        {"\\EMPRESA", root.string() + "/"},
        {"\\SIS\\FIRMA01", (root / "SIS").string() + "/"},
        {"\\sis\\firma01\\", (root / "SIS").string() + "/"},
    };
    for (const auto& c : cases) {
        RunContext r = build({c.arg1, "3"});
        EXPECT_EQ(r.suiteFolder(), c.suite) << c.arg1;
        // The free function suiteFolder applied to vgDirBase must agree with the member function.
        EXPECT_EQ(nordel::platform::suiteFolder(r.vgDirBase), c.suite) << c.arg1;
        EXPECT_EQ(r.settingsFiles().tolvia, c.suite + "Tolvia.ini") << c.arg1;
    }
    nordel::platform::setDriveFolder("");
    // Once the drive folder is cleared, a company without "FIRMA" resolves to "/".
    EXPECT_EQ(build({"\\EMPRESA", "3"}).suiteFolder(), "/");
    fs::remove_all(root);
}

// If a segment starts with "firma" in any case, the drive ends before that segment and the rest
// becomes dirFirma with backslashes, so "/dados/Tarvo/FIRMA03/sub" gives "\\FIRMA03\\sub".
// Otherwise the last segment alone is the company. A trailing slash is dropped.
TEST(CompanyPath, PlainPathSplitsIntoDriveAndCompanyFolder) {
    struct Case { const char* path; const char* drive; const char* firma; };
    const Case cases[] = {
        {"/srv/tarvo/FIRMA01", "/srv/tarvo", "\\FIRMA01"},
        {"/srv/tarvo/FIRMA01/", "/srv/tarvo", "\\FIRMA01"},
        {"/srv/Suite/x/firma02", "/srv/Suite/x", "\\firma02"},
        {"/dados/Tarvo/FIRMA03/sub", "/dados/Tarvo", "\\FIRMA03\\sub"},
        {"/srv/empresa", "/srv", "\\empresa"},
    };
    for (const auto& c : cases) {
        auto loc = companyFromPlainPath(c.path);
        EXPECT_EQ(loc.drive, c.drive) << c.path;
        EXPECT_EQ(loc.dirFirma, c.firma) << c.path;
    }
}

// SalvarCopiaPrograma copies the program into a "Backup" folder beside it, under a name carrying
// the version, and returns that path. Only a lower-case ".exe" is treated as an extension, so the
// version goes before it. "NORDEL.EXE" instead gets the version appended after the whole name.
TEST(Backup, OneCopyPerVersionNeverOverwritten) {
    fs::path dir = fs::temp_directory_path() / ("nordel_bkp_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "nordel") << "v1";
    std::ofstream(dir / "Nordel.exe") << "exe";
    std::ofstream(dir / "NORDEL.EXE") << "EXE";

    EXPECT_EQ(SalvarCopiaPrograma((dir / "nordel").string(), "3.1.0.25"), (dir / "Backup" / "nordel_3.1.0.25").string());
    // The program changes but the version stays the same. The backup read below must still hold
    // "v1", because an existing copy for a version is not replaced.
    std::ofstream(dir / "nordel") << "v2 same version";
    SalvarCopiaPrograma((dir / "nordel").string(), "3.1.0.25");
    EXPECT_EQ(nordel::platform::readFile((dir / "Backup" / "nordel_3.1.0.25").string()), "v1");

    EXPECT_EQ(SalvarCopiaPrograma((dir / "Nordel.exe").string(), "3.1.0.25"),
              (dir / "Backup" / "Nordel_3.1.0.25.exe").string());
    EXPECT_TRUE(fs::exists(dir / "Backup" / "Nordel_3.1.0.25.exe"));
    EXPECT_EQ(SalvarCopiaPrograma((dir / "NORDEL.EXE").string(), "1.0.0.0"),
              (dir / "Backup" / "NORDEL.EXE_1.0.0.0").string());
    fs::remove_all(dir);
}
