/*
 * Tests IniFile against files written byte for byte. Lookups ignore case in file, section and key
 * names, and missing values fall back to the given default. Writes change only the affected line
 * and keep comments, blank lines, line-end style and encoding. Each test gets its own TempDir,
 * named by tag and process id, emptied at start and removed at scope end. put writes raw bytes and
 * get reads them back for exact comparison.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/ini.h"

namespace fs = std::filesystem;
using namespace nordel::platform;

namespace {
struct TempDir {
    fs::path path;
    explicit TempDir(const char* tag) {
        path = fs::temp_directory_path() / ("nordel_ini_" + std::string(tag) + "_" + std::to_string(::getpid()));
        // Clearing first drops leftovers from an earlier run that had the same process id.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
};
void put(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }
// "<missing>" makes a comparison fail visibly, rather than throw, when the file was never written.
std::string get(const fs::path& p) { return readFile(p.string()).value_or("<missing>"); }
}  // namespace

TEST(IniFile, ReadsWithoutRegardToCaseAndGivesDefaults) {
    TempDir d("read");
    put(d.path / "Config.ini",
        "; comentario\r\n[Geral]\r\nBDCS = 1 \r\nNome=\"  com aspas \"\r\n\r\n[MDFE]\r\nSSLType=3\r\nvazio=\r\n");
    IniFile ini((d.path / "CONFIG.INI").string());  // file name found without regard to case
    struct Case { const char* section; const char* key; const char* def; std::string want; };
    const Case cases[] = {
        {"GERAL", "bdcs", "9", "1"},
        {"geral", "NOME", "", "  com aspas "},
        {"mdfe", "ssltype", "0", "3"},
        {"MDFE", "vazio", "x", ""},         // present but empty: empty, not the default
        {"MDFE", "falta", "padrao", "padrao"},
        {"NADA", "BDCS", "d", "d"},
    };
    // Each case reads through a different spelling of section and key; the streamed names show
    // which case failed.
    for (const auto& c : cases) EXPECT_EQ(ini.readString(c.section, c.key, c.def), c.want) << c.section << "/" << c.key;
    EXPECT_TRUE(ini.valueExists("geral", "Bdcs"));
    EXPECT_FALSE(ini.valueExists("geral", "x"));
    // Sections and keys come back in file order, spelled as stored, not as asked.
    EXPECT_EQ(ini.sections(), (std::vector<std::string>{"Geral", "MDFE"}));
    EXPECT_EQ(ini.keys("mdfe"), (std::vector<std::string>{"SSLType", "vazio"}));
    // A file that does not exist reads as empty, so every lookup gives the default.
    EXPECT_EQ(IniFile((d.path / "nada.ini").string()).readString("A", "B", "def"), "def");
}

TEST(IniFile, WritingKeepsOtherLinesAndCreatesWhatIsMissing) {
    TempDir d("write");
    fs::path p = d.path / "ConfigTarvo.ini";
    put(p, "; gerado pela suite\r\n[CERTIFICADO]\r\nSerieCertificado=ABC\r\n\r\n[MDFE]\r\nSSLType=\r\n# outro\r\n");
    IniFile ini(p.string());
    ini.writeString("mdfe", "ssltype", "0");         // replaced in place
    ini.writeString("certificado", "AvisoVencCertificado", "15");  // added at the end of its section
    ini.writeString("NOVA", "Chave", "valor");      // new section at the end
    // The new key sits right after the section's last key, before its blank line, and the new
    // section is appended after a blank line it adds itself.
    EXPECT_EQ(get(p),
              "; gerado pela suite\r\n[CERTIFICADO]\r\nSerieCertificado=ABC\r\nAvisoVencCertificado=15\r\n\r\n"
              "[MDFE]\r\nSSLType=0\r\n# outro\r\n\r\n[NOVA]\r\nChave=valor\r\n");

    fs::path fresh = d.path / "novo.ini";
    // Writing to a file that does not exist creates it with just the section and key, using CRLF
    // line ends.
    IniFile(fresh.string()).writeString("GERAL", "BDCS", "0");
    EXPECT_EQ(get(fresh), "[GERAL]\r\nBDCS=0\r\n");
    // Deleting the only key removes its line but keeps the section header.
    IniFile(fresh.string()).deleteKey("geral", "bdcs");
    EXPECT_EQ(get(fresh), "[GERAL]\r\n");
}

TEST(IniFile, TextIsCp1252UnlessTheFileStartsWithAUtf8Bom) {
    TempDir d("cp");
    fs::path ansi = d.path / "ansi.ini";
    // The file has no BOM, so its bytes are read as CP1252.
    put(ansi, "[SE\xC7\xC3O]\r\nNome=Jo\xE3o\r\n");
    IniFile a(ansi.string());
    EXPECT_EQ(a.readString("seção", "nome"), "João");  // section name folded beyond ASCII too
    a.writeString("SEÇÃO", "Cidade", "São Paulo");
    // The appended line is written back in CP1252 as well, not as UTF-8.
    EXPECT_EQ(get(ansi), "[SE\xC7\xC3O]\r\nNome=Jo\xE3o\r\nCidade=S\xE3o Paulo\r\n");

    fs::path utf = d.path / "utf.ini";
    // Starts with the UTF-8 byte order mark and uses bare LF line ends.
    put(utf, "\xEF\xBB\xBF[A]\nNome=João\n");
    IniFile u(utf.string());
    EXPECT_EQ(u.readString("a", "nome"), "João");
    u.writeString("A", "Outro", "ç");
    EXPECT_EQ(get(utf), "\xEF\xBB\xBF[A]\nNome=João\nOutro=ç\n");  // BOM and LF line ends kept
}

TEST(IniFile, WriteIntoAMissingFolderFailsNamingTheFile) {
    TempDir d("nofolder");
    std::string p = (d.path / "FIRMA99" / "ConfigTarvo.ini").string();
    // The parent folder FIRMA99 does not exist, so the write must throw; reaching FAIL means it
    // did not.
    try {
        IniFile(p).writeString("A", "B", "C");
        FAIL() << "expected an error";
    } catch (const nordel::ENordelDFeException& e) {
        EXPECT_NE(std::string(e.what()).find(p), std::string::npos) << e.what();
    }
    // The failed write must not create the missing folder as a side effect.
    EXPECT_FALSE(fs::exists(d.path / "FIRMA99"));
}
