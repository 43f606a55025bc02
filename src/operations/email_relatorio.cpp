/*
 * Builds the report PDF's path from the company-folder argument and opens the e-mail window with
 * two callbacks. The send callback looks the account up, and stops with a notice when host, login
 * or password is blank. Otherwise it fills the message with the PDF attached and shows a waiting
 * notice while it sends.
 */
#include "operations/email_relatorio.h"

#include "launch/run_context.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace nordel::operations {

namespace {
constexpr const char* kTituloInformacao = "Informação";
}

std::string ArquivoPDFEmail(const std::string& argumento1) {
    const std::string base = launch::dirBase(argumento1);
    // With an empty base, the path starts from a single backslash, giving "\pdf\Relatório.pdf"
    // before it is converted to a local path.
    return platform::toLocalPath((base.empty() ? std::string(1, '\\') : base) + "pdf\\Relatório.pdf");
}

void AbrirEnvioEmail(ui::Ui& ui, const mail::LocaisConta& locais, const std::string& pdf) {
    ui::EnvioEmailData dados;
    dados.validaEmail = [](const std::string& e) { return mail::ValidaEmail(e); };
    // ui, locais and pdf are captured by reference, so they must outlive the window opened by
    // envioEmail.
    dados.enviar = [&ui, &locais, &pdf](const ui::EnvioEmailData& d) {
        const mail::ContaEmail conta = mail::LocalizarConta(locais);
        if (platform::trim(conta.host).empty() || platform::trim(conta.login).empty() ||
            platform::trim(conta.senha).empty()) {
            ui.Mensagem(kTituloInformacao, mail::kConfigurarConta);
            return false;
        }
        mail::MensagemEmail m;
        m.Porta = conta.porta;
        m.Host = platform::trim(conta.host);
        m.Username = platform::trim(conta.login);
        m.Password = conta.senha;
        m.Nome = conta.nome;
        m.Destinatario = d.destinatario;
        m.Titulo = d.assunto;
        m.Mensagem = d.texto;
        m.Anexo = pdf;
        ui.ExibeAguardePadrao(mail::kEnviandoEmail);
        mail::ResultadoEmail r;
        try {
            r = mail::EnviaEmail(m);
        } catch (...) {
            ui.ExibeAguarde("", false, false);
            throw;
        }
        ui.ExibeAguarde("", false, false);
        ui.Mensagem(kTituloInformacao, r.texto);
        return true;
    };
    ui.envioEmail(dados);
}

}  // namespace nordel::operations
