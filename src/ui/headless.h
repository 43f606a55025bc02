#pragma once
#include <iosfwd>

#include "ui/ui.h"

namespace nordel::ui {

// Writes every window's text to a stream (standard output by default);
// confirmations come from NORDEL_CONFIRM ("S" yes; anything else no).
class HeadlessUi : public Ui {
public:
    HeadlessUi();
    explicit HeadlessUi(std::ostream& out);

    bool headless() const override { return true; }
    void showMainWindow(const std::string& caption) override;
    void showResult(const ResultContent& content) override;
    bool Mensagem(const std::string& titulo, const std::string& texto, int tipo = 1) override;
    bool confirm(const std::string& titulo, const std::string& texto) override;
    void showError(const std::string& texto) override;
    void ExibeAguarde(const std::string& mensagem, bool timer, bool cancelButton) override;
    void setWaitCaption(const std::string& caption) override;
    bool cancelaProcesso() const override { return false; }
    bool settingsDialog(SettingsDialogData& data) override;
    // Lists the certificates; without a screen nobody chooses: nullopt.
    std::optional<std::string> escolherCertificado(CertificatePickerData& data) override;
    void envioEmail(EnvioEmailData& data) override;
    void processEvents() override {}
    bool applySkin(const std::string&) override { return false; }

private:
    std::ostream& out_;
    std::string waitText_;
};

// The answer NORDEL_CONFIRM gives ("S" or "s": true).
bool confirmedByEnvironment();

// NORDEL_HEADLESS=1 (any value but empty or "0"), or no DISPLAY and no
// WAYLAND_DISPLAY.
bool headlessRequested();

// Line breaks of the suite's texts (CR, CR LF) as "\n".
std::string toLines(const std::string& text);

}  // namespace nordel::ui
