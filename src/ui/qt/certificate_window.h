#pragma once
// The certificate picker of the settings dialog (F8): the certificates of the
// folder that stands for the store, one per line, expired ones in red.
#include <QDialog>
#include <functional>
#include <optional>
#include <string>

#include "ui/ui.h"

class QLabel;
class QPushButton;
class QTreeWidget;

namespace nordel::ui::qt {

class CertificateWindow : public QDialog {
public:
    explicit CertificateWindow(CertificatePickerData& data, QWidget* parent = nullptr);

    // The chosen certificate's serial number once accepted.
    const std::string& escolhido() const { return escolhido_; }

    // Asks for a file's password (a masked field); nullopt when cancelled.
    // Tests replace it.
    std::function<std::optional<QString>(const QString& arquivo)> pedirSenha;
    // Asks whether an expired certificate is really wanted, naming its expiry
    // date; true to take it. Tests replace it.
    std::function<bool(const QString& validade)> confirmarVencido;

    QLabel* lblPrompt = nullptr;
    QTreeWidget* lvCertificados = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancelar = nullptr;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void preencher();
    void ajustarColunas();
    void escolher();

    CertificatePickerData& data_;
    std::string escolhido_;
};

}  // namespace nordel::ui::qt
