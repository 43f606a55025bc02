/*
 * Turns an XML report template, data sets and variables into pages of positioned items measured in
 * millimetres on A4. TReportTemplate parses the template and range-checks it once. Each Preparar
 * builds a Motor that walks the body, resolves bracketed references and a small condition language
 * against the current row of each data set, and measures and wraps text with a built-in width
 * table. A new page starts when a band would cross into the footer area, and every page gets its
 * overlays, footers and headers first. Page numbers are written as markers and replaced once the
 * page count is known.
 */
#include "report/template_engine.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <sstream>

#include "platform/busy.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "report/barcode.h"
#include "report/format.h"

namespace nordel::report {

using platform::upperAscii;

namespace {

// Advance widths of Arial / Liberation Sans, 1/1000 em, characters 32..126.
const short kLarguras[95] = {
    278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,  // space .. /
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,  // 0 .. ?
    1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778,  // @ .. O
    667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,  // P .. _
    333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,  // ` .. o
    556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584};      // p .. ~

// Decodes one UTF-8 sequence starting at i and moves i past it. ASCII bytes, and bytes that cannot
// start a sequence, come back as themselves after consuming one byte. The lead byte sets the
// number of continuation bytes, whose low six bits are shifted in. For example, C3 A9 gives
// (0x03<<6)|0x29 = 0xE9.
char32_t proximoCp(const std::string& s, size_t& i) {
    unsigned char c = (unsigned char)s[i];
    if (c < 0x80) { ++i; return c; }
    int n = (c >= 0xF0) ? 3 : (c >= 0xE0) ? 2 : (c >= 0xC0) ? 1 : 0;
    if (n == 0 || i + size_t(n) >= s.size() + 1) { ++i; return c; }
    char32_t cp = c & (0x3F >> n);
    for (int k = 1; k <= n && i + size_t(k) < s.size(); ++k) cp = (cp << 6) | ((unsigned char)s[i + size_t(k)] & 0x3F);
    i += size_t(n) + 1;
    return cp;
}

// Maps accented Latin letters, and ª and º, to the unaccented ASCII letter at the same index in b,
// so they borrow that letter's width; 0 means no match.
char baseLatina(char32_t cp) {
    static const std::u32string_view g[] = {U"ÀÁÂÃÄÅ", U"àáâãäåª", U"ÈÉÊË", U"èéêë", U"ÌÍÎÏ", U"ìíîï", U"ÒÓÔÕÖ",
                                            U"òóôõöº", U"ÙÚÛÜ", U"ùúûü", U"Ç", U"ç", U"Ñ", U"ñ", U"Ý", U"ýÿ"};
    static const char b[] = "AaEeIiOoUuCcNnYy";
    for (int k = 0; k < 16; ++k)
        if (g[k].find(cp) != std::u32string_view::npos) return b[k];
    return 0;
}

// Width in thousandths of an em: printable ASCII comes from the table, accented letters use their
// base letter, and anything else counts as 556, the width of a digit.
double largura1000(char32_t cp) {
    if (cp >= 32 && cp <= 126) return kLarguras[cp - 32];
    if (char b = baseLatina(cp)) return kLarguras[b - 32];
    return 556;
}

// An absent attribute gives padrao, but one that is present and empty gives "", not padrao.
std::string attr(xmlNodePtr n, const char* nome, const std::string& padrao = "") {
    xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(nome));
    if (!v) return padrao;
    std::string r(reinterpret_cast<const char*>(v));
    xmlFree(v);
    return r;
}

// An absent, empty or unparsable attribute gives padrao. stod reads a numeric prefix, so "12mm"
// becomes 12.
double num(xmlNodePtr n, const char* nome, double padrao = 0) {
    std::string v = attr(n, nome);
    if (v.empty()) return padrao;
    try {
        return std::stod(v);
    } catch (...) {
        return padrao;
    }
}

// Only element nodes match, so text and comment nodes between elements are never taken for
// template objects.
bool is(xmlNodePtr n, const char* nome) {
    return n->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(n->name), nome) == 0;
}

// Everything except blank, "0", "false" and "falso" (trimmed, any case) is true, so "no" or "2"
// count as true.
bool verdadeiro(const std::string& v) {
    std::string t = upperAscii(Trim(v));
    return !(t.empty() || t == "0" || t == "FALSE" || t == "FALSO");
}

// Succeeds only when the whole trimmed string parses, so "12" is a number but "12a" is not; this
// decides whether a comparison is numeric.
bool numero(const std::string& s, double& v) {
    std::string t = Trim(s);
    if (t.empty()) return false;
    char* fim = nullptr;
    v = std::strtod(t.c_str(), &fim);
    return fim && *fim == 0;
}

// Markers placed in formatted text for the page number and the page total; Executar replaces them
// once every page exists.
const char* const kPagina = "\x01P\x01";
const char* const kTotal = "\x01T\x01";

// Shifts any page item by dx and dy: a line moves both endpoints, every other item type its x, y
// origin.
void deslocar(TPageItem& it, double dx, double dy) {
    std::visit(
        [&](auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, TLineItem>) {
                v.x1 += dx; v.x2 += dx; v.y1 += dy; v.y2 += dy;
            } else {
                v.x += dx; v.y += dy;
            }
        },
        it);
}

