/*
 * Tests the startup settings reader and the ConfiguracoesMDFe dialog against real INI files in a
 * temporary directory. Company creates a company folder, gives the paths of ConfigTarvo.ini and
 * Tolvia.ini, and deletes the whole tree when it goes out of scope. The tests check the defaults
 * written to new files and how read values are normalised. They also check the exceptions that
 * name the faulty file or folder, and how the dialog adds keys when it opens and when it saves.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "config/settings.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/ini.h"

namespace fs = std::filesystem;
using namespace nordel::config;

namespace {
// The root name combines the tag and the process id, so each test and process gets its own tree.
// Only the FIRMA01 folder is created; both INI files start out absent.
struct Company {
    fs::path root;
    SettingsFiles files;
    explicit Company(const char* tag) {
        root = fs::temp_directory_path() / ("nordel_cfg_" + std::string(tag) + "_" + std::to_string(::getpid()));
        // Removes anything left under the same name by an earlier run that did not clean up.
        fs::remove_all(root);
        fs::create_directories(root / "FIRMA01");
        files.configTarvo = (root / "FIRMA01" / "ConfigTarvo.ini").string();
        files.tolvia = (root / "Tolvia.ini").string();
    }
    ~Company() { fs::remove_all(root); }
    // Binary mode keeps the "\r\n" endings in the text exactly as given.
    void config(const std::string& text) { std::ofstream(files.configTarvo, std::ios::binary) << text; }
    // "<missing>" stands in for an absent file so an equality check fails visibly instead of
    // matching an empty string.
    std::string read(const std::string& path) { return nordel::platform::readFile(path).value_or("<missing>"); }
};
}  // namespace

TEST(StartupSettings, NewCompanyGetsTheDefaultsWritten) {
    Company c("new");
    StartupSettings s = LerConfiguracoesIniciais(c.files);
    EXPECT_EQ(s.vgBDCS, 0);
    EXPECT_EQ(s.vgDirServidor, "");
    EXPECT_EQ(s.vgDiasAvisoCertificado, 15);
    EXPECT_EQ(s.vgbSSLType, "0");
    EXPECT_EQ(s.vgbCripto, "0");
    EXPECT_EQ(s.vgDiretorioXML, "");
    // Defaults are written with CRLF endings and a blank line between sections.
    EXPECT_EQ(c.read(c.files.configTarvo),
              "[CERTIFICADO]\r\nAvisoVencCertificado=15\r\n\r\n[MDFE]\r\nSSLType=0\r\nCRIPTOGRAFIA=0\r\n");
    EXPECT_EQ(c.read(c.files.tolvia), "[GERAL]\r\nBDCS=0\r\nDIRSERVIDOR=\r\n");

    // The dialog adds DAMDFE when it opens; confirming adds SerieCertificado.
    ConfiguracoesMDFe dlg(c.files.configTarvo);
    // Reading in the dialog writes DAMDFE=0 because the key is absent.
    EXPECT_EQ(dlg.LerConfiguracoesINI().damdfe, 0);
    nordel::platform::IniFile ini(c.files.configTarvo);
    EXPECT_EQ(ini.readString("MDFE", "DAMDFE", "?"), "0");
    EXPECT_FALSE(ini.valueExists("CERTIFICADO", "SerieCertificado"));
    // By the checks that follow, the fields are certificate, DAMDFE, bank code, agency, IPEF CNPJ
    // and PIX; the PIX value is saved without its surrounding blanks.
    dlg.GravarConfiguracaoINI({"3A4B5C", 1, "001", "1234", "", " pix@exemplo.com.br "});
    SettingsDialogValues v = dlg.LerConfiguracoesINI();
    EXPECT_EQ(v.certificado, "3A4B5C");
    EXPECT_EQ(v.damdfe, 1);
    // The bank data of derived payments, trimmed, in [PAGAMENTO].
    EXPECT_EQ(v.codBanco, "001");
    EXPECT_EQ(v.codAgencia, "1234");
    EXPECT_EQ(v.cnpjIpef, "");
    // A fresh IniFile reads what was written to disk, not anything held by the dialog.
    EXPECT_EQ(nordel::platform::IniFile(c.files.configTarvo).readString("PAGAMENTO", "PIX", "?"), "pix@exemplo.com.br");
}

TEST(StartupSettings, ValuesReadRewrittenAndTrimmed) {
    struct Case { std::string ini; std::string cripto; std::string xmlDir; int dias; std::string after; };
    const Case cases[] = {
        {"[MDFE]\r\nCRIPTOGRAFIA=2\r\n", "0", "", 15, "CRIPTOGRAFIA=0"},      // neither 0 nor 1: back to 0
        {"[MDFE]\r\nCRIPTOGRAFIA=1\r\n", "1", "", 15, "CRIPTOGRAFIA=1"},
        {"[MDFE]\r\nDiretorioXML=  /srv/xml  \r\n", "0", "/srv/xml", 15, "DiretorioXML="},
        {"[MDFE]\r\nDiretorioXML=\"   \"\r\n", "0", "", 15, "DiretorioXML="},  // blanks only: empty
        {"[CERTIFICADO]\r\nAvisoVencCertificado=30\r\n", "0", "", 30, "AvisoVencCertificado=30"},
    };
    // Each case builds a new Company so no file carries over between cases.
    for (const auto& k : cases) {
        Company c("values");
        c.config(k.ini);
        StartupSettings s = LerConfiguracoesIniciais(c.files);
        EXPECT_EQ(s.vgbCripto, k.cripto) << k.ini;
        EXPECT_EQ(s.vgDiretorioXML, k.xmlDir) << k.ini;
        EXPECT_EQ(s.vgDiasAvisoCertificado, k.dias) << k.ini;
        // Only checks that the substring is present; the rest of the line is not compared.
        EXPECT_NE(c.read(c.files.configTarvo).find(k.after), std::string::npos) << k.ini;
    }
}

TEST(StartupSettings, BadValuesAndMissingFolderAreErrorsNamingTheFile) {
    {
        Company c("bdcs");
        // A non-numeric BDCS must raise an error naming Tolvia.ini and quoting the bad value.
        std::ofstream(c.files.tolvia) << "[GERAL]\r\nBDCS=abc\r\n";
        try {
            LerConfiguracoesIniciais(c.files);
            FAIL();
        } catch (const nordel::ENordelDFeException& e) {
            EXPECT_NE(std::string(e.what()).find("Tolvia.ini"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("'abc'"), std::string::npos) << e.what();
        }
    }
    {
        Company c("aviso");
        c.config("[CERTIFICADO]\r\nAvisoVencCertificado=quinze\r\n");
        EXPECT_THROW(LerConfiguracoesIniciais(c.files), nordel::ENordelDFeException);
    }
    {
        Company c("nofolder");
        // The folder FIRMA02 does not exist; the error must name the full path, and the reader
        // must not create the folder.
        c.files.configTarvo = (c.root / "FIRMA02" / "ConfigTarvo.ini").string();
        try {
            LerConfiguracoesIniciais(c.files);
            FAIL();
        } catch (const nordel::ENordelDFeException& e) {
            EXPECT_NE(std::string(e.what()).find(c.files.configTarvo), std::string::npos) << e.what();
        }
        EXPECT_FALSE(fs::exists(c.root / "FIRMA02"));
    }
}

TEST(SettingsDialog, DamdfeThatIsNotANumberSelectsRetrato) {
    Company c("damdfe");
    // A DAMDFE that is not a number reads as 0 (retrato). It stays in the file because it is not
    // blank.
    c.config("[MDFE]\r\nDAMDFE=x\r\n[CERTIFICADO]\r\nSerieCertificado=77\r\n");
    SettingsDialogValues v = ConfiguracoesMDFe(c.files.configTarvo).LerConfiguracoesINI();
    EXPECT_EQ(v.damdfe, 0);
    EXPECT_EQ(v.certificado, "77");
    EXPECT_NE(c.read(c.files.configTarvo).find("DAMDFE=x"), std::string::npos) << "not blank: kept";
}
