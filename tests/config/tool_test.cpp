/*
 * Runs the built nordel-tool binary through a shell pipeline and checks exit codes and output. The
 * crypt test round-trips a text under a key given in the environment, then checks the error and
 * help texts; the ini test reads, adds and lists entries of a CRLF file in a per-process temp
 * folder.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/files.h"
#include "test_shell.h"

namespace fs = std::filesystem;

namespace {

const char* kKey = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,;:-+*/=?";

using Out = nordel::shelltest::Shell;
using nordel::shelltest::shq;

// Runs nordel-tool with the given arguments; stdin from `input`, stderr folded into the output.
Out tool(const std::string& args, const std::string& input = "", const std::string& env = "") {
    const char* bin = std::getenv("NORDEL_TEST_BIN");
    // An unset or empty NORDEL_TEST_BIN falls back to the build's NORDEL_BIN_DIR.
    std::string dir = bin && *bin ? bin : NORDEL_BIN_DIR;
    // env -u drops any NORDEL_CRYPTKEY of the caller and NORDEL_INI is fixed, so a run does not
    // depend on the caller's key or ini setting; the variables in `env` come after them.
    std::string cmd = "printf '%s' " + shq(input) + " | env -u NORDEL_CRYPTKEY NORDEL_INI=/nonexistent/Nordel.ini " + env +
                      " " + shq(dir + "/nordel-tool") + " " + args;
    return nordel::shelltest::shell(cmd);
}

}  // namespace

TEST(NordelTool, CryptWithTheInstalledKeyFromStandardInput) {
    std::string env = "NORDEL_CRYPTKEY=" + shq(kKey);
    Out enc = tool("crypt codificar", "minha senha", env);
    ASSERT_EQ(enc.rc, 0) << enc.out;
    // 11 bytes of input give 2 + 2 * 11 + 1 = 25 characters: two leading ones, two per byte, and
    // the newline.
    ASSERT_EQ(enc.out.size(), 2 + 2 * 11 + 1u) << enc.out;
    Out dec = tool("crypt decodificar", enc.out, env);
    EXPECT_EQ(dec.rc, 0);
    EXPECT_EQ(dec.out, "minha senha\n");

    // Without `env` the key is unset, so decoding must fail with exit code 1 and name CryptKey.
    Out noKey = tool("crypt decodificar", "FF20");
    EXPECT_EQ(noKey.rc, 1);
    EXPECT_NE(noKey.out.find("CryptKey"), std::string::npos) << noKey.out;
    Out bad = tool("crypt decodificar", "AB", env);
    EXPECT_EQ(bad.rc, 1);
    EXPECT_EQ(bad.out.rfind("Crypt:", 0), 0u) << bad.out;

    Out email = tool("crypt decodificar-email", "!", "NORDEL_DECODEKEY=ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwx");
    EXPECT_EQ(email.out, "à\n");
    for (const char* cmd : {"crypt --help", "ini --help"}) {
        Out h = tool(cmd);
        EXPECT_EQ(h.rc, 0);
        EXPECT_EQ(h.out.rfind("Uso:", 0), 0u) << h.out;
    }
}

TEST(NordelTool, IniGetSetAndList) {
    fs::path dir = fs::temp_directory_path() / ("nordel_tool_ini_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "ConfigTarvo.ini", std::ios::binary) << "; suite\r\n[MDFE]\r\nSSLType=3\r\n";
    // This lower-case name differs from the file created above, so the lookups below rely on the
    // tool matching the file name, section and key regardless of case.
    std::string f = shq((dir / "configtarvo.INI").string());

    EXPECT_EQ(tool("ini get " + f + " mdfe ssltype").out, "3\n");
    EXPECT_EQ(tool("ini set " + f + " CERTIFICADO SerieCertificado 'Ação 1'").rc, 0);
    // set keeps the CRLF endings, adds the new section after a blank line, and stores the UTF-8
    // argument's ç and ã as the single bytes E7 and E3.
    EXPECT_EQ(nordel::platform::readFile((dir / "ConfigTarvo.ini").string()),
              "; suite\r\n[MDFE]\r\nSSLType=3\r\n\r\n[CERTIFICADO]\r\nSerieCertificado=A\xE7\xE3o 1\r\n");
    EXPECT_EQ(tool("ini get " + f + " certificado serieCERTIFICADO").out, "Ação 1\n");
    Out missing = tool("ini get " + f + " MDFE DAMDFE");
    EXPECT_EQ(missing.rc, 1);
    EXPECT_EQ(tool("ini get " + f + " MDFE DAMDFE --padrao 0").out, "0\n");
    EXPECT_EQ(tool("ini list " + f + " mdfe").out, "[MDFE]\nSSLType=3\n");
    // Exit code 1 for a file in a missing folder, 2 when no subcommand is given.
    EXPECT_EQ(tool("ini set " + shq((dir / "nao" / "x.ini").string()) + " A B C").rc, 1);
    EXPECT_EQ(tool("ini").rc, 2);
    fs::remove_all(dir);
}