// A laid-out band: its height, and its items in coordinates relative to the band origin until
// colocar or novaPagina shifts them onto the page.
struct Faixa {
    double h = 0;
    std::vector<TPageItem> itens;
};

// Layout state for one Preparar call. y_ is the cursor on the current page, linha_ holds the
// current row of each data set under its upper-case name, and paginas_ collects the pages.
class Motor {
public:
    Motor(xmlNodePtr raiz, const TDataSets& ds, const std::map<std::string, std::string>& vars, const TMargens& mg)
        : raiz_(raiz), ds_(ds) {
        // Template <variable> defaults go in first and caller values overwrite them. Keys are
        // upper-cased, so lookups in referencia ignore case.
        for (xmlNodePtr n = raiz->children; n; n = n->next)
            if (is(n, "variable")) vars_[upperAscii(attr(n, "name"))] = attr(n, "default", "false");
        for (auto& [k, v] : vars) vars_[upperAscii(k)] = v;
        // Only "landscape", in any case, swaps the A4 sides; any other value gives portrait.
        const bool paisagem = upperAscii(attr(raiz, "orientation")) == "LANDSCAPE";
        pw_ = paisagem ? 297 : 210;
        ph_ = paisagem ? 210 : 297;
        std::string m = attr(raiz, "margins", "7 7 10 10");
        // The margins are read as top, bottom, left, right. Fields sscanf cannot read keep their
        // member defaults, and caller margins above zero then replace each side.
        std::sscanf(m.c_str(), "%lf %lf %lf %lf", &mt_, &mb_, &ml_, &mr_);
        if (mg.superior > 0) mt_ = mg.superior;
        if (mg.inferior > 0) mb_ = mg.inferior;
        if (mg.esquerda > 0) ml_ = mg.esquerda;
        if (mg.direita > 0) mr_ = mg.direita;
        tamanho_ = num(raiz, "fontsize", 7);
        fonte_ = attr(raiz, "font", "Liberation Sans");
        // Date and time are fixed once per run, so every page of one report shows the same moment.
        auto agora = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
        std::tm tm{};
        localtime_r(&agora, &tm);
        char b[32];
        std::strftime(b, sizeof b, "%d/%m/%Y", &tm);
        data_ = b;
        std::strftime(b, sizeof b, "%H:%M:%S", &tm);
        hora_ = b;
        // Only direct children of the root become page furniture; processar skips these elements
        // anywhere else.
        for (xmlNodePtr n = raiz->children; n; n = n->next) {
            if (is(n, "pagefooter")) rodapes_.push_back(n);
            if (is(n, "pageheader")) cabecalhos_.push_back(n);
            if (is(n, "overlay")) overlays_.push_back(n);
        }
    }

    // Lays out the last <body> child, or the root itself when there is none, starting on a fresh
    // page. paginas_ is moved out, so one Motor yields its pages once.
    std::vector<TPage> Executar() {
        xmlNodePtr corpo = raiz_;
        for (xmlNodePtr n = raiz_->children; n; n = n->next)
            if (is(n, "body")) corpo = n;
        novaPagina();
        processar(corpo);
        // Page numbers are known only now.
        const std::string total = std::to_string(paginas_.size());
        // Markers are replaced in text lines only. With 3 pages, page 2's number marker becomes
        // "2" and every total marker becomes "3".
        for (size_t p = 0; p < paginas_.size(); ++p)
            for (auto& it : paginas_[p].items)
                if (auto* t = std::get_if<TTextItem>(&it))
                    for (auto& l : t->lines) {
                        l = SubstituirTodos(l, kPagina, std::to_string(p + 1));
                        l = SubstituirTodos(l, kTotal, total);
                    }
        return std::move(paginas_);
    }

private:
    double larguraUtil() const { return pw_ - ml_ - mr_; }
    // Lowest y a body band may reach. For example, with A4 portrait, bottom margin 7 and 12 mm of
    // footers on the page, this is 297-7-12 = 278.
    double limite() const { return ph_ - mb_ - alturaRodape_; }

    // A header or footer marked page="first" belongs to the first page only.
    bool nestaPagina(xmlNodePtr n) {
        // A size of 1 means the page being built is the first, because novaPagina appends the page
        // before laying out its footers and headers.
        if (upperAscii(attr(n, "page")) == "FIRST" && paginas_.size() != 1) return false;
        return condicao(attr(n, "condition"));
    }

    void novaPagina() {
        platform::keepAlive();
        paginas_.emplace_back();
        auto& p = paginas_.back();
        p.width = pw_;
        p.height = ph_;
        y_ = mt_;
        // Overlays are laid out against the full page width and placed with no margin or cursor
        // offset.
        for (auto* o : overlays_) {
            if (!condicao(attr(o, "condition"))) continue;
            Faixa f = faixa(o, pw_);
            for (auto& it : f.itens) p.items.push_back(std::move(it));
        }
        // Footers stack up from the bottom margin; a stretched one takes the room it needs.
        std::vector<Faixa> rodapes;
        // alturaRodape_ must be set here, before limite() is used below and by every garantir call
        // on this page.
        alturaRodape_ = 0;
        for (auto* r : rodapes_) {
            if (!nestaPagina(r)) continue;
            rodapes.push_back(faixa(r, larguraUtil()));
            alturaRodape_ += rodapes.back().h;
        }
        // Footers start right at limite() and stack downward in document order, each shifted by
        // the left margin.
        double yr = limite();
        for (auto& f : rodapes) {
            for (auto& it : f.itens) {
                deslocar(it, ml_, yr);
                p.items.push_back(std::move(it));
            }
            yr += f.h;
        }
        // Headers go at the top margin in order, each moving the cursor down by its height, so the
        // first body band starts below them.
        for (auto* c : cabecalhos_) {
            if (!nestaPagina(c)) continue;
            Faixa f = faixa(c, larguraUtil());
            colocar(f);
            y_ += f.h;
        }
    }

