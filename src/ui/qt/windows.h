#pragma once
#include <QDialog>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTimer;
class QWidget;

namespace nordel::ui::qt {

QString qs(const std::string& utf8);
std::string us(const QString& s);

// XML laid out with one element per line and indentation; the text itself
// when it is not well-formed XML.
// Centres a window on its parent when that is shown, else on the screen.
void centrar(QWidget* w);

// The largest font up to `maxPixels` at which the label's text fits its
// width and height, words never cut (a 44-digit key is one word).
void ajustarFonte(QLabel* label, int maxPixels);

QString prettyXml(const QString& xml);

// The result window (four tabs and the certificate date). Escape closes it
// from any control.
class ResultWindow : public QDialog {
public:
    explicit ResultWindow(QWidget* parent = nullptr);
    void setMensagem(const QString& text);
    void setRetornoWS(const QString& xml, bool visible);
    void setXmlEnviado(const QString& xml, bool visible = true);
    void setXmlRetorno(const QString& xml, bool visible = true);
    // An expired certificate shows its date in red; a disabled field is greyed out.
    void setVencimentoCertificado(const QString& date, bool emVermelho = false, bool habilitado = true);

    QTabWidget* pcPrincipal = nullptr;
    QPlainTextEdit* cxmmMensagem = nullptr;
    QPlainTextEdit* wbRetornoWS = nullptr;
    QPlainTextEdit* wbXMLEnviado = nullptr;
    QPlainTextEdit* wbXMLRetorno = nullptr;
    QWidget* tabBotoes = nullptr;
    QLabel* lblDataCertificado = nullptr;
    QLineEdit* edtDataVencCertificado = nullptr;
    QPushButton* btnFechar = nullptr;

protected:
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;
};

// The message box: title, text, Ok (kind 1) or Sim/Não. Grows to fit a long text.
class MensagemBox : public QDialog {
public:
    explicit MensagemBox(QWidget* parent = nullptr);
    void setup(const QString& titulo, const QString& texto, int tipo);

    QLabel* lblMsg = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnSim = nullptr;
    QPushButton* btnNao = nullptr;

    void setVisible(bool visible) override;

protected:
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    QWidget* bar_ = nullptr;
};

// The wait window: a large label, a hidden progress bar, a cancel button.
// A dialog, shown without blocking: a plain top-level widget opened over the
// main window stays black on X servers without a compositor.
class WaitWindow : public QDialog {
public:
    explicit WaitWindow(const QString& version, QWidget* parent = nullptr);
    void update(const QString& mensagem, bool timer, bool cancelButton);

    QLabel* lblAguarde = nullptr;
    QProgressBar* progres = nullptr;
    QPushButton* btnCancelar = nullptr;
    QLabel* lblVersao = nullptr;
    QTimer* tmr1 = nullptr;
    bool CancelaProcesso = false;
    void setVisible(bool visible) override;
    // Esc does not close it: only the run does.
    void reject() override {}

protected:
    void closeEvent(QCloseEvent* e) override;
};

// The settings dialog of action 1.
class SettingsWindow : public QDialog {
public:
    explicit SettingsWindow(QWidget* parent = nullptr);
    void setValues(const QString& certificado, int damdfe);
    QString certificado() const;
    int damdfe() const;
    // F8 or the ellipsis button.
    std::function<std::optional<std::string>()> pickCertificate;
    std::function<void()> onConfirm;

    QLineEdit* edtCertificado = nullptr;
    QRadioButton* rbRetrato = nullptr;
    QRadioButton* rbPaisagem = nullptr;
    // Bank data of derived payments ([PAGAMENTO]).
    QLineEdit* edtCodBanco = nullptr;
    QLineEdit* edtCodAgencia = nullptr;
    QLineEdit* edtCNPJIPEF = nullptr;
    QLineEdit* edtPIX = nullptr;
    QPushButton* btnConfirma = nullptr;
    QPushButton* btnFechar = nullptr;

protected:
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    void pick();
};

// The e-mail window: recipient (checked on leaving the field), subject, the
// fixed format, a short text; "Enviar" and "Fechar". Escape closes it.
class TfrmEnvioEmail : public QDialog {
public:
    explicit TfrmEnvioEmail(QWidget* parent = nullptr);

    std::function<bool(const std::string&)> validaEmail;
    // The send button after the window's checks; true closes the window.
    std::function<bool(const std::string& destinatario, const std::string& assunto, const std::string& texto)> enviar;
    // Information box.
    std::function<void(const QString&)> informar;

    QLineEdit* edtEmailDest = nullptr;
    QLineEdit* edtAssunto = nullptr;
    QComboBox* cbbExportar = nullptr;
    QPlainTextEdit* memoTexto = nullptr;
    QPushButton* btnEnviar = nullptr;
    QPushButton* btnFechar = nullptr;

    static constexpr int kMaxTexto = 300;

    void btnEnviarClick();
    // False when the recipient was refused (the box was shown).
    bool edtEmailDestExit();

protected:
    bool eventFilter(QObject* o, QEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    bool conferindo_ = false;
};

// The main window: a waiting label while the action runs.
class MainWindow : public QWidget {
public:
    explicit MainWindow(const QString& caption, QWidget* parent = nullptr);
    QLabel* label = nullptr;
    void setVisible(bool visible) override;

protected:
    void closeEvent(QCloseEvent* e) override;
};

}  // namespace nordel::ui::qt
