// nordel-tool email: renders the DAMDFE of a saved XML to PDF and e-mails it
// with the company's mail account.
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "command.h"
#include "launch/run_context.h"
#include "mail/email.h"
#include "platform/errors.h"
#include "platform/install_settings.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"
#include "report/damdfe_report.h"
#include "report/saida_sistema.h"
#include "report/templates.h"
#include "report/xml_input.h"

namespace {

using namespace nordel;

// Printed after every argument error and included in the command's help text.
const char* const kUso =
    "Uso: nordel-tool email <pastaEmpresa> <mdfe.xml> --para <endereço> [--assunto <texto>] [--texto <texto>]\n";

// Message box texts use CR; the terminal wants LF.
std::string linhas(std::string t) {
    // Each CR becomes an LF, so "a\r\nb" becomes "a\n\nb".
    for (auto& c : t)
        if (c == '\r') c = '\n';
    return t;
}

// Validates the arguments as the send button does, finds the company's mail account, renders the
// DAMDFE to a PDF, and sends that PDF as the attachment. Exit code 2 means bad usage or bad input,
// 1 means a missing account or a failure to render or send, and 0 means the message was sent.
int executarEmail(const std::vector<std::string>& args) {
    std::string pasta, xml, para, assunto = "Relatório", texto = "Arquivo em anexo.";
    bool temPara = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto valor = [&](std::string& v) {
            if (i + 1 >= args.size()) return false;
            v = args[++i];
            return true;
        };
        bool ok = true;
        // ok and temPara both take valor's result, so "--para" with no value fails. An empty value
        // still sets temPara, and the trim check below catches it.
        if (a == "--para") ok = temPara = valor(para);
        else if (a == "--assunto") ok = valor(assunto);
        else if (a == "--texto") ok = valor(texto);
        else if (!a.empty() && a[0] != '-' && pasta.empty()) pasta = a;
        else if (!a.empty() && a[0] != '-' && xml.empty()) xml = a;
        else ok = false;
        if (!ok) {
            std::cerr << "Argumento inválido: " << a << "\n" << kUso;
            return 2;
        }
    }
    // --para is required, even though it is written as an option.
    if (pasta.empty() || xml.empty() || !temPara) {
        std::cerr << kUso;
        return 2;
    }
    // The send button's checks.
    if (platform::trim(para).empty()) {
        std::cerr << mail::kInformarDestinatario << "\n";
        return 2;
    }
    if (!mail::ValidaEmail(para)) {
        std::cerr << mail::kEmailInvalido << "\n";
        return 2;
    }
    // A non-empty result from ProblemaNoTextoEmail is the error message to show.
    if (const std::string p = mail::ProblemaNoTextoEmail(texto); !p.empty()) {
        std::cerr << p << "\n";
        return 2;
    }
    // A blank subject is not an error here. It reverts to the default.
    if (platform::trim(assunto).empty()) assunto = "Relatório";

    // The drive folder is set before the account is looked up and before the base folder is
    // resolved.
    platform::setDriveFolder(platform::installSetting("Drive"));
    // The account before the PDF: nothing to render when there is nobody to send it.
    const mail::ContaEmail conta = mail::LocalizarConta({platform::ownExecutableDir(), pasta, ""});
    // A host, login or password that is empty or blank stops the command with exit 1 before any
    // PDF is rendered.
    if (platform::trim(conta.host).empty() || platform::trim(conta.login).empty() || platform::trim(conta.senha).empty()) {
        std::cerr << mail::kConfigurarConta << "\n";
        return 1;
    }
    // The e-mail export writes the suite folder's pdf/Relatório.pdf.
    const std::string base = launch::dirBase(pasta).empty() ? std::string(1, '\\') : launch::dirBase(pasta);
    std::string pdf;
    try {
        report::TDAMDFeFonte fonte;
        fonte.Manifestos.push_back(report::LerMDFeXML(xml));
        report::TNordelMDFeDAMDFEFR fr;
        fr.NordelMDFe = &fonte;
        fr.Saida = &report::SaidaDoSistema();
        fr.MargemSuperior = fr.MargemInferior = 7;
        fr.MargemEsquerda = fr.MargemDireita = 10;
        // Always uses the embedded portrait template. This command offers no layout or template
        // choice.
        fr.FastFile = report::ModeloEmbutido("DAMDFe_Retrato.fr3");
        fr.FastFileEvento = report::ModeloEmbutido("EVENTOS_MDFE.fr3");
        fr.SetPathPDF(base + "pdf\\Relatório.pdf");
        fr.ImprimirDAMDFePDF(&fonte.Manifestos.front());
        // The path reported by the printer, not the requested one, becomes the attachment.
        pdf = fr.PArquivoPDF();
        std::cout << pdf << "\n";
    } catch (const ENordelDFeException& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    // std::endl flushes, so this message appears before sending blocks.
    std::cout << mail::kEnviandoEmail << std::endl;
    mail::MensagemEmail m;
    m.Porta = conta.porta;
    // The host and login are trimmed, while the password is passed exactly as stored.
    m.Host = platform::trim(conta.host);
    m.Username = platform::trim(conta.login);
    m.Password = conta.senha;
    m.Nome = conta.nome;
    m.Destinatario = para;
    m.Titulo = assunto;
    m.Mensagem = texto;
    m.Anexo = pdf;
    const mail::ResultadoEmail r = mail::EnviaEmail(m);
    (r.enviado ? std::cout : std::cerr) << linhas(r.texto) << "\n";
    // The result text goes to stdout on success and to stderr on failure, with CRs turned into
    // line breaks.
    return r.enviado ? 0 : 1;
}

}  // namespace

NORDEL_TOOL_COMMAND("email", "envia o DAMDFE de um XML por e-mail com a conta da empresa",
                    std::string("Gera o DAMDFE do MDF-e em PDF (pasta pdf da suíte, Relatório.pdf) e o envia por\n"
                                "e-mail (SMTP com TLS implícito, porta 465) com a conta configurada da suíte\n"
                                "(Tolvia.ini [SEMAIL_CONFIGMAIL] ou Bramex.ini [CONFIGMAIL]).\n") +
                        kUso +
                        "  --assunto  assunto (padrão \"Relatório\")\n"
                        "  --texto    texto da mensagem (até 300 caracteres; padrão \"Arquivo em anexo.\")\n"
                        "O certificado do servidor é verificado (CaBundleEmail ou as CAs do sistema).\n",
                    executarEmail);