    void colocar(Faixa& f, double dx = 0) {
        for (auto& it : f.itens) {
            deslocar(it, ml_ + dx, y_);
            paginas_.back().items.push_back(std::move(it));
        }
    }

    void garantir(double h) {
        // A new page starts when h no longer fits above the footers, but never while the cursor is
        // still at the top margin, where a new page would offer no more room. The 0.01 mm
        // tolerance absorbs rounding.
        if (y_ + h > limite() + 0.01 && y_ > mt_ + 0.01) novaPagina();
    }

    void processar(xmlNodePtr pai) {
        // Direct children are handled in order; element types other than the four below are
        // skipped.
        for (xmlNodePtr n = pai->children; n; n = n->next) {
            if (n->type != XML_ELEMENT_NODE) continue;
            if (is(n, "band")) banda(n);
            else if (is(n, "group")) grupo(n);
            else if (is(n, "spacer")) {
                if (!condicao(attr(n, "condition"))) continue;
                // With free, the cursor jumps down so that exactly free mm remain above the
                // footers, and only when more than that remains. For example, a limit of 278, y of
                // 200 and free of 30 move y to 248. Without free, height is added even past the
                // limit, and the next garantir handles it.
                double livre = num(n, "free", -1);
                if (livre >= 0) {
                    if (limite() - y_ > livre) y_ = limite() - livre;
                } else {
                    y_ += num(n, "height", 0);
                }
            } else if (is(n, "pagebreak")) {
                if (condicao(attr(n, "condition"))) novaPagina();
            }
        }
    }

    // Without a dataset, the group is just a conditional block. With one, its children run once
    // per record, with linha_ pointing at that record, and the row resets to 0 afterwards. An
    // unknown data set name skips the group.
    void grupo(xmlNodePtr n) {
        std::string dsn = attr(n, "dataset");
        if (dsn.empty()) {
            if (condicao(attr(n, "condition"))) processar(n);
            return;
        }
        const TDataSet* d = ds_.Find(dsn);
        if (!d) return;
        const std::string k = upperAscii(dsn);
        for (size_t i = 0; i < d->RecordCount(); ++i) {
            linha_[k] = i;
            // The condition is evaluated per record, so it can test fields of the current row.
            if (condicao(attr(n, "condition"))) processar(n);
        }
        linha_[k] = 0;
    }

    void banda(xmlNodePtr n) {
        std::string dsn = attr(n, "dataset");
        if (dsn.empty()) {
            if (!condicao(attr(n, "condition"))) return;
            Faixa f = faixa(n, larguraUtil());
            garantir(f.h);
            colocar(f);
            y_ += f.h;
            return;
        }
        const TDataSet* d = ds_.Find(dsn);
        if (!d) return;
        const std::string k = upperAscii(dsn);
        // Records are placed side by side in columns. Each column defaults to an equal share of
        // the usable width, so 190 mm over 2 columns gives 95 mm.
        const int colunas = std::max(1, int(num(n, "columns", 1)));
        const double lc = num(n, "columnwidth", larguraUtil() / colunas);
        std::vector<Faixa> fila;
        // Places the queued records at offsets c*lc, breaking the page for the tallest of them,
        // then moves the cursor down by that height.
        auto descarregar = [&] {
            if (fila.empty()) return;
            double h = 0;
            for (auto& f : fila) h = std::max(h, f.h);
            garantir(h);
            for (size_t c = 0; c < fila.size(); ++c) colocar(fila[c], double(c) * lc);
            y_ += h;
            fila.clear();
        };
        for (size_t i = 0; i < d->RecordCount(); ++i) {
            linha_[k] = i;
            // A record that fails the condition takes no column slot, so the next record fills it.
            if (!condicao(attr(n, "condition"))) continue;
            fila.push_back(faixa(n, lc));
            if (int(fila.size()) == colunas) descarregar();
        }
        // Flushes a last partial row; for example, 5 records in 2 columns leave one record here.
        descarregar();
        linha_[k] = 0;
    }

