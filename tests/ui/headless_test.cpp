#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "ui/headless.h"

using namespace nordel::ui;

TEST(HeadlessUi, WindowsWriteTheirTexts) {
    std::ostringstream out;
    HeadlessUi ui(out);
    EXPECT_TRUE(ui.Mensagem("MDF-e", "linha 1\rlinha 2\r\nlinha 3", 1));
    ui.ExibeAguarde("Consultando MDFe...", true, false);
    ui.ExibeAguarde("Consultando MDFe...", true, false);  // same text: not repeated
    ui.ExibeAguarde("", false, false);
    ResultContent c;
    c.mensagem = "Rejeição: 215";
    c.xmlEnviado = "<a/>";
    c.vencimentoCertificado = "31/12/2027";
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
    c.showXmlEnviado = false;
    c.xmlRetorno = "<retorno/>";
    c.showXmlRetorno = false;
    c.vencimentoCertificado = "01/02/2025";
    c.vencimentoEmVermelho = true;
    ui.showResult(c);
    EXPECT_EQ(out.str(),
              "Manifesto Eletrônico de Documentos Fiscais - MDF-e\n[Mensagem]\nCertificado Digital vencido em 01/02/2025 !\n"
              "Vencimento Certificado: 01/02/2025 (vencido)\n");
}

TEST(HeadlessUi, ConfirmationsComeFromTheEnvironment) {
    struct Case { const char* value; bool yes; };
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
        d.onConfirm = [&](const SettingsDialogData&) { ++confirmed; };
        EXPECT_EQ(ui.settingsDialog(d), c.yes);
        EXPECT_EQ(confirmed, c.yes ? 1 : 0);
        EXPECT_NE(out.str().find("Certificado Digital (F8): ABC\nDAMDFe: Paisagem\n"), std::string::npos);
    }
    ::unsetenv("NORDEL_CONFIRM");
}

TEST(HeadlessUi, HeadlessWhenAskedOrWithoutADisplay) {
    struct Case { const char* headless; const char* display; const char* wayland; bool want; };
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
