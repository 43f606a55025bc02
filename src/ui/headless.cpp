/*
 * Implements the Ui without windows. Every dialog is written as plain text to the stream given at
 * construction. Every yes/no decision (confirm, settings, sending e-mail) comes from
 * NORDEL_CONFIRM, which is read again at each call. Texts pass through toLines, so CR and CR LF
 * line breaks print as newlines. Calls that only affect windows (main window, wait caption) do
 * nothing, and the certificate picker lists the certificates but never returns a choice. Callbacks
 * in the data structures run only after a yes answer.
 */
#include "ui/headless.h"

#include <cstdlib>
#include <iostream>

namespace nordel::ui {

// Turns each lone CR and each CR LF pair into one LF and leaves every other byte. For example,
// "a\r\nb\rc" becomes "a\nb\nc". A lone LF is kept, so "\n\r" gives two newlines.
std::string toLines(const std::string& text) {
    std::string r;
    r.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            r += '\n';
            // Skips the LF of a CR LF pair, so the pair yields one newline instead of two.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            r += text[i];
        }
    }
    return r;
}

// Only the exact values "S" and "s" mean yes. An unset or empty variable, "Sim" and "1" all mean
// no.
bool confirmedByEnvironment() {
    const char* v = std::getenv("NORDEL_CONFIRM");
    return v && (std::string(v) == "S" || std::string(v) == "s");
}

bool headlessRequested() {
    const char* h = std::getenv("NORDEL_HEADLESS");
    // Any non-empty value other than "0" forces headless mode. "0" or an empty value falls through
    // to the display check, so NORDEL_HEADLESS=0 still runs headless when no display is set.
    if (h && *h && std::string(h) != "0") return true;
    const char* d = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    // Headless when neither the X11 nor the Wayland display variable holds a non-empty value.
    return !(d && *d) && !(w && *w);
}

HeadlessUi::HeadlessUi() : out_(std::cout) {}
HeadlessUi::HeadlessUi(std::ostream& out) : out_(out) {}

// Prints a bracketed title line, then the text with its line breaks normalized. A newline is added
// only when the text lacks a final one. An empty text prints the title alone.
static void block(std::ostream& out, const std::string& title, const std::string& text) {
    out << "[" << title << "]\n";
    if (text.empty()) return;
    std::string t = toLines(text);
    out << t;
    // t is non-empty here, because a non-empty text never becomes empty in toLines.
    if (t.back() != '\n') out << '\n';
}

void HeadlessUi::showMainWindow(const std::string&) {}

void HeadlessUi::showResult(const ResultContent& c) {
    out_ << "Manifesto Eletrônico de Documentos Fiscais - MDF-e\n";
    block(out_, "Mensagem", c.mensagem);
    // Optional sections print only when their flag is set and their text is non-empty.
    if (c.showRetornoWS && !c.retornoWS.empty()) block(out_, "Retorno WS", c.retornoWS);
    if (c.showXmlEnviado && !c.xmlEnviado.empty()) block(out_, "XML Enviado", c.xmlEnviado);
    if (c.showXmlRetorno && !c.xmlRetorno.empty()) block(out_, "XML Retorno", c.xmlRetorno);
    if (!c.vencimentoCertificado.empty())
        out_ << "Vencimento Certificado: " << c.vencimentoCertificado << (c.vencimentoEmVermelho ? " (vencido)" : "")
             << "\n";
    out_.flush();
}

bool HeadlessUi::Mensagem(const std::string& titulo, const std::string& texto, int) {
    out_ << titulo << "\n";
    std::string t = toLines(texto);
    out_ << t;
    // Unlike block, an empty text still prints one blank line after the title.
    if (t.empty() || t.back() != '\n') out_ << '\n';
    out_.flush();
    // Always reports acceptance; tipo is ignored.
    return true;
}

bool HeadlessUi::confirm(const std::string& titulo, const std::string& texto) {
    // The question prints as a message followed by the reply taken from the environment, so the
    // output records both.
    bool yes = confirmedByEnvironment();
    Mensagem(titulo, texto);
    out_ << "Resposta (NORDEL_CONFIRM): " << (yes ? "Sim" : "Não") << "\n";
    out_.flush();
    return yes;
}

