// nordel-tool email: the DAMDFE rendered to the suite's pdf/Relatório.pdf and
// sent with the company's account to the local SMTP server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/codepage.h"
#include "platform/files.h"
#include "report_samples.h"
#include "smtp_server.h"
#include "test_shell.h"

namespace fs = std::filesystem;
using nordel::shelltest::readAll;
using nordel::shelltest::shell;
using nordel::shelltest::shq;

namespace {

// Each test gets its own temp root with an empty company folder, an SMTP server for the account
// and a sample manifest XML. Tests call conta before email when an account must exist.
class ToolEmail : public ::testing::Test {
protected:
    // The only password the server accepts for the account.
    static constexpr const char* kSenha = "Tolvia#Senha-77";
    void SetUp() override {
        std::string modelo = (fs::temp_directory_path() / "nordel-tool-email-XXXXXX").string();
        raiz = ::mkdtemp(modelo.data());
        fs::create_directories(raiz + "/TARVO/FIRMA01");
        ASSERT_EQ(servidor.iniciar(raiz + "/smtp", "mdfe@transportadora.com.br", kSenha), "");
        auto m = nordel::report::amostras::Manifesto(nordel::document::TModalMDFe::moRodoviario);
        xml = raiz + "/manifesto-mdfe.xml";
        ASSERT_TRUE(nordel::platform::writeFileAtomic(xml, nordel::report::amostras::XML(m)));
        // The manifest key is the Id without its first four characters. It is searched for later
        // in the PDF text.
        chave = m.infMDFe.Id.substr(4);
    }
    // Stops the server and removes the temp root even when a test failed partway.
    void TearDown() override {
        servidor.parar();
        fs::remove_all(raiz);
    }
    // SENHA goes through CodificaTexto, the suite's stored form. Passing anything but kSenha makes
    // the server refuse the login.
    void conta(const std::string& senha) {
        const std::string t = "[GERAL]\r\nBDCS=0\r\n[SEMAIL_CONFIGMAIL]\r\nSMTP=127.0.0.1\r\nLOGIN=mdfe@transportadora.com.br\r\nSENHA=" +
                              nordel::mailtest::CodificaTexto(senha) + "\r\n";
        ASSERT_TRUE(nordel::platform::writeFileAtomic(raiz + "/TARVO/Tolvia.ini", t));
    }
    // The drive, decode key, CA bundle and port are set only in the environment of this one
    // command. The manifest XML and the extra arguments follow the company folder.
    nordel::shelltest::Shell email(const std::string& extra) {
        return shell("NORDEL_DRIVE=" + shq(raiz) + " NORDEL_DECODEKEY=" + nordel::mailtest::kDecodeKey +
                     " NORDEL_CABUNDLEEMAIL=" + shq(servidor.ca()) +
                     " NORDEL_PORTAEMAIL=" + std::to_string(servidor.porta()) + " " +
                     shq(nordel::shelltest::envText("NORDEL_TEST_BIN") + "/nordel-tool") + " email '\\TARVO\\FIRMA01' " +
                     shq(xml) + " " + extra);
    }
    std::string raiz, xml, chave;
    nordel::mailtest::ServidorSmtp servidor;
};

TEST_F(ToolEmail, EnviaODamdfeRenderizado) {
    conta(kSenha);
    auto s = email("--para cliente@destino.com.br --assunto 'DAMDFE do MDF-e' --texto 'Segue o DAMDFE.'");
    ASSERT_EQ(s.rc, 0) << s.out;
    const std::string pdf = raiz + "/TARVO/pdf/Relatório.pdf";
    EXPECT_NE(s.out.find(pdf), std::string::npos) << s.out;
    EXPECT_NE(s.out.find("E-mail enviado com sucesso!"), std::string::npos) << s.out;
    ASSERT_EQ(servidor.mensagens(), 1);
    const std::string info = readAll(servidor.recebidos() + "/msg1.txt");
    // The sender shows "Relatório" as its display name, and the reply-to is the account's own
    // login.
    EXPECT_NE(info.find("from: Relatório <mdfe@transportadora.com.br>\n"), std::string::npos) << info;
    EXPECT_NE(info.find("reply_to: mdfe@transportadora.com.br\n"), std::string::npos) << info;
    EXPECT_NE(info.find("to: cliente@destino.com.br\n"), std::string::npos) << info;
    EXPECT_NE(info.find("subject: DAMDFE do MDF-e\n"), std::string::npos) << info;
    EXPECT_NE(info.find("anexo: Relatório.pdf|application/pdf\n"), std::string::npos) << info;
    EXPECT_EQ(readAll(servidor.recebidos() + "/msg1-texto.txt"), "Segue o DAMDFE.");
    // The attachment is the PDF the export wrote, byte for byte, and it is the DAMDFE of this manifest.
    const std::string anexo = readAll(servidor.recebidos() + "/msg1-anexo1.bin");
    EXPECT_EQ(anexo, readAll(pdf));
    ASSERT_EQ(anexo.rfind("%PDF", 0), 0u);
    // pdftotext with "-" writes the extracted text to standard output.
    auto texto = shell("pdftotext " + shq(servidor.recebidos() + "/msg1-anexo1.bin") + " -");
    std::string grupos;
    // The key appears in the PDF in groups of four, separated by blanks. For example, 12345678
    // becomes "1234 5678".
    for (size_t i = 0; i < chave.size(); i += 4) grupos += (i ? " " : "") + chave.substr(i, 4);
    EXPECT_NE(texto.out.find(grupos), std::string::npos) << texto.out;
}

// The text's limit, as the help says: 300 characters (not bytes) go, 301 do not.
TEST_F(ToolEmail, TextoAte300Caracteres) {
    conta(kSenha);
    std::string acentos;
    // Each é is two UTF-8 bytes, so this is 600 bytes but 300 characters. Appending "x" makes 301
    // characters, which the tool rejects with rc 2.
    for (int i = 0; i < 300; ++i) acentos += "é";
    auto s = email("--para cliente@destino.com.br --texto " + shq(acentos + "x"));
    EXPECT_EQ(s.rc, 2) << s.out;
    EXPECT_NE(s.out.find("O texto do e-mail deve ter até 300 caracteres (informado: 301)."), std::string::npos) << s.out;
    EXPECT_EQ(servidor.mensagens(), 0);
    s = email("--para cliente@destino.com.br --texto " + shq(acentos));
    EXPECT_EQ(s.rc, 0) << s.out;
    EXPECT_EQ(servidor.mensagens(), 1);
}

// The PDF's folder cannot be made: the message names the real folder.
TEST_F(ToolEmail, PastaDoPdfComOCaminhoReal) {
    conta(kSenha);
    // A file sits where the pdf folder must be created, so creating the folder fails.
    std::ofstream(raiz + "/TARVO/pdf") << "um arquivo no lugar da pasta";
    auto s = email("--para cliente@destino.com.br");
    EXPECT_EQ(s.rc, 1) << s.out;
    EXPECT_NE(s.out.find("Erro ao gerar PDF. Diretório: " + raiz + "/TARVO/pdf/ não pode ser criado"), std::string::npos)
        << s.out;
    EXPECT_EQ(servidor.mensagens(), 0);
}

TEST_F(ToolEmail, SenhaErradaEContaAusente) {
    conta("Outra-Senha-Errada");
    auto s = email("--para cliente@destino.com.br");
    EXPECT_EQ(s.rc, 1) << s.out;
    EXPECT_NE(s.out.find("Erro na conexão ou autenticação!\n \nVerificar as configurações do E-mail (login e senha)."),
              std::string::npos) << s.out;
    // The wrong password must not appear in the output.
    EXPECT_EQ(s.out.find("Outra-Senha-Errada"), std::string::npos) << s.out;
    EXPECT_EQ(servidor.mensagens(), 0);

    // With the INI removed, the tool reports that no account is set.
    fs::remove(raiz + "/TARVO/Tolvia.ini");
    s = email("--para cliente@destino.com.br");
    EXPECT_EQ(s.rc, 1) << s.out;
    EXPECT_NE(s.out.find("Favor configurar e-mail e senha!"), std::string::npos) << s.out;

    conta(kSenha);
    // An address ending in a dot is rejected with rc 2 before anything is sent.
    s = email("--para cliente@destino.com.");
    EXPECT_EQ(s.rc, 2) << s.out;
    EXPECT_NE(s.out.find("Favor informar um e-mail válido!"), std::string::npos) << s.out;
    EXPECT_EQ(servidor.mensagens(), 0);
}

}  // namespace
