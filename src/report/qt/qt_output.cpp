/*
 * Draws a prepared report with QPainter on a printer, inside a print preview dialog, or into a PDF
 * file. Pintor turns millimetres into device pixels and paints each kind of item. renderizar walks
 * the pages, switching the device's layout before each new page. Preview and Print need a display
 * and a widget application, checked first. ExportPdf works without a display: it renders to a
 * temporary file, reads it back, appends the Info update and writes the target in one step.
 */
#include "report/qt/qt_output.h"

#include <QAbstractButton>
#include <QApplication>
#include <QShortcut>
#include <QFileDialog>
#include <QKeySequence>
#include <QPrintPreviewWidget>
#include <QScreen>
#include <QTimer>
#include <QWheelEvent>
#include <QFile>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QMessageBox>
#include <QStyle>
#include <QToolBar>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>

#include <cmath>
#include <functional>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>

#include "platform/busy.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "report/qt/pdf_info.h"
#include "report/qt/traducao_qt.h"

namespace nordel::report::qt {

namespace {

// Passes the length explicitly, so the whole UTF-8 string is converted, embedded NULs included.
QString q(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// 0xRRGGBB to a colour, so 0xFF8000 gives (255, 128, 0); bits above the low 24 are ignored.
QColor cor(uint32_t c) { return QColor(int((c >> 16) & 255), int((c >> 8) & 255), int(c & 255)); }

// The sheet is always A4 with no margins. A page's width and height only choose the orientation,
// and item coordinates count from the sheet's corner.
QPageLayout layoutDe(const TPage& p) {
    const bool paisagem = p.width > p.height;
    return QPageLayout(QPageSize(QPageSize::A4), paisagem ? QPageLayout::Landscape : QPageLayout::Portrait,
                       QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
}

class Pintor {
public:
    // k_ is device pixels per millimetre: at 600 dpi one millimetre is about 23.62 pixels.
    Pintor(QPainter& p, double dpi) : p_(p), k_(dpi / 25.4) {}

    void pagina(const TPage& pg) {
        for (auto& it : pg.items) std::visit([&](auto& v) { desenhar(v); }, it);
    }

private:
    double px(double mm) const { return mm * k_; }
    QRectF r(double x, double y, double w, double h) const { return QRectF(px(x), px(y), px(w), px(h)); }

    // Fills before outlining so the outline lies on top. save and restore keep this pen and brush
    // from reaching later items.
    void desenhar(const TRectItem& v) {
        p_.save();
        if (v.filled) p_.fillRect(r(v.x, v.y, v.w, v.h), cor(v.fill));
        if (v.lineWidth > 0) {
            QPen pen(Qt::black);
            pen.setWidthF(px(v.lineWidth));
            p_.setPen(pen);
            p_.setBrush(Qt::NoBrush);
            if (v.radius > 0) p_.drawRoundedRect(r(v.x, v.y, v.w, v.h), px(v.radius), px(v.radius));
            else p_.drawRect(r(v.x, v.y, v.w, v.h));
        }
        p_.restore();
    }

    void desenhar(const TLineItem& v) {
        p_.save();
        QPen pen(Qt::black);
        pen.setWidthF(px(v.width));
        p_.setPen(pen);
        p_.drawLine(QPointF(px(v.x1), px(v.y1)), QPointF(px(v.x2), px(v.y2)));
        p_.restore();
    }

    // The image is scaled to fit, keeping its ratio, and anchored at the box's top-left corner,
    // not centred. Data Qt cannot decode draws nothing.
    void desenhar(const TImageItem& v) {
        QImage img = QImage::fromData(reinterpret_cast<const uchar*>(v.data.data()), int(v.data.size()));
        if (img.isNull()) return;
        QRectF caixa = r(v.x, v.y, v.w, v.h);
        QSizeF s = QSizeF(img.size()).scaled(caixa.size(), Qt::KeepAspectRatio);
        p_.drawImage(QRectF(caixa.topLeft(), s), img);
    }

    // Runs of dark modules in a row are filled as one rectangle, and antialiasing is off, so no
    // faint seams appear between neighbours. In a row 0110, columns 1 and 2 make one rectangle.
    void desenhar(const TModulesItem& v) {
        if (v.cols <= 0 || v.rows <= 0) return;
        p_.save();
        p_.setRenderHint(QPainter::Antialiasing, false);
        p_.setPen(Qt::NoPen);
        const double mw = px(v.w) / v.cols, mh = px(v.h) / v.rows;
        for (int rr = 0; rr < v.rows; ++rr) {
            int c = 0;
            while (c < v.cols) {
                if (!v.dark(rr, c)) { ++c; continue; }
                int f = c;
                while (f < v.cols && v.dark(rr, f)) ++f;
                p_.fillRect(QRectF(px(v.x) + c * mw, px(v.y) + rr * mh, (f - c) * mw, mh), Qt::black);
                c = f;
            }
        }
        p_.restore();
    }

    void desenhar(const TTextItem& v) {
        if (v.lines.empty()) return;
        p_.save();
        QFont f(q(v.font));
        f.setPointSizeF(v.size);
        f.setBold(v.bold);
        f.setItalic(v.italic);
        p_.setFont(f);
        p_.setPen(cor(v.color));
        QFontMetricsF fm(f, p_.device());
        double w = v.w, h = v.h;
        // The origin moves to the box centre so rotation turns about it.
        p_.translate(px(v.x + v.w / 2), px(v.y + v.h / 2));
        if (v.rotate != 0) {
            p_.rotate(-v.rotate);
            // Near 90 or 270 degrees the box is crossed the other way, so width and height swap.
            // At 180 degrees fmod gives 0 and nothing swaps.
            if (std::fabs(std::fmod(std::fabs(v.rotate), 180.0) - 90) < 1) std::swap(w, h);
        }
        const double lh = px(v.lineHeight);
        const double total = lh * double(v.lines.size());
        double topo = -px(h) / 2;
        if (v.valign == TVAlign::Center) topo = -total / 2;
        else if (v.valign == TVAlign::Bottom) topo = px(h) / 2 - total;
        // Places the baseline so the font's ascent plus descent sits centred in each line's
        // height.
        const double base = (lh - (fm.ascent() + fm.descent())) / 2 + fm.ascent();
        for (size_t i = 0; i < v.lines.size(); ++i) {
            const QString t = q(v.lines[i]);
            // An empty line draws nothing, but it still takes its slot because y is computed from
            // i.
            if (t.isEmpty()) continue;
            const double adv = fm.horizontalAdvance(t);
            const double largura = px(w);
            // A line wider than the box is squeezed horizontally: text of 125 pixels in a
            // 100-pixel box gets scale 0.8.
            double escala = adv > largura && adv > 0 ? largura / adv : 1.0;
            const double efetiva = adv * escala;
            double x = -largura / 2;
            if (v.align == THAlign::Center) x = -efetiva / 2;
            else if (v.align == THAlign::Right) x = largura / 2 - efetiva;
            const double y = topo + double(i) * lh + base;
            if (escala < 1.0) {
                p_.save();
                p_.translate(x, y);
                p_.scale(escala, 1.0);
                p_.drawText(QPointF(0, 0), t);
                p_.restore();
            } else {
                p_.drawText(QPointF(x, y), t);
            }
        }
        p_.restore();
    }

    QPainter& p_;
    double k_;
};

// Paints every page; the device must already hold the first page's layout.
template <class Dev> void renderizar(Dev& dev, const TReportDocument& doc, double dpi) {
    QPainter painter;
    // begin starts the first page in whatever layout the device holds, which is why callers set
    // the first page's layout beforehand.
    if (!painter.begin(&dev)) throw ENordelDFeException("Não foi possível iniciar a impressão do DAMDFe.");
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    Pintor pintor(painter, dpi);
    for (size_t i = 0; i < doc.pages.size(); ++i) {
        if (i > 0) {
            // The layout is set before newPage so the new page opens in its own orientation.
            dev.setPageLayout(layoutDe(doc.pages[i]));
            dev.newPage();
        }
        pintor.pagina(doc.pages[i]);
        platform::keepAlive();  // a long DAMDFE: the wait and main windows keep painting
    }
    painter.end();
}

// Preview and printing need widgets. An application created earlier without a display is a
// QGuiApplication only, and is refused here.
void exigirTela() {
    if (SemTela())
        throw ENordelDFeException("Visualização e impressão do DAMDFe indisponíveis sem tela: use a exportação para PDF.");
    GarantirAplicacao();
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        throw ENordelDFeException("Visualização do DAMDFe indisponível nesta aplicação.");
}

void prepararImpressora(QPrinter& pr, const TReportDocument& doc, const std::string& impressora) {
    // The printer is renamed only when a name is given and differs from the current one.
    if (!impressora.empty() && pr.printerName() != q(impressora)) pr.setPrinterName(q(impressora));
    pr.setFullPage(true);
    pr.setDuplex(QPrinter::DuplexNone);
    // A copy count of zero or less prints one copy.
    pr.setCopyCount(doc.copies > 0 ? doc.copies : 1);
    if (!doc.pages.empty()) pr.setPageLayout(layoutDe(doc.pages.front()));
    pr.setDocName(q(doc.info.title.empty() ? "DAMDFe" : doc.info.title));
}

}  // namespace

// NORDEL_HEADLESS=1 forces headless mode. Otherwise the process is headless when neither DISPLAY
// nor WAYLAND_DISPLAY is set to a non-empty value.
bool SemTela() {
    const char* h = std::getenv("NORDEL_HEADLESS");
    if (h && std::string(h) == "1") return true;
    const char* d = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return !(d && *d) && !(w && *w);
}

void GarantirAplicacao() {
    if (QCoreApplication::instance()) return;
    // The platform must be chosen before the application object is built, so a headless run gets
    // the offscreen platform here.
    if (SemTela()) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Static because the application keeps references to argc and argv for its whole life.
    static int argc = 1;
    static char nome[] = "nordel";
    static char* argv[] = {nome, nullptr};
    // Widgets are needed for the preview; the PDF path needs only the GUI part.
    if (SemTela()) new QGuiApplication(argc, argv);
    else new QApplication(argc, argv);
    InstalarTraducaoQt();
}

namespace {

// Ctrl + the wheel over the page zooms, as in document viewers.
class ZoomPelaRoda : public QObject {
public:
    // Parented to dono, so the filter is destroyed together with it.
    ZoomPelaRoda(QObject* dono, std::function<void(bool)> zoom) : QObject(dono), zoom_(std::move(zoom)) {}

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Wheel) {
            auto* w = static_cast<QWheelEvent*>(e);
            // Only Ctrl with a vertical wheel step is consumed. Every other wheel event goes on,
            // so plain scrolling still moves the pages.
            if ((w->modifiers() & Qt::ControlModifier) && w->angleDelta().y() != 0) {
                zoom_(w->angleDelta().y() > 0);
                return true;
            }
        }
        return QObject::eventFilter(o, e);
    }

private:
    std::function<void(bool)> zoom_;
};

// The preview dialog's own action with this (translated) text, or null.
QAction* acaoDoPreview(QPrintPreviewDialog& dlg, const char* texto) {
    // Actions are compared with their text as translated in the QPrintPreviewDialog context, so
    // the match holds under the installed translation. A text that matches nothing gives null and
    // the caller skips that step.
    const QString t = QCoreApplication::translate("QPrintPreviewDialog", texto);
    for (QAction* a : dlg.findChildren<QAction*>())
        if (a->text() == t) return a;
    return nullptr;
}

}  // namespace

void TQtReportOutput::Preview(const TReportDocument& doc, bool, const std::string& impressora) {
    exigirTela();
    QPrinter printer(QPrinter::HighResolution);
    prepararImpressora(printer, doc, impressora);
    QPrintPreviewDialog dlg(&printer);
    dlg.setWindowTitle(q(doc.info.title.empty() ? "DAMDFe" : doc.info.title));
    // The dialog asks for a repaint whenever its preview is rebuilt. renderizar leaves the printer
    // in the last page's layout, so the first page's layout is set again each time.
    QObject::connect(&dlg, &QPrintPreviewDialog::paintRequested, [&](QPrinter* p) {
        p->setFullPage(true);
        if (!doc.pages.empty()) p->setPageLayout(layoutDe(doc.pages.front()));
        renderizar(*p, doc, p->resolution());
    });
    // Each page carries its own orientation: the toggle (and the page set-up
    // that would change it) could only be undone by the next repaint.
    for (const char* texto : {"Portrait", "Landscape", "Page setup"})
        if (QAction* a = acaoDoPreview(dlg, texto)) a->setVisible(false);
    auto* barra = dlg.findChild<QToolBar*>();
    if (barra) {
        barra->addSeparator();
        QAction* salvar = barra->addAction(QIcon::fromTheme("document-save-as"), "Salvar PDF");
        salvar->setObjectName("actSalvarPdf");
        salvar->setToolTip("Salvar o DAMDFe em PDF");
        // Capturing dlg and doc by reference holds up because the dialog runs modally inside this
        // function, and the connection ends when dlg is destroyed.
        QObject::connect(salvar, &QAction::triggered, &dlg, [&dlg, &doc, this] {
            const QString nome = q(doc.info.title.empty() ? "DAMDFe" : doc.info.title) + ".pdf";
            const QString caminho =
                QFileDialog::getSaveFileName(&dlg, "Salvar PDF", nome, "Arquivo PDF (*.pdf)");
            if (caminho.isEmpty()) return;
            try {
                ExportPdf(doc, caminho.toStdString());
            } catch (const std::exception& e) {
                QMessageBox::warning(&dlg, "DAMDFe", q(e.what()));
            }
        });
    }
    if (Email.Enviar && barra) {
        barra->addSeparator();
        QAction* email = barra->addAction(QIcon::fromTheme("mail-send"), "E-mail");
        email->setObjectName("actEmail");
        email->setToolTip("Enviar por e-mail");
        // The lambda keeps its own copy of the e-mail settings.
        const TEmailExport exportacao = Email;
        QObject::connect(email, &QAction::triggered, &dlg, [&dlg, &doc, exportacao, this] {
            try {
                ExportPdf(doc, exportacao.ArquivoPDF);
            } catch (const std::exception& e) {
                QMessageBox::warning(&dlg, "DAMDFe", q(e.what()));
                return;
            }
            // Sending happens only after the PDF has been written; an export error shows a warning
            // and sends nothing.
            exportacao.Enviar(exportacao.ArquivoPDF);
        });
    }
    // Ctrl+P prints, as in any desktop program (Qt's preview has no key for it).
    if (QAction* imprimir = acaoDoPreview(dlg, "Print"))
        QObject::connect(new QShortcut(QKeySequence(QKeySequence::Print), &dlg), &QShortcut::activated, imprimir,
                         &QAction::trigger);
    if (auto* preview = dlg.findChild<QPrintPreviewWidget*>()) {
        // Through the dialog's own zoom buttons, so its zoom box follows the
        // keys and the wheel (Qt connects the buttons, not their actions).
        QAction* mais = acaoDoPreview(dlg, "Zoom in");
        QAction* menos = acaoDoPreview(dlg, "Zoom out");
        // Clicks the dialog's own zoom button so its zoom box updates too. When no button is found
        // it zooms the widget directly.
        auto zoom = [barra, preview, mais, menos](bool aproxima) {
            QAction* a = aproxima ? mais : menos;
            if (auto* b = a && barra ? qobject_cast<QAbstractButton*>(barra->widgetForAction(a)) : nullptr) b->click();
            else if (aproxima) preview->zoomIn();
            else preview->zoomOut();
        };
        // One owner per key: an action keeping the same shortcut would make it ambiguous.
        for (QAction* a : {mais, menos})
            if (a) a->setShortcut(QKeySequence());
        for (const auto& tecla : {QKeySequence(QKeySequence::ZoomIn), QKeySequence("Ctrl+=")})
            QObject::connect(new QShortcut(tecla, &dlg), &QShortcut::activated, &dlg, [zoom] { zoom(true); });
        QObject::connect(new QShortcut(QKeySequence(QKeySequence::ZoomOut), &dlg), &QShortcut::activated, &dlg,
                         [zoom] { zoom(false); });
        auto* roda = new ZoomPelaRoda(preview, zoom);
        preview->installEventFilter(roda);
        // Also installed on the children, since wheel events reach the inner view before the
        // preview widget.
        for (QWidget* filho : preview->findChildren<QWidget*>()) filho->installEventFilter(roda);
        // The page fills the width once the dialog has its size.
        QTimer::singleShot(0, &dlg, [&dlg, preview] {
            if (QAction* largura = dlg.findChild<QAction*>("fitWidthAction")) largura->trigger();
            else preview->fitToWidth();
        });
    }
    // Most of the screen, centred: an A4 page is readable at that size.
    if (QScreen* tela = QGuiApplication::primaryScreen()) {
        const QRect area = tela->availableGeometry();
        // Nine tenths of the screen's free area in each direction, then centred on that area.
        dlg.resize(area.width() * 9 / 10, area.height() * 9 / 10);
        dlg.move(area.center() - dlg.rect().center());
    }
    dlg.exec();
}

void TQtReportOutput::Print(const TReportDocument& doc, bool mostraSetup, const std::string& impressora) {
    exigirTela();
    QPrinter printer(QPrinter::HighResolution);
    prepararImpressora(printer, doc, impressora);
    // Cancelling the set-up dialog returns without printing anything.
    if (mostraSetup) {
        QPrintDialog dlg(&printer);
        if (dlg.exec() != QDialog::Accepted) return;
    }
    renderizar(printer, doc, printer.resolution());
}

void TQtReportOutput::ExportPdf(const TReportDocument& doc, const std::string& caminho) {
    // Needs only an application object, not a display, so headless processes can export.
    GarantirAplicacao();
    namespace fs = std::filesystem;
    const fs::path destino(caminho);
    if (!destino.parent_path().empty() && !platform::ensureDir(destino.parent_path().string()))
        throw ENordelDFeException("Erro ao gerar PDF. Diretório: " + destino.parent_path().string() + " não pode ser criado");
    // Qt writes a temporary file beside the target; the target appears only complete.
    const std::string temp = caminho + ".tmp" + std::to_string(::getpid());
    {
        QPdfWriter w(q(temp));
        const int dpi = 600;
        w.setResolution(dpi);
        w.setTitle(q(doc.info.title));
        w.setCreator(q(doc.info.creator));
        if (!doc.pages.empty()) w.setPageLayout(layoutDe(doc.pages.front()));
        TReportDocument vazio;
        renderizar(w, doc.pages.empty() ? vazio : doc, dpi);
    }
    auto dados = platform::readFile(temp);
    platform::removeFile(temp);
    // A missing or empty temporary file means Qt produced nothing; the temporary file is already
    // removed at this point.
    if (!dados || dados->empty()) throw ENordelDFeException("Erro ao gerar PDF: " + caminho);
    if (!AtualizarInfoPdf(*dados, doc.info))
        throw ENordelDFeException("Erro ao gravar as propriedades do PDF: " + caminho);
    // The target is written only once the Info update has been appended.
    if (!platform::writeFileAtomic(caminho, *dados)) throw ENordelDFeException("Erro ao gravar o PDF: " + caminho);
}

TQtReportOutput& SaidaPadrao() {
    // One shared instance serves every caller.
    static TQtReportOutput s;
    return s;
}

}  // namespace nordel::report::qt
