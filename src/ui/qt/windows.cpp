/*
 * Builds the Qt windows that QtUi drives, plus the helpers they share. The caller fills each
 * dialog through setters or public widgets and sets its std::function members (onConfirm,
 * pickCertificate, validaEmail, informar, enviar) before exec. The dialog reports back through its
 * result code and those callbacks. The result dialog shows the message with normalized line breaks
 * and the XML pretty-printed by prettyXml and coloured by XmlHighlighter. Wait texts are fitted
 * with ajustarFonte. MensagemBox, WaitWindow and MainWindow centre themselves in setVisible before
 * being mapped, and WaitWindow and MainWindow refuse close requests that come from the window
 * manager.
 */
#include "ui/qt/windows.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFocusEvent>
#include <QScreen>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSyntaxHighlighter>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QXmlStreamReader>

#include "ui/ui.h"

namespace nordel::ui::qt {

// Decodes using the explicit length, so embedded NUL bytes survive the conversion.
QString qs(const std::string& utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }
std::string us(const QString& s) { return s.toUtf8().toStdString(); }

namespace {

// Sizes are in pixels, not points, so text keeps its proportion to the fixed pixel geometry of the
// windows whatever the screen's DPI.
QFont tahoma(int pixels, bool bold = false) {
    QFont f("Tahoma");
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

// Colours tags, attribute names, attribute values and comments.
class XmlHighlighter : public QSyntaxHighlighter {
public:
    explicit XmlHighlighter(QTextDocument* doc) : QSyntaxHighlighter(doc) {
        tag_.setForeground(QColor(0x80, 0x00, 0x00));
        attr_.setForeground(QColor(0xC0, 0x00, 0x00));
        value_.setForeground(QColor(0x00, 0x00, 0xC0));
        comment_.setForeground(Qt::darkGray);
        decl_.setForeground(Qt::darkMagenta);
    }

protected:
    // Runs once per text block with no state carried over, so a comment or declaration spanning
    // lines is not coloured. Later passes override earlier ones, so declaration and comment
    // colours win over tag and attribute colours inside them.
    void highlightBlock(const QString& text) override {
        // Static, so each pattern is compiled once for all blocks.
        static const QRegularExpression tagRe(R"(</?[\w:.-]+|/?>)");
        // Group 1 is the attribute name and group 2 the quoted value; they get separate colours.
        static const QRegularExpression attrRe(R"(([\w:.-]+)\s*=\s*("[^"]*"|'[^']*'))");
        static const QRegularExpression declRe(R"(<\?.*?\?>)");
        static const QRegularExpression commentRe(R"(<!--.*?-->)");
        for (auto it = tagRe.globalMatch(text); it.hasNext();) {
            auto m = it.next();
            setFormat(static_cast<int>(m.capturedStart()), static_cast<int>(m.capturedLength()), tag_);
        }
        for (auto it = attrRe.globalMatch(text); it.hasNext();) {
            auto m = it.next();
            setFormat(static_cast<int>(m.capturedStart(1)), static_cast<int>(m.capturedLength(1)), attr_);
            setFormat(static_cast<int>(m.capturedStart(2)), static_cast<int>(m.capturedLength(2)), value_);
        }
        for (auto it = declRe.globalMatch(text); it.hasNext();) {
            auto m = it.next();
            setFormat(static_cast<int>(m.capturedStart()), static_cast<int>(m.capturedLength()), decl_);
        }
        for (auto it = commentRe.globalMatch(text); it.hasNext();) {
            auto m = it.next();
            setFormat(static_cast<int>(m.capturedStart()), static_cast<int>(m.capturedLength()), comment_);
        }
    }

private:
    QTextCharFormat tag_, attr_, value_, comment_, decl_;
};

QPlainTextEdit* xmlView(QWidget* parent) {
    auto* v = new QPlainTextEdit(parent);
    v->setReadOnly(true);
    v->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono("DejaVu Sans Mono");
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(13);
    v->setFont(mono);
    // Parented to the document, so it lives and dies with the view.
    new XmlHighlighter(v->document());
    return v;
}

void installOnChildren(QWidget* w, QObject* filter) {
    // Only children that exist at the time of the call get the filter.
    for (auto* c : w->findChildren<QWidget*>()) c->installEventFilter(filter);
}

}  // namespace

void centrar(QWidget* w) {
    // Uses the parent's top-level window, so a small parent widget does not narrow the area.
    QWidget* p = w->parentWidget() ? w->parentWidget()->window() : nullptr;
    QRect area;
    if (p && p->isVisible()) area = p->frameGeometry();
    else if (QScreen* s = w->screen() ? w->screen() : QGuiApplication::primaryScreen()) area = s->availableGeometry();
    // With no area to centre on, the window stays where it is.
    if (area.isEmpty()) return;
    QRect r = w->frameGeometry();
    r.moveCenter(area.center());
    w->move(r.topLeft());
    // A place the program asks for, not one the user chose: with the user's
    // flag (USPosition) an X server without backing store leaves a window
    // that opens over another one black until something moves it.
    w->setAttribute(Qt::WA_Moved, false);
}

// Picks the largest pixel size, from maxPixels down to 8, at which no single word is wider than
// the label and the word-wrapped text fits its height. If no size passes, the loop ends with 8
// set. Example: with maxPixels 33 it tries 33, 32, and so on, and keeps the first size that passes
// both tests.
void ajustarFonte(QLabel* label, int maxPixels) {
    const QString text = label->text();
    const QRect area = label->contentsRect();
    QFont f = label->font();
    for (int px = maxPixels; px >= 8; --px) {
        f.setPixelSize(px);
        QFontMetrics fm(f);
        bool cabe = true;
        // A word wider than the label would be broken or clipped, so each word is measured on its
        // own.
        for (const QString& palavra : text.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts))
            if (fm.horizontalAdvance(palavra) > area.width()) cabe = false;
        if (cabe && fm.boundingRect(area, Qt::TextWordWrap | static_cast<int>(label->alignment()), text).height() <= area.height())
            break;
    }
    label->setFont(f);
}

// Re-indents XML by two spaces per level. Returns the input untouched when it is blank or the
// reader reports an error.
QString prettyXml(const QString& xml) {
    if (xml.trimmed().isEmpty()) return xml;
    auto esc = [](QString t, bool attr) {
        // Text the reader decoded is escaped again. Quotes are escaped only in attribute values,
        // which are always written with double quotes.
        t.replace('&', "&amp;").replace('<', "&lt;").replace('>', "&gt;");
        if (attr) t.replace('"', "&quot;");
        return t;
    };
    QXmlStreamReader r(xml);
    r.setNamespaceProcessing(false);  // names and xmlns declarations stay as written
    QString out;
    int depth = 0;
    bool openTag = false;  // "<name ..." written, ">" not yet
    bool afterText = false;
    auto indent = [&](int d) { return QString(d * 2, ' '); };
    auto closeOpen = [&] {
        if (openTag) out += ">";
        openTag = false;
    };
    auto newline = [&] {
        // Adds a line break only when the output does not already end with one, so consecutive
        // tags never leave blank lines.
        if (!out.isEmpty() && !out.endsWith('\n')) out += '\n';
    };
    while (!r.atEnd()) {
        switch (r.readNext()) {
        case QXmlStreamReader::StartDocument: {
            // The version defaults to 1.0 when the reader reports none.
            out += "<?xml version=\"" + (r.documentVersion().isEmpty() ? QString("1.0") : r.documentVersion().toString()) + "\"";
            if (!r.documentEncoding().isEmpty()) out += " encoding=\"" + r.documentEncoding().toString() + "\"";
            if (r.isStandaloneDocument()) out += " standalone=\"yes\"";
            out += "?>\n";
            break;
        }
        case QXmlStreamReader::StartElement:
            closeOpen();
            newline();
            // The start tag is left open so an element with no content can close as <name/>.
            out += indent(depth) + "<" + r.qualifiedName().toString();
            for (const auto& a : r.attributes())
                out += " " + a.qualifiedName().toString() + "=\"" + esc(a.value().toString(), true) + "\"";
            openTag = true;
            afterText = false;
            ++depth;
            break;
        case QXmlStreamReader::EndElement:
            // depth drops first, so the closing tag lines up with its start tag.
            --depth;
            if (openTag) {
                out += "/>\n";
                openTag = false;
            } else {
                // Example: the elements of <a><b>x</b><c/></a> come out as <a>, then "  <b>x</b>",
                // then "  <c/>", then </a>, each on its own line.
                if (!afterText) {
                    newline();
                    out += indent(depth);
                }
                out += "</" + r.qualifiedName().toString() + ">\n";
            }
            afterText = false;
            break;
        case QXmlStreamReader::Characters:
            // Whitespace-only text is dropped, so the input's own indentation is replaced.
            if (r.isWhitespace()) break;
            closeOpen();
            // A CDATA section is kept as CDATA, and its content is not escaped.
            out += r.isCDATA() ? "<![CDATA[" + r.text().toString() + "]]>" : esc(r.text().toString(), false);
            afterText = true;
            break;
        case QXmlStreamReader::Comment:
            closeOpen();
            newline();
            out += indent(depth) + "<!--" + r.text().toString() + "-->\n";
            break;
        case QXmlStreamReader::ProcessingInstruction:
            closeOpen();
            newline();
            out += indent(depth) + "<?" + r.processingInstructionTarget().toString() + " " +
                   r.processingInstructionData().toString() + "?>\n";
            break;
        default:
            break;
        }
    }
    // Partial output is discarded on any parse error, such as a truncated document.
    if (r.hasError()) return xml;
    // trimmed removes the newline after the last closing tag.
    return out.trimmed();
}

// ---------------------------------------------------------------- result window

ResultWindow::ResultWindow(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QString::fromUtf8("Manifesto Eletrônico de Documentos Fiscais - MDF-e"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFont(tahoma(13));
    // Fixed size, so the tab and button layouts never reflow.
    setFixedSize(810, 610);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    pcPrincipal = new QTabWidget(this);
    cxmmMensagem = new QPlainTextEdit(pcPrincipal);
    cxmmMensagem->setReadOnly(true);
    cxmmMensagem->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    cxmmMensagem->setFont(tahoma(24));
    // The three XML pages share the same read-only, unwrapped, highlighted view.
    wbRetornoWS = xmlView(pcPrincipal);
    wbXMLEnviado = xmlView(pcPrincipal);
    wbXMLRetorno = xmlView(pcPrincipal);
    pcPrincipal->addTab(cxmmMensagem, "Mensagem");
    pcPrincipal->addTab(wbRetornoWS, "Retorno WS");
    pcPrincipal->addTab(wbXMLEnviado, "XML Enviado");
    pcPrincipal->addTab(wbXMLRetorno, "XML Retorno");
    // Retorno WS starts hidden; setRetornoWS decides whether it shows.
    pcPrincipal->setTabVisible(1, false);
    layout->addWidget(pcPrincipal, 1);

    tabBotoes = new QWidget(this);
    tabBotoes->setFixedHeight(70);
    auto* bar = new QHBoxLayout(tabBotoes);
    lblDataCertificado = new QLabel("Vencimento Certificado:", tabBotoes);
    edtDataVencCertificado = new QLineEdit(tabBotoes);
    edtDataVencCertificado->setReadOnly(true);
    edtDataVencCertificado->setFont(tahoma(20));
    edtDataVencCertificado->setFixedWidth(160);
    btnFechar = new QPushButton("Fechar", tabBotoes);
    btnFechar->setFixedSize(110, 40);
    bar->addWidget(lblDataCertificado);
    bar->addWidget(edtDataVencCertificado);
    bar->addStretch(1);
    bar->addWidget(btnFechar);
    layout->addWidget(tabBotoes);

    connect(btnFechar, &QPushButton::clicked, this, &QDialog::close);
    // The filter goes on every child, so Escape and Ctrl+Tab are seen whichever widget has focus.
    installOnChildren(this, this);
}

void ResultWindow::setMensagem(const QString& text) {
    QString t = text;
    // CR LF is replaced first and lone CR after, so a pair gives one line break.
    t.replace("\r\n", "\n").replace('\r', '\n');
    cxmmMensagem->setPlainText(t);
}
void ResultWindow::setRetornoWS(const QString& xml, bool visible) {
    wbRetornoWS->setPlainText(prettyXml(xml));
    pcPrincipal->setTabVisible(1, visible);
}
void ResultWindow::setXmlEnviado(const QString& xml, bool visible) {
    wbXMLEnviado->setPlainText(prettyXml(xml));
    pcPrincipal->setTabVisible(2, visible);
}
void ResultWindow::setXmlRetorno(const QString& xml, bool visible) {
    wbXMLRetorno->setPlainText(prettyXml(xml));
    pcPrincipal->setTabVisible(3, visible);
}
void ResultWindow::setVencimentoCertificado(const QString& date, bool emVermelho, bool habilitado) {
    edtDataVencCertificado->setText(date);
    QPalette p = edtDataVencCertificado->palette();
    // When not red, the colour comes from the dialog's own palette, which undoes an earlier red.
    p.setColor(QPalette::Text, emVermelho ? QColor(Qt::red) : palette().color(QPalette::Text));
    edtDataVencCertificado->setPalette(p);
    edtDataVencCertificado->setEnabled(habilitado);
}

void ResultWindow::showEvent(QShowEvent* e) {
    // Each showing opens on the Mensagem tab.
    pcPrincipal->setCurrentIndex(0);
    QDialog::showEvent(e);
}

bool ResultWindow::eventFilter(QObject* o, QEvent* e) {
    // Escape closes the dialog from any child.
    if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
        close();
        return true;
    }
    // Ctrl+Tab walks the shown pages only: QTabWidget's own walk lands on hidden ones.
    if (e->type() == QEvent::KeyPress || e->type() == QEvent::ShortcutOverride) {
        auto* k = static_cast<QKeyEvent*>(e);
        const bool tab = k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab;
        if (tab && (k->modifiers() & Qt::ControlModifier)) {
            // ShortcutOverride is accepted too, so the tab widget's own shortcut never fires. The
            // page changes only on KeyPress.
            if (e->type() == QEvent::KeyPress) {
                const bool back = k->key() == Qt::Key_Backtab || (k->modifiers() & Qt::ShiftModifier);
                const int n = pcPrincipal->count();
                for (int i = 1, cur = pcPrincipal->currentIndex(); i < n; ++i) {
                    // Steps one page at a time with a non-negative modulo that wraps around, and
                    // stops at the first visible page. Example: with 4 pages, page 1 hidden and
                    // current 0, forward tries 1 (hidden) and then 2. Backward gives ((0-1)%4+4)%4
                    // = 3.
                    const int j = ((back ? cur - i : cur + i) % n + n) % n;
                    if (pcPrincipal->isTabVisible(j)) {
                        pcPrincipal->setCurrentIndex(j);
                        break;
                    }
                }
            }
            e->accept();
            return true;
        }
    }
    return QDialog::eventFilter(o, e);
}

// ---------------------------------------------------------------- message box

MensagemBox::MensagemBox(QWidget* parent) : QDialog(parent) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFont(tahoma(11));
    lblMsg = new QLabel(this);
    lblMsg->setFont(tahoma(11, true));
    lblMsg->move(32, 16);
    bar_ = new QWidget(this);
    btnOk = new QPushButton("Ok", bar_);
    btnSim = new QPushButton("Sim", bar_);
    btnNao = new QPushButton(QString::fromUtf8("Não"), bar_);
    for (auto* b : {btnOk, btnSim, btnNao}) b->setFixedSize(75, 25);
    // Ok and Sim both end with Accepted; Não and the close button end with Rejected. So
    // QtUi::Mensagem reads Accepted as yes for either type.
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnSim, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
    connect(btnNao, &QPushButton::clicked, this, &QDialog::reject);
    // The filter lets + and - move focus between Sim and Não.
    btnSim->installEventFilter(this);
    btnNao->installEventFilter(this);
    resize(350, 86);
}

// tipo 1 shows Ok alone; any other value shows Sim and Não.
void MensagemBox::setup(const QString& titulo, const QString& texto, int tipo) {
    setWindowTitle(titulo);
    QString t = texto;
    t.replace("\r\n", "\n").replace('\r', '\n');
    lblMsg->setText(t);
    lblMsg->adjustSize();

    int w = 350, h = 86;
    const int bh = btnSim->height();
    // The box grows from 350x86 to fit the label. Example: a 300x60 label with 25-pixel buttons
    // gives 60+25+32 = 117 >= 86, so h = 60+32+50 = 142. Then 300+75+12 = 387 >= 350, so w = 387.
    if (lblMsg->height() + bh + 32 >= h) h = lblMsg->height() + 32 + 2 * bh;
    if (lblMsg->width() + btnSim->width() + 12 >= w) w = lblMsg->width() + btnSim->width() + 12;
    setFixedSize(w, h);

    // The buttons sit vertically centred in a 41-pixel bar across the bottom, so y is 8.
    const int barH = 41;
    bar_->setGeometry(0, h - barH, w, barH);
    const int y = (barH - 25) / 2;
    if (tipo == 1) {
        btnSim->hide();
        btnNao->hide();
        btnOk->show();
        // Ok keeps its distance from the right edge as the box widens: x is 273 at width 350 and
        // 310 at 387.
        btnOk->move(273 + (w - 350), y);
        btnOk->setDefault(true);
    } else {
        btnOk->hide();
        btnSim->show();
        btnNao->show();
        btnNao->move(w - 75 - 2, y);
        btnSim->move(w - 150 - 4, y);
        // Sim is the default button, so Enter answers yes.
        btnSim->setDefault(true);
    }
}

// Placed before it is mapped: moved as it appears, it stays unpainted on X
// servers without backing store until something else exposes it.
void MensagemBox::setVisible(bool visible) {
    if (visible && !isVisible()) centrar(this);
    QDialog::setVisible(visible);
}

bool MensagemBox::eventFilter(QObject* o, QEvent* e) {
    if (e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        // The filter is installed only on Sim and Não, so only those buttons react to these keys.
        if (k->key() == Qt::Key_Plus) { focusNextChild(); return true; }
        if (k->key() == Qt::Key_Minus) { focusPreviousChild(); return true; }
    }
    return QDialog::eventFilter(o, e);
}

// ---------------------------------------------------------------- wait window

WaitWindow::WaitWindow(const QString& version, QWidget* parent) : QDialog(parent) {
    setWindowTitle("Aguarde");
    // No border icons: the run closes it.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(700, 131);
    lblAguarde = new QLabel("Aguarde . . . ", this);
    lblAguarde->setGeometry(0, 0, 700, 131);
    lblAguarde->setContentsMargins(8, 4, 8, 4);
    lblAguarde->setAlignment(Qt::AlignCenter);
    lblAguarde->setWordWrap(true);
    lblAguarde->setFont(tahoma(33));
    progres = new QProgressBar(this);
    progres->setGeometry(0, 115, 700, 16);
    progres->setRange(0, 100);
    progres->hide();
    btnCancelar = new QPushButton("Cancelar", this);
    btnCancelar->setGeometry(700 - 85, 131 - 30, 80, 25);
    btnCancelar->hide();
    lblVersao = new QLabel(QString::fromUtf8("Versão: ") + version, this);
    lblVersao->move(8, 140);  // below the visible area, as designed
    tmr1 = new QTimer(this);
    tmr1->setInterval(3000);
    connect(tmr1, &QTimer::timeout, this, [this] {
        // The timer stops itself while it repaints and handles events, so no timeout can be
        // delivered inside processEvents. It restarts afterwards.
        tmr1->stop();
        repaint();
        QApplication::processEvents();
        // Advances by 10 and wraps from 100 back to 0.
        progres->setValue(progres->value() >= 100 ? 0 : progres->value() + 10);
        tmr1->start();
    });
    // Only raises the flag that QtUi::cancelaProcesso reports. Nothing here resets it, so it stays
    // set for this window's life.
    connect(btnCancelar, &QPushButton::clicked, this, [this] { CancelaProcesso = true; });
}

void WaitWindow::update(const QString& mensagem, bool timer, bool cancelButton) {
    // true starts the 3-second tick; false stops it.
    if (timer) tmr1->start(); else tmr1->stop();
    lblAguarde->setText(mensagem);
    // Shrinks the font from 33 pixels until the new message fits.
    ajustarFonte(lblAguarde, 33);
    btnCancelar->setVisible(cancelButton);
}

void WaitWindow::setVisible(bool visible) {
    if (visible && !isVisible()) centrar(this);
    QDialog::setVisible(visible);
}

void WaitWindow::closeEvent(QCloseEvent* e) {
    // Window managers that keep a close button anyway (openbox does) cannot
    // close it under the running operation: only ExibeAguarde("") does.
    if (e->spontaneous()) {
        e->ignore();
        return;
    }
    // Stops the tick so it cannot fire after the window closes.
    tmr1->stop();
    QWidget::closeEvent(e);
}

// ---------------------------------------------------------------- settings dialog

SettingsWindow::SettingsWindow(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QString::fromUtf8("Configurações MDF-e"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(800, 600);
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(QString::fromUtf8("Configurações:"), this);
    auto* g = new QVBoxLayout(group);
    g->addWidget(new QLabel("Certificado Digital (F8):", group));
    auto* row = new QHBoxLayout;
    edtCertificado = new QLineEdit(group);
    auto* ellipsis = new QToolButton(group);
    ellipsis->setText("...");
    row->addWidget(edtCertificado, 1);
    row->addWidget(ellipsis);
    g->addLayout(row);
    auto* radio = new QGroupBox("DAMDFe:", group);
    auto* r = new QHBoxLayout(radio);
    rbRetrato = new QRadioButton("Retrato", radio);
    rbPaisagem = new QRadioButton("Paisagem", radio);
    r->addWidget(rbRetrato);
    r->addWidget(rbPaisagem);
    // Retrato is checked by default until setValues sets the real choice.
    rbRetrato->setChecked(true);
    g->addWidget(radio);
    auto* pag = new QGroupBox(QString::fromUtf8("Pagamento (carga lotação e TAC):"), group);
    auto* pg = new QGridLayout(pag);
    edtCodBanco = new QLineEdit(pag);
    // QLineEdit also truncates text longer than these limits when it is set through setText.
    edtCodBanco->setMaxLength(5);
    edtCodAgencia = new QLineEdit(pag);
    edtCodAgencia->setMaxLength(10);
    edtCNPJIPEF = new QLineEdit(pag);
    edtCNPJIPEF->setMaxLength(18);
    edtPIX = new QLineEdit(pag);
    edtPIX->setMaxLength(60);
    pg->addWidget(new QLabel("Banco:", pag), 0, 0);
    pg->addWidget(edtCodBanco, 0, 1);
    pg->addWidget(new QLabel(QString::fromUtf8("Agência:"), pag), 0, 2);
    pg->addWidget(edtCodAgencia, 0, 3);
    pg->addWidget(new QLabel("CNPJ IPEF:", pag), 1, 0);
    pg->addWidget(edtCNPJIPEF, 1, 1);
    pg->addWidget(new QLabel("PIX:", pag), 1, 2);
    pg->addWidget(edtPIX, 1, 3);
    g->addWidget(pag);
    g->addStretch(1);
    layout->addWidget(group, 1);
    auto* buttons = new QHBoxLayout;
    btnConfirma = new QPushButton("Confirmar", this);
    btnFechar = new QPushButton("Fechar", this);
    buttons->addStretch(1);
    buttons->addWidget(btnConfirma);
    buttons->addWidget(btnFechar);
    layout->addLayout(buttons);

    connect(ellipsis, &QToolButton::clicked, this, [this] { pick(); });
    connect(btnConfirma, &QPushButton::clicked, this, [this] {
        // onConfirm runs before accept, so the caller reads the fields while the dialog is still
        // alive.
        if (onConfirm) onConfirm();
        accept();
    });
    connect(btnFechar, &QPushButton::clicked, this, &QDialog::reject);
    edtCertificado->installEventFilter(this);
}

void SettingsWindow::setValues(const QString& certificado, int damdfe) {
    edtCertificado->setText(certificado);
    (damdfe == 1 ? rbPaisagem : rbRetrato)->setChecked(true);
}

QString SettingsWindow::certificado() const { return edtCertificado->text(); }
int SettingsWindow::damdfe() const { return rbPaisagem->isChecked() ? 1 : 0; }

void SettingsWindow::pick() {
    if (!pickCertificate) return;
    // The field changes only when the picker returns a serial number; a cancel leaves the typed
    // text.
    if (auto serial = pickCertificate()) edtCertificado->setText(qs(*serial));
}

bool SettingsWindow::eventFilter(QObject* o, QEvent* e) {
    // F8 opens the picker only while the certificate field has focus, and the key is consumed.
    if (o == edtCertificado && e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_F8) {
        pick();
        return true;
    }
    return QDialog::eventFilter(o, e);
}

// ---------------------------------------------------------------- e-mail window

TfrmEnvioEmail::TfrmEnvioEmail(QWidget* parent) : QDialog(parent) {
    setObjectName("frmEnvioEmail");
    setWindowTitle("Enviar E-mail");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFont(tahoma(13));
    setFixedSize(600, 400);
    auto rotulo = [this](const QString& t, int y) {
        auto* l = new QLabel(t, this);
        l->move(16, y);
        l->adjustSize();
        return l;
    };
    rotulo(QString::fromUtf8("E-mail destinatário:"), 12);
    edtEmailDest = new QLineEdit(this);
    edtEmailDest->setObjectName("edtEmailDest");
    edtEmailDest->setGeometry(16, 32, 568, 26);
    edtEmailDest->setToolTip(QString::fromUtf8("E-mail do destinatário."));
    rotulo("Assunto:", 66);
    edtAssunto = new QLineEdit(QString::fromUtf8("Relatório"), this);
    edtAssunto->setObjectName("edtAssunto");
    edtAssunto->setGeometry(16, 86, 568, 26);
    rotulo("Formato:", 120);
    cbbExportar = new QComboBox(this);
    cbbExportar->setObjectName("cbbExportar");
    cbbExportar->addItems({"Arquivo PDF", "Tabela Excel"});
    cbbExportar->setCurrentIndex(0);
    // Disabled, so PDF is the only format offered.
    cbbExportar->setEnabled(false);
    cbbExportar->setGeometry(16, 140, 200, 26);
    rotulo("Texto:", 174);
    memoTexto = new QPlainTextEdit(QString("Arquivo em anexo."), this);
    memoTexto->setObjectName("memoTexto");
    memoTexto->setGeometry(16, 194, 568, 148);
    memoTexto->setTabChangesFocus(true);
    btnEnviar = new QPushButton("&Enviar", this);
    btnEnviar->setObjectName("btnEnviar");
    btnEnviar->setGeometry(394, 356, 90, 30);
    btnEnviar->setToolTip(QString::fromUtf8("Confirma o envio do e-mail."));
    btnFechar = new QPushButton("&Fechar", this);
    btnFechar->setObjectName("btnFechar");
    btnFechar->setGeometry(494, 356, 90, 30);
    btnFechar->setToolTip("Fecha a tela de envio do E-mail.");
    // Without auto-default, Enter in a field presses no button.
    btnEnviar->setAutoDefault(false);
    btnFechar->setAutoDefault(false);

    // The memo keeps at most 300 characters.
    connect(memoTexto, &QPlainTextEdit::textChanged, this, [this] {
        const QString t = memoTexto->toPlainText();
        // Setting the text emits textChanged again, but that second pass is within the limit and
        // returns.
        if (t.size() <= kMaxTexto) return;
        memoTexto->setPlainText(t.left(kMaxTexto));
        memoTexto->moveCursor(QTextCursor::End);
    });
    connect(btnEnviar, &QPushButton::clicked, this, [this] { btnEnviarClick(); });
    connect(btnFechar, &QPushButton::clicked, this, &QDialog::reject);
    edtEmailDest->installEventFilter(this);
}

void TfrmEnvioEmail::showEvent(QShowEvent* e) {
    // A window without a parent is centred on its screen; a dialog with a parent keeps Qt's
    // placement over it.
    if (!parentWidget()) {
        if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
    }
    QDialog::showEvent(e);
}

bool TfrmEnvioEmail::edtEmailDestExit() {
    const QString t = edtEmailDest->text();
    // An empty text, or no validator, counts as valid.
    if (t.isEmpty() || !validaEmail || validaEmail(us(t))) return true;
    // conferindo_ stops the FocusOut events caused by the message box and by returning focus from
    // running this check again.
    conferindo_ = true;
    if (informar) informar(QString::fromUtf8("Favor informar um e-mail válido!"));
    edtEmailDest->setFocus();
    conferindo_ = false;
    return false;
}

void TfrmEnvioEmail::btnEnviarClick() {
    // A fresh EnvioEmailData holds only the three texts, not the window's callbacks.
    EnvioEmailData d;
    d.destinatario = us(edtEmailDest->text());
    d.assunto = us(edtAssunto->text());
    d.texto = us(memoTexto->toPlainText());
    if (std::string m = ConferirEnvioEmail(d); !m.empty()) {
        if (informar) informar(qs(m));
        edtEmailDest->setFocus();
        return;
    }
    // The subject is written back from d, so the field shows whatever the check left in d.assunto,
    // which is what gets sent.
    edtAssunto->setText(qs(d.assunto));
    // The window closes only when enviar exists and reports success; otherwise it stays open.
    if (enviar && enviar(d.destinatario, d.assunto, d.texto)) accept();
}

bool TfrmEnvioEmail::eventFilter(QObject* o, QEvent* e) {
    if (o == edtEmailDest && e->type() == QEvent::FocusOut && !conferindo_) {
        // Leaving the field for another control of this window, not to another window.
        const auto r = static_cast<QFocusEvent*>(e)->reason();
        if (r != Qt::ActiveWindowFocusReason && r != Qt::PopupFocusReason) edtEmailDestExit();
    }
    return QDialog::eventFilter(o, e);
}

// ---------------------------------------------------------------- main window

MainWindow::MainWindow(const QString& caption, QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(caption);
    // No border icons: the run ends by itself, never through the window.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(777, 224);
    label = new QLabel("Aguarde . . . ", this);
    label->setGeometry(0, 0, 777, 224);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setFont(tahoma(33));
}

void MainWindow::closeEvent(QCloseEvent* e) {
    // The run ends by itself, never through the window manager's close button.
    if (e->spontaneous()) e->ignore();
    else QWidget::closeEvent(e);
}

void MainWindow::setVisible(bool visible) {
    // Centred before it is mapped, for the same reason as MensagemBox::setVisible.
    if (visible && !isVisible()) centrar(this);
    QWidget::setVisible(visible);
}

}  // namespace nordel::ui::qt