    // ---- expressions ----
    std::string referencia(const std::string& ref, bool formatado) {
        // A reference reads as name|option|option. pre= and suf= wrap the value, and any other
        // option is a display format, where the last one wins.
        std::string nome = ref, opcoes;
        if (auto p = ref.find('|'); p != std::string::npos) {
            nome = ref.substr(0, p);
            opcoes = ref.substr(p + 1);
        }
        std::string fmt, pre, suf;
        while (!opcoes.empty()) {
            auto p = opcoes.find('|');
            std::string o = opcoes.substr(0, p);
            opcoes = p == std::string::npos ? "" : opcoes.substr(p + 1);
            if (o.rfind("pre=", 0) == 0) pre = o.substr(4);
            else if (o.rfind("suf=", 0) == 0) suf = o.substr(4);
            else fmt = o;
        }
        nome = Trim(nome);
        std::string v;
        // A dataset.field reference reads the field at that data set's current row, or row 0
        // outside its group or band; only formatted reads apply fmt.
        if (auto p = nome.find('.'); p != std::string::npos) {
            const TDataSet* d = ds_.Find(nome.substr(0, p));
            if (d) {
                auto it = linha_.find(upperAscii(d->Nome()));
                size_t l = it == linha_.end() ? 0 : it->second;
                if (const TValor* val = d->Get(l, nome.substr(p + 1))) v = formatado ? val->Exibir(fmt) : val->Exibir();
            }
        } else {
            std::string u = upperAscii(nome);
            // Texts get the number once the page is settled; conditions of
            // page headers and footers are evaluated on their own page.
            if (u == "PAGE") v = formatado ? kPagina : std::to_string(paginas_.size());
            else if (u == "TOTALPAGES") v = kTotal;
            else if (u == "DATE") v = data_;
            else if (u == "TIME") v = hora_;
            else if (auto it = vars_.find(u); it != vars_.end()) v = it->second;
        }
        // Unformatted values, used by conditions and images, skip prefix and suffix. A blank
        // formatted value drops them too, so an empty field prints nothing. Unknown names give "".
        if (!formatado) return v;
        if (Trim(v).empty()) return {};
        return pre + v + suf;
    }

    // Replaces each [reference] with its formatted value. "[[" yields a literal "[", an unclosed
    // "[" copies the rest unchanged, and a lone "]" stays as it is.
    std::string texto(const std::string& e) {
        std::string r;
        for (size_t i = 0; i < e.size();) {
            if (e[i] == '[') {
                if (i + 1 < e.size() && e[i + 1] == '[') { r += '['; i += 2; continue; }
                size_t f = e.find(']', i);
                if (f == std::string::npos) { r += e.substr(i); break; }
                r += referencia(e.substr(i + 1, f - i - 1), true);
                i = f + 1;
            } else {
                r += e[i++];
            }
        }
        return r;
    }

    // condition := or ; or := and {"or" and} ; and := not {"and" not} ; not := ["not"] cmp ; cmp := op [rel op]
    struct Token { int tipo; std::string v; };  // 0 value, 1 word, 2 symbol, 3 end
    // Token stream and cursor of the condition being parsed; after tokenizar the last token is
    // always the end token, type 3.
    std::vector<Token> toks_;
    size_t pos_ = 0;

    // References in brackets, and bare words that are neither numbers nor and/or/not, are resolved
    // at once to unformatted values, so the parser sees only values, keywords and symbols. Quoted
    // text is a literal, and != is stored as <>.
    void tokenizar(const std::string& s) {
        toks_.clear();
        pos_ = 0;
        for (size_t i = 0; i < s.size();) {
            char c = s[i];
            if (std::isspace((unsigned char)c)) { ++i; continue; }
            if (c == '[') {
                size_t f = s.find(']', i);
                if (f == std::string::npos) f = s.size();
                toks_.push_back({0, referencia(s.substr(i + 1, f - i - 1), false)});
                i = f + 1;
            } else if (c == '\'') {
                size_t f = s.find('\'', i + 1);
                if (f == std::string::npos) f = s.size();
                toks_.push_back({0, s.substr(i + 1, f - i - 1)});
                i = f + 1;
            } else if (c == '(' || c == ')') {
                toks_.push_back({2, std::string(1, c)});
                ++i;
            } else if (c == '=' || c == '<' || c == '>' || c == '!') {
                std::string op(1, c);
                // Two-character operators are <=, >=, ==, != and <>. A lone ! becomes a symbol
                // that matches no comparison, so such a comparison yields false.
                if (i + 1 < s.size() && (s[i + 1] == '=' || (c == '<' && s[i + 1] == '>'))) op += s[i + 1];
                i += op.size();
                if (op == "!=") op = "<>";
                toks_.push_back({2, op});
            } else {
                size_t f = i;
                while (f < s.size() && !std::isspace((unsigned char)s[f]) && std::strchr("()=<>!'[", s[f]) == nullptr) ++f;
                std::string w = s.substr(i, f - i);
                std::string u = upperAscii(w);
                double d;
                if (u == "AND" || u == "OR" || u == "NOT") toks_.push_back({1, u});
                else if (numero(w, d)) toks_.push_back({0, w});
                else toks_.push_back({0, referencia(w, false)});
                i = f;
            }
        }
        toks_.push_back({3, ""});
    }
    const Token& olhar() const { return toks_[pos_]; }
    // Never moves past the final end token, so reading beyond the input keeps returning it.
    Token tomar() { return toks_[pos_ < toks_.size() - 1 ? pos_++ : pos_]; }