void HeadlessUi::showError(const std::string& texto) { Mensagem("Nordel - Erro", texto); }

void HeadlessUi::ExibeAguarde(const std::string& mensagem, bool, bool) {
    // Prints a wait message only when it differs from the last one, so repeats are silent. An
    // empty message prints nothing but clears the memory, so after ExibeAguarde("") the same
    // message prints again.
    if (mensagem.empty() || mensagem == waitText_) {
        waitText_ = mensagem;
        return;
    }
    waitText_ = mensagem;
    out_ << "Aguarde: " << toLines(mensagem) << "\n";
    out_.flush();
}

void HeadlessUi::setWaitCaption(const std::string&) {}

bool HeadlessUi::settingsDialog(SettingsDialogData& data) {
    out_ << "Configurações MDF-e\n"
         << "Certificado Digital (F8): " << data.certificado << "\n"
         << "DAMDFe: " << (data.damdfe == 1 ? "Paisagem" : "Retrato") << "\n"
         << "Pagamento - Banco: " << data.codBanco << "  Agência: " << data.codAgencia
         << "  CNPJ IPEF: " << data.cnpjIpef << "  PIX: " << data.pix << "\n";
    bool yes = confirmedByEnvironment();
    if (!yes) {
        out_ << "Configurações não gravadas (NORDEL_CONFIRM=S confirma)\n";
        out_.flush();
        return false;
    }
    out_.flush();
    // onConfirm receives the data unchanged, since nothing here edits the fields shown.
    if (data.onConfirm) data.onConfirm(data);
    return true;
}

std::optional<std::string> HeadlessUi::escolherCertificado(CertificatePickerData& data) {
    out_ << kTituloSelecaoCertificado << "\n" << kPromptSelecaoCertificado << "\n";
    if (data.certificados.empty()) out_ << "Nenhum certificado em " << data.pasta << "\n";
    for (size_t i = 0; i < data.certificados.size(); ++i) {
        const auto& c = data.certificados[i];
        out_ << "  " << i + 1 << ". ";
        if (c.precisaSenha) {
            out_ << c.arquivo << " (senha necessária)\n";
            continue;
        }
        out_ << c.titular << " | CNPJ/CPF: " << c.cnpj << " | Emissor: " << c.emissor << " | Validade: " << c.validade
             << (c.vencido ? " (vencido)" : "") << " | Série: " << c.numeroSerie << " | " << c.arquivo << "\n";
    }
    // Always ends without a choice, so callers get the same result as a cancelled picker.
    out_ << "Nenhum certificado escolhido (sem tela)\n";
    out_.flush();
    return std::nullopt;
}

// The window's texts; with NORDEL_CONFIRM=S the send button is pressed.
void HeadlessUi::envioEmail(EnvioEmailData& data) {
    out_ << "Enviar E-mail\n"
         << "E-mail destinatário: " << data.destinatario << "\n"
         << "Assunto: " << data.assunto << "\n"
         << "Formato: Arquivo PDF\n"
         << "Texto: " << data.texto << "\n";
    // Without a yes, the e-mail is neither checked nor sent.
    if (!confirmedByEnvironment()) {
        out_ << "E-mail não enviado (NORDEL_CONFIRM=S envia)\n";
        out_.flush();
        return;
    }
    out_.flush();
    // An empty recipient skips the address check here and is left to ConferirEnvioEmail.
    if (!data.destinatario.empty() && data.validaEmail && !data.validaEmail(data.destinatario)) {
        Mensagem("Informação", "Favor informar um e-mail válido!");
        return;
    }
    // A non-empty message from ConferirEnvioEmail stops the sending and is printed as information.
    if (std::string m = ConferirEnvioEmail(data); !m.empty()) {
        Mensagem("Informação", m);
        return;
    }
    if (data.enviar) data.enviar(data);
}

}  // namespace nordel::ui
