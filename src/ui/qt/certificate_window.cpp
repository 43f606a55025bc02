#include "ui/qt/certificate_window.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ui/qt/windows.h"

namespace nordel::ui::qt {

namespace {

// Overwrites the characters of a typed password before the string goes.
void limpar(QString& s) {
    s.fill(QChar(' '));
    s.clear();
}
void limpar(std::string& s) {
    volatile char* p = s.data();
    for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

}  // namespace

CertificateWindow::CertificateWindow(CertificatePickerData& data, QWidget* parent) : QDialog(parent), data_(data) {
    setWindowTitle(qs(kTituloSelecaoCertificado));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    resize(760, 320);
    auto* layout = new QVBoxLayout(this);
    lblPrompt = new QLabel(qs(kPromptSelecaoCertificado), this);
    layout->addWidget(lblPrompt);
    lvCertificados = new QTreeWidget(this);
    lvCertificados->setRootIsDecorated(false);
    lvCertificados->setAllColumnsShowFocus(true);
    lvCertificados->setHeaderLabels({"Titular", "CNPJ/CPF", "Emissor", "Validade", "Arquivo"});
    layout->addWidget(lvCertificados, 1);
    auto* buttons = new QHBoxLayout;
    btnOk = new QPushButton("Ok", this);
    btnCancelar = new QPushButton("Cancelar", this);
    btnOk->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancelar);
    layout->addLayout(buttons);

    pedirSenha = [this](const QString& arquivo) -> std::optional<QString> {
        bool ok = false;
        QString senha = QInputDialog::getText(this, "Senha do certificado",
                                              QString::fromUtf8("Senha de ") + arquivo + ":", QLineEdit::Password,
                                              QString(), &ok);
        if (!ok) return std::nullopt;
        return senha;
    };
    connect(btnOk, &QPushButton::clicked, this, [this] { escolher(); });
    connect(btnCancelar, &QPushButton::clicked, this, &QDialog::reject);
    connect(lvCertificados, &QTreeWidget::itemDoubleClicked, this, [this] { escolher(); });
    preencher();
}

void CertificateWindow::preencher() {
    lvCertificados->clear();
    for (const auto& c : data_.certificados) {
        auto* item = new QTreeWidgetItem(lvCertificados);
        if (c.precisaSenha) {
            item->setText(0, QString::fromUtf8("(senha necessária)"));
            item->setForeground(0, QColor(Qt::darkGray));
        } else {
            item->setText(0, qs(c.titular));
            item->setText(1, qs(c.cnpj));
            item->setText(2, qs(c.emissor));
            item->setText(3, qs(c.validade) + (c.vencido ? " (vencido)" : ""));
            if (c.vencido)
                for (int col = 0; col < 5; ++col) item->setForeground(col, QColor(Qt::red));
        }
        item->setText(4, qs(c.arquivo));
    }
    for (int col = 0; col < 5; ++col) lvCertificados->resizeColumnToContents(col);
    if (lvCertificados->topLevelItemCount() > 0) lvCertificados->setCurrentItem(lvCertificados->topLevelItem(0));
}

void CertificateWindow::escolher() {
    const int i = lvCertificados->indexOfTopLevelItem(lvCertificados->currentItem());
    if (i < 0 || static_cast<size_t>(i) >= data_.certificados.size()) return;
    CertificadoDaLista& c = data_.certificados[static_cast<size_t>(i)];
    if (c.precisaSenha) {
        if (!data_.abrir || !pedirSenha) return;
        auto senha = pedirSenha(qs(c.arquivo));
        if (!senha) return;
        std::string s = us(*senha);
        limpar(*senha);
        const std::string erro = data_.abrir(c, s);
        limpar(s);
        preencher();
        lvCertificados->setCurrentItem(lvCertificados->topLevelItem(i));
        if (!erro.empty()) {
            QMessageBox::warning(this, qs(kTituloSelecaoCertificado), qs(erro));
            return;
        }
    }
    escolhido_ = c.numeroSerie;
    accept();
}

}  // namespace nordel::ui::qt
