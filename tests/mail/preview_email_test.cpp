// Under Xvfb: the DAMDFE preview's e-mail button writes the suite folder's
// pdf/Relatório.pdf and opens the e-mail window, whose controls, texts and
// checks are driven as a user would; a screenshot of the window (xwd +
// ImageMagick) is kept under the build tree.
#include <gtest/gtest.h>

#include <signal.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPrintPreviewDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "operations/email_relatorio.h"
#include "platform/paths.h"
#include "report/damdfe_report.h"
#include "report/qt/qt_output.h"
#include "report/templates.h"
#include "report_samples.h"
#include "smtp_server.h"
#include "test_shell.h"
#include "ui/qt/qt_ui.h"
#include "ui/qt/windows.h"

namespace fs = std::filesystem;
using nordel::shelltest::esperarTela;
using nordel::shelltest::readAll;
using nordel::shelltest::shell;
using nordel::shelltest::shq;
using namespace nordel;

namespace {

// Steps run one by one from a timer, so each runs in whatever modal loop is
// open; a step returns true when it is done.
class Roteiro {
public:
    // Steps run in the order they are added. A step that returns false is not marked done, so the
    // timer simply runs it again on the next tick, about 100 ms later, until it returns true.
    void passo(std::string nome, std::function<bool()> f) { passos_.push_back({std::move(nome), std::move(f)}); }
    // The next step waits until this object is gone: a message box closed by a
    // click is hidden at once, but the code after its modal loop (focus back to
    // a field, ...) runs only when the loop returns, and on a loaded machine the
    // step timer may fire in between.
    void aguardarFim(QObject* o) { aguardado_ = o; }
    // Names of the steps that returned true, in run order.
    std::vector<std::string> feitos;
    // Call this once, after every passo and before the call that opens the first modal loop,
    // because the timer fires only while an event loop runs. A tick does nothing when all steps
    // are done, when a step is already running, or while the awaited object still exists.
    void iniciar() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (atual_ >= passos_.size() || ocupado_ || aguardado_) return;
            ocupado_ = true;
            // The index advances only when the step returns true. Its name is recorded in feitos
            // at the same moment.
            if (passos_[atual_].second()) feitos.push_back(passos_[atual_++].first);
            ocupado_ = false;
        });
        // The timer ticks every 100 ms, so a step waiting for a window is polled ten times a
        // second.
        timer_.start(100);
    }
    bool terminou() const { return atual_ >= passos_.size(); }
    // Gives the name of the step the run stopped at, for the failure message, or an empty string
    // once every step is done.
    std::string pendente() const { return terminou() ? "" : passos_[atual_].first; }

private:
    std::vector<std::pair<std::string, std::function<bool()>>> passos_;
    // Index of the next step to run. It equals passos_.size() once all steps are done.
    size_t atual_ = 0;
    // Keeps a tick from re-entering a step if that step spins a nested event loop while it runs.
    bool ocupado_ = false;
    // The QPointer turns null when the awaited box is destroyed, and that is what lets the next
    // tick run.
    QPointer<QObject> aguardado_;
    QTimer timer_;
};

// Null when no modal is open or when the top modal is of another type. Steps use this to wait
// until the window they expect is on top.
template <class T> T* modal() { return dynamic_cast<T*>(QApplication::activeModalWidget()); }

// Posts f to the next event-loop pass. Steps use it for clicks, triggers and keys that open or
// close a modal, so the step returns and clears ocupado_ before the nested loop starts.
void depois(std::function<void()> f) { QTimer::singleShot(0, std::move(f)); }

