/*
 * Tests a console version of the UI that writes each window's texts as plain lines to a given
 * stream. Its questions are answered from the NORDEL_CONFIRM environment variable rather than by a
 * user. The tests also cover how headlessRequested decides from NORDEL_HEADLESS, DISPLAY and
 * WAYLAND_DISPLAY. Because they change the process environment with POSIX setenv and unsetenv,
 * each test restores those variables before it ends.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "ui/headless.h"

using namespace nordel::ui;

TEST(HeadlessUi, WindowsWriteTheirTexts) {
    std::ostringstream out;
    HeadlessUi ui(out);
    // A bare \r and \r\n are both printed as line breaks, each line after the title.
    EXPECT_TRUE(ui.Mensagem("MDF-e", "linha 1\rlinha 2\r\nlinha 3", 1));
    ui.ExibeAguarde("Consultando MDFe...", true, false);
    // A repeated wait text is printed once, and hiding the wait (empty text, false) prints
    // nothing.
    ui.ExibeAguarde("Consultando MDFe...", true, false);  // same text: not repeated
    ui.ExibeAguarde("", false, false);
    ResultContent c;
    c.mensagem = "Rejeição: 215";
    c.xmlEnviado = "<a/>";
    c.vencimentoCertificado = "31/12/2027";
    // The result prints a fixed header, then a labelled section for each non-empty text, then the
    // certificate's expiry. xmlRetorno is unset here, so it gets no section.
    ui.showResult(c);
    EXPECT_EQ(out.str(),
              "MDF-e\nlinha 1\nlinha 2\nlinha 3\n"
              "Aguarde: Consultando MDFe...\n"
              "Manifesto Eletrônico de Documentos Fiscais - MDF-e\n[Mensagem]\nRejeição: 215\n"
              "[XML Enviado]\n<a/>\nVencimento Certificado: 31/12/2027\n");
}

// Pages the caller hides are not printed; an expired certificate's date is marked.
TEST(HeadlessUi, HiddenPagesAndExpiredDate) {
    std::ostringstream out;
    HeadlessUi ui(out);
    ResultContent c;
    c.mensagem = "Certificado Digital vencido em 01/02/2025 !";
    c.xmlEnviado = "<enviado/>";
    // With the show flags off, the XML sections are left out even though they have content.
    c.showXmlEnviado = false;
    c.xmlRetorno = "<retorno/>";
    c.showXmlRetorno = false;
    c.vencimentoCertificado = "01/02/2025";
    // With no colour on a console, the red flag becomes a " (vencido)" mark after the date.
    c.vencimentoEmVermelho = true;
    ui.showResult(c);
    EXPECT_EQ(out.str(),
              "Manifesto Eletrônico de Documentos Fiscais - MDF-e\n[Mensagem]\nCertificado Digital vencido em 01/02/2025 !\n"
              "Vencimento Certificado: 01/02/2025 (vencido)\n");
}

TEST(HeadlessUi, ConfirmationsComeFromTheEnvironment) {
    struct Case { const char* value; bool yes; };
    // In the tested cases "S" and "s" mean yes, while "N", "sim", an empty value and an unset
    // variable mean no.
    const Case cases[] = {{"S", true}, {"s", true}, {"N", false}, {"", false}, {nullptr, false}, {"sim", false}};
    for (const auto& c : cases) {
        if (c.value) ::setenv("NORDEL_CONFIRM", c.value, 1); else ::unsetenv("NORDEL_CONFIRM");
        std::ostringstream out;
        HeadlessUi ui(out);
        EXPECT_EQ(ui.confirm("Cancelar", "Confirma?"), c.yes) << (c.value ? c.value : "(unset)");
        int confirmed = 0;
        SettingsDialogData d;
        d.certificado = "ABC";
        d.damdfe = 1;
        // onConfirm must run exactly once on yes and never on no. The settings texts are printed
        // either way, with damdfe 1 shown as Paisagem.
        d.onConfirm = [&](const SettingsDialogData&) { ++confirmed; };
        EXPECT_EQ(ui.settingsDialog(d), c.yes);
        EXPECT_EQ(confirmed, c.yes ? 1 : 0);
        EXPECT_NE(out.str().find("Certificado Digital (F8): ABC\nDAMDFe: Paisagem\n"), std::string::npos);
    }
    ::unsetenv("NORDEL_CONFIRM");
}

TEST(HeadlessUi, HeadlessWhenAskedOrWithoutADisplay) {
    struct Case { const char* headless; const char* display; const char* wayland; bool want; };
    // NORDEL_HEADLESS="1" forces headless even with DISPLAY set, and "0" with a display does not.
    // With no flag, a DISPLAY or a WAYLAND_DISPLAY means not headless. Empty values count as
    // unset, so the last case is headless.
    const Case cases[] = {
        {"1", ":0", nullptr, true}, {nullptr, nullptr, nullptr, true}, {nullptr, ":0", nullptr, false},
        {nullptr, nullptr, "wayland-0", false}, {"0", ":0", nullptr, false}, {"", "", "", true},
    };
    auto set = [](const char* k, const char* v) { if (v) ::setenv(k, v, 1); else ::unsetenv(k); };
    for (const auto& c : cases) {
        set("NORDEL_HEADLESS", c.headless);
        set("DISPLAY", c.display);
        set("WAYLAND_DISPLAY", c.wayland);
        EXPECT_EQ(headlessRequested(), c.want);
    }
    ::setenv("NORDEL_HEADLESS", "1", 1);
}

// The e-mail window headless: its texts; with NORDEL_CONFIRM=S the send
// button's checks run and then the send.
TEST(HeadlessUi, EmailWindowTextsAndSendButtonChecks) {
    struct Caso {
        const char* confirm;
        std::string destinatario, assunto;
        const char* mostra;       // expected in the output
        bool enviou;
    };
    // With "N" nothing is sent and a hint is printed. With "S" a blank recipient and an address
    // that fails validaEmail each stop the send with a message. A blank subject is printed as-is,
    // yet the send is expected to carry "Relatório".
    const Caso casos[] = {
        {"N", "cliente@destino.com.br", "Relatório", "E-mail não enviado (NORDEL_CONFIRM=S envia)", false},
        {"S", "   ", "Relatório", "Favor informar o e-mail do destinatário!", false},
        {"S", "cliente@destino.com.", "Relatório", "Favor informar um e-mail válido!", false},
        {"S", "cliente@destino.com.br", " ", "Assunto:  \n", true},
    };
    for (const auto& c : casos) {
        ::setenv("NORDEL_CONFIRM", c.confirm, 1);
        std::ostringstream out;
        nordel::ui::HeadlessUi ui(out);
        nordel::ui::EnvioEmailData d;
        d.destinatario = c.destinatario;
        d.assunto = c.assunto;
        d.validaEmail = [](const std::string& e) { return e.back() != '.'; };
        std::string enviado;
        // The send payload is recorded joined by '|'. An empty result means the send never ran.
        d.enviar = [&](const nordel::ui::EnvioEmailData& x) {
            enviado = x.destinatario + "|" + x.assunto + "|" + x.texto;
            return true;
        };
        ui.envioEmail(d);
        const std::string t = out.str();
        // rfind with position 0 checks that the output begins with the window's title and
        // recipient label.
        EXPECT_EQ(t.rfind("Enviar E-mail\nE-mail destinatário: ", 0), 0u) << t;
        EXPECT_NE(t.find("Formato: Arquivo PDF\nTexto: Arquivo em anexo.\n"), std::string::npos) << t;
        EXPECT_NE(t.find(c.mostra), std::string::npos) << t;
        EXPECT_EQ(!enviado.empty(), c.enviou) << t;
        if (c.enviou) EXPECT_EQ(enviado, "cliente@destino.com.br|Relatório|Arquivo em anexo.");
    }
    ::unsetenv("NORDEL_CONFIRM");
}
