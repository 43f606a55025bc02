// The DAMDFE preview as a user meets it: most of the screen with the page
// fit to its width, zoom from the keyboard and Ctrl + the wheel, a "Salvar
// PDF" button that writes where the user chooses, no orientation toggle, and
// Qt's own texts in Portuguese.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <filesystem>
#include <fstream>
#include <functional>

#include "report/qt/qt_output.h"

namespace fs = std::filesystem;
using namespace nordel::report;

namespace {

TReportDocument umaPagina() {
    TReportDocument doc;
    doc.info.title = "DAMDFe - MDFe nº 000.000.123";
    TPage p;
    TTextItem t;
    t.x = 10, t.y = 10, t.w = 190, t.h = 10, t.lineHeight = 5;
    t.lines = {"TRANSPORTES NORDEL EXEMPLO LTDA"};
    p.items.push_back(t);
    doc.pages.push_back(p);
    return doc;
}

QAction* acao(QPrintPreviewDialog* d, const char* texto) {
    const QString t = QCoreApplication::translate("QPrintPreviewDialog", texto);
    for (QAction* a : d->findChildren<QAction*>())
        if (a->text() == t) return a;
    return nullptr;
}

// Sets the environment before the application exists and arms the checks on a timer. Preview then
// runs the dialog modally and blocks, so `verificar` runs inside that loop and closes the dialog
// with `reject()`. Only after that are the failure text and the saved file checked.
TEST(VisualizacaoDAMDFe, LegivelComZoomSalvarPdfESemOrientacao) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("DISPLAY", ":0", 1);  // a display is "there"; offscreen draws it
    ::unsetenv("NORDEL_HEADLESS");
    // A per-process directory keeps parallel runs apart; it is cleared before use and removed at
    // the end.
    const fs::path dir = fs::temp_directory_path() / ("nordel_preview_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string pdf = (dir / "escolhido.pdf").string();

    // Must come after the `setenv` calls, because Qt reads `QT_QPA_PLATFORM` when the application
    // object is built.
    qt::GarantirAplicacao();
    ASSERT_NE(qobject_cast<QApplication*>(QCoreApplication::instance()), nullptr);
    EXPECT_EQ(QCoreApplication::translate("QPrintPreviewDialog", "Print"), QString("Imprimir"))
        << "qtbase_pt_BR loaded with the application";

    // An ASSERT inside the lambda only leaves the lambda, so a missing dialog is recorded here and
    // checked once `Preview` returns.
    QString falha;
    auto verificar = [&] {
        auto* d = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget());
        // The comma expression stores the message and still returns void.
        if (!d) return falha = "sem visualização", void();
        const QRect tela = QGuiApplication::primaryScreen()->availableGeometry();
        // Requires 80% of the available area: a 1920-pixel-wide screen needs a dialog at least
        // 1536 pixels wide.
        EXPECT_GE(d->width(), tela.width() * 8 / 10);
        EXPECT_GE(d->height(), tela.height() * 8 / 10);
        for (const char* oculto : {"Portrait", "Landscape", "Page setup"}) {
            // `acao` returns null when no action has the translated text, and that counts as
            // hidden, just like an invisible action.
            QAction* a = acao(d, oculto);
            EXPECT_TRUE(!a || !a->isVisible()) << oculto;
        }
        auto* largura = d->findChild<QAction*>("fitWidthAction");
        ASSERT_NE(largura, nullptr);
        EXPECT_TRUE(largura->isChecked()) << "page fit to width";
        auto* preview = d->findChild<QPrintPreviewWidget*>();
        ASSERT_NE(preview, nullptr);
        const qreal antes = preview->zoomFactor();
        QTest::keyClick(d, Qt::Key_Plus, Qt::ControlModifier);
        const qreal depoisMais = preview->zoomFactor();
        EXPECT_GT(depoisMais, antes);
        QTest::keyClick(d, Qt::Key_Minus, Qt::ControlModifier);
        EXPECT_LT(preview->zoomFactor(), depoisMais);
        const qreal antesRoda = preview->zoomFactor();
        // Sends the wheel to the preview's last child widget, or to the preview itself when it has
        // no children.
        QWidget* alvo = preview->findChildren<QWidget*>().isEmpty() ? preview : preview->findChildren<QWidget*>().last();
        // An angle delta of (0, 120) is one notch up; with Ctrl held, the zoom factor must grow.
        QWheelEvent roda(QPointF(50, 50), alvo->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, 120), Qt::NoButton,
                         Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(alvo, &roda);
        EXPECT_GT(preview->zoomFactor(), antesRoda) << "Ctrl + wheel zooms in";
        // Salvar PDF: the file dialog answers with the chosen name.
        auto* salvar = d->findChild<QAction*>("actSalvarPdf");
        ASSERT_NE(salvar, nullptr);
        EXPECT_EQ(salvar->text(), "Salvar PDF");
        // Armed before `trigger()`, because `trigger()` opens a modal file dialog and blocks.
        // After 200 ms the callback finds that dialog, fills in the directory and name, and
        // accepts it. If it finds no dialog or no `fileNameEdit`, it does nothing.
        QTimer::singleShot(200, [pdf] {
            auto* f = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            auto* nome = f ? f->findChild<QLineEdit*>("fileNameEdit") : nullptr;
            if (!nome) return;
            f->setDirectory(QString::fromStdString(fs::path(pdf).parent_path().string()));
            nome->setText(QString::fromStdString(fs::path(pdf).filename().string()));
            QMetaObject::invokeMethod(f, "accept");
        });
        salvar->trigger();
        // Closing the preview is what lets `Preview` return to the test body.
        d->reject();
    };
    // The 300 ms delay gives `Preview` time to open its dialog before the checks look for it.
    QTimer::singleShot(300, verificar);
    qt::TQtReportOutput saida;
    // Qt's own file dialog, so the test can answer it.
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
    saida.Preview(umaPagina(), false, "");
    EXPECT_EQ(falha, QString());
    // If no file was written, the read fails, `inicio` stays zero-filled and the header check
    // fails.
    std::ifstream in(pdf, std::ios::binary);
    std::string inicio(5, '\0');
    in.read(inicio.data(), 5);
    EXPECT_EQ(inicio, "%PDF-") << pdf;
    fs::remove_all(dir);
}

}  // namespace
