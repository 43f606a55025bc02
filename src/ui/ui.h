#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The program's dialogue with the user: the result window, the message box,
// the wait window and the settings dialog. Two implementations: the Qt
// windows (ui/qt, loaded only when a display is there) and the headless one,
// which writes the same texts to standard output and takes confirmations
// from NORDEL_CONFIRM (S/N, default N).
//
// This header is self-contained (no out-of-line symbols) so the Qt module can
// implement it without linking the rest of the program.

namespace nordel::ui {

// What the result window shows (four tabs and the certificate date).
struct ResultContent {
    std::string mensagem;       // tab "Mensagem" (lines separated by CR, LF or CR LF)
    std::string retornoWS;      // tab "Retorno WS" (XML), shown only when showRetornoWS
    bool showRetornoWS = false;
    std::string xmlEnviado;     // tab "XML Enviado"
    bool showXmlEnviado = true;
    std::string xmlRetorno;     // tab "XML Retorno"
    bool showXmlRetorno = true;
    std::string vencimentoCertificado;  // "dd/mm/yyyy"; empty leaves the field blank
    bool vencimentoEmVermelho = false;  // an expired certificate: the date in red
    bool vencimentoHabilitado = true;   // false greys the field out
};

// One certificate of the picker's list.
struct CertificadoDaLista {
    std::string arquivo;      // file name in the certificates folder
    std::string titular;      // holder
    std::string cnpj;         // CNPJ or CPF
    std::string emissor;      // certifying authority
    std::string validade;     // "dd/mm/yyyy"
    std::string numeroSerie;  // upper-case hexadecimal
    bool vencido = false;
    bool precisaSenha = false;  // not opened yet: the file's own password is needed
};

// The certificate picker of the settings dialog: the certificates the
// engine can load from its folder.
struct CertificatePickerData {
    std::string pasta;
    std::vector<CertificadoDaLista> certificados;
    // Opens the entry's file with the password the user typed and fills the
    // entry in; empty when it opened, else the reason. The password is wiped
    // either way and never kept.
    std::function<std::string(CertificadoDaLista& c, std::string& senha)> abrir;
};

inline constexpr const char* kTituloSelecaoCertificado = "Selecione um Certificado";
inline constexpr const char* kPromptSelecaoCertificado = "Selecione o Certificado que deseja utilizar:";

// The values the settings dialog edits.
struct SettingsDialogData {
    std::string certificado;  // serial number of the certificate
    int damdfe = 0;           // 0 "Retrato", 1 "Paisagem"
    // Company bank data for derived payments ([PAGAMENTO] of ConfigTarvo.ini).
    std::string codBanco, codAgencia, cnpjIpef, pix;
    // Certificate picker (F8 or the ellipsis button): the chosen serial
    // number, an empty text to clear, nullopt when cancelled.
    std::function<std::optional<std::string>()> pickCertificate;
    // Called on confirm with the edited values; the dialog closes afterwards.
    std::function<void(const SettingsDialogData&)> onConfirm;
};

// The e-mail window (TfrmEnvioEmail): what it starts with and what it does.
struct EnvioEmailData {
    std::string destinatario;
    std::string assunto = "Relatório";
    std::string texto = "Arquivo em anexo.";  // at most 300 characters
    // The address check made when the user leaves the recipient field.
    std::function<bool(const std::string&)> validaEmail;
    // The send button, after the window's own checks (recipient given,
    // blank subject made "Relatório"). True when the window closes.
    std::function<bool(const EnvioEmailData&)> enviar;
};

// The send button's own checks: an empty text to go on, or the message to
// show (the recipient field gets the focus). Fills a blank subject.
inline std::string ConferirEnvioEmail(EnvioEmailData& d) {
    auto blank = [](const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; };
    if (blank(d.destinatario)) return "Favor informar o e-mail do destinatário!";
    if (blank(d.assunto)) d.assunto = "Relatório";
    return {};
}

class Ui {
public:
    virtual ~Ui() = default;

    virtual bool headless() const = 0;

    // Main window with the waiting label; caption "Nordel - OP:<acao>".
    virtual void showMainWindow(const std::string& caption) = 0;

    // Result window, modal.
    virtual void showResult(const ResultContent& content) = 0;

    // Message box (kind 1: an Ok button). True when closed with Ok.
    virtual bool Mensagem(const std::string& titulo, const std::string& texto, int tipo = 1) = 0;

    // A Sim/Não question; true for Sim.
    virtual bool confirm(const std::string& titulo, const std::string& texto) = 0;

    // Error box for failures an operation does not handle itself.
    virtual void showError(const std::string& texto) = 0;

    // Wait window: shows or updates it; an empty text closes it.
    virtual void ExibeAguarde(const std::string& mensagem, bool timer, bool cancelButton) = 0;
    void ExibeAguardePadrao(const std::string& mensagem) { ExibeAguarde(mensagem, true, false); }
    virtual void setWaitCaption(const std::string& caption) = 0;
    // True once the wait window's cancel button was pressed.
    virtual bool cancelaProcesso() const = 0;

    // Settings dialog, modal. True when it was confirmed.
    virtual bool settingsDialog(SettingsDialogData& data) = 0;

    // Certificate picker, modal: the chosen certificate's serial number;
    // nullopt when cancelled.
    virtual std::optional<std::string> escolherCertificado(CertificatePickerData& data) = 0;
    // E-mail window, modal (caption "Enviar E-mail").
    virtual void envioEmail(EnvioEmailData& data) = 0;

    // Lets pending window messages run.
    virtual void processEvents() = 0;

    // Look and feel by name (the user's skin); unknown names change nothing.
    virtual bool applySkin(const std::string& name) = 0;
};

}  // namespace nordel::ui
