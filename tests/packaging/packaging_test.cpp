// What an administrator meets: --help and --version of every program, the
// manual pages, the bash completion of nordel-tool and the installed layout.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_shell.h"

namespace {

namespace fs = std::filesystem;
using nordel::shelltest::readAll;
using nordel::shelltest::shell;
using nordel::shelltest::shq;

// Checks what an administrator meets, through shell runs of the four built programs, their
// rendered manual pages, the completion script in the source tree and a staged cmake install.
// codigosDaAjuda reads the exit codes out of a --help text. The help test uses it, and so does the
// manual test, which requires the page to describe every code that help lists. completar sources
// the completion script in a bare bash and prints COMPREPLY. The install test installs twice into
// a temporary DESTDIR to show that an edited settings file survives.
const std::vector<std::string> kProgramas = {"nordel", "nordel-tool", "nordel-sefaz-sim", "nordel-fixture"};

std::string programa(const std::string& nome) { return std::string(NORDEL_TEST_BIN_DIR) + "/" + nome; }

std::vector<std::string> linhas(const std::string& texto) {
    std::vector<std::string> r;
    std::istringstream in(texto);
    // getline leaves no empty element for a final newline; a '\r' would stay in its line.
    for (std::string l; std::getline(in, l);) r.push_back(l);
    return r;
}

// The exit codes listed under "Códigos de saída:" in a --help text.
std::set<std::string> codigosDaAjuda(const std::string& ajuda) {
    std::set<std::string> r;
    // The block starts at the "Códigos de saída:" line and ends at its first blank line. Inside it
    // a line such as "  2  <text>" (two spaces, digits, two spaces, a non-space) yields "2".
    bool dentro = false;
    static const std::regex codigo(R"(^  ([0-9]+)  \S)");
    for (auto& l : linhas(ajuda)) {
        if (l == "Códigos de saída:") dentro = true;
        else if (dentro && l.empty()) dentro = false;
        else if (std::smatch m; dentro && std::regex_search(l, m, codigo)) r.insert(m[1]);
    }
    return r;
}

// The manual page rendered as plain text by man-db (warnings of groff included).
std::string paginaDoManual(const std::string& nome, bool comAvisos = false) {
    std::string pagina = std::string(NORDEL_TEST_BUILD_DIR) + "/man/" + nome + ".1.gz";
    // With warnings on, the rendered page is sent to /dev/null, so only groff's warnings can reach
    // the output and the test expects none. Otherwise standard error is dropped and the page text
    // is returned at a fixed width of 100.
    return shell("LC_ALL=C.UTF-8 MANWIDTH=100 man " + std::string(comAvisos ? "--warnings " : "") + "-l " + shq(pagina) +
                 (comAvisos ? " >/dev/null" : " 2>/dev/null"))
        .out;
}

TEST(ProgramOptions, HelpGoesToStandardOutputWithExitCodesAndVersionIsTheBuildsVersion) {
    for (auto& nome : kProgramas) {
        SCOPED_TRACE(nome);
        auto ajuda = shell(shq(programa(nome)) + " --help 2>/dev/null");
        EXPECT_EQ(ajuda.rc, 0);
        EXPECT_NE(ajuda.out.find("Uso: " + nome), std::string::npos) << ajuda.out;
        EXPECT_NE(ajuda.out.find("--version"), std::string::npos);
        auto codigos = codigosDaAjuda(ajuda.out);
        // Every program's help must list at least codes 0, 1 and 2.
        EXPECT_TRUE(codigos.count("0") && codigos.count("1") && codigos.count("2")) << ajuda.out;

        auto versao = shell(shq(programa(nome)) + " --version 2>/dev/null");
        EXPECT_EQ(versao.rc, 0);
        auto l = linhas(versao.out);
        ASSERT_EQ(l.size(), 2u) << versao.out;
        // GNU form: the program, the package in parentheses, the version last.
        EXPECT_EQ(l[0], nome == "nordel" ? "nordel " NORDEL_TEST_VERSION : nome + " (nordel) " NORDEL_TEST_VERSION);
        EXPECT_FALSE(l[1].empty());
    }
}

TEST(ProgramOptions, HelpAndVersionWriteNothingBesideTheProgram) {
    // The program keeps a copy of each version it runs as; asking for help is no run.
    fs::path backup = fs::path(NORDEL_TEST_BIN_DIR) / "Backup" / ("nordel_" NORDEL_TEST_VERSION);
    // The check below applies only when no backup existed before, so a copy left by an earlier run
    // cannot fail the test.
    bool antes = fs::exists(backup);
    auto r = shell(shq(programa("nordel")) + " --version && " + shq(programa("nordel")) + " --help");
    EXPECT_EQ(r.rc, 0);
    if (!antes) {
        EXPECT_FALSE(fs::exists(backup));
    }
}

TEST(ManualPages, RenderWithoutWarningsAndListTheExitCodesOfHelp) {
    for (auto& nome : kProgramas) {
        SCOPED_TRACE(nome);
        EXPECT_EQ(paginaDoManual(nome, true), "");
        std::string texto = paginaDoManual(nome);
        // Each heading must sit alone on its own line of the rendered text.
        for (auto secao : {"NOME", "SINOPSE", "DESCRIÇÃO", "CÓDIGOS DE SAÍDA", "VEJA TAMBÉM"})
            EXPECT_NE(texto.find(std::string("\n") + secao + "\n"), std::string::npos) << secao;
        EXPECT_NE(texto.find("nordel " NORDEL_TEST_VERSION), std::string::npos);
        // Every exit code of --help is described in the page's section.
        auto inicio = texto.find("\nCÓDIGOS DE SAÍDA\n");
        ASSERT_NE(inicio, std::string::npos);
        // If the page has no EXEMPLOS section, find returns npos and substr takes the rest of the
        // page.
        std::string secao = texto.substr(inicio, texto.find("\nEXEMPLOS\n") - inicio);
        auto ajuda = shell(shq(programa(nome)) + " --help 2>/dev/null").out;
        for (auto& c : codigosDaAjuda(ajuda))
            EXPECT_TRUE(std::regex_search(secao, std::regex("\n +" + c + "\n"))) << "código " << c << "\n" << secao;
    }
}

// Runs the completion function as bash calls it after the words typed.
std::vector<std::string> completar(const std::string& palavras) {
    std::string script = std::string(NORDEL_TEST_SOURCE_DIR) + "/packaging/nordel-tool.bash-completion";
    // It runs in a fresh empty folder so file-name completion finds no files, and without rc
    // files. COMP_CWORD is set to the last word's index, and the printf runs only if nordel-tool's
    // completion is registered and _nordel_tool succeeds.
    auto r = shell("cd \"$(mktemp -d)\" && bash --norc --noprofile -c " +
                   shq(". " + shq(script) + "; COMP_WORDS=(" + palavras + "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
                       "complete -p nordel-tool >/dev/null && _nordel_tool && printf '%s\\n' \"${COMPREPLY[@]}\""));
    EXPECT_EQ(r.rc, 0) << r.out;
    auto l = linhas(r.out);
    // When COMPREPLY is empty, printf still prints one newline, so the empty line is dropped.
    std::erase(l, "");
    return l;
}

TEST(BashCompletion, OffersEveryCommandOfTheToolAfterItsName) {
    auto ajuda = shell(shq(programa("nordel-tool")) + " --help 2>/dev/null").out;
    std::set<std::string> daAjuda;
    bool comandos = false;
    static const std::regex nome(R"(^  ([a-z][a-z-]*)\s)");
    for (auto& l : linhas(ajuda)) {
        if (l == "Comandos:") comandos = true;
        else if (comandos && l.empty()) break;
        else if (std::smatch m; comandos && std::regex_search(l, m, nome)) daAjuda.insert(m[1]);
    }
    // At least ten commands must be found, so a change in the help layout cannot pass with an
    // empty set.
    ASSERT_GE(daAjuda.size(), 10u) << ajuda;
    auto oferecidos = completar("nordel-tool ''");
    std::set<std::string> conjunto(oferecidos.begin(), oferecidos.end());
    for (auto& c : daAjuda) EXPECT_TRUE(conjunto.count(c)) << c;
    // "email" is required even if the help's command list does not name it.
    EXPECT_TRUE(conjunto.count("email"));
    EXPECT_TRUE(conjunto.count("--help") && conjunto.count("--version"));
}

TEST(BashCompletion, CompletesPrefixesOptionsAndTheirValues) {
    struct Caso {
        const char* palavras;
        std::vector<std::string> esperado;
    } casos[] = {
        {"nordel-tool da", {"damdfe", "damdfe-modelos"}},
        {"nordel-tool crypt ''", {"codificar", "decodificar", "decodificar-email"}},
        {"nordel-tool ini ''", {"get", "set", "list"}},
        {"nordel-tool damdfe x.xml --la", {"--layout"}},
        {"nordel-tool damdfe x.xml --layout ''", {"1", "2", "3", "alt"}},
        {"nordel-tool sql '\\FIRMA01' 'SELECT 1' --param-n", {"--param-null"}},
        {"nordel-tool evento '\\FIRMA01' 1 1 ''", {"110115", "110116", "110117", "110118"}},
        {"nordel-tool assinar --doc-element ''", {"MDFe", "eventoMDFe"}},
        {"nordel-tool chave --", {"--validar", "--modelo", "--help"}},
        {"nordel-tool desconhecido --", {}},
    };
    for (auto& c : casos) {
        SCOPED_TRACE(c.palavras);
        // Vector equality, so the order of the offers matters too; an unknown command must get no
        // offer.
        EXPECT_EQ(completar(c.palavras), c.esperado);
    }
}

TEST(Installation, StagedInstallHasTheLayoutAndKeepsAnEditedSettingsFile) {
    fs::path raiz = fs::temp_directory_path() / ("nordel-install-" + std::to_string(::getpid()));
    fs::remove_all(raiz);
    auto instalar = [&] {
        return shell("DESTDIR=" + shq(raiz.string()) + " cmake --install " + shq(NORDEL_TEST_BUILD_DIR));
    };
    auto r = instalar();
    ASSERT_EQ(r.rc, 0) << r.out;
    // The install prefix's path without its root is joined under the DESTDIR folder.
    fs::path prefixo = raiz / fs::path(NORDEL_TEST_INSTALL_PREFIX).relative_path();
    for (auto& p : kProgramas) EXPECT_TRUE(fs::exists(prefixo / "bin" / p)) << p;
    if (NORDEL_TEST_WITH_QT) {
        for (auto m : {"libnordel_ui_qt_module.so", "libnordel_report_qt_module.so"})
            EXPECT_TRUE(fs::exists(prefixo / NORDEL_TEST_INSTALL_LIBDIR / "nordel" / m)) << m;
    }
    for (auto& p : kProgramas) EXPECT_TRUE(fs::exists(prefixo / "share/man/man1" / (p + ".1.gz"))) << p;
    EXPECT_TRUE(fs::exists(prefixo / "share/bash-completion/completions/nordel-tool"));
    fs::path ini = raiz / fs::path(NORDEL_TEST_INSTALL_SYSCONFDIR).relative_path() / "nordel" / "Nordel.ini";
    std::string exemplo = readAll(ini.string());
    // Every key the programs read, and every key of the README's table, is
    // in the example, commented out.
    const std::string fonte = NORDEL_TEST_SOURCE_DIR;
    // The keys come from every installSetting("Key") call in src, apps and tools, and from the
    // first column of the README's "key | meaning" table. Each must appear in the example file as
    // ";Key=" at the start of a line.
    auto chaves = shell("cd " + shq(fonte) +
                        " && { grep -rhoE 'installSetting\\(\"[A-Za-z]+\"' src apps tools | cut -d'\"' -f2;"
                        " sed -n '/^| key | meaning |/,/^$/p' README.md | sed -n 's/^| `\\([^|]*\\)` |.*/\\1/p'"
                        " | grep -oE '[A-Za-z]+'; } | sort -u");
    ASSERT_EQ(chaves.rc, 0) << chaves.out;
    std::istringstream lista(chaves.out);
    for (std::string chave; std::getline(lista, chave);) {
        EXPECT_TRUE(std::regex_search(exemplo, std::regex("\n;" + chave + "="))) << chave;
    }
    // The list must contain a key known to exist, so an empty result from grep or sed cannot pass.
    EXPECT_NE(chaves.out.find("PastaCertificados\n"), std::string::npos) << chaves.out;
    EXPECT_NE(exemplo.find("\n[INSTALACAO]\n"), std::string::npos);
    // It holds secrets: not world-readable.
    EXPECT_EQ(fs::status(ini).permissions() & fs::perms::others_all, fs::perms::none);

    // A second installation keeps the administrator's settings.
    std::ofstream(ini, std::ios::app) << "Drive=/srv/tarvo\n";
    r = instalar();
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_NE(readAll(ini.string()).find("Drive=/srv/tarvo\n"), std::string::npos);
    // The staged tree is removed only when the test reaches its end; an assertion that fails
    // earlier leaves it in place.
    fs::remove_all(raiz);
}

}  // namespace
