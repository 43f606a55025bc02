/*
 * Implements the Ui with Qt dialogs. Each call builds the matching window, copies the request data
 * into it, runs it modally, and turns the result into a return value or writes it back into the
 * data structure. Only the main window and the wait window outlive a call. Both are created on
 * first use and deleted by the destructor; the wait window is also deleted by ExibeAguarde("").
 * Dialogs are parented to the active modal dialog or to main_, which stays null until
 * showMainWindow.
 */
#include "ui/qt/qt_ui.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStyleFactory>

#include "report/qt/traducao_qt.h"
#include "ui/qt/certificate_window.h"
#include "ui/qt/windows.h"

namespace nordel::ui::qt {

QtUi::QtUi(int* argc, char** argv, std::string version) : version_(std::move(version)) {
    // QApplication keeps a reference to *argc, so argc must stay valid while the application
    // lives. QtUi never deletes the application.
    if (!QApplication::instance()) new QApplication(*argc, argv);
    report::qt::InstalarTraducaoQt();
}

QtUi::~QtUi() {
    delete wait_;
    delete main_;
}

void QtUi::showMainWindow(const std::string& caption) {
    if (!main_) main_ = new MainWindow(qs(caption));
    main_->setWindowTitle(qs(caption));
    main_->show();
    // Handles pending events so the window is painted even if the caller does not return to the
    // event loop.
    QApplication::processEvents();
}

void QtUi::showResult(const ResultContent& c) {
    ResultWindow w(main_);
    w.setMensagem(qs(c.mensagem));
    w.setRetornoWS(qs(c.retornoWS), c.showRetornoWS);
    w.setXmlEnviado(qs(c.xmlEnviado), c.showXmlEnviado);
    w.setXmlRetorno(qs(c.xmlRetorno), c.showXmlRetorno);
    w.setVencimentoCertificado(qs(c.vencimentoCertificado), c.vencimentoEmVermelho, c.vencimentoHabilitado);
    w.exec();
}

bool QtUi::Mensagem(const std::string& titulo, const std::string& texto, int tipo) {
    MensagemBox box(main_);
    box.setup(qs(titulo), qs(texto), tipo);
    return box.exec() == QDialog::Accepted;
}

// tipo 2 shows Sim/Não, and only Sim gives true.
bool QtUi::confirm(const std::string& titulo, const std::string& texto) { return Mensagem(titulo, texto, 2); }

void QtUi::showError(const std::string& texto) { Mensagem("Nordel - Erro", texto, 1); }

void QtUi::ExibeAguarde(const std::string& mensagem, bool timer, bool cancelButton) {
    // An empty message closes and destroys the wait window. The override cursor is restored only
    // if a window existed, matching the single push made when it was created.
    if (mensagem.empty()) {
        if (wait_) {
            wait_->close();
            delete wait_;
            wait_ = nullptr;
            QApplication::restoreOverrideCursor();
        }
        return;
    }
    bool created = !wait_;
    if (created) wait_ = new WaitWindow(qs(version_));
    wait_->update(qs(mensagem), timer, cancelButton);
    wait_->show();
    wait_->raise();
    // Pushed once per window, so repeated updates do not stack override cursors that the single
    // restore could not undo.
    if (created) QApplication::setOverrideCursor(Qt::WaitCursor);
    // Paints now, since the caller may keep working without returning to the event loop.
    wait_->repaint();
}

void QtUi::setWaitCaption(const std::string& caption) {
    if (wait_) wait_->setWindowTitle(qs(caption));
}

// True once the wait window's Cancelar was pressed; false while no wait window exists.
bool QtUi::cancelaProcesso() const { return wait_ && wait_->CancelaProcesso; }

bool QtUi::settingsDialog(SettingsDialogData& data) {
    SettingsWindow w(main_);
    w.setValues(qs(data.certificado), data.damdfe);
    w.edtCodBanco->setText(qs(data.codBanco));
    w.edtCodAgencia->setText(qs(data.codAgencia));
    w.edtCNPJIPEF->setText(qs(data.cnpjIpef));
    w.edtPIX->setText(qs(data.pix));
    w.pickCertificate = data.pickCertificate;
    // Runs on Confirmar, before accept. It copies the edited fields back into data, then calls the
    // caller's onConfirm. Fechar leaves data untouched. The reference captures stay valid because
    // exec() returns before w and data go out of scope.
    w.onConfirm = [&] {
        data.certificado = us(w.certificado());
        data.damdfe = w.damdfe();
        data.codBanco = us(w.edtCodBanco->text());
        data.codAgencia = us(w.edtCodAgencia->text());
        data.cnpjIpef = us(w.edtCNPJIPEF->text());
        data.pix = us(w.edtPIX->text());
        if (data.onConfirm) data.onConfirm(data);
    };
    return w.exec() == QDialog::Accepted;
}

std::optional<std::string> QtUi::escolherCertificado(CertificatePickerData& data) {
    // Over the dialog that asked (the settings dialog), else the main window.
    QWidget* dono = QApplication::activeModalWidget();
    CertificateWindow w(data, dono ? dono : main_);
    if (w.exec() != QDialog::Accepted) return std::nullopt;
    return w.escolhido();
}

void QtUi::envioEmail(EnvioEmailData& data) {
    // Over the window that opened it (the preview), else over the main window.
    QWidget* dono = QApplication::activeModalWidget();
    TfrmEnvioEmail w(dono ? dono : main_);
    w.edtEmailDest->setText(qs(data.destinatario));
    w.edtAssunto->setText(qs(data.assunto));
    w.memoTexto->setPlainText(qs(data.texto));
    w.validaEmail = data.validaEmail;
    w.informar = [&w](const QString& t) {
        MensagemBox box(&w);
        box.setup(QString::fromUtf8("Informação"), t, 1);
        box.exec();
    };
    // Writes the edited values into data before calling its enviar. That result decides whether
    // the window closes; with no enviar, the window closes as if sent.
    w.enviar = [&data](const std::string& dest, const std::string& assunto, const std::string& texto) {
        data.destinatario = dest;
        data.assunto = assunto;
        data.texto = texto;
        return data.enviar ? data.enviar(data) : true;
    };
    w.exec();
}

// Paints and timers only: a click while the run waits cannot start anything.
void QtUi::processEvents() { QApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

bool QtUi::applySkin(const std::string& name) {
    if (name.empty()) return false;
    auto* style = QStyleFactory::create(qs(name));
    if (!style) return false;
    // The application takes ownership of the style object.
    QApplication::setStyle(style);
    return true;
}

}  // namespace nordel::ui::qt