    // A parenthesised subexpression becomes "1" or "0", so it can be compared or tested like a
    // value, and a missing ")" is tolerated. Any other non-value token is consumed and reads as
    // empty.
    std::string primario() {
        if (olhar().tipo == 2 && olhar().v == "(") {
            tomar();
            bool v = ou();
            if (olhar().v == ")") tomar();
            return v ? "1" : "0";
        }
        if (olhar().tipo == 0) return tomar().v;
        tomar();
        return "";
    }
    bool comparacao() {
        // Compares numerically when both sides are whole numbers, otherwise as trimmed strings. So
        // "10" > "9" is true, but "10a" > "9" is false. Without an operator, the value is tested
        // with verdadeiro.
        std::string a = primario();
        if (olhar().tipo == 2 && olhar().v != "(" && olhar().v != ")") {
            std::string op = tomar().v;
            std::string b = primario();
            double x, y;
            int c;
            if (numero(a, x) && numero(b, y)) c = x < y ? -1 : (x > y ? 1 : 0);
            else c = Trim(a).compare(Trim(b)) < 0 ? -1 : (Trim(a) == Trim(b) ? 0 : 1);
            if (op == "=" || op == "==") return c == 0;
            if (op == "<>") return c != 0;
            if (op == "<") return c < 0;
            if (op == ">") return c > 0;
            if (op == "<=") return c <= 0;
            if (op == ">=") return c >= 0;
            return false;
        }
        return verdadeiro(a);
    }
    bool nao() {
        // not binds tighter than and, and may repeat, so "not not x" is x.
        if (olhar().tipo == 1 && olhar().v == "NOT") { tomar(); return !nao(); }
        return comparacao();
    }
    bool e() {
        bool v = nao();
        // The right operand is parsed before combining, so every operand is evaluated and nothing
        // short-circuits.
        while (olhar().tipo == 1 && olhar().v == "AND") { tomar(); v = nao() && v; }
        return v;
    }
    bool ou() {
        bool v = e();
        while (olhar().tipo == 1 && olhar().v == "OR") { tomar(); v = e() || v; }
        return v;
    }

public:
    bool condicao(const std::string& s) {
        // An empty condition is true. The token stream and cursor are saved and restored, so a
        // call never disturbs a parse already under way.
        if (Trim(s).empty()) return true;
        auto salvo = std::move(toks_);
        auto salvoPos = pos_;
        tokenizar(s);
        bool v = ou();
        toks_ = std::move(salvo);
        pos_ = salvoPos;
        return v;
    }

private:
    // ---- objects ----
    static std::vector<std::string> quebrar(const std::string& t, double largura, double pontos, bool negrito, bool ajustar) {
        // Splits text into lines. Trailing line breaks are dropped, each \n, \r or \r\n starts a
        // paragraph, and with ajustar each paragraph is word-wrapped to largura mm. An empty text
        // gives one empty line.
        std::vector<std::string> linhas;
        std::string s = t;
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        size_t a = 0;
        while (a <= s.size()) {
            size_t b = s.find_first_of("\r\n", a);
            std::string par = s.substr(a, b == std::string::npos ? std::string::npos : b - a);
            if (!ajustar || LarguraTexto(par, pontos, negrito) <= largura) {
                linhas.push_back(par);
            } else {
                std::string atual;
                size_t i = 0;
                while (i < par.size()) {
                    size_t f = par.find(' ', i);
                    // Each word keeps its trailing space. The fit test ignores trailing spaces, so
                    // a line may end exactly at the box edge.
                    std::string palavra = par.substr(i, f == std::string::npos ? std::string::npos : f - i + 1);
                    i = f == std::string::npos ? par.size() : f + 1;
                    std::string tentativa = atual + palavra;
                    std::string semFim = tentativa;
                    while (!semFim.empty() && semFim.back() == ' ') semFim.pop_back();
                    // A word that does not fit starts a new line. On an empty line it is taken
                    // anyway and cut by the loop below.
                    if (LarguraTexto(semFim, pontos, negrito) <= largura || atual.empty()) {
                        atual = tentativa;
                        // a single word wider than the box is cut by characters
                        while (LarguraTexto(Trim(atual), pontos, negrito) > largura && atual.size() > 1) {
                            size_t k = 0, ult = 0;
                            std::string parte;
                            // Finds the longest prefix, in whole code points, that fits, always
                            // taking at least one. For example, at 7 pt a capital M is about 2.06
                            // mm, so a 10 mm box holds four per line.
                            while (k < atual.size()) {
                                size_t k2 = k;
                                proximoCp(atual, k2);
                                if (LarguraTexto(atual.substr(0, k2), pontos, negrito) > largura && k > 0) break;
                                ult = k2;
                                k = k2;
                            }
                            if (ult == 0) break;
                            linhas.push_back(atual.substr(0, ult));
                            atual = atual.substr(ult);
                        }
                    } else {
                        while (!atual.empty() && atual.back() == ' ') atual.pop_back();
                        linhas.push_back(atual);
                        atual = palavra;
                    }
                }
                while (!atual.empty() && atual.back() == ' ') atual.pop_back();
                linhas.push_back(atual);
            }
            if (b == std::string::npos) break;
            // \r\n counts as one break, while \n\n leaves an empty line between paragraphs.
            a = b + ((s[b] == '\r' && b + 1 < s.size() && s[b + 1] == '\n') ? 2 : 1);
        }
        return linhas;
    }

    // A text item plus the height its wrapped lines need, which decides whether a stretching band
    // grows.
    struct TextoMedido {
        TTextItem item;
        double hNecessaria = 0;
    };

