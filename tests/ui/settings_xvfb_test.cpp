// The settings dialog on a real X display (Xvfb): F8 in the certificate field
// opens the certificate list of a sample suite made by nordel-fixture, its
// certificate is there, and choosing it puts its serial number in the field.
// Screenshots (xwd + ImageMagick) stay under the build tree.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <fstream>
#include <iostream>

#include "config/crypt.h"
#include "db/dbf/dbf_connection.h"
#include "platform/paths.h"
#include "setup/certificate_picker.h"
#include "test_shell.h"
#include "ui/qt/certificate_window.h"
#include "ui/qt/qt_ui.h"
#include "ui/qt/windows.h"

using namespace nordel;
using nordel::shelltest::shell;
using nordel::shelltest::shq;
namespace fs = std::filesystem;

namespace {

std::string linha(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// A screenshot of the whole display, taken in the background after a
// moment, while the program waits for the user.
void capturarDepois(const std::string& display, const fs::path& png) {
    std::system(("(sleep 0.7; xwd -root -silent -display " + display + " | convert xwd:- png:" + shq(png.string()) +
                 ".tmp && mv " + shq(png.string() + ".tmp") + " " + shq(png.string()) + ") >/dev/null 2>&1 &")
                    .c_str());
}

// Distinct colours of a picture (or of a window's part of it): a blank screen has one.
int cores(const fs::path& png, const QRect& parte = {}) {
    std::string crop;
    if (parte.isValid())
        crop = " -crop " + std::to_string(parte.width()) + "x" + std::to_string(parte.height()) + "+" +
               std::to_string(parte.x()) + "+" + std::to_string(parte.y());
    auto r = shell("convert " + shq(png.string()) + crop + " -format %k info:");
    return r.rc == 0 ? std::atoi(r.out.c_str()) : 0;
}

TEST(DialogoConfiguracoesXvfb, F8ListaOCertificadoDaSuiteEEscolherPreencheASerie) {
    if (shell("command -v Xvfb && command -v xwd && command -v convert").rc != 0)
        GTEST_SKIP() << "Xvfb, xwd ou convert ausente";
    const fs::path telas = NORDEL_TELAS_DIR;
    fs::create_directories(telas);
    const fs::path dir = fs::temp_directory_path() / ("nordel_f8_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string bin = nordel::shelltest::envText("NORDEL_TEST_BIN");
    auto fx = shell(shq(bin + "/nordel-fixture") + " " + shq((dir / "suite").string()));
    ASSERT_EQ(fx.rc, 0) << fx.out;

    // The run's settings, as the suite's nordel.env gives them.
    std::ifstream env(dir / "suite" / "nordel.env");
    for (std::string l; std::getline(env, l);)
        if (auto eq = l.find('='); eq != std::string::npos) ::setenv(l.substr(0, eq).c_str(), l.substr(eq + 1).c_str(), 1);
    platform::setDriveFolder(nordel::shelltest::envText("NORDEL_DRIVE"));

    // The display.
    auto xv = shell("Xvfb -displayfd 3 -screen 0 1280x1024x24 3>" + shq((dir / "tela.txt").string()) + " >" +
                    shq((dir / "xvfb.log").string()) + " 2>&1 & echo $!; for i in $(seq 100); do [ -s " +
                    shq((dir / "tela.txt").string()) + " ] && break; sleep 0.1; done");
    const pid_t xvfb = std::atoi(xv.out.c_str());
    ASSERT_GT(xvfb, 0) << xv.out;
    struct Fim {
        pid_t p;
        ~Fim() { ::kill(p, SIGTERM); }
    } fim{xvfb};
    const std::string display = ":" + linha(nordel::shelltest::readAll((dir / "tela.txt").string()));
    ASSERT_NE(display, ":") << nordel::shelltest::readAll((dir / "xvfb.log").string());
    nordel::shelltest::esperarTela(display);
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);

    // The company's storage and the serial number the certificate file holds, read by openssl.
    const std::string empresa = platform::toLocalPath("\\FIRMA01");
    auto conn = db::dbf::openDbfConnection(empresa, platform::suiteFolder(""));
    auto row = conn->queryOne("SELECT CER_DIR, CER_SENHA FROM DADOSSIS");
    ASSERT_TRUE(row);
    const std::string senha = config::Crypt("D", (*row)["CER_SENHA"].asText());
    ASSERT_FALSE(senha.empty());
    ::setenv("NORDEL_F8_SENHA", senha.c_str(), 1);
    const fs::path pfx = dir / "suite" / "certificados" / ((*row)["CER_DIR"].asText() + ".pfx");
    auto serie = shell("openssl pkcs12 -in " + shq(pfx.string()) +
                       " -nokeys -clcerts -passin env:NORDEL_F8_SENHA | openssl x509 -noout -serial");
    ::unsetenv("NORDEL_F8_SENHA");
    ASSERT_EQ(serie.rc, 0) << serie.out;
    std::string esperado = linha(serie.out.substr(serie.out.find("serial=") + 7));
    while (esperado.size() > 1 && esperado[0] == '0') esperado.erase(0, 1);

    int argc = 1;
    char nome[] = "nordel";
    char* argv[] = {nome, nullptr};
    ui::qt::QtUi ui(&argc, argv, "teste");
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");

    setup::DadosExecucao ctx;
    ctx.vgDirFirma = "\\FIRMA01";
    ctx.vgDirBase = platform::dirBase(ctx.vgDirFirma);
    ui::SettingsDialogData data;
    data.certificado = "";
    data.pickCertificate = [&] { return setup::SelecionarCertificado(ui, ctx, conn.get()); };

    std::vector<std::string> linhas;  // the picker's lines: holder | file | validity
    std::string noCampo;
    bool seletorAberto = false;
    int coresSeletor = 0;
    // A stuck window must not hang the test run.
    QTimer guarda;
    guarda.setSingleShot(true);
    QObject::connect(&guarda, &QTimer::timeout, [] {
        while (QWidget* w = QApplication::activeModalWidget()) w->close();
    });
    guarda.start(30000);

    QTimer::singleShot(500, [&] {
        auto* dialogo = dynamic_cast<ui::qt::SettingsWindow*>(QApplication::activeModalWidget());
        ASSERT_NE(dialogo, nullptr);
        QTimer::singleShot(800, [&, dialogo] {
            auto* seletor = dynamic_cast<ui::qt::CertificateWindow*>(QApplication::activeModalWidget());
            if (!seletor) return;
            seletorAberto = true;
            for (int i = 0; i < seletor->lvCertificados->topLevelItemCount(); ++i) {
                auto* it = seletor->lvCertificados->topLevelItem(i);
                linhas.push_back(it->text(0).toStdString() + " | " + it->text(4).toStdString() + " | " +
                                 it->text(3).toStdString());
            }
            // The list as the window draws it, and the display as X shows it.
            seletor->grab().save(QString::fromStdString((telas / "seletor_certificado_janela.png").string()));
            // The screenshot is taken from outside while the window waits for
            // the user, once it is drawn; then the first line is chosen.
            const fs::path tela = telas / "seletor_certificado.png";
            const QRect onde = seletor->geometry();
            auto tentar = std::make_shared<std::function<void(int)>>();
            // Weak inside itself: a strong copy would keep the function alive forever.
            std::weak_ptr<std::function<void(int)>> proprio = tentar;
            *tentar = [&, dialogo, seletor, tela, onde, proprio](int vez) {
                coresSeletor = cores(tela, onde);
                if (coresSeletor <= 10 && vez < 3) {
                    capturarDepois(display, tela);
                    QTimer::singleShot(1500, [t = proprio.lock(), vez] { (*t)(vez + 1); });
                    return;
                }
                seletor->lvCertificados->setCurrentItem(seletor->lvCertificados->topLevelItem(0));
                QTest::mouseClick(seletor->btnOk, Qt::LeftButton);
                // Back in the settings dialog: the field holds the serial number.
                QTimer::singleShot(300, [&, dialogo] {
                    noCampo = dialogo->edtCertificado->text().toStdString();
                    capturarDepois(display, telas / "configuracoes_serie.png");
                    QTimer::singleShot(2000, [dialogo] { QTest::mouseClick(dialogo->btnFechar, Qt::LeftButton); });
                });
            };
            capturarDepois(display, tela);
            QTimer::singleShot(1500, [tentar] { (*tentar)(0); });
        });
        // F8 in the certificate field, delivered by the event loop as a key press is.
        dialogo->edtCertificado->setFocus();
        QCoreApplication::postEvent(dialogo->edtCertificado, new QKeyEvent(QEvent::KeyPress, Qt::Key_F8, Qt::NoModifier));
    });
    EXPECT_FALSE(ui.settingsDialog(data)) << "closed without confirming";

    EXPECT_TRUE(seletorAberto) << "F8 did not open the certificate list";
    ASSERT_EQ(linhas.size(), 1u) << "the fixture's one certificate";
    EXPECT_NE(linhas[0].find(pfx.filename().string()), std::string::npos) << linhas[0];
    EXPECT_EQ(linhas[0].find("senha"), std::string::npos) << "opened with the company's password: " << linhas[0];
    EXPECT_FALSE(esperado.empty());
    EXPECT_EQ(noCampo, esperado) << "openssl: " << serie.out;
    // The list's own screenshot is kept but not judged: under Xvfb without a
    // window manager a dialog opened from another modal dialog stays undrawn.
    if (coresSeletor <= 10) std::cerr << "seletor_certificado.png: the list was not drawn on the display\n";
    EXPECT_TRUE(fs::exists(telas / "seletor_certificado.png"));
    EXPECT_GT(cores(telas / "seletor_certificado_janela.png"), 10) << "the certificate list draws nothing";
    EXPECT_GT(cores(telas / "configuracoes_serie.png"), 10) << "the settings dialog is blank on the display";
    std::error_code ec;
    if (!::testing::Test::HasFailure()) fs::remove_all(dir, ec);
}

}  // namespace
