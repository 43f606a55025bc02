/*
 * Tests the mail module. ValidaEmail's address rules are checked case by case. LocalizarConta's
 * search order is checked over settings files whose passwords are scrambled with CodificaTexto.
 * EnviaEmail is run against the local TLS SMTP test server ServidorSmtp, which records each
 * received message, its parts and its authentication mechanisms as files under recebidos(). The
 * header encoders for non-ASCII subjects and attachment names are checked last.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "mail/email.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "smtp_server.h"
#include "test_shell.h"

namespace fs = std::filesystem;
using namespace nordel::mail;
using nordel::mailtest::CodificaTexto;
using nordel::shelltest::readAll;

namespace {

// mkdtemp replaces the trailing "XXXXXX" in place and creates the folder, so each call returns a
// new, empty folder.
std::string pastaTemp(const std::string& nome) {
    std::string modelo = (fs::temp_directory_path() / ("nordel-" + nome + "-XXXXXX")).string();
    return ::mkdtemp(modelo.data());
}

// ---------------------------------------------------------------- ValidaEmail

struct CasoEmail {
    const char* endereco;
    bool valido;
};

// An empty address is accepted. Dots, dashes and underscores may not start the address or sit next
// to the "@". Exactly one "@" and at least one dot after it are required, with no blank, doubled
// dot or trailing dot.
TEST(ValidaEmail, RegrasDaSuite) {
    const CasoEmail casos[] = {
        {"", true},
        {"fulano@empresa.com", true},
        {"fulano.silva@empresa.com.br", true},
        {"ful-ano@em-presa.com", true},
        {"a_b@c.de", true},
        // Only the first dot counts for the "@" neighbourhood.
        {"jo.ao.@empresa.com", true},
        {"fulano@.empresa.com", false},
        {"fulano.@empresa.com", false},
        {"fulano@-empresa.com", false},
        {"fulano-@empresa.com", false},
        {".fulano@empresa.com", false},
        {"_fulano@empresa.com", false},
        {"-fulano@empresa.com", false},
        {"fulano@empresa.com.", false},
        {"fulano@empresa@com.br", false},
        {"fulano@empresa..com", false},
        {"ful ano@empresa.com", false},
        {"fulano@empresa.com ", false},
        {"fulanoempresa.com", false},
        {"fulano@empresacom", false},
        {"@empresa.com", false},
        {"fulano.com@", false},
    };
    // The address is printed in quotes so that blanks at its ends show in a failure.
    for (const auto& c : casos) EXPECT_EQ(ValidaEmail(c.endereco), c.valido) << "'" << c.endereco << "'";
    // Each of the 39 characters the suite refuses.
    const std::string proibidos[] = {"!", "#", "$", "%", "¨", "&", "*", "(", ")", "+", "=", "§", "¬",
                                     "¢", "¹", "²", "³", "£", "´", "`", "ç", "Ç", ",", ";", ":", "<",
                                     ">", "~", "^", "?", "/", "|", "[", "]", "{", "}", "º", "ª", "°"};
    // The count keeps the list in step with the 39 the comment above announces.
    EXPECT_EQ(std::size(proibidos), 39u);
    for (const auto& p : proibidos) EXPECT_FALSE(ValidaEmail("ful" + p + "ano@empresa.com")) << p;
    // Only the first 255 characters count.
    EXPECT_TRUE(ValidaEmail("fulano@empresa.com" + std::string(237, 'x') + " ?"));
}

// ---------------------------------------------------------------- account

class Conta : public ::testing::Test {
protected:
    // The decode key lets LocalizarConta unscramble SENHA. Two suites, each with a FIRMA folder,
    // and a program folder are created under the temporary drive folder.
    void SetUp() override {
        ::setenv("NORDEL_DECODEKEY", nordel::mailtest::kDecodeKey, 1);
        raiz = pastaTemp("conta");
        nordel::platform::setDriveFolder(raiz);
        programa = raiz + "/programa";
        fs::create_directories(programa);
        fs::create_directories(raiz + "/TARVO/FIRMA01");
        fs::create_directories(raiz + "/OUTRA/FIRMA02");
    }
    void TearDown() override {
        nordel::platform::setDriveFolder("");
        fs::remove_all(raiz);
    }
    // Writes a settings file as the suite does (CP1252, the password scrambled).
    void ini(const std::string& arquivo, const std::string& secao, const std::string& smtp, const std::string& login,
             const std::string& senha) {
        // SENHA is converted to CP1252 before scrambling, as the suite stores it.
        std::string t = "[OUTRA]\r\nX=1\r\n[" + secao + "]\r\nSMTP=" + smtp + "\r\nLOGIN=" + login +
                        "\r\nSENHA=" + CodificaTexto(nordel::platform::fromUtf8(senha, nordel::platform::CodePage::CP1252)) +
                        "\r\n";
        ASSERT_TRUE(nordel::platform::writeFileAtomic(arquivo, t));
    }
    std::string raiz, programa;
};

// Search order: the program folder's Tolvia.ini is read first. If its password is empty,
// BRAMEX.INI in the program folder is used, and if that file is missing, the passwordless account
// is kept. Without program files, the suite found from argument 1 is used, unless argument 2 is a
// long path to another suite. With no argument 1, no account is found. The port is 465 and the
// name is "Relatório" in every case.
TEST_F(Conta, OrdemDaBuscaEContaDoBramexQuandoFaltaSenha) {
    struct Caso {
        const char* nome;
        bool tolviaPrograma, tolviaSemSenha, bramex, suite1, suite2;
        std::string arg1, arg2;
        const char* host;  // expected; "" none
    };
    const Caso casos[] = {
        {"Tolvia.ini do programa primeiro", true, false, true, true, true, "\\TARVO\\FIRMA01", "12", "smtp.programa"},
        {"Tolvia.ini do programa sem senha: Bramex.ini", true, true, true, true, false, "\\TARVO\\FIRMA01", "12",
         "smtp.bramex"},
        {"sem Tolvia.ini no programa: Bramex.ini", false, false, true, true, false, "\\TARVO\\FIRMA01", "12",
         "smtp.bramex"},
        {"pasta da suite pelo argumento 1", false, false, false, true, true, "\\TARVO\\FIRMA01", "12", "smtp.suite1"},
        {"argumento 2 longo: pasta da suite pelo argumento 2", false, false, false, true, true, "\\TARVO\\FIRMA01",
         "\\OUTRA\\FIRMA02", "smtp.suite2"},
        {"sem argumento 1: nenhuma conta", false, false, false, true, true, "", "12", ""},
        {"Tolvia.ini do programa sem senha e sem Bramex.ini", true, true, false, true, false, "\\TARVO\\FIRMA01", "12",
         "smtp.programa"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // Files left from the previous case are deleted from all three folders before the next
        // case writes its own.
        for (auto d : {programa, raiz + "/TARVO", raiz + "/OUTRA"})
            for (auto& e : fs::directory_iterator(d))
                if (e.is_regular_file()) fs::remove(e.path());
        if (c.tolviaPrograma)
            ini(programa + "/Tolvia.ini", "SEMAIL_CONFIGMAIL", "smtp.programa", "programa@empresa.com",
                c.tolviaSemSenha ? "" : "senhaPrograma");
        if (c.bramex) ini(programa + "/BRAMEX.INI", "CONFIGMAIL", "smtp.bramex", "bramex@empresa.com", "senhaBramex");
        // The first suite's file is the lower-case "tolvia.ini", so the lookup ignores the file
        // name's case. Its accented password checks the CP1252 round trip back to UTF-8.
        if (c.suite1) ini(raiz + "/TARVO/tolvia.ini", "SEMAIL_CONFIGMAIL", "smtp.suite1", "suite1@empresa.com", "senhaSuíte1");
        if (c.suite2) ini(raiz + "/OUTRA/Tolvia.ini", "SEMAIL_CONFIGMAIL", "smtp.suite2", "suite2@empresa.com", "senhaSuite2");
        ContaEmail conta = LocalizarConta({programa, c.arg1, c.arg2});
        EXPECT_EQ(conta.host, c.host);
        EXPECT_EQ(conta.porta, 465);
        EXPECT_EQ(conta.nome, "Relatório");
        const std::string h = c.host;
        if (h == "smtp.programa") {
            EXPECT_EQ(conta.login, "programa@empresa.com");
            EXPECT_EQ(conta.senha, c.tolviaSemSenha ? "" : "senhaPrograma");
            // An account counts as complete only with a password.
            EXPECT_EQ(conta.completa(), !c.tolviaSemSenha);
        } else if (h == "smtp.bramex") {
            EXPECT_EQ(conta.login, "bramex@empresa.com");
            EXPECT_EQ(conta.senha, "senhaBramex");
        } else if (h == "smtp.suite1") {
            EXPECT_EQ(conta.login, "suite1@empresa.com");
            EXPECT_EQ(conta.senha, "senhaSuíte1");
            EXPECT_TRUE(conta.completa());
        } else if (h == "smtp.suite2") {
            EXPECT_EQ(conta.senha, "senhaSuite2");
        } else {
            EXPECT_FALSE(conta.completa());
        }
    }
}

// ---------------------------------------------------------------- sending

class Envio : public ::testing::Test {
protected:
    // The only password the test server accepts. Error texts are checked not to contain it.
    static constexpr const char* kSenha = "S3nh@-Secreta.42";
    void SetUp() override {
        pasta = pastaTemp("smtp");
        // iniciar returns an empty string on success, otherwise the reason it failed.
        std::string erro = servidor.iniciar(pasta, "remetente@empresa.com.br", kSenha);
        ASSERT_EQ(erro, "");
        pdf = pasta + "/Relatório.pdf";
        // About 70 KB of binary content ending in 0xFF 0xFE, so any newline conversion or
        // re-encoding of the attachment shows in the byte comparison.
        conteudo = "%PDF-1.7\n" + std::string(70000, '\0') + "\xff\xfe fim\n%%EOF\n";
        // Zero bytes are replaced by i*7, truncated to a byte, where i is their position.
        // Positions where that wraps to zero stay zero.
        for (size_t i = 0; i < conteudo.size(); ++i) conteudo[i] = conteudo[i] ? conteudo[i] : char(i * 7);
        ASSERT_TRUE(nordel::platform::writeFileAtomic(pdf, conteudo));
    }
    void TearDown() override {
        servidor.parar();
        fs::remove_all(pasta);
    }
    // The baseline message puts accents in the name, subject and body to exercise encoding. Its CA
    // bundle is the server's own CA, so certificate checks pass.
    MensagemEmail mensagem() const {
        MensagemEmail m;
        m.Porta = servidor.porta();
        m.Host = "127.0.0.1";
        m.Username = "remetente@empresa.com.br";
        m.Password = kSenha;
        m.Nome = "Relatório";
        m.Destinatario = "cliente@destino.com.br";
        m.Titulo = "Relatório de março";
        m.Mensagem = "Arquivo em anexo.\nAtenção: MDF-e nº 1.";
        m.Anexo = pdf;
        m.CaBundle = servidor.ca();
        return m;
    }
    std::string pasta, pdf, conteudo;
    nordel::mailtest::ServidorSmtp servidor;
};

TEST_F(Envio, UmaMensagemComOPdfAnexadoIntacto) {
    ResultadoEmail r = EnviaEmail(mensagem());
    ASSERT_EQ(r.texto, "E-mail enviado com sucesso!");
    EXPECT_TRUE(r.enviado);
    ASSERT_EQ(servidor.mensagens(), 1);
    const std::string rec = servidor.recebidos();
    const std::string info = readAll(rec + "/msg1.txt");
    EXPECT_NE(info.find("mail_from: remetente@empresa.com.br\n"), std::string::npos) << info;
    EXPECT_NE(info.find("rcpt_tos: cliente@destino.com.br\n"), std::string::npos) << info;
    EXPECT_NE(info.find("from: Relatório <remetente@empresa.com.br>\n"), std::string::npos) << info;
    EXPECT_NE(info.find("reply_to: remetente@empresa.com.br\n"), std::string::npos) << info;
    EXPECT_NE(info.find("to: cliente@destino.com.br\n"), std::string::npos) << info;
    EXPECT_NE(info.find("subject: Relatório de março\n"), std::string::npos) << info;
    EXPECT_NE(info.find("auth: True\n"), std::string::npos) << info;
    EXPECT_NE(info.find("texto_charset: iso-8859-1\n"), std::string::npos) << info;
    EXPECT_NE(info.find("anexo: Relatório.pdf|application/pdf\n"), std::string::npos) << info;
    // The body's "\n" arrives as "\r\n", and the text part is declared as iso-8859-1.
    EXPECT_EQ(readAll(rec + "/msg1-texto.txt"), "Arquivo em anexo.\r\nAtenção: MDF-e nº 1.");
    EXPECT_EQ(readAll(rec + "/msg1-anexo1.bin"), conteudo);
    // Login authentication, and the raw message is 7-bit clean.
    EXPECT_EQ(readAll(rec + "/auth.log"), "LOGIN\n");
    // Every byte of the raw message is below 0x80, so accented text travels encoded.
    for (unsigned char c : readAll(rec + "/msg1.eml")) ASSERT_LT(c, 0x80);
    // RFC 5322's origination date and message identifier, one each.
    const std::string eml = readAll(rec + "/msg1.eml");
    EXPECT_TRUE(std::regex_search(eml, std::regex("(^|\r\n)Date: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d{2} "
                                                  "[A-Z][a-z]{2} \\d{4} \\d{2}:\\d{2}:\\d{2} [-+]\\d{4}\r\n")))
        << eml.substr(0, 600);
    std::smatch id;
    ASSERT_TRUE(std::regex_search(eml, id, std::regex("\r\nMessage-ID: (<[0-9a-f.]+@empresa\\.com\\.br>)\r\n")))
        << eml.substr(0, 600);
    // Each call makes a new identifier, so one made now must differ from the one in the message.
    EXPECT_NE(IdentificadorMensagem("remetente@empresa.com.br"), id[1].str());
}

TEST_F(Envio, SenhaErradaNaoExpoeASenha) {
    MensagemEmail m = mensagem();
    m.Password = "Errada-Secreta-99";
    ResultadoEmail r = EnviaEmail(m);
    EXPECT_EQ(r.texto, "Erro na conexão ou autenticação!\r \rVerificar as configurações do E-mail (login e senha).");
    EXPECT_FALSE(r.enviado);
    EXPECT_EQ(r.texto.find("Errada-Secreta-99"), std::string::npos);
    EXPECT_EQ(servidor.mensagens(), 0);

    // A server reply that starts with "Username" is shown after the first line.
    m.Username = "recusa-username";
    r = EnviaEmail(m);
    EXPECT_EQ(r.texto, "Erro na conexão ou autenticação: Username and Password not accepted");
    EXPECT_EQ(servidor.mensagens(), 0);
}

TEST_F(Envio, CertificadoNaoConfiavelRecusado) {
    MensagemEmail m = mensagem();
    // Another CA: the server's certificate is not trusted.
    auto outra = nordel::dfe::teste::CriarCATeste("AC ESTRANHA");
    ASSERT_TRUE(nordel::dfe::teste::GravarArquivoTeste(pasta + "/outra.pem", outra.CertificadoPEM));
    m.CaBundle = pasta + "/outra.pem";
    ResultadoEmail r = EnviaEmail(m);
    EXPECT_FALSE(r.enviado);
    EXPECT_EQ(r.texto.rfind("Erro na conexão ou autenticação: o certificado do servidor de e-mail 127.0.0.1 não é confiável", 0), 0u)
        << r.texto;
    EXPECT_EQ(r.texto.find(kSenha), std::string::npos);
    // The installation setting is used when no bundle is given: the system's CAs do not know the test CA.
    m.CaBundle.clear();
    ::unsetenv("NORDEL_CABUNDLEEMAIL");
    r = EnviaEmail(m);
    EXPECT_FALSE(r.enviado) << r.texto;
    ::setenv("NORDEL_CABUNDLEEMAIL", servidor.ca().c_str(), 1);
    r = EnviaEmail(m);
    ::unsetenv("NORDEL_CABUNDLEEMAIL");
    EXPECT_TRUE(r.enviado) << r.texto;
    EXPECT_EQ(servidor.mensagens(), 1);
    EXPECT_EQ(readAll(servidor.recebidos() + "/auth.log"), "LOGIN\n");
}

// Every case fails before any connection is opened, which the missing auth.log confirms.
TEST_F(Envio, NadaSaiSemOPdfOuComCabecalhoInvalido) {
    struct Caso {
        const char* nome;
        // The lambdas capture nothing, so they convert to this plain function pointer.
        void (*mudar)(MensagemEmail&);
        const char* inicio;
    };
    const Caso casos[] = {
        {"PDF ausente", [](MensagemEmail& m) { m.Anexo += ".falta"; }, "Arquivo do anexo não encontrado: "},
        {"sem anexo", [](MensagemEmail& m) { m.Anexo.clear(); }, "Arquivo do anexo não encontrado: "},
        {"quebra no destinatário",
         [](MensagemEmail& m) { m.Destinatario = "cliente@destino.com.br\r\nBcc: outro@x.com"; },
         "Favor informar um e-mail válido!"},
        {"destinatário inválido", [](MensagemEmail& m) { m.Destinatario = "cliente@destino.com."; },
         "Favor informar um e-mail válido!"},
        {"quebra no assunto", [](MensagemEmail& m) { m.Titulo = "Relatório\r\nBcc: outro@x.com"; },
         "Favor informar um assunto sem quebras de linha."},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        MensagemEmail m = mensagem();
        c.mudar(m);
        ResultadoEmail r = EnviaEmail(m);
        EXPECT_FALSE(r.enviado);
        EXPECT_EQ(r.texto.rfind(c.inicio, 0), 0u) << r.texto;
    }
    EXPECT_EQ(servidor.mensagens(), 0);
    EXPECT_FALSE(fs::exists(servidor.recebidos() + "/auth.log")) << "no connection was made";
}

TEST(Cabecalhos, CodificacaoDoAssuntoEDoNomeDoAnexo) {
    // ASCII text is left unchanged, while non-ASCII text becomes a UTF-8 base64 encoded word. The
    // file name uses the UTF-8 percent-encoded parameter form.
    EXPECT_EQ(CodificarCabecalho("Relatorio"), "Relatorio");
    EXPECT_EQ(CodificarCabecalho("Relatório"), "=?UTF-8?B?UmVsYXTDs3Jpbw==?=");
    EXPECT_EQ(CodificarParametro("Relatório.pdf"), "UTF-8''Relat%C3%B3rio.pdf");
    // Long subjects are cut into words of at most 75 characters, never inside a character.
    std::string longo;
    // "ção " is six bytes in UTF-8, so 40 repeats give 240 bytes, too many for one 75-character
    // encoded word.
    for (int i = 0; i < 40; ++i) longo += "ção ";
    std::string c = CodificarCabecalho(longo);
    size_t ini = 0;
    int palavras = 0;
    while (ini < c.size()) {
        // The words are separated by a folded line break, "\r\n" followed by a blank.
        size_t fim = c.find("\r\n ", ini);
        std::string palavra = c.substr(ini, fim == std::string::npos ? std::string::npos : fim - ini);
        EXPECT_LE(palavra.size(), 75u);
        ++palavras;
        ini = fim == std::string::npos ? c.size() : fim + 3;
    }
    EXPECT_GT(palavras, 2);
}

}  // namespace