    TextoMedido medirTexto(xmlNodePtr n) {
        TextoMedido r;
        auto& t = r.item;
        // Reads the text's box and style, expands its expression, and wraps it to the box width
        // minus padding on both sides.
        t.x = num(n, "x");
        t.y = num(n, "y");
        t.w = num(n, "w", 20);
        t.h = num(n, "h", 4);
        t.font = attr(n, "font", fonte_);
        t.size = num(n, "size", tamanho_);
        t.bold = verdadeiro(attr(n, "bold"));
        t.italic = verdadeiro(attr(n, "italic"));
        std::string al = upperAscii(attr(n, "align"));
        t.align = al == "CENTER" ? THAlign::Center : al == "RIGHT" ? THAlign::Right : THAlign::Left;
        std::string va = upperAscii(attr(n, "valign"));
        t.valign = va == "CENTER" ? TVAlign::Center : va == "BOTTOM" ? TVAlign::Bottom : TVAlign::Top;
        t.rotate = num(n, "rotate", 0);
        std::string cor = attr(n, "color");
        // A leading # is skipped and the rest is read as hexadecimal; unparsable text gives 0.
        if (!cor.empty()) t.color = uint32_t(std::strtoul(cor.c_str() + (cor[0] == '#'), nullptr, 16));
        // The default line height is 1.17 times the font size converted to mm at 0.3528 mm per
        // point, so 7 pt gives about 2.89 mm.
        t.lineHeight = num(n, "lineheight", t.size * 0.3528 * 1.17);
        const double pad = num(n, "padding", 0.6);
        // For rotations near 90 or 270 degrees the lines run along the box height, so the height
        // becomes the wrapping width.
        const bool girado = std::fabs(std::fmod(std::fabs(t.rotate), 180.0) - 90) < 1;
        const double largura = (girado ? t.h : t.w) - 2 * pad;
        std::string conteudo = texto(attr(n, "text"));
        t.lines = quebrar(conteudo, largura, t.size, t.bold, attr(n, "wrap", "1") != "0");
        // The needed height is lines times line height plus the 0.6 mm that faixa later trims from
        // the box. For example, 3 lines at 7 pt need about 9.27 mm.
        r.hNecessaria = double(t.lines.size()) * t.lineHeight + 0.6;
        return r;
    }

    // Lays out the objects of a band at its origin; the band grows with
    // its stretching texts.
    Faixa faixa(xmlNodePtr banda, double largura) {
        Faixa f;
        // The declared height is a minimum. Texts are measured first, so the final height is known
        // before tobottom objects are sized.
        f.h = num(banda, "height", 0);
        struct Medido { xmlNodePtr n; TextoMedido t; };
        std::vector<Medido> textos;
        for (xmlNodePtr n = banda->children; n; n = n->next) {
            if (!is(n, "text") || !condicao(attr(n, "condition"))) continue;
            Medido m{n, medirTexto(n)};
            // A stretching text that needs more than its h grows to that need and pushes the band
            // bottom to its y plus that need plus bottomgap. For example, y 2, a need of 9.27 and
            // a gap of 0.3 make the band at least 11.57 mm tall.
            if (verdadeiro(attr(n, "stretch")) && m.t.hNecessaria > m.t.item.h) {
                m.t.item.h = m.t.hNecessaria;
                f.h = std::max(f.h, m.t.item.y + m.t.item.h + num(n, "bottomgap", 0.3));
            }
            textos.push_back(std::move(m));
        }
        size_t it = 0;
        for (xmlNodePtr n = banda->children; n; n = n->next) {
            if (n->type != XML_ELEMENT_NODE) continue;
            if (is(n, "text")) {
                // Texts that failed their condition are missing from textos, so the index moves
                // only when this node is the next measured one.
                if (it >= textos.size() || textos[it].n != n) continue;
                TTextItem t = textos[it++].t.item;
                // tobottom stretches the box to the band's final height, so boxes line up when a
                // neighbour has grown.
                if (verdadeiro(attr(n, "tobottom"))) t.h = f.h - t.y;
                const double pad = num(n, "padding", 0.6);
                std::string fundo = attr(n, "fill");
                // The fill and the frame cover the whole box; padding and the 0.3 mm insets at top
                // and bottom shrink only the text area.
                if (!fundo.empty()) {
                    TRectItem r{t.x, t.y, t.w, t.h, 0, true, uint32_t(std::strtoul(fundo.c_str() + (fundo[0] == '#'), nullptr, 16)), 0};
                    f.itens.push_back(r);
                }
                moldura(n, t.x, t.y, t.w, t.h, f.itens);
                t.x += pad;
                t.w -= 2 * pad;
                t.y += 0.3;
                t.h -= 0.6;
                f.itens.push_back(std::move(t));
                continue;
            }
            if (!condicao(attr(n, "condition"))) continue;
            // Other objects default to the width passed in (the column width for dataset bands)
            // and to zero height.
            double x = num(n, "x"), y = num(n, "y"), w = num(n, "w", largura), h = num(n, "h", 0);
            if (verdadeiro(attr(n, "tobottom"))) h = f.h - y;
            if (is(n, "rect")) {
                TRectItem r{x, y, w, h, num(n, "linewidth", 0.2), false, 0, num(n, "radius", 0)};
                std::string fundo = attr(n, "fill");
                if (!fundo.empty()) { r.filled = true; r.fill = uint32_t(std::strtoul(fundo.c_str() + (fundo[0] == '#'), nullptr, 16)); }
                f.itens.push_back(r);
            } else if (is(n, "line")) {
                // A line defaults to horizontal across w; with tobottom it ends at the band
                // bottom.
                double x2 = num(n, "x2", x + w), y2 = num(n, "y2", y);
                if (verdadeiro(attr(n, "tobottom"))) y2 = f.h;
                f.itens.push_back(TLineItem{x, y, x2, y2, num(n, "linewidth", 0.2)});
            } else if (is(n, "image")) {
                // field is a reference whose unformatted value is the image data; an empty value
                // draws nothing.
                std::string dados = referencia(Trim(attr(n, "field")), false);
                if (!dados.empty()) f.itens.push_back(TImageItem{x, y, w, h, std::move(dados)});
            } else if (is(n, "barcode")) {
                // The text passes through ChaveAlfanumerica before Code128 encoding; a symbol with
                // no columns is skipped.
                TModulesItem m = Code128(ChaveAlfanumerica(texto(attr(n, "text"))));
                if (m.cols > 0) {
                    m.x = x; m.y = y; m.w = w; m.h = h;
                    f.itens.push_back(std::move(m));
                }
            } else if (is(n, "qrcode")) {
                TModulesItem m = QRCode(texto(attr(n, "text")));
                if (m.cols > 0) {
                    // The QR code stays square: it takes the smaller side and is centred. For
                    // example, w 30 and h 20 give a 20 mm square at x+5.
                    const double lado = std::min(w, h);
                    m.x = x + (w - lado) / 2; m.y = y + (h - lado) / 2; m.w = lado; m.h = lado;
                    f.itens.push_back(std::move(m));
                }
            }
        }
        return f;
    }

