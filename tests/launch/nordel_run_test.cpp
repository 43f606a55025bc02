// The program run as the suite runs it, headless, on sample company folders.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/files.h"

namespace fs = std::filesystem;

namespace {

// A non-empty NORDEL_TEST_BIN overrides the build-time NORDEL_BIN_DIR.
std::string binDir() {
    const char* bin = std::getenv("NORDEL_TEST_BIN");
    return bin && *bin ? bin : NORDEL_BIN_DIR;
}

struct Result {
    int code = -1;
    std::string out, err;
};

// Single-quotes an argument for the shell; each embedded quote becomes '\'' (close, escaped quote,
// reopen), so a'b turns into 'a'\''b'.
std::string quote(const std::string& s) {
    std::string r = "'";
    for (char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return r + "'";
}

// The folder name carries the tag and process id, so suites and concurrent test processes never
// share a root. Leftovers from an earlier run are removed before FIRMA01 is recreated.
struct Suite {
    fs::path root;
    explicit Suite(const std::string& tag) {
        root = fs::temp_directory_path() / ("nordel_run_" + tag + "_" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "FIRMA01");
    }
    ~Suite() { fs::remove_all(root); }
    void write(const std::string& rel, const std::string& text) { std::ofstream(root / rel, std::ios::binary) << text; }
    // An unreadable file yields "<missing>", so tests can compare against it instead of handling
    // an empty optional.
    std::string read(const std::string& rel) { return nordel::platform::readFile((root / rel).string()).value_or("<missing>"); }

    // By default the run unsets both display variables and sets NORDEL_HEADLESS. NORDEL_DRIVE
    // points the program at the suite root. popen captures only stdout, so stderr goes to a file
    // read afterwards. An exit not by normal return, such as a signal, leaves code -1.
    Result run(const std::vector<std::string>& args, const std::string& env = "",
               const std::string& mode = "-u DISPLAY -u WAYLAND_DISPLAY NORDEL_HEADLESS=1") {
        std::string errFile = (root / "stderr.txt").string();
        std::string cmd = "env " + mode + " NORDEL_DRIVE=" + quote(root.string()) +
                          " " + env + " " + quote(binDir() + "/nordel");
        for (auto& a : args) cmd += " " + quote(a);
        cmd += " 2>" + quote(errFile);
        Result r;
        FILE* p = ::popen(cmd.c_str(), "r");
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
        int st = ::pclose(p);
        r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        r.err = nordel::platform::readFile(errFile).value_or("");
        return r;
    }
};

}  // namespace

TEST(NordelRun, ParameterListHeadless) {
    Suite s("params");
    s.write("FIRMA01/ConfigTarvo.ini", "[CONFIG]\r\n");
    s.write("Tolvia.ini", "[CONFIG]\r\n");
    Result r = s.run({"\\FIRMA01", "99", "7", "1", "USR"});
    EXPECT_EQ(r.code, 0) << r.err;
    const char* lines[] = {"  1 - Configurações MDF-e - INI", "  2 - Tela de Retorno do MDF-e",
                           "  3 - Consulta Status do WebService", "  4 - Envio do MDF-e", "  5 - Consulta por recibo",
                           "  8 - Encerrar o MDF-e", " 21 - Imprimir Autorizado e Encerrado",
                           " 99 - Lista estas informações"};
    std::string want = "Parâmetros do MDF-e\n";
    for (const char* l : lines) {
        std::string line = l;
        size_t chars = 0;
        // Counts UTF-8 characters by skipping continuation bytes (10xxxxxx). "Configurações" has
        // two two-byte letters, so it pads by characters to 48, matching padRightChars.
        for (unsigned char c : line) chars += (c & 0xC0) != 0x80;
        want += line + std::string(48 - chars, ' ') + "\n";
    }
    EXPECT_EQ(r.out, want);

    // The timing log of code 7, series 1, in the Part's line format, CR LF ends.
    std::string log = s.read("FIRMA01/MDFe/logTempo/000000007-1.txt");
    ASSERT_NE(log, "<missing>");
    // Each log line is an elapsed field, a time of day, a parenthesised step time in one of four
    // widths, two spaces, a dash and text.
    std::regex line(R"(\(\d\d:\d\d\d \) \d\d:\d\d:\d\d:\d\d\d > \((\d\d:\d\d:\d\d:\d\d\d|\d\d:\d\d\d|\d\d\d|\d:\d\d:\d\d\d)\)  - .+)");
    // The section's end piece, which every run writes last (CP1252 text).
    std::regex fim("\r\\d\\d:\\d\\d\\d - Tempo Total Execu\xE7\xE3o em segundos [\\s\\S]*");
    std::istringstream in(log);
    std::string l;
    int count = 0;
    // getline splits on LF, so each line must still end in CR; the file must use CR LF throughout.
    while (std::getline(in, l)) {
        ASSERT_FALSE(l.empty());
        ASSERT_EQ(l.back(), '\r');
        l.pop_back();
        EXPECT_TRUE(std::regex_match(l, line) || std::regex_match(l, fim)) << l;
        ++count;
    }
    EXPECT_GE(count, 1);
    // The log opens with its own start (its elapsed time is whatever the first
    // lines took, not a fixed value on a loaded machine).
    EXPECT_EQ(log.find("  - Log Tempo=\r\n"), log.find("\r\n") - std::string("  - Log Tempo=").size()) << log;
    // The defaults were written back.
    EXPECT_NE(s.read("FIRMA01/ConfigTarvo.ini").find("AvisoVencCertificado=15"), std::string::npos);
    EXPECT_NE(s.read("Tolvia.ini").find("BDCS=0"), std::string::npos);
}

// With no company settings file, action 99 turns into the settings dialog, shown as text when
// headless. Without NORDEL_CONFIRM=S it exits 3 and stores nothing but the defaults.
TEST(NordelRun, MissingCompanySettingsRunTheSettingsDialog) {
    Suite s("dialog");
    s.write("Tolvia.ini", "[GERAL]\r\nBDCS=0\r\n");
    Result r = s.run({"\\FIRMA01", "99", "7", "1", "USR"});
    EXPECT_EQ(r.out, "Configurações MDF-e\nCertificado Digital (F8): \nDAMDFe: Retrato\n"
                     "Pagamento - Banco:   Agência:   CNPJ IPEF:   PIX: \n"
                     "Configurações não gravadas (NORDEL_CONFIRM=S confirma)\n");
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.err.find("ação 99"), std::string::npos) << r.err;
    std::string cfg = s.read("FIRMA01/ConfigTarvo.ini");
    for (const char* k : {"AvisoVencCertificado=15", "SSLType=0", "CRIPTOGRAFIA=0", "DAMDFE=0"})
        EXPECT_NE(cfg.find(k), std::string::npos) << k << "\n" << cfg;
    EXPECT_EQ(cfg.find("SerieCertificado"), std::string::npos) << "nothing stored without confirmation";

