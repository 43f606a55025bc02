// The program's windows on a real X display (Xvfb with the openbox window
// manager), as a clerk sees them: the wait window of a send that SEFAZ answers
// only after 5 s is painted with its text, the DAMDFE preview that follows
// opens over most of the screen, its print dialog speaks Portuguese, and
// action 99's message box is centred on the screen. The screenshots stay in
// build/tests/capturas/janelas/.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "suite_fixture.h"

namespace fs = std::filesystem;
using nordel::shelltest::readAll;
using nordel::shelltest::shell;
using nordel::shelltest::shq;
using nordel::suitetest::Suite;

namespace {

struct Geometria {
    int x = -1, y = -1, w = 0, h = 0;
};

// xwininfo's view of a window: where it is and how big.
Geometria geometria(const std::string& info) {
    Geometria g;
    std::smatch m;
    if (std::regex_search(info, m, std::regex("Absolute upper-left X:\\s+(-?\\d+)"))) g.x = std::stoi(m[1]);
    if (std::regex_search(info, m, std::regex("Absolute upper-left Y:\\s+(-?\\d+)"))) g.y = std::stoi(m[1]);
    if (std::regex_search(info, m, std::regex("Width:\\s+(\\d+)"))) g.w = std::stoi(m[1]);
    if (std::regex_search(info, m, std::regex("Height:\\s+(\\d+)"))) g.h = std::stoi(m[1]);
    return g;
}

// Distinct colours and mean brightness (0 to 1) of a part of a screenshot.
std::pair<int, double> pintura(const fs::path& png, const Geometria& g) {
    auto r = shell("convert " + shq(png.string()) + " -crop " + std::to_string(g.w) + "x" + std::to_string(g.h) + "+" +
                   std::to_string(g.x) + "+" + std::to_string(g.y) + " +repage -format '%k %[fx:mean]' info:");
    int cores = 0;
    double media = 0;
    std::sscanf(r.out.c_str(), "%d %lf", &cores, &media);
    return {cores, media};
}

TEST(JanelasDoPrograma, EsperaPintadaVisualizacaoLegivelImpressaoEmPortuguesECaixaCentrada) {
    if (shell("command -v Xvfb && command -v openbox && command -v xdotool && command -v xwd && command -v convert").rc != 0)
        GTEST_SKIP() << "Xvfb, openbox, xdotool, xwd ou convert ausente";
    Suite s("dbf", "nordel_janelas");
    ASSERT_TRUE(s.ok()) << s.setupOutput();
    ASSERT_TRUE(s.startSim("--falha 'recepcaosinc=atraso:5000'"));
    const fs::path capturas = fs::path(nordel::shelltest::envText("NORDEL_TEST_BIN")) / "../tests/capturas/janelas";
    fs::create_directories(capturas);
    const fs::path d = s.dir();

    // The display and its window manager; the program with windows, in Portuguese.
    auto r = s.run(
        "C=" + shq(capturas.string()) + "\n"
        "unset NORDEL_HEADLESS QT_QPA_PLATFORM WAYLAND_DISPLAY\n"
        "export LANG=pt_BR.UTF-8 LANGUAGE=pt_BR\n"
        "Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>\"$D/tela.txt\" >\"$D/xvfb.log\" 2>&1 & X=$!\n"
        "for i in $(seq 100); do [ -s \"$D/tela.txt\" ] && break; sleep 0.1; done\n"
        "export DISPLAY=:$(head -1 \"$D/tela.txt\")\n"
        "for i in $(seq 100); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done\n"
        "openbox --sm-disable >\"$D/openbox.log\" 2>&1 & O=$!\n"
        "trap 'kill $N $O $X 2>/dev/null || true' EXIT\n"
        "sleep 0.5\n"
        "janela() { LC_ALL=C.UTF-8 xwininfo -root -tree | awk -v n=\"$1\\\"\" 'index($0, n) && /\"nordel\"/ {print $1; exit}'; }\n"
        "esperar() { for i in $(seq $2); do W=$(janela \"$1\"); [ -n \"$W\" ] && return 0; sleep 0.1; done; return 1; }\n"
        "foto() { xwd -root -silent | convert xwd:- png:\"$C/$1.png\"; }\n"
        // 1. Action 99's message box.
        "\"$B/nordel\" '\\FIRMA01' 99 1 1 USR >\"$D/acao99.txt\" 2>&1 & N=$!\n"
        "esperar 'metros do MDF-e' 100 || { echo 'sem caixa da ação 99'; xwininfo -root -tree | grep nordel; cat \"$D/acao99.txt\"; exit 1; }\n"
        "sleep 1; xwininfo -id $W >\"$D/caixa.txt\"; foto caixa99\n"
        "xdotool key --window $W Return || true\n"
        "for i in $(seq 50); do kill -0 $N 2>/dev/null || break; sleep 0.1; done\n"
        // 2. The send: its wait window while the simulator holds the answer.
        "\"$B/nordel\" '\\FIRMA01' 4 1 1 USR >\"$D/envio.txt\" 2>&1 & N=$!\n"
        "esperar Aguarde 150 || { echo 'sem janela Aguarde'; xwininfo -root -tree; exit 1; }\n"
        "sleep 1.5; xwininfo -id $W >\"$D/aguarde.txt\"; foto aguarde\n"
        // 3. The DAMDFE preview once the manifest is authorised.
        "esperar DAMDFe 300 || { echo 'sem visualização'; cat \"$D/envio.txt\"; exit 1; }\n"
        "sleep 1.5; xwininfo -id $W >\"$D/visualizacao.txt\"; foto visualizacao\n"
        // 4. Its print dialog (Ctrl+P), titled in Portuguese.
        "xdotool windowactivate --sync $W 2>/dev/null || xdotool windowfocus --sync $W\n"
        "xdotool key --window $W ctrl+p\n"
        "esperar Imprimir 100 || { echo 'sem diálogo Imprimir'; xwininfo -root -tree | grep nordel; exit 1; }\n"
        "sleep 1; foto imprimir; xdotool key --window $W Escape || true\n"
        "xkill -id $W >/dev/null 2>&1 || true\n"
        "for i in $(seq 100); do kill -0 $N 2>/dev/null || break; sleep 0.1; done; kill -KILL $N 2>/dev/null || true\n");
    ASSERT_EQ(r.rc, 0) << r.out << readAll((d / "envio.txt").string()) << readAll((d / "openbox.log").string());

    // While SEFAZ holds the answer the wait window is over the main window with
    // its text painted on a light background, not a black rectangle.
    const Geometria espera = geometria(readAll((d / "aguarde.txt").string()));
    ASSERT_GT(espera.w, 0) << readAll((d / "aguarde.txt").string());
    EXPECT_NEAR(espera.x + espera.w / 2, 640, 60);
    const auto [cores, brilho] = pintura(capturas / "aguarde.png", espera);
    EXPECT_GE(cores, 8) << "janela Aguarde sem texto pintado";
    EXPECT_GT(brilho, 0.5) << "janela Aguarde escura";

    // The preview takes most of the screen.
    const Geometria vis = geometria(readAll((d / "visualizacao.txt").string()));
    EXPECT_GE(vis.w, 1280 * 8 / 10);
    EXPECT_GE(vis.h, 1024 * 8 / 10);
    EXPECT_GT(pintura(capturas / "visualizacao.png", vis).first, 8);

    // The message box sits in the middle of the screen.
    const Geometria caixa = geometria(readAll((d / "caixa.txt").string()));
    ASSERT_GT(caixa.w, 0);
    EXPECT_NEAR(caixa.x + caixa.w / 2, 640, 40);
    EXPECT_NEAR(caixa.y + caixa.h / 2, 512, 40);
    EXPECT_GT(pintura(capturas / "caixa99.png", caixa).second, 0.5) << "caixa da ação 99 escura";
    // And the send went through: the authorised XML holds its protocol.
    bool autorizado = false;
    for (const auto& e : fs::directory_iterator(s.company() / "MDFe" / "XML"))
        if (e.path().filename().string().ends_with("-mdfe.xml") && readAll(e.path().string()).find("<protMDFe") != std::string::npos)
            autorizado = true;
    EXPECT_TRUE(autorizado) << readAll((d / "envio.txt").string());
}

}  // namespace