    // A frame of 1 or all draws a rectangle. Otherwise each of L, R, T and B in the value, in any
    // case, draws that edge, so "LB" gives the left and bottom lines. An empty frame or 0 draws
    // nothing.
    void moldura(xmlNodePtr n, double x, double y, double w, double h, std::vector<TPageItem>& out) {
        std::string fr = upperAscii(attr(n, "frame"));
        if (fr.empty() || fr == "0") return;
        double lw = num(n, "framewidth", 0.2);
        if (fr == "1" || fr == "ALL") {
            out.push_back(TRectItem{x, y, w, h, lw, false, 0, 0});
            return;
        }
        if (fr.find('L') != std::string::npos) out.push_back(TLineItem{x, y, x, y + h, lw});
        if (fr.find('R') != std::string::npos) out.push_back(TLineItem{x + w, y, x + w, y + h, lw});
        if (fr.find('T') != std::string::npos) out.push_back(TLineItem{x, y, x + w, y, lw});
        if (fr.find('B') != std::string::npos) out.push_back(TLineItem{x, y + h, x + w, y + h, lw});
    }

    xmlNodePtr raiz_;
    const TDataSets& ds_;
    std::map<std::string, std::string> vars_;
    std::map<std::string, size_t> linha_;
    std::vector<xmlNodePtr> rodapes_;
    std::vector<xmlNodePtr> cabecalhos_;
    // Height of the footers on the current page, recomputed by each novaPagina.
    double alturaRodape_ = 0;
    std::vector<xmlNodePtr> overlays_;
    // Page size and margins in mm, and the default font size in points.
    double pw_ = 210, ph_ = 297, mt_ = 7, mb_ = 7, ml_ = 10, mr_ = 10, tamanho_ = 7;
    std::string fonte_, data_, hora_;
    std::vector<TPage> paginas_;
    double y_ = 0;
};

}  // namespace

double LarguraTexto(const std::string& s, double pontos, bool negrito) {
    // Adds up per-character widths in thousandths of an em, multiplies by 1.08 for bold, then
    // converts to mm at pontos points with 0.352778 mm per point. For example, "A" at 10 pt is
    // 667/1000*10*0.352778 ≈ 2.35 mm.
    double u = 0;
    for (size_t i = 0; i < s.size();) u += largura1000(proximoCp(s, i));
    if (negrito) u *= 1.08;
    return u / 1000.0 * pontos * 0.352778;
}

