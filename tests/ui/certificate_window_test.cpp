// The certificate picker window: its list, the expired mark, the password
// asked only for a file that needs one, the chosen serial number.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QInputDialog>
#include <QLineEdit>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "ui/qt/certificate_window.h"

using namespace nordel::ui;
using namespace nordel::ui::qt;

namespace {

// Builds one QApplication on first call and keeps it for the whole run, since Qt allows only one
// per process and it is never deleted. The static argc and argv must outlive it because
// QApplication holds on to them. If QT_QPA_PLATFORM is unset it selects the offscreen platform
// before construction, so the tests run without a display.
QApplication& app() {
    static int argc = 1;
    static char name[] = "test_ui_qt_cert";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

// Builds three rows: a valid certificate already open, an expired copy of it that differs only in
// file, date, flag and serial, and a .p12 that needs a password and has no other fields yet. The
// abrir callback records every password it receives through the pointer, so that vector must
// outlive the returned data.
CertificatePickerData lista(std::vector<std::string>* senhasRecebidas) {
    CertificatePickerData d;
    d.pasta = "/srv/suite/certificados";
    CertificadoDaLista a;
    a.arquivo = "empresa.pfx";
    a.titular = "TRANSPORTES NORDESTE LTDA";
    a.cnpj = "11222333000181";
    a.emissor = "AC TESTE";
    a.validade = "31/12/2027";
    a.numeroSerie = "0A1B2C";
    CertificadoDaLista v = a;
    v.arquivo = "antigo.pfx";
    v.validade = "01/01/2024";
    v.vencido = true;
    v.numeroSerie = "0D0D";
    CertificadoDaLista p;
    p.arquivo = "outro.p12";
    p.precisaSenha = true;
    d.certificados = {a, v, p};
    // An empty return means the file opened, and the entry is then rewritten in place with a new
    // holder and serial. A non-empty return is the error text. Only "certa" succeeds.
    d.abrir = [senhasRecebidas](CertificadoDaLista& c, std::string& senha) -> std::string {
        senhasRecebidas->push_back(senha);
        if (senha != "certa") return "Senha incorreta para o certificado " + c.arquivo;
        c.precisaSenha = false;
        c.titular = "OUTRA SA";
        c.numeroSerie = "FF01";
        return {};
    };
    return d;
}

TEST(CertificateWindow, ListsHolderDocumentIssuerAndValidityExpiredInRed) {
    app();
    std::vector<std::string> senhas;
    auto d = lista(&senhas);
    CertificateWindow w(d);
    EXPECT_EQ(w.windowTitle(), "Selecione um Certificado");
    EXPECT_EQ(w.lblPrompt->text(), "Selecione o Certificado que deseja utilizar:");
    // The columns are 0 holder, 1 CNPJ, 2 issuer, 3 validity and 4 file name.
    ASSERT_EQ(w.lvCertificados->topLevelItemCount(), 3);
    auto* a = w.lvCertificados->topLevelItem(0);
    EXPECT_EQ(a->text(0), "TRANSPORTES NORDESTE LTDA");
    EXPECT_EQ(a->text(1), "11222333000181");
    EXPECT_EQ(a->text(2), "AC TESTE");
    EXPECT_EQ(a->text(3), "31/12/2027");
    auto* v = w.lvCertificados->topLevelItem(1);
    // An expired row gets " (vencido)" appended to its date and a red foreground, while the valid
    // row stays in its normal colour.
    EXPECT_EQ(v->text(3), "01/01/2024 (vencido)");
    EXPECT_EQ(v->foreground(0).color(), QColor(Qt::red));
    EXPECT_NE(a->foreground(0).color(), QColor(Qt::red));
    EXPECT_EQ(w.lvCertificados->topLevelItem(2)->text(4), "outro.p12");

    // A file the run could open: chosen without any password.
    int pedidos = 0;
    // This stub counts calls. Row 0 does not need a password, so the count must stay 0 and abrir
    // must never run, which the empty senhas confirms.
    w.pedirSenha = [&](const QString&) -> std::optional<QString> {
        ++pedidos;
        return QString("x");
    };
    w.lvCertificados->setCurrentItem(a);
    QTest::mouseClick(w.btnOk, Qt::LeftButton);
    EXPECT_EQ(w.result(), QDialog::Accepted);
    EXPECT_EQ(w.escolhido(), "0A1B2C");
    EXPECT_EQ(pedidos, 0);
    EXPECT_TRUE(senhas.empty());
}

TEST(CertificateWindow, PasswordAskedOnlyForTheFileThatNeedsOne) {
    app();
    std::vector<std::string> senhas;
    auto d = lista(&senhas);
    CertificateWindow w(d);
    std::vector<QString> respostas = {"errada", "certa"};
    // Answers are taken from the front of this list, "errada" first and then "certa". The check
    // fails if any row other than outro.p12 is prompted.
    w.pedirSenha = [&](const QString& arquivo) -> std::optional<QString> {
        EXPECT_EQ(arquivo, "outro.p12");
        QString r = respostas.front();
        respostas.erase(respostas.begin());
        return r;
    };
    w.show();
    w.lvCertificados->setCurrentItem(w.lvCertificados->topLevelItem(2));
    // A wrong password: a warning box, the window stays open.
    QTimer::singleShot(100, [] {
        // The warning box runs its own event loop inside the click below. This timer, queued
        // before the click, closes the box so the click can return.
        if (auto* box = QApplication::activeModalWidget()) box->close();
    });
    QTest::mouseClick(w.btnOk, Qt::LeftButton);
    // The wrong password reached abrir once, and the dialog was not accepted.
    EXPECT_NE(w.result(), QDialog::Accepted);
    ASSERT_EQ(senhas.size(), 1u);
    EXPECT_EQ(senhas[0], "errada");
    // The right one fills the line and chooses it.
    w.lvCertificados->setCurrentItem(w.lvCertificados->topLevelItem(2));
    // The second answer, "certa", lets abrir rewrite the entry. The row text is refreshed to
    // "OUTRA SA", and escolhido reports the new serial FF01 rather than an empty one.
    QTest::mouseClick(w.btnOk, Qt::LeftButton);
    EXPECT_EQ(w.result(), QDialog::Accepted);
    EXPECT_EQ(w.escolhido(), "FF01");
    EXPECT_EQ(w.lvCertificados->topLevelItem(2)->text(0), "OUTRA SA");
}

TEST(CertificateWindow, AnExpiredCertificateIsTakenOnlyAfterConfirmingItsDate) {
    app();
    std::vector<std::string> senhas;
    auto d = lista(&senhas);
    CertificateWindow w(d);
    w.show();
    // The same window is reused: first the question is refused, then it is accepted. setResult(0),
    // which is QDialog::Rejected, clears the previous outcome so each pass checks its own result.
    for (bool resposta : {false, true}) {
        std::vector<QString> perguntas;
        w.confirmarVencido = [&](const QString& validade) {
            perguntas.push_back(validade);
            return resposta;
        };
        w.setResult(0);
        w.lvCertificados->setCurrentItem(w.lvCertificados->topLevelItem(1));
        QTest::mouseClick(w.btnOk, Qt::LeftButton);
        ASSERT_EQ(perguntas.size(), 1u);
        // The question receives the bare date, without the " (vencido)" mark shown in the list.
        EXPECT_EQ(perguntas[0], "01/01/2024");
        EXPECT_EQ(w.result() == QDialog::Accepted, resposta);
        EXPECT_EQ(w.escolhido(), resposta ? "0D0D" : "");
    }
    // A valid one is not questioned.
    int perguntas = 0;
    // The comma operator counts the call and then answers false. Had the valid row been
    // questioned, it would have been refused and escolhido would not be "0A1B2C".
    w.confirmarVencido = [&](const QString&) { return ++perguntas, false; };
    w.setResult(0);
    w.lvCertificados->setCurrentItem(w.lvCertificados->topLevelItem(0));
    QTest::mouseClick(w.btnOk, Qt::LeftButton);
    EXPECT_EQ(perguntas, 0);
    EXPECT_EQ(w.escolhido(), "0A1B2C");
}

// A long issuer name gives way: Validade and Arquivo stay in sight.
TEST(CertificateWindow, ValidityAndFileColumnsStayInSightBesideALongIssuer) {
    app();
    std::vector<std::string> senhas;
    auto d = lista(&senhas);
    d.certificados[0].emissor =
        "AC CERTIFICADORA DE TESTE DE NOME MUITO LONGO DA INFRAESTRUTURA DE CHAVES PUBLICAS BRASILEIRA SUBORDINADA v5";
    CertificateWindow w(d);
    w.show();
    // Lets the show and resize events settle so that the header sections have their final sizes
    // before they are measured.
    QApplication::processEvents();
    auto* h = w.lvCertificados->header();
    const int largura = w.lvCertificados->viewport()->width();
    // Columns 1, 3 and 4 must start at or after 0 and end within the viewport width. Column 2, the
    // long issuer, is the one that gives way, and its full text stays in the tooltip.
    for (int col : {1, 3, 4}) {
        EXPECT_GE(h->sectionViewportPosition(col), 0) << col;
        EXPECT_LE(h->sectionViewportPosition(col) + h->sectionSize(col), largura) << col;
    }
    EXPECT_EQ(w.lvCertificados->topLevelItem(0)->toolTip(2), QString::fromStdString(d.certificados[0].emissor));
}

// The password prompt: OK/Cancelar, masked, wide enough for its title and
// the file name, whatever the style's default width.
TEST(CertificateWindow, PasswordPromptSpeaksPortugueseAndShowsItsWholeTitle) {
    app();
    std::vector<std::string> senhas;
    auto d = lista(&senhas);
    CertificateWindow w(d);
    w.show();
    QStringList botoes;
    int largura = 0, titulo = 0;
    QLineEdit::EchoMode eco = QLineEdit::Normal;
    // pedirSenha blocks in the modal QInputDialog, so this timer inspects it from inside. It
    // collects the button texts with their '&' mnemonic markers removed, the width, the title's
    // width plus five spaces of margin, and the echo mode. It then rejects the dialog so
    // pedirSenha returns empty.
    QTimer::singleShot(100, [&] {
        auto* prompt = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        if (!prompt) return;
        for (auto* b : prompt->findChildren<QPushButton*>()) botoes << b->text().remove('&');
        largura = prompt->width();
        titulo = prompt->fontMetrics().horizontalAdvance(prompt->windowTitle() + "     ");
        eco = prompt->textEchoMode();
        prompt->reject();
    });
    EXPECT_FALSE(w.pedirSenha("um-certificado-de-nome-bem-comprido-da-empresa.pfx").has_value());
    // Sorting makes the comparison independent of the order in which the style lays out the
    // buttons.
    botoes.sort();
    EXPECT_EQ(botoes, QStringList({"Cancelar", "OK"}));
    EXPECT_GE(largura, titulo);
    EXPECT_EQ(eco, QLineEdit::Password);
}

TEST(CertificateWindow, CancelChoosesNothing) {
    app();
    std::vector<std::string> senhas;
    auto d = lista(&senhas);
    CertificateWindow w(d);
    w.show();
    // Cancel leaves the dialog Rejected and nothing chosen.
    QTest::mouseClick(w.btnCancelar, Qt::LeftButton);
    EXPECT_EQ(w.result(), QDialog::Rejected);
    EXPECT_EQ(w.escolhido(), "");
}

}  // namespace