    // Confirming through the environment with action 1 saves the settings, including the
    // certificate serial key.
    Result ok = s.run({"\\FIRMA01", "1", "7", "1", "USR"}, "NORDEL_CONFIRM=S");
    EXPECT_EQ(ok.code, 0) << ok.err;
    EXPECT_NE(ok.out.find("MDF-e\nConfigurações salvas com sucesso!\n"), std::string::npos) << ok.out;
    EXPECT_NE(s.read("FIRMA01/ConfigTarvo.ini").find("SerieCertificado="), std::string::npos);
}

TEST(NordelRun, ActionCodesThatRunNothingEndTheRunWithAReason) {
    Suite s("codes");
    s.write("FIRMA01/ConfigTarvo.ini", "[MDFE]\r\nCRIPTOGRAFIA=0\r\n");
    struct Case { std::vector<std::string> args; int code; std::string out; std::string err; };
    // Exit 2 covers a bad code (the error also goes to stdout under "Nordel - Erro"), unknown
    // codes (stdout stays empty) and too few arguments (usage). An extra sixth argument ends with
    // code 1 and names it.
    const Case cases[] = {
        {{"\\FIRMA01", "abc", "7", "1", "USR"}, 2, "Nordel - Erro\n'abc' não é um código de ação válido\n",
         "'abc' não é um código de ação válido"},
        {{"\\FIRMA01", "7", "7", "1", "USR"}, 2, "", "Ação 7 não existe"},
        {{"\\FIRMA01", "100", "7", "1", "USR"}, 2, "", "Ação 100 não existe"},
        {{"\\FIRMA01"}, 2, "", "Uso: nordel"},
        {{"\\FIRMA01", "15", "7", "1", "USR", "dois"}, 1, "Nordel - Erro\n'dois'", "'dois'"},
    };
    for (const auto& c : cases) {
        Result r = s.run(c.args);
        std::string what = c.args.size() > 1 ? c.args[1] : "(sem ação)";
        EXPECT_EQ(r.code, c.code) << what << "\n" << r.err;
        EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << what;
        // An empty expected stdout would match any output as a prefix, so it is checked for exact
        // emptiness.
        if (c.out.empty()) {
            EXPECT_EQ(r.out, "") << what;
        }
        EXPECT_NE(r.err.find(c.err), std::string::npos) << what << ": " << r.err;
    }
}