TEST(EmailDaVisualizacao, BotaoDaVisualizacaoAbreAJanelaDeEmail) {
    if (shell("command -v Xvfb && command -v xwd && command -v convert").rc != 0)
        GTEST_SKIP() << "Xvfb, xwd ou convert ausente";
    // mkdtemp replaces the XXXXXX in place. modelo.data() is writable since C++17.
    std::string modelo = (fs::temp_directory_path() / "nordel-email-tela-XXXXXX").string();
    const std::string raiz = ::mkdtemp(modelo.data());
    // Xvfb writes the display number it picked to fd 3, which is redirected to tela.txt. echo $!
    // prints the background pid, which is killed at the end.
    auto xvfb = shell("Xvfb -displayfd 3 -screen 0 1280x1024x24 3>" + shq(raiz + "/tela.txt") + " >" +
                      shq(raiz + "/xvfb.log") + " 2>&1 & echo $!");
    const pid_t pidX = std::stoi(xvfb.out);
    std::string tela;
    // Polls up to 100 times, 100 ms apart, for about 10 s in all. The trailing newline is
    // stripped, so "99\n" becomes display ":99".
    for (int i = 0; i < 100 && tela.empty(); ++i) {
        tela = readAll(raiz + "/tela.txt");
        while (!tela.empty() && tela.back() == '\n') tela.pop_back();
        if (tela.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(tela.empty()) << readAll(raiz + "/xvfb.log");
    esperarTela(":" + tela);
    ::setenv("DISPLAY", (":" + tela).c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("NORDEL_HEADLESS");

    // With raiz as the drive, the suite folder \TARVO\FIRMA01 resolves under raiz, as the PDF path
    // check below expects.
    platform::setDriveFolder(raiz);
    fs::create_directories(raiz + "/TARVO/FIRMA01");
    mailtest::ServidorSmtp servidor;
    // The server reports success as an empty string. Any other text is its error, which the
    // assertion shows.
    ASSERT_EQ(servidor.iniciar(raiz + "/smtp", "mdfe@transportadora.com.br", "Senha-Da-Conta-1"), "");
    ::setenv("NORDEL_DECODEKEY", mailtest::kDecodeKey, 1);
    ::setenv("NORDEL_CABUNDLEEMAIL", servidor.ca().c_str(), 1);
    ::setenv("NORDEL_PORTAEMAIL", std::to_string(servidor.porta()).c_str(), 1);
    fs::create_directories(raiz + "/programa");
    // These are static because QtUi is given pointers to argc and argv, and it lives until exit.
    static int argc = 1;
    static char nome[] = "test_mail_qt";
    static char* argv[] = {nome, nullptr};
    // Left alive (held by a static, so not a leak): Qt must not be torn down at exit.
    static auto* ui = new ui::qt::QtUi(&argc, argv, "teste");

    // The report is built from one road-mode sample manifest. PrepararDAMDFe must succeed before
    // Documento() is previewed at the end.
    report::TDAMDFeFonte fonte;
    fonte.Manifestos.push_back(report::amostras::Manifesto(document::TModalMDFe::moRodoviario));
    report::TNordelMDFeDAMDFEFR fr;
    fr.NordelMDFe = &fonte;
    fr.FastFile = report::ModeloEmbutido("DAMDFe_Retrato.fr3");
    ASSERT_TRUE(fr.PrepararDAMDFe(&fonte.Manifestos.front()));

    const std::string pdf = operations::ArquivoPDFEmail("\\TARVO\\FIRMA01");
    EXPECT_EQ(pdf, raiz + "/TARVO/pdf/Relatório.pdf");
    const mail::LocaisConta locais{raiz + "/programa", "\\TARVO\\FIRMA01", "12"};
    report::qt::TQtReportOutput saida;
    // The preview's e-mail action is wired to this PDF path and to a callback that opens the
    // e-mail window through AbrirEnvioEmail.
    saida.Email = {pdf, [&](const std::string& p) { operations::AbrirEnvioEmail(*ui, locais, p); }};

    const std::string capturas = shelltest::envText("NORDEL_TEST_BIN") + "/../tests/capturas";
    fs::create_directories(capturas);
    const std::string png = capturas + "/envio_email.png";
    // The file is removed first, so the fs::exists check at the end proves this run wrote it.
    fs::remove(png);

    // Texts of the message boxes closed by fecharCaixa, in order. Exactly four are expected.
    std::vector<std::string> caixas;
    QPrintPreviewDialog* preview = nullptr;
    ui::qt::TfrmEnvioEmail* janela = nullptr;
    // Counts ticks before each screenshot. The first step resets it to zero so that the second
    // step also waits five ticks.
    int espera = 0;
    Roteiro r;
    // Returns false until a MensagemBox is the top modal. It then records the box's text, holds
    // the next step until the box is destroyed, and clicks OK only after returning.
    auto fecharCaixa = [&] {
        auto* b = modal<ui::qt::MensagemBox>();
        if (!b) return false;
        caixas.push_back(b->lblMsg->text().toStdString());
        r.aguardarFim(b);
        depois([b] { b->btnOk->click(); });
        return true;
    };
    // This runs inside the preview's modal loop, which saida.Preview opens at the end of the test.
    r.passo("visualização com o botão de e-mail", [&] {
        preview = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget());
        if (!preview || !preview->isVisible()) return false;
        auto* acao = preview->findChild<QAction*>("actEmail");
        EXPECT_NE(acao, nullptr);
        // With no action, this returns true so the run goes on. The later steps then never find
        // their window, and terminou reports where it stopped.
        if (!acao) return true;
        EXPECT_TRUE(acao->isVisible());
        EXPECT_EQ(acao->text(), "E-mail");
        if (++espera < 5) return false;  // a few paints before the picture
        espera = 0;
        // Captures the whole screen while the preview is up. This picture is not checked later.
        auto s = shell("xwd -silent -root -display :" + tela + " | convert xwd:- png:" +
                       shq(capturas + "/visualizacao_email.png"));
        EXPECT_EQ(s.rc, 0) << s.out;
        depois([acao] { acao->trigger(); });
        return true;
    });
    r.passo("janela de e-mail aberta", [&] {
        janela = modal<ui::qt::TfrmEnvioEmail>();
        // A 50 ms wait keeps the tick short. A false result just retries on the next tick.
        if (!janela || !janela->isVisible() || !QTest::qWaitForWindowExposed(janela, 50)) return false;
        if (++espera < 5) return false;  // a few paints before the picture
        // An rfind starting at position 0 is a prefix test, so 0 means the file starts with %PDF.
        EXPECT_EQ(readAll(pdf).rfind("%PDF", 0), 0u) << "the PDF is written before the window opens";
        EXPECT_EQ(janela->windowTitle(), "Enviar E-mail");
        EXPECT_EQ(janela->size(), QSize(600, 400));
        EXPECT_EQ(janela->parentWidget(), preview);
        EXPECT_EQ(janela->edtEmailDest->text(), "");
        EXPECT_EQ(janela->edtEmailDest->toolTip().toStdString(), "E-mail do destinatário.");
        EXPECT_EQ(janela->edtAssunto->text().toStdString(), "Relatório");
        EXPECT_FALSE(janela->cbbExportar->isEnabled());
        EXPECT_EQ(janela->cbbExportar->count(), 2);
        EXPECT_EQ(janela->cbbExportar->itemText(1), "Tabela Excel");
        EXPECT_EQ(janela->cbbExportar->currentText(), "Arquivo PDF");
        EXPECT_EQ(janela->memoTexto->toPlainText(), "Arquivo em anexo.");
        EXPECT_EQ(janela->btnEnviar->text(), "&Enviar");
        EXPECT_EQ(janela->btnEnviar->toolTip().toStdString(), "Confirma o envio do e-mail.");
        EXPECT_EQ(janela->btnFechar->text(), "&Fechar");
        EXPECT_EQ(janela->btnFechar->toolTip().toStdString(), "Fecha a tela de envio do E-mail.");
        std::vector<std::string> rotulos;
        for (auto* l : janela->findChildren<QLabel*>()) rotulos.push_back(l->text().toStdString());
        for (const char* t : {"E-mail destinatário:", "Assunto:", "Formato:", "Texto:"})
            EXPECT_NE(std::find(rotulos.begin(), rotulos.end(), t), rotulos.end()) << t;
        // The memo keeps 300 characters.
        janela->memoTexto->setPlainText(QString(350, 'x'));
        EXPECT_EQ(janela->memoTexto->toPlainText().size(), 300);
        janela->memoTexto->setPlainText("Arquivo em anexo.");
        // Screenshot of the window itself.
        auto s = shell("xwd -silent -id " + std::to_string(janela->winId()) + " -display :" + tela +
                       " | convert xwd:- png:" + shq(png) + " && convert " + shq(png) + " -format '%w %h %k' info:");
        EXPECT_EQ(s.rc, 0) << s.out;
        int w = 0, h = 0, cores = 0;
        std::sscanf(s.out.c_str(), "%d %d %d", &w, &h, &cores);
        EXPECT_EQ(w, 600) << s.out;
        EXPECT_EQ(h, 400) << s.out;
        // A blank capture has very few colours, so more than 8 shows the window was actually
        // painted.
        EXPECT_GT(cores, 8) << "blank screenshot: " << s.out;
        // Leaving the recipient field with an address ending in a dot.
        janela->activateWindow();
        janela->edtEmailDest->setFocus();
        janela->edtEmailDest->setText("cliente@destino.com.");
        auto* edt = janela->edtEmailDest;
        depois([edt] { QTest::keyClick(edt, Qt::Key_Tab); });
        return true;
    });
    r.passo("endereço inválido ao sair do campo", fecharCaixa);
    // Waits until the box's modal loop has fully returned and the e-mail window is the top modal
    // again.
    r.passo("foco volta ao destinatário; enviar sem destinatário", [&] {
        if (modal<ui::qt::TfrmEnvioEmail>() != janela) return false;
        EXPECT_EQ(janela->focusWidget(), janela->edtEmailDest);
        janela->edtEmailDest->clear();
        auto* b = janela->btnEnviar;
        depois([b] { b->click(); });
        return true;
    });
    r.passo("destinatário exigido", fecharCaixa);
    r.passo("enviar sem conta configurada", [&] {
        if (modal<ui::qt::TfrmEnvioEmail>() != janela) return false;
        janela->edtEmailDest->setText("cliente@destino.com.br");
        // This subject is only blanks, and the next step expects "Relatório" back. No Tolvia.ini
        // exists yet, so sending stops at the account check.
        janela->edtAssunto->setText("  ");
        auto* b = janela->btnEnviar;
        depois([b] { b->click(); });
        return true;
    });
    r.passo("conta exigida", fecharCaixa);
    r.passo("a janela continua aberta; Escape a fecha", [&] {
        if (modal<ui::qt::TfrmEnvioEmail>() != janela) return false;
        EXPECT_EQ(janela->edtAssunto->text().toStdString(), "Relatório") << "a blank subject becomes Relatório";
        auto* j = janela;
        depois([j] { QTest::keyClick(j, Qt::Key_Escape); });
        return true;
    });
    // Escape closed the e-mail window, so the preview is on top again.
    r.passo("de volta à visualização; e-mail de novo", [&] {
        if (QApplication::activeModalWidget() != preview) return false;
        // Now the suite has an account.
        const std::string ini = "[SEMAIL_CONFIGMAIL]\r\nSMTP=127.0.0.1\r\nLOGIN=mdfe@transportadora.com.br\r\nSENHA=" +
                                mailtest::CodificaTexto("Senha-Da-Conta-1") + "\r\n";
        // Written only now, so the earlier send found no account. SENHA is stored through
        // CodificaTexto and matches the password the server was started with, so this send
        // authenticates.
        std::ofstream(raiz + "/TARVO/Tolvia.ini", std::ios::binary) << ini;
        auto* acao = preview->findChild<QAction*>("actEmail");
        depois([acao] { acao->trigger(); });
        return true;
    });
    r.passo("enviar com a conta", [&] {
        janela = modal<ui::qt::TfrmEnvioEmail>();
        if (!janela || !janela->isVisible()) return false;
        janela->edtEmailDest->setText("cliente@destino.com.br");
        janela->edtAssunto->setText("DAMDFE");
        janela->memoTexto->setPlainText("Segue o DAMDFE em anexo.");
        auto* b = janela->btnEnviar;
        depois([b] { b->click(); });
        return true;
    });
    r.passo("resultado do envio", fecharCaixa);
    // After a successful send the e-mail window closes itself. Rejecting the preview ends its
    // loop, so saida.Preview returns.
    r.passo("a janela fecha depois do envio", [&] {
        if (QApplication::activeModalWidget() != preview) return false;
        depois([&] { preview->reject(); });
        return true;
    });
    // Started before Preview, because the preview's modal loop is what lets the timer fire.
    r.iniciar();
    // Safety net: a window that never shows must not hold the test forever.
    QTimer::singleShot(60000, [] {
        while (auto* w = QApplication::activeModalWidget()) w->close();
    });
    // Blocks in the preview's modal loop until the last step rejects it or the 60 s net closes
    // every modal. All steps run inside this call.
    saida.Preview(fr.Documento(), false, "");

    EXPECT_TRUE(r.terminou()) << "parou em: " << r.pendente();
    // One box each for the invalid address, the missing recipient, the missing account and the
    // successful send.
    ASSERT_EQ(caixas.size(), 4u);
    EXPECT_EQ(caixas[0], "Favor informar um e-mail válido!");
    EXPECT_EQ(caixas[1], "Favor informar o e-mail do destinatário!");
    EXPECT_EQ(caixas[2], "Favor configurar e-mail e senha!");
    EXPECT_EQ(caixas[3], "E-mail enviado com sucesso!");
    // The server keeps one .eml file per received message.
    ASSERT_EQ(servidor.mensagens(), 1);
    const std::string info = readAll(servidor.recebidos() + "/msg1.txt");
    EXPECT_NE(info.find("subject: DAMDFE\n"), std::string::npos) << info;
    EXPECT_NE(info.find("to: cliente@destino.com.br\n"), std::string::npos) << info;
    // The attachment must match the PDF the preview wrote, byte for byte.
    EXPECT_EQ(readAll(servidor.recebidos() + "/msg1-anexo1.bin"), readAll(pdf));
    EXPECT_EQ(readAll(servidor.recebidos() + "/msg1-texto.txt"), "Segue o DAMDFE em anexo.");
    servidor.parar();
    for (const char* k : {"NORDEL_DECODEKEY", "NORDEL_CABUNDLEEMAIL", "NORDEL_PORTAEMAIL"}) ::unsetenv(k);
    EXPECT_TRUE(fs::exists(png));
    ::kill(pidX, SIGTERM);
    platform::setDriveFolder("");
    fs::remove_all(raiz);
}

}  // namespace
