/*
 * Turns a prepared report into one byte string and back. The string holds a marker line, the six
 * document properties, the copy count and the page count, then each page's size and its items,
 * each item led by a one-byte kind. Numbers go out as the raw bytes of their in-memory form;
 * strings go out as a 32-bit length and their bytes. Reading makes two passes over the same bytes,
 * the first only checking and the second building. The caller's document changes only when both
 * passes succeed and every byte has been used.
 */
#include "report/page_io.h"

#include <cstring>
#include <type_traits>

namespace nordel::report {

namespace {

// Reading fails at once unless the bytes start with exactly this line, newline included.
constexpr std::string_view kMarca = "NORDEL-PAGINAS-1\n";

// Appends each value to out in call order; the reader must take them back in exactly the same
// order.
class Escritor {
public:
    std::string out;
    void u32(uint32_t v) { bruto(&v, sizeof v); }
    void f64(double v) { bruto(&v, sizeof v); }
    void u8(uint8_t v) { out.push_back(char(v)); }
    void str(const std::string& s) {
        u32(uint32_t(s.size()));
        out.append(s);
    }

private:
    void bruto(const void* p, size_t n) { out.append(static_cast<const char*>(p), n); }
};

// Every read is bounded by what is left: a truncated or damaged stream fails.
class Leitor {
public:
    explicit Leitor(std::string_view d) : d_(d) {}
    bool u32(uint32_t& v) { return bruto(&v, sizeof v); }
    bool f64(double& v) { return bruto(&v, sizeof v); }
    bool u8(uint8_t& v) { return bruto(&v, 1); }
    bool i32(int& v) {
        uint32_t u;
        if (!u32(u)) return false;
        // Goes through int32_t so a value written from a negative int comes back negative:
        // 0xFFFFFFFF reads as -1.
        v = int(int32_t(u));
        return true;
    }
    bool str(std::string& s) {
        uint32_t n;
        // p_ never passes d_.size(), so the subtraction cannot wrap. A length beyond the bytes
        // left fails before anything is allocated.
        if (!u32(n) || n > d_.size() - p_) return false;
        s.assign(d_.substr(p_, n));
        p_ += n;
        return true;
    }
    // A count can never announce more elements than the bytes left can hold,
    // each taking at least its smallest encoded size.
    bool contagem(uint32_t& n, size_t menor) { return u32(n) && n <= (d_.size() - p_) / menor; }
    bool fim() const { return p_ == d_.size(); }
    // substr stops at the end, so a remainder shorter than the marker just compares unequal.
    bool pular(std::string_view m) {
        if (d_.substr(p_, m.size()) != m) return false;
        p_ += m.size();
        return true;
    }

private:
    bool bruto(void* v, size_t n) {
        if (n > d_.size() - p_) return false;
        std::memcpy(v, d_.data() + p_, n);
        p_ += n;
        return true;
    }
    std::string_view d_;
    size_t p_ = 0;
};

// Kind bytes run from 1 to 5; lerItem refuses 0 and anything above 5.
enum : uint8_t { kTexto = 1, kRet, kLinha, kImagem, kModulos };

// Smallest encoded sizes: a text line (its length), an item (an image with no
// data: kind, box, length) and a page (width, height, item count).
constexpr size_t kMenorLinha = 4, kMenorItem = 1 + 4 * 8 + 4, kMenorPagina = 8 + 8 + 4;

// Shared by all five item kinds; a line item stores its two end points in these four slots.
void caixa(Escritor& e, double x, double y, double w, double h) {
    e.f64(x);
    e.f64(y);
    e.f64(w);
    e.f64(h);
}
bool caixa(Leitor& l, double& x, double& y, double& w, double& h) { return l.f64(x) && l.f64(y) && l.f64(w) && l.f64(h); }

void gravar(Escritor& e, const TTextItem& v) {
    e.u8(kTexto);
    caixa(e, v.x, v.y, v.w, v.h);
    e.u32(uint32_t(v.lines.size()));
    for (auto& s : v.lines) e.str(s);
    e.str(v.font);
    e.f64(v.size);
    e.f64(v.lineHeight);
    // Bold is bit 0 and italic is bit 1, so bold italic is stored as 3.
    e.u8(uint8_t(v.bold) | uint8_t(v.italic) << 1);
    e.u8(uint8_t(v.align));
    e.u8(uint8_t(v.valign));
    e.f64(v.rotate);
    e.u32(v.color);
}
void gravar(Escritor& e, const TRectItem& v) {
    e.u8(kRet);
    caixa(e, v.x, v.y, v.w, v.h);
    e.f64(v.lineWidth);
    e.u8(v.filled);
    e.u32(v.fill);
    e.f64(v.radius);
}
void gravar(Escritor& e, const TLineItem& v) {
    e.u8(kLinha);
    caixa(e, v.x1, v.y1, v.x2, v.y2);
    e.f64(v.width);
}
void gravar(Escritor& e, const TImageItem& v) {
    e.u8(kImagem);
    caixa(e, v.x, v.y, v.w, v.h);
    e.str(v.data);
}
void gravar(Escritor& e, const TModulesItem& v) {
    e.u8(kModulos);
    caixa(e, v.x, v.y, v.w, v.h);
    e.u32(uint32_t(v.cols));
    e.u32(uint32_t(v.rows));
    // The modules travel as a counted string, and on reading that count must equal cols times
    // rows.
    e.str(std::string(v.modules.begin(), v.modules.end()));
}

// Reads one item; with guardar false it is only checked, keeping nothing that
// grows with the stream beyond one string.
bool lerItem(Leitor& l, TPageItem& item, bool guardar) {
    uint8_t tipo;
    if (!l.u8(tipo)) return false;
    switch (tipo) {
    case kTexto: {
        TTextItem v;
        uint32_t n;
        // With 100 bytes left, at most 25 line lengths can be announced, so a huge count fails
        // before the loop starts.
        if (!caixa(l, v.x, v.y, v.w, v.h) || !l.contagem(n, kMenorLinha)) return false;
        std::string linha;
        for (uint32_t i = 0; i < n; ++i) {
            if (!l.str(linha)) return false;
            if (guardar) v.lines.push_back(std::move(linha));
        }
        uint8_t estilo, al, val;
        if (!l.str(v.font) || !l.f64(v.size) || !l.f64(v.lineHeight) || !l.u8(estilo) || !l.u8(al) || !l.u8(val) ||
            !l.f64(v.rotate) || !l.u32(v.color) || al > 2 || val > 2)
            return false;
        v.bold = estilo & 1;
        v.italic = estilo & 2;
        v.align = THAlign(al);
        v.valign = TVAlign(val);
        item = std::move(v);
        return true;
    }
    case kRet: {
        TRectItem v;
        uint8_t cheio;
        if (!caixa(l, v.x, v.y, v.w, v.h) || !l.f64(v.lineWidth) || !l.u8(cheio) || !l.u32(v.fill) || !l.f64(v.radius))
            return false;
        v.filled = cheio != 0;
        item = v;
        return true;
    }
    case kLinha: {
        TLineItem v;
        if (!caixa(l, v.x1, v.y1, v.x2, v.y2) || !l.f64(v.width)) return false;
        item = v;
        return true;
    }
    case kImagem: {
        TImageItem v;
        if (!caixa(l, v.x, v.y, v.w, v.h) || !l.str(v.data)) return false;
        item = std::move(v);
        return true;
    }
    case kModulos: {
        TModulesItem v;
        std::string m;
        if (!caixa(l, v.x, v.y, v.w, v.h) || !l.i32(v.cols) || !l.i32(v.rows) || !l.str(m)) return false;
        // The product is taken in 64 bits so two large counts cannot wrap. A 21 by 21 QR code
        // needs exactly 441 bytes.
        if (v.cols < 0 || v.rows < 0 || uint64_t(v.cols) * uint64_t(v.rows) != m.size()) return false;
        v.modules.assign(m.begin(), m.end());
        item = std::move(v);
        return true;
    }
    default:
        return false;
    }
}

}  // namespace

std::string SerializarDocumento(const TReportDocument& doc) {
    Escritor e;
    e.out.append(kMarca);
    for (auto* s : {&doc.info.title, &doc.info.subject, &doc.info.keywords, &doc.info.author, &doc.info.creator,
                    &doc.info.producer})
        e.str(*s);
    // Copies goes out unsigned and is read back signed through i32, so a negative count
    // round-trips.
    e.u32(uint32_t(doc.copies));
    e.u32(uint32_t(doc.pages.size()));
    for (auto& pg : doc.pages) {
        e.f64(pg.width);
        e.f64(pg.height);
        e.u32(uint32_t(pg.items.size()));
        // std::visit calls the gravar overload for the type held, and that overload writes its own
        // kind byte.
        for (auto& it : pg.items) std::visit([&](auto& v) { gravar(e, v); }, it);
    }
    return std::move(e.out);
}

namespace {

// Containers grow as elements are read, never ahead of them on a count's word.
bool lerDocumento(std::string_view dados, TReportDocument& d, bool guardar) {
    Leitor l(dados);
    if (!l.pular(kMarca)) return false;
    for (auto* s : {&d.info.title, &d.info.subject, &d.info.keywords, &d.info.author, &d.info.creator, &d.info.producer})
        if (!l.str(*s)) return false;
    uint32_t paginas;
    // A page takes at least 20 bytes, so the count is checked against the bytes left.
    if (!l.i32(d.copies) || !l.contagem(paginas, kMenorPagina)) return false;
    // pg and it are reused for every page and item. pg.items is cleared on each page because a
    // moved-from vector's contents are unspecified.
    TPage pg;
    TPageItem it;
    for (uint32_t p = 0; p < paginas; ++p) {
        uint32_t n;
        if (!l.f64(pg.width) || !l.f64(pg.height) || !l.contagem(n, kMenorItem)) return false;
        pg.items.clear();
        for (uint32_t i = 0; i < n; ++i) {
            if (!lerItem(l, it, guardar)) return false;
            if (guardar) pg.items.push_back(std::move(it));
        }
        if (guardar) d.pages.push_back(std::move(pg));
    }
    // Bytes left after the last page make the whole stream invalid.
    return l.fim();
}

}  // namespace

bool LerDocumentoSerializado(std::string_view dados, TReportDocument& doc) {
    // Checked whole first, so a damaged stream is refused before anything
    // grows with it; only then built.
    TReportDocument d;
    if (!lerDocumento(dados, d, false)) return false;
    // The checking pass still filled the properties and copies, so d is reset before the building
    // pass.
    d = TReportDocument();
    if (!lerDocumento(dados, d, true)) return false;
    // On any failure doc keeps its previous contents.
    doc = std::move(d);
    return true;
}

}  // namespace nordel::report