TEST(NordelRun, BadSettingEndsTheRunNamingTheFile) {
    Suite s("bdcs");
    s.write("FIRMA01/ConfigTarvo.ini", "[MDFE]\r\n");
    // A non-numeric BDCS is not replaced by a default; the run ends with code 1 and names the
    // file.
    s.write("Tolvia.ini", "[GERAL]\r\nBDCS=x\r\n");
    Result r = s.run({"\\FIRMA01", "99", "7", "1", "USR"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Tolvia.ini"), std::string::npos) << r.err;
}

TEST(NordelRun, ParallelRunsEachEndOnlyThemselvesWithoutLoadingQt) {
    Suite s("parallel");
    s.write("FIRMA01/ConfigTarvo.ini", "[MDFE]\r\n");
    // Three runs at once: each must finish with its own exit code; none ends another.
    std::string cmd = "cd " + quote(s.root.string()) + " && export NORDEL_HEADLESS=1 NORDEL_DRIVE=" +
                      quote(s.root.string()) + "; pids=(); for i in 1 2 3; do " + quote(binDir() + "/nordel") +
                      " '\\FIRMA01' 99 $i 1 USR >out$i.txt 2>&1 & pids+=($!); done; rc=0; "
                      "for p in ${pids[@]}; do wait $p || rc=1; done; exit $rc";
    EXPECT_EQ(std::system(("bash -c " + quote(cmd)).c_str()), 0);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(s.read("out" + std::to_string(i) + ".txt").rfind("Parâmetros do MDF-e\n", 0), 0u);
        // The log file name carries each run's own code, showing no run wrote over another's log.
        EXPECT_TRUE(fs::exists(s.root / "FIRMA01/MDFe/logTempo" / ("00000000" + std::to_string(i) + "-1.txt")));
    }
    // A headless run never loads Qt.
    Result r = s.run({"\\FIRMA01", "99", "7", "1", "USR"}, "LD_DEBUG=files");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err.find("libQt6"), std::string::npos);
    EXPECT_NE(r.err.find("calling init"), std::string::npos) << "LD_DEBUG output expected";
}

TEST(NordelRun, WithADisplayTheQtModuleIsLoaded) {
    Suite s("display");
    s.write("FIRMA01/ConfigTarvo.ini", "[MDFE]\r\n");
    // Action 7 runs nothing and opens no window, so the run ends by itself.
    Result r = s.run({"\\FIRMA01", "7", "7", "1", "USR"}, "LD_DEBUG=files",
                     "-u NORDEL_HEADLESS -u WAYLAND_DISPLAY DISPLAY=:99 QT_QPA_PLATFORM=offscreen");
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("libnordel_ui_qt_module.so"), std::string::npos);
    EXPECT_NE(r.err.find("libQt6Widgets"), std::string::npos);
    EXPECT_NE(r.err.find("Ação 7 não existe"), std::string::npos);
    EXPECT_EQ(r.err.find("janelas indisponíveis"), std::string::npos);
}

TEST(NordelRun, ADisplayThatDoesNotAnswerFallsBackToHeadless) {
    Suite s("stale_display");
    s.write("FIRMA01/ConfigTarvo.ini", "[CONFIG]\r\n");
    s.write("Tolvia.ini", "[CONFIG]\r\n");
    // No X server listens on display 987 (a stale DISPLAY left in a session).
    Result r = s.run({"\\FIRMA01", "99", "7", "1", "USR"}, "",
                     "-u NORDEL_HEADLESS -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:987");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("Parâmetros do MDF-e\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" 99 - Lista estas informações"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("Nordel: a tela DISPLAY=:987 não responde; continuando sem janelas"), std::string::npos) << r.err;
}
