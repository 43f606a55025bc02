/*
 * Builds the certificate picker dialog: a list filled from CertificatePickerData and a choice step
 * that may first open a password-protected file through the data's abrir callback. preencher turns
 * each certificate into a row, and escolher relies on row i matching data_.certificados[i].
 * ajustarColunas sizes the columns after each fill and each resize. escolher accepts the dialog
 * with the chosen serial number. Passwords are asked through the replaceable pedirSenha callback
 * and wiped from both their QString and std::string copies right after abrir has used them.
 */
#include "ui/qt/certificate_window.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ui/qt/windows.h"

namespace nordel::ui::qt {

namespace {

// Overwrites the characters of a typed password before the string goes.
void limpar(QString& s) {
    // Writes spaces over the characters in place before emptying the string.
    s.fill(QChar(' '));
    s.clear();
}
void limpar(std::string& s) {
    // Writes through a volatile pointer so the compiler cannot drop the zeroing as a dead store
    // before clear.
    volatile char* p = s.data();
    for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

}  // namespace

CertificateWindow::CertificateWindow(CertificatePickerData& data, QWidget* parent) : QDialog(parent), data_(data) {
    setWindowTitle(qs(kTituloSelecaoCertificado));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    resize(860, 320);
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

    // Default password prompt: a modal masked input. It returns nullopt on cancel, and an empty
    // QString when accepted with nothing typed.
    pedirSenha = [this](const QString& arquivo) -> std::optional<QString> {
        QInputDialog d(this);
        d.setWindowTitle("Senha do certificado");
        d.setLabelText(QString::fromUtf8("Senha de ") + arquivo + ":");
        d.setTextEchoMode(QLineEdit::Password);
        d.setOkButtonText("OK");
        d.setCancelButtonText("Cancelar");
        // Wide enough for its title and a long file name.
        d.setMinimumWidth(std::max(420, d.fontMetrics().horizontalAdvance(d.labelText()) + 60));
        if (d.exec() != QDialog::Accepted) return std::nullopt;
        return d.textValue();
    };
    // Default expiry prompt: a Sim/Não MensagemBox (tipo 2), where only Sim returns true.
    confirmarVencido = [this](const QString& validade) {
        MensagemBox box(this);
        box.setup(qs(kTituloSelecaoCertificado),
                  QString::fromUtf8("Este certificado venceu em ") + validade +
                      QString::fromUtf8(".\nA SEFAZ recusa documentos assinados com ele.\n\nDeseja usá-lo mesmo assim?"),
                  2);
        return box.exec() == QDialog::Accepted;
    };
    connect(btnOk, &QPushButton::clicked, this, [this] { escolher(); });
    connect(btnCancelar, &QPushButton::clicked, this, &QDialog::reject);
    connect(lvCertificados, &QTreeWidget::itemDoubleClicked, this, [this] { escolher(); });
    // The list is filled last, so the first row is already selected when the dialog opens.
    preencher();
}

void CertificateWindow::preencher() {
    // Clearing and rebuilding keeps row i equal to data_.certificados[i], which escolher depends
    // on.
    lvCertificados->clear();
    for (const auto& c : data_.certificados) {
        auto* item = new QTreeWidgetItem(lvCertificados);
        if (c.precisaSenha) {
            // A locked file fills only the first and last columns; the other columns stay empty.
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
    ajustarColunas();
    if (lvCertificados->topLevelItemCount() > 0) lvCertificados->setCurrentItem(lvCertificados->topLevelItem(0));
}

// Holder and issuer give way (elided, whole text in the tool tip) so that
// CNPJ/CPF, Validade and Arquivo always stay in sight.
void CertificateWindow::ajustarColunas() {
    auto* h = lvCertificados->header();
    h->setStretchLastSection(false);
    // Every column starts at its content width; only the holder and issuer columns may then be
    // shrunk.
    for (int col = 0; col < 5; ++col) lvCertificados->resizeColumnToContents(col);
    for (int i = 0; i < lvCertificados->topLevelItemCount(); ++i) {
        auto* item = lvCertificados->topLevelItem(i);
        for (int col : {0, 2}) item->setToolTip(col, item->text(col));
    }
    const int fixas = h->sectionSize(1) + h->sectionSize(3) + h->sectionSize(4);
    // livre is the width left for holder and issuer, never below 160. Example: viewport 800 and
    // fixed columns of 300 give 500. With titular 400 and emissor 300 (700 > 500), metade is 250
    // and t = max(250, 500-300) = 250, so each gets 250. With titular 200, the holder keeps 200
    // and the issuer gets 300.
    const int livre = std::max(160, lvCertificados->viewport()->width() - fixas);
    const int titular = h->sectionSize(0), emissor = h->sectionSize(2);
    // When both fit, the columns keep their content widths.
    if (titular + emissor > livre) {
        const int metade = livre / 2;
        const int t = titular <= metade ? titular : std::max(metade, livre - emissor);
        h->resizeSection(0, t);
        h->resizeSection(2, livre - t);
    }
}

void CertificateWindow::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    ajustarColunas();
}

void CertificateWindow::escolher() {
    // With no current item, indexOfTopLevelItem yields -1 and nothing happens.
    const int i = lvCertificados->indexOfTopLevelItem(lvCertificados->currentItem());
    if (i < 0 || static_cast<size_t>(i) >= data_.certificados.size()) return;
    CertificadoDaLista& c = data_.certificados[static_cast<size_t>(i)];
    if (c.precisaSenha) {
        // A locked file cannot be chosen without an abrir callback and a prompt.
        if (!data_.abrir || !pedirSenha) return;
        auto senha = pedirSenha(qs(c.arquivo));
        if (!senha) return;
        std::string s = us(*senha);
        // Both password copies are wiped as soon as they are no longer needed, the QString before
        // abrir runs.
        limpar(*senha);
        const std::string erro = data_.abrir(c, s);
        limpar(s);
        // The list is refilled so any change abrir made shows, then the selection is restored to
        // the same row.
        preencher();
        lvCertificados->setCurrentItem(lvCertificados->topLevelItem(i));
        // On failure the dialog stays open, so another password or row can be tried.
        if (!erro.empty()) {
            QMessageBox::warning(this, qs(kTituloSelecaoCertificado), qs(erro));
            return;
        }
    }
    // An expired certificate needs an explicit yes. Without a confirmarVencido callback it is
    // taken without asking.
    if (c.vencido && confirmarVencido && !confirmarVencido(qs(c.validade))) return;
    escolhido_ = c.numeroSerie;
    accept();
}

}  // namespace nordel::ui::qt
