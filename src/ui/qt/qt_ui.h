/*
 * Declares QtUi, the Ui backed by Qt windows. It holds the version string shown in the wait window
 * and raw pointers to the only two windows it keeps between calls, both owned and deleted by QtUi.
 */
#pragma once
#include <memory>
#include <string>

#include "ui/ui.h"

namespace nordel::ui::qt {

class MainWindow;
class WaitWindow;

// The Ui with Qt windows. Creates the QApplication when there is none.
class QtUi : public Ui {
public:
    QtUi(int* argc, char** argv, std::string version);
    ~QtUi() override;

    bool headless() const override { return false; }
    void showMainWindow(const std::string& caption) override;
    void showResult(const ResultContent& content) override;
    bool Mensagem(const std::string& titulo, const std::string& texto, int tipo = 1) override;
    bool confirm(const std::string& titulo, const std::string& texto) override;
    void showError(const std::string& texto) override;
    void ExibeAguarde(const std::string& mensagem, bool timer, bool cancelButton) override;
    void setWaitCaption(const std::string& caption) override;
    bool cancelaProcesso() const override;
    bool settingsDialog(SettingsDialogData& data) override;
    std::optional<std::string> escolherCertificado(CertificatePickerData& data) override;
    void envioEmail(EnvioEmailData& data) override;
    void processEvents() override;
    bool applySkin(const std::string& name) override;

private:
    // Text passed to each WaitWindow it creates.
    std::string version_;
    MainWindow* main_ = nullptr;
    // Non-null only between a non-empty and an empty ExibeAguarde call.
    WaitWindow* wait_ = nullptr;
};

}  // namespace nordel::ui::qt
