/*
 * Drives the program's Qt windows without a display through one shared QApplication, checking
 * fixed sizes, captions, which tab pages show, keyboard handling and dialog results. Each test
 * calls app() first, so the application exists before any widget is built. Windows are then filled
 * through their setters and driven with QTest key and mouse events. Their public child widgets are
 * read back to check the outcome. Two tests go through QtUi, which also brings in Qt's own
 * Portuguese texts.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include "ui/qt/qt_ui.h"
#include "ui/qt/windows.h"

using namespace nordel::ui::qt;

namespace {
// Creates the application on the first call and returns the same one on every later call; argc and
// argv are static because QApplication keeps referring to them for its whole life.
QApplication& app() {
    static int argc = 1;
    static char name[] = "test_ui_qt";
    static char* argv[] = {name, nullptr};
    // Chooses the offscreen platform only when none is set, so a run that asks for a real display
    // keeps it; the variable has to be in place before QApplication is constructed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Left alive to the end of the process: Qt objects must not be torn down by exit handlers.
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}
}  // namespace

// Each of the four passes uses a fresh window, checks its fixed layout, then focuses one tab's
// page and presses Escape, which must hide the window whichever page holds the focus.
TEST(QtWindows, ResultWindowSizeCaptionTabsAndEscapeFromEveryTab) {
    app();
    for (int tab = 0; tab < 4; ++tab) {
        ResultWindow w;
        // The \r separator must come out as a line break in the memo, as the check below shows.
        w.setMensagem("Autorizado o uso do MDF-e\rProtocolo 123");
        // The flag decides whether the Retorno WS page at index 1 is shown; only the pass with tab
        // == 1 shows it.
        w.setRetornoWS("<ret><cStat>100</cStat></ret>", tab == 1);
        w.setXmlEnviado("<MDFe><infMDFe Id=\"MDFe1\"><ide><cUF>35</cUF></ide></infMDFe></MDFe>");
        // Text that is not XML: the test expects it to appear unchanged instead of being
        // reformatted or rejected.
        w.setXmlRetorno("nao e xml <");
        w.show();
        // Waits until the window is really exposed, so the later focus change and key press reach
        // a mapped widget.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        EXPECT_EQ(w.windowTitle(), QString::fromUtf8("Manifesto Eletrônico de Documentos Fiscais - MDF-e"));
        EXPECT_EQ(w.size(), QSize(810, 610));
        EXPECT_EQ(w.tabBotoes->height(), 70);
        EXPECT_EQ(w.pcPrincipal->currentIndex(), 0) << "first tab active when shown";
        EXPECT_EQ(w.pcPrincipal->tabText(0), "Mensagem");
        EXPECT_EQ(w.pcPrincipal->tabText(2), "XML Enviado");
        EXPECT_EQ(w.pcPrincipal->tabText(3), "XML Retorno");
        EXPECT_EQ(w.pcPrincipal->isTabVisible(1), tab == 1);
        EXPECT_EQ(w.cxmmMensagem->toPlainText(), "Autorizado o uso do MDF-e\nProtocolo 123");
        EXPECT_TRUE(w.cxmmMensagem->isReadOnly());
        // The sent XML is laid out one element per line; text that is not XML stays as it is.
        EXPECT_NE(w.wbXMLEnviado->toPlainText().indexOf("\n    <ide>"), -1) << w.wbXMLEnviado->toPlainText().toStdString();
        EXPECT_EQ(w.wbXMLRetorno->toPlainText(), "nao e xml <");

        // Switches to the page under test; currentWidget is then that page, and it takes the focus
        // so the Escape press starts from there.
        w.pcPrincipal->setCurrentIndex(tab);
        QWidget* focus = w.pcPrincipal->currentWidget();
        focus->setFocus();
        QTest::keyClick(focus, Qt::Key_Escape);
        EXPECT_FALSE(w.isVisible()) << "tab " << tab;
    }
    // A separate, empty window checks that the close button hides it too.
    ResultWindow w;
    w.show();
    QTest::mouseClick(w.btnFechar, Qt::LeftButton);
    EXPECT_FALSE(w.isVisible());
}

// The box keeps 350x86 for short text; a wide text sets the width to the label plus one button
// plus 12, and many lines set the height to the label plus 32 plus two button heights.
TEST(QtWindows, MessageBoxKeepsItsSizeForShortTextsAndGrowsForLongOnes) {
    app();
    MensagemBox small;
    // With 1 as the last argument only Ok is visible, as the visibility checks below show.
    small.setup("MDF-e", QString::fromUtf8("Configurações salvas!"), 1);
    EXPECT_EQ(small.size(), QSize(350, 86));
    EXPECT_EQ(small.windowTitle(), "MDF-e");
    EXPECT_EQ(small.lblMsg->pos(), QPoint(32, 16));
    EXPECT_TRUE(small.lblMsg->font().bold());
    EXPECT_FALSE(small.btnOk->isHidden());
    EXPECT_TRUE(small.btnSim->isHidden());
    EXPECT_TRUE(small.btnNao->isHidden());
    EXPECT_EQ(small.btnOk->x(), 273);

    MensagemBox wide;
    // 200 W characters are wider than 350 pixels, so the width has to come from the label formula.
    QString longText(200, QChar('W'));
    wide.setup("Parâmetros", longText, 1);
    EXPECT_EQ(wide.width(), wide.lblMsg->width() + wide.btnSim->width() + 12);
    EXPECT_GT(wide.width(), 350);

    MensagemBox tall;
    QString lines;
    // Eight lines separated by \r make the label tall enough to push the height above 86.
    for (int i = 0; i < 8; ++i) lines += "linha\r";
    tall.setup("T", lines, 1);
    EXPECT_EQ(tall.height(), tall.lblMsg->height() + 32 + 2 * tall.btnSim->height());
    EXPECT_GT(tall.height(), 86);

    // Ok closes with a true result.
    QTimer::singleShot(0, &small, [&] { QTest::mouseClick(small.btnOk, Qt::LeftButton); });
    EXPECT_EQ(small.exec(), QDialog::Accepted);
}

// After update with both flags set, the timer runs and the cancel button shows; clicking that
// button sets CancelaProcesso.
TEST(QtWindows, WaitWindowAndMainWindow) {
    app();
    WaitWindow w("3.0.0.1");
    EXPECT_EQ(w.windowTitle(), "Aguarde");
    EXPECT_EQ(w.size(), QSize(700, 131));
    EXPECT_EQ(w.tmr1->interval(), 3000);
    EXPECT_TRUE(w.progres->isHidden());
    EXPECT_EQ(w.lblVersao->text(), QString::fromUtf8("Versão: 3.0.0.1"));
    EXPECT_GE(w.lblVersao->y(), 131) << "below the visible area";
    w.update("Criando Tabelas", true, true);
    EXPECT_EQ(w.lblAguarde->text(), "Criando Tabelas");
    EXPECT_TRUE(w.tmr1->isActive());
    EXPECT_FALSE(w.btnCancelar->isHidden());
    QTest::mouseClick(w.btnCancelar, Qt::LeftButton);
    EXPECT_TRUE(w.CancelaProcesso);

    // The caption comes straight from the constructor argument.
    MainWindow m("Nordel - OP:4");
    EXPECT_EQ(m.size(), QSize(777, 224));
    EXPECT_EQ(m.windowTitle(), "Nordel - OP:4");
    EXPECT_EQ(m.label->text(), "Aguarde . . . ");
    // No border icons: no minimize, maximize or close box.
    const Qt::WindowFlags f = m.windowFlags();
    // CustomizeWindowHint makes Qt drop its default title-bar hints, so each button hint checked
    // below has to be off.
    EXPECT_TRUE(f.testFlag(Qt::CustomizeWindowHint));
    for (Qt::WindowType icon : {Qt::WindowMinimizeButtonHint, Qt::WindowMaximizeButtonHint, Qt::WindowCloseButtonHint,
                                Qt::WindowSystemMenuHint})
        EXPECT_FALSE(f.testFlag(icon)) << std::hex << int(icon);
}

// The pages a caller hides and the certificate date of an expired certificate.
TEST(QtWindows, ResultWindowHidesPagesAndShowsAnExpiredDateInRed) {
    app();
    ResultWindow w;
    w.setMensagem("Certificado Digital vencido em 01/02/2025 !");
    // An empty text with false hides XML Enviado at index 2, while XML Retorno is shown because
    // its flag is true.
    w.setXmlEnviado("", false);
    w.setXmlRetorno("<ret/>", true);
    // With true the date is treated as expired: the field shows it in red and stays enabled.
    w.setVencimentoCertificado("01/02/2025", true);
    EXPECT_FALSE(w.pcPrincipal->isTabVisible(2)) << "XML Enviado hidden";
    EXPECT_TRUE(w.pcPrincipal->isTabVisible(3));
    EXPECT_EQ(w.edtDataVencCertificado->text(), "01/02/2025");
    EXPECT_EQ(w.edtDataVencCertificado->palette().color(QPalette::Text), QColor(Qt::red));
    EXPECT_TRUE(w.edtDataVencCertificado->isEnabled());

    ResultWindow status;
    status.setXmlEnviado("", false);
    status.setXmlRetorno("", false);
    // With the last argument false the date field is disabled and its text is not red.
    status.setVencimentoCertificado("", false, false);
    EXPECT_FALSE(status.pcPrincipal->isTabVisible(2));
    EXPECT_FALSE(status.pcPrincipal->isTabVisible(3));
    EXPECT_FALSE(status.edtDataVencCertificado->isEnabled());
    EXPECT_NE(status.edtDataVencCertificado->palette().color(QPalette::Text), QColor(Qt::red));
}

// setValues with 1 checks the landscape option; F8 in the certificate field calls the
// pickCertificate hook and writes what it returns; Confirm calls onConfirm once and hides the
// dialog.
TEST(QtWindows, SettingsDialogConfirmsAndEscapeCloses) {
    app();
    SettingsWindow w;
    EXPECT_EQ(w.windowTitle(), QString::fromUtf8("Configurações MDF-e"));
    EXPECT_EQ(w.size(), QSize(800, 600));
    w.setValues("ABC", 1);
    EXPECT_TRUE(w.rbPaisagem->isChecked());
    // Replaces the picker so no real certificate store is opened; F8 then writes this value into
    // the field.
    w.pickCertificate = [] { return std::optional<std::string>("0F1E2D"); };
    w.show();
    w.edtCertificado->setFocus();
    QTest::keyClick(w.edtCertificado, Qt::Key_F8);
    EXPECT_EQ(w.certificado(), "0F1E2D");
    int confirmed = 0;
    w.onConfirm = [&] { ++confirmed; };
    QTest::mouseClick(w.btnConfirma, Qt::LeftButton);
    EXPECT_EQ(confirmed, 1);
    EXPECT_FALSE(w.isVisible());

    SettingsWindow esc;
    esc.show();
    // Escape sent to the dialog itself rejects it, so result() reports Rejected.
    QTest::keyClick(&esc, Qt::Key_Escape);
    EXPECT_FALSE(esc.isVisible());
    EXPECT_EQ(esc.result(), QDialog::Rejected);
}

TEST(QtWindows, WaitWindowThroughTheUi) {
    app();
    int argc = 1;
    char name[] = "x";
    char* argv[] = {name, nullptr};
    // Built after app(), so a QApplication already exists when QtUi receives its own argc and
    // argv.
    QtUi ui(&argc, argv, "3.0.0.1");
    ui.ExibeAguarde("Consultando MDFe...", true, false);
    EXPECT_FALSE(ui.cancelaProcesso());
    ui.ExibeAguarde("Outra", false, true);  // only label and flags change
    // An empty text with both flags false closes the wait window; the second such call finds
    // nothing open.
    ui.ExibeAguarde("", false, false);
    ui.ExibeAguarde("", false, false);       // nothing to close: nothing happens
    // Fusion ships with Qt, so applySkin reports true for it and false for an unknown style name.
    EXPECT_TRUE(ui.applySkin("Fusion"));
    EXPECT_FALSE(ui.applySkin("NaoExiste"));
}

// "Gravando : " and a 44-digit key is one long word: the font shrinks until
// it fits the window, never cut at the edges.
TEST(QtWindows, WaitWindowTextIsNeverClipped) {
    app();
    WaitWindow w("3.0.0.1");
    // Each case pairs a text with whether the label font must shrink.
    const struct {
        QString texto;
        bool reduz;
    } casos[] = {
        {"Aguarde . . . ", false},
        {"Gravando : 41261212345678000195580010000001151206347600", true},
        {QString::fromUtf8("Consultando situação do MDF-e 41261212345678000195580010000001151206347600 na SEFAZ"), true},
    };
    // Every word must fit the label's width and the wrapped text must fit its height, both
    // measured with the font the label holds after update.
    for (const auto& c : casos) {
        w.update(c.texto, false, false);
        const QFontMetrics fm(w.lblAguarde->font());
        const QRect area = w.lblAguarde->contentsRect();
        // Words are measured one by one because word wrap never breaks inside a word, so one word
        // wider than the area would be cut.
        for (const QString& palavra : c.texto.split(' ', Qt::SkipEmptyParts))
            EXPECT_LE(fm.horizontalAdvance(palavra), area.width()) << palavra.toStdString();
        EXPECT_LE(fm.boundingRect(area, Qt::TextWordWrap | Qt::AlignCenter, c.texto).height(), area.height())
            << c.texto.toStdString();
        // Shrinking is judged by a pixel size below 33: the short text stays at or above it, and
        // the two texts holding a long key drop below it.
        EXPECT_EQ(w.lblAguarde->font().pixelSize() < 33, c.reduz) << c.texto.toStdString();
    }
}

// Without a parent centrar aims the box at the middle of the primary screen's available area; with
// a parent, the box opens over the parent's frame.
TEST(QtWindows, MessageBoxIsCentredOnItsParentOrOnTheScreen) {
    app();
    const QRect tela = QGuiApplication::primaryScreen()->availableGeometry();
    // Without a parent the box asks for the middle of the screen, as a place
    // the program chose (the window system may still move it, so no user's flag).
    MensagemBox solta;
    solta.setup("Nordel", "Sem janela principal", 1);
    centrar(&solta);
    // Allows up to 4 pixels of combined x and y offset between the two centres.
    EXPECT_LE((solta.geometry().center() - tela.center()).manhattanLength(), 4);
    EXPECT_FALSE(solta.testAttribute(Qt::WA_Moved));

    MainWindow m("Nordel - OP:99");
    // The main window is moved near the top-left corner, so a box centred on the screen could not
    // pass the parent check.
    m.move(tela.left() + 10, tela.top() + 10);
    m.show();
    // Lets the window system map and place the window before its frame geometry is read.
    QApplication::processEvents();
    MensagemBox filha(&m);
    filha.setup("Nordel", "Sobre a janela principal", 1);
    filha.show();
    QApplication::processEvents();
    // Frame geometry includes the title bar, so the two whole windows are compared.
    EXPECT_LE((filha.frameGeometry().center() - m.frameGeometry().center()).manhattanLength(), 4);
    filha.close();
    m.hide();
}

// Ctrl+Tab and Ctrl+Shift+Tab walk the shown pages only.
TEST(QtWindows, ResultWindowCtrlTabSkipsHiddenPages) {
    app();
    ResultWindow w;
    w.setMensagem("Status");
    w.setXmlEnviado("", false);
    w.setXmlRetorno("<ret/>", true);
    w.show();
    QApplication::processEvents();
    ASSERT_EQ(w.pcPrincipal->currentIndex(), 0);
    // Sent to the memo inside page 0, so the shortcut has to work from a page's own widget, not
    // only from the tab bar.
    QTest::keyClick(w.cxmmMensagem, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(w.pcPrincipal->currentIndex(), 3) << "Retorno WS and XML Enviado are hidden";
    // From the last shown page Ctrl+Tab wraps around to page 0.
    QTest::keyClick(w.wbXMLRetorno, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(w.pcPrincipal->currentIndex(), 0);
    // Shift+Tab reaches Qt as Key_Backtab; from page 0 it wraps backward to page 3, again skipping
    // the hidden pages.
    QTest::keyClick(w.cxmmMensagem, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(w.pcPrincipal->currentIndex(), 3);
    w.close();
}

// Qt's own texts (standard buttons, print dialog) come in Portuguese.
TEST(QtWindows, QtTranslationsAreLoadedWithTheWindows) {
    // Once a QtUi is built, strings from two of Qt's own translation contexts must come back in
    // Portuguese.
    app();
    int argc = 1;
    char name[] = "test_ui_qt";
    char* argv[] = {name, nullptr};
    QtUi ui(&argc, argv, "3.0.0.1");
    EXPECT_EQ(QCoreApplication::translate("QPrintPreviewDialog", "Portrait"), QString("Retrato"));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString("Cancelar"));
}
