#pragma once
// E-mail of the DAMDFE: the address check, the suite's mail account and the
// sending of one message with the PDF attached (SMTP with implicit TLS).
#include <string>
#include <string_view>

namespace nordel::mail {

// The suite's address check (on the CP1252 form of the text, its first 255
// characters). An empty text is valid.
bool ValidaEmail(std::string_view texto);

// The account the message goes out with; the login is also the sender.
struct ContaEmail {
    int porta = 465;
    std::string host;
    std::string login;
    std::string senha;  // already decoded
    std::string nome = "Relatório";
    // Settings file the account came from (for messages); empty when none.
    std::string arquivo;
    // Host, login and password filled (after trimming).
    bool completa() const;
};

// Where the account is looked for.
struct LocaisConta {
    std::string pastaPrograma;  // local folder of the program
    std::string argumento1;     // the company folder as the suite passes it ("\TARVO\FIRMA01")
    std::string argumento2;     // the second argument of the run
};

// In order: Tolvia.ini of the program's folder [SEMAIL_CONFIGMAIL]; Bramex.ini
// there [CONFIGMAIL]; the suite folder's Tolvia.ini (from argument 2 when it
// is longer than 2 characters, else from argument 1). When host, login or
// password is still blank and Bramex.ini exists, Bramex.ini's account is used.
// SENHA is decoded with DecodificaTexto. The port is 465 unless the
// installation setting PortaEmail names another.
ContaEmail LocalizarConta(const LocaisConta& locais);

// Texts the sending ends with.
inline constexpr const char* kEnviadoComSucesso = "E-mail enviado com sucesso!";
inline constexpr const char* kErroConexao =
    "Erro na conexão ou autenticação!\r \rVerificar as configurações do E-mail (login e senha).";
inline constexpr const char* kErroConexaoPrefixo = "Erro na conexão ou autenticação: ";
inline constexpr const char* kConfigurarConta = "Favor configurar e-mail e senha!";
inline constexpr const char* kInformarDestinatario = "Favor informar o e-mail do destinatário!";
inline constexpr const char* kEmailInvalido = "Favor informar um e-mail válido!";
inline constexpr const char* kEnviandoEmail = "Enviando e-mail...";

struct MensagemEmail {
    int Porta = 465;
    std::string Host;
    std::string Username;
    std::string Password;
    std::string Nome;          // sender's display name
    std::string Destinatario;
    std::string Titulo;        // subject
    std::string Mensagem;      // text (UTF-8; sent as ISO-8859-1)
    std::string Anexo;         // local path of the PDF
    // PEM file of the CAs trusted for the server; empty: the installation
    // setting CaBundleEmail, else the system's CAs.
    std::string CaBundle;
};

struct ResultadoEmail {
    std::string texto;      // what the user is shown
    bool enviado = false;   // the server accepted the message
};

// Sends one message (smtps://Host:Porta, login authentication, the server's
// certificate verified). Nothing goes out when the attachment is missing or a
// header value is not acceptable. The password never appears in the result.
ResultadoEmail EnviaEmail(const MensagemEmail& m);

// The message text's limit, as the e-mail window has it.
inline constexpr size_t kLimiteTextoEmail = 300;
// Why the text cannot go ("" when it can): more than 300 characters.
std::string ProblemaNoTextoEmail(std::string_view utf8);

// Header helpers, exposed for the tests.
// RFC 5322 Message-ID: "<time.random@domain>", the domain from the sender's address.
std::string IdentificadorMensagem(std::string_view remetente);
// RFC 2047 encoded words (UTF-8, base64) for a text that is not plain ASCII.
std::string CodificarCabecalho(std::string_view utf8);
// RFC 2231 extended parameter value: UTF-8''percent-encoded.
std::string CodificarParametro(std::string_view utf8);

}  // namespace nordel::mail