namespace {

// Numbers of a template are millimetres, points, degrees or a column count:
// a value no page can hold (1e300, inf, nan) is refused when the template is
// read, so layout never converts or adds it.
constexpr double kMaiorMedida = 10000;
constexpr int kMaisColunas = 100;

// Checks each listed attribute on n, its siblings and all descendants. Each whitespace-separated
// part counts, so every margin is checked, and parts that do not start a number are left to the
// default. For example, x="20000" or columns="0" throw, while columns="abc" passes.
void conferirNumeros(xmlNodePtr n, const std::string& onde) {
    static const char* const numericos[] = {"bottomgap", "columns", "columnwidth", "fontsize", "framewidth", "free",
                                            "h", "height", "lineheight", "linewidth", "padding", "radius",
                                            "rotate", "size", "w", "x", "x2", "y", "y2", "margins"};
    for (; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        for (const char* nome : numericos) {
            const std::string v = attr(n, nome);
            if (v.empty()) continue;
            const bool colunas = std::strcmp(nome, "columns") == 0;
            std::istringstream partes(v);
            std::string parte;
            while (partes >> parte) {
                char* fim = nullptr;
                const double d = std::strtod(parte.c_str(), &fim);
                if (fim == parte.c_str()) continue;  // not a number: the attribute's default applies
                const bool fora = !std::isfinite(d) ||
                                  (colunas ? d < 1 || d > kMaisColunas : std::fabs(d) > kMaiorMedida);
                if (fora)
                    throw ENordelDFeException("Modelo de impressão" + onde + " inválido: " + nome + "=\"" + v + "\" em <" +
                                              reinterpret_cast<const char*>(n->name) + "> fora do intervalo (" +
                                              (colunas ? "de 1 a " + std::to_string(kMaisColunas)
                                                       : "de -" + std::to_string(int(kMaiorMedida)) + " a " +
                                                             std::to_string(int(kMaiorMedida))) +
                                              ").");
            }
        }
        conferirNumeros(n->children, onde);
    }
}

}  // namespace

// Owns the parsed libxml2 document, which is freed with the template.
struct TReportTemplate::Impl {
    xmlDocPtr doc = nullptr;
    std::string origem;
    ~Impl() {
        if (doc) xmlFreeDoc(doc);
    }
};

TReportTemplate::TReportTemplate() : d_(std::make_unique<Impl>()) {}
TReportTemplate::~TReportTemplate() = default;
// Move-only; a moved-from template holds no Impl.
TReportTemplate::TReportTemplate(TReportTemplate&&) noexcept = default;
TReportTemplate& TReportTemplate::operator=(TReportTemplate&&) noexcept = default;

TReportTemplate TReportTemplate::FromText(const std::string& texto, const std::string& origem) {
    TReportTemplate t;
    t.d_->origem = origem;
    // Network access is off and libxml2's own error printing is silenced; the message is taken
    // from xmlGetLastError instead.
    t.d_->doc = xmlReadMemory(texto.data(), int(texto.size()), nullptr, "UTF-8",
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    const std::string onde = origem.empty() ? "" : " " + origem;
    if (!t.d_->doc) {
        const xmlError* e = xmlGetLastError();
        std::string det = e && e->message ? Trim(e->message) : "XML mal formado";
        throw ENordelDFeException("Modelo de impressão" + onde + " inválido: " + det + ".");
    }
    xmlNodePtr raiz = xmlDocGetRootElement(t.d_->doc);
    if (!raiz || !is(raiz, "report"))
        throw ENordelDFeException("Modelo de impressão" + onde + " inválido: o elemento raiz deve ser <report>.");
    // Numbers are checked once here, so layout never meets an out-of-range value.
    conferirNumeros(raiz, onde);
    return t;
}

TReportTemplate TReportTemplate::FromFile(const std::string& caminho) {
    auto texto = platform::readFile(caminho);
    if (!texto) throw ENordelDFeException("Não foi possível ler o modelo de impressão " + caminho + ".");
    return FromText(*texto, caminho);
}

std::string TReportTemplate::Nome() const { return attr(xmlDocGetRootElement(d_->doc), "name"); }

// Defaults are keyed by name as written, not upper-cased; a variable without a default reads
// "false", and a repeated name keeps its last default.
std::map<std::string, std::string> TReportTemplate::Variaveis() const {
    std::map<std::string, std::string> r;
    for (xmlNodePtr n = xmlDocGetRootElement(d_->doc)->children; n; n = n->next)
        if (is(n, "variable")) r[attr(n, "name")] = attr(n, "default", "false");
    return r;
}

// Searches depth-first in document order and returns the first <text> with that name.
static xmlNodePtr acharNome(xmlNodePtr n, const std::string& nome) {
    for (; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        if (is(n, "text") && attr(n, "name") == nome) return n;
        if (xmlNodePtr f = acharNome(n->children, nome)) return f;
    }
    return nullptr;
}

// Returns false when no text has that name; only the first match is changed.
bool TReportTemplate::SetObjectText(const std::string& nome, const std::string& texto) {
    xmlNodePtr n = acharNome(xmlDocGetRootElement(d_->doc), nome);
    if (!n) return false;
    // Literal text: brackets would read as expressions.
    xmlSetProp(n, reinterpret_cast<const xmlChar*>("text"),
               reinterpret_cast<const xmlChar*>(SubstituirTodos(texto, "[", "[[").c_str()));
    return true;
}

// Serializes the document as UTF-8 with no added indentation, including any SetObjectText changes.
std::string TReportTemplate::ToText() const {
    xmlChar* buf = nullptr;
    int n = 0;
    xmlDocDumpFormatMemoryEnc(d_->doc, &buf, &n, "UTF-8", 0);
    std::string r(reinterpret_cast<const char*>(buf), size_t(n));
    xmlFree(buf);
    return r;
}

// Each call builds a fresh Motor that only reads the parsed tree, so one template can be prepared
// many times with different data.
std::vector<TPage> TReportTemplate::Preparar(const TDataSets& ds, const std::map<std::string, std::string>& variaveis,
                                             const TMargens& margens) const {
    Motor m(xmlDocGetRootElement(d_->doc), ds, variaveis, margens);
    return m.Executar();
}

}  // namespace nordel::report
