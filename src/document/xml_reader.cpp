/*
 * Reads values from XML text by plain string search instead of building a tree. TLeitor keeps the
 * loaded text in Arquivo; rExtrai cuts nested groups out level by level into per-level buffers and
 * into Grupo, and ConteudoTag and rCampo then read one element of Grupo and convert it by field
 * type. Strings are entity-decoded, integers keep only their digits, decimals use the tolerant
 * parser, and dates are read from fixed positions and throw ENordelDFeException when malformed.
 * Each level has a generation counter, bumped on every load or extraction, so a level's item
 * cursor is reused only while its parent is unchanged. rExtrai of level n reads level n-1 as last
 * stored, so parents must be extracted first.
 */
#include "document/xml_reader.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/errors.h"
#include "platform/text.h"

namespace nordel::document {

namespace {

using platform::trimView;

// ASCII only: bytes of multi-byte UTF-8 characters pass through unchanged, so accented letters
// match only in the same case.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

// Case-insensitive find (ASCII letters only, as element names are).
size_t findNoCase(std::string_view hay, std::string_view needle, size_t from = 0) {
    // Like std::string_view::find, an empty needle matches at `from` when that lies inside the
    // text.
    if (needle.empty()) return from <= hay.size() ? from : std::string_view::npos;
    if (hay.size() < needle.size()) return std::string_view::npos;
    // Plain scan of every start position; the bound keeps i + k inside hay.
    for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
        size_t k = 0;
        while (k < needle.size() && lower(hay[i + k]) == lower(needle[k])) ++k;
        if (k == needle.size()) return i;
    }
    return std::string_view::npos;
}

// Encodes a code point as 1 to 4 UTF-8 bytes, e.g. 0xE9 becomes 0xC3 0xA9; values above 0x10FFFF
// append nothing.
void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp <= 0x10FFFF) {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Empty text is rejected, so a zero-length slice never counts as a number.
bool allDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

[[noreturn]] void dataInvalida(std::string_view tag, std::string_view texto) {
    throw ENordelDFeException("Tag <" + std::string(tag) + "> com data/hora inválida: \"" + std::string(texto) + "\"");
}

// Number at 1-based positions [de, de+n) of a date text.
int parte(std::string_view tag, std::string_view texto, size_t de, size_t n) {
    // `de` is 1-based, so the slice needs de-1+n characters; "2024-03" is long enough for the year
    // (1,4) and month (6,2) but throws for the day (9,2).
    if (texto.size() < de - 1 + n) dataInvalida(tag, texto);
    auto p = texto.substr(de - 1, n);
    if (!allDigits(p)) dataInvalida(tag, texto);
    int v = 0;
    // allDigits has already checked the slice, and at most four digits cannot overflow an int.
    std::from_chars(p.data(), p.data() + p.size(), v);
    return v;
}

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool bissexto(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Range checks only the parts that were read; time parts are non-negative digits, so only their
// upper limits need checking.
DateTime conferir(std::string_view tag, std::string_view texto, DateTime d, bool temData, bool temHora) {
    if (temData) {
        static const int dias[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        if (d.year < 1 || d.month < 1 || d.month > 12 || d.day < 1) dataInvalida(tag, texto);
        // February 2024 allows 28 + 1 = 29 days.
        int max = dias[d.month - 1] + (d.month == 2 && bissexto(d.year) ? 1 : 0);
        if (d.day > max) dataInvalida(tag, texto);
    }
    if (temHora && (d.hour > 23 || d.minute > 59 || d.second > 59)) dataInvalida(tag, texto);
    return d;
}

// One number of a fixed-position date or time: the field it fills and its
// 1-based place in the text.
struct Parte {
    // Pointer to member, so one table decides which DateTime field each slice fills.
    int DateTime::*campo;
    size_t de, n;
};
using Partes = Parte[3];

// Separated forms: "2024-03-15" has the month at 6 and the day at 9; the day-first and time tables
// assume "15/03/2024" and "14:30:05".
constexpr Partes kAnoMesDia = {{&DateTime::year, 1, 4}, {&DateTime::month, 6, 2}, {&DateTime::day, 9, 2}};
constexpr Partes kDiaMesAno = {{&DateTime::day, 1, 2}, {&DateTime::month, 4, 2}, {&DateTime::year, 7, 4}};
constexpr Partes kHoraMinSeg = {{&DateTime::hour, 1, 2}, {&DateTime::minute, 4, 2}, {&DateTime::second, 7, 2}};
// CFe forms have no separators: "20240315" and "143005".
constexpr Partes kAnoMesDiaCFe = {{&DateTime::year, 1, 4}, {&DateTime::month, 5, 2}, {&DateTime::day, 7, 2}};
constexpr Partes kHoraMinSegCFe = {{&DateTime::hour, 1, 2}, {&DateTime::minute, 3, 2}, {&DateTime::second, 5, 2}};

void lerPartes(DateTime& d, std::string_view tag, std::string_view t, const Partes& partes) {
    // Fills the fields in table order; the first bad slice throws before later fields are read.
    for (const Parte& p : partes) d.*p.campo = parte(tag, t, p.de, p.n);
}

// A date or a time of three fixed-position numbers, checked.
DateTime lerFixo(std::string_view tag, std::string_view t, const Partes& partes, bool temData, bool temHora) {
    DateTime d;
    lerPartes(d, tag, t, partes);
    return conferir(tag, t, d, temData, temHora);
}

DateTime lerData(std::string_view tag, std::string_view t) { return lerFixo(tag, t, kAnoMesDia, true, false); }

DateTime lerHora(std::string_view tag, std::string_view t) { return lerFixo(tag, t, kHoraMinSeg, false, true); }

DateTime lerDataHora(std::string_view tag, std::string_view t) {
    DateTime d;
    // "dd/mm/yyyy hh:nn:ss" or "yyyy-mm-ddThh:nn:ss[zone]"; the time starts at
    // the 12th character in both forms and a missing time reads as midnight.
    lerPartes(d, tag, t, t.find('/') != std::string_view::npos ? kDiaMesAno : kAnoMesDia);
    // More than 10 characters means a time follows; position 12 skips the 'T' or blank at 11.
    // "2024-03-15T14:30" has 16 characters, so its seconds read as 0, and anything after the 19th
    // character is ignored.
    if (t.size() > 10) {
        d.hour = parte(tag, t, 12, 2);
        d.minute = parte(tag, t, 15, 2);
        d.second = t.size() >= 19 ? parte(tag, t, 18, 2) : 0;
    }
    return conferir(tag, t, d, true, true);
}

// Keeps only the digits, so signs and separators vanish: "-1.234" reads as 1234; a digit string
// too long for int64_t yields 0.
int64_t lerInteiro(std::string_view t) {
    std::string dig;
    for (char c : t)
        if (c >= '0' && c <= '9') dig += c;
    if (dig.empty()) return 0;
    int64_t v = 0;
    auto r = std::from_chars(dig.data(), dig.data() + dig.size(), v);
    return r.ec == std::errc() ? v : 0;
}

bool isDecimal(TTipoCampo t) {
    switch (t) {
        case TTipoCampo::tcDe2: case TTipoCampo::tcDe3: case TTipoCampo::tcDe4:
        case TTipoCampo::tcDe6: case TTipoCampo::tcDe8: case TTipoCampo::tcDe10: return true;
        default: return false;
    }
}

}  // namespace

// ---- CampoLido ----

std::string CampoLido::AsString() const {
    // The same text the generator writes for the value.
    return std::visit(
        [](const auto& x) -> std::string {
            // An empty value gives "" instead of the text of a default Valor.
            if constexpr (std::is_same_v<std::decay_t<decltype(x)>, std::monostate>) return "";
            else return asString(Valor(x));
        },
        v_);
}

int64_t CampoLido::AsInt64() const {
    if (auto p = std::get_if<int64_t>(&v_)) return *p;
    // llround rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
    if (auto p = std::get_if<double>(&v_)) return static_cast<int64_t>(std::llround(*p));
    if (auto p = std::get_if<std::string>(&v_)) return lerInteiro(*p);
    return 0;
}

double CampoLido::AsDouble() const {
    if (auto p = std::get_if<double>(&v_)) return *p;
    if (auto p = std::get_if<int64_t>(&v_)) return static_cast<double>(*p);
    // Text goes through the tolerant decimal parser; DateTime values give 0.
    if (auto p = std::get_if<std::string>(&v_)) return TextoParaDecimal(*p);
    return 0;
}

DateTime CampoLido::AsDateTime() const {
    // Any value that is not a DateTime gives a default DateTime.
    if (auto p = std::get_if<DateTime>(&v_)) return *p;
    return {};
}

// ---- helpers ----

std::string DecodificarEntidades(std::string_view texto) {
    // CDATA is recognised on the trimmed text and returned verbatim, without entity decoding.
    auto t = trimView(texto);
    constexpr std::string_view abre = "<![CDATA[", fecha = "]]>";
    if (t.size() >= abre.size() + fecha.size() && t.substr(0, abre.size()) == abre &&
        t.substr(t.size() - fecha.size()) == fecha)
        return std::string(t.substr(abre.size(), t.size() - abre.size() - fecha.size()));

    // One pass, so "&amp;lt;" stays "&lt;" instead of becoming "<".
    std::string out;
    out.reserve(texto.size());
    for (size_t i = 0; i < texto.size();) {
        if (texto[i] != '&') { out += texto[i++]; continue; }
        size_t semi = texto.find(';', i);
        // An '&' with no ';' within the next 12 characters is copied as it stands.
        if (semi == std::string_view::npos || semi - i > 12) { out += texto[i++]; continue; }
        auto nome = texto.substr(i + 1, semi - i - 1);
        bool ok = true;
        if (nome == "amp") out += '&';
        else if (nome == "lt") out += '<';
        else if (nome == "gt") out += '>';
        else if (nome == "quot") out += '"';
        else if (nome == "apos") out += '\'';
        else if (nome.size() > 1 && nome[0] == '#') {
            // Numeric references: "&#233;" and "&#xE9;" both give code point 233, written as
            // UTF-8.
            uint32_t cp = 0;
            std::from_chars_result r{};
            if (nome[1] == 'x' || nome[1] == 'X')
                r = std::from_chars(nome.data() + 2, nome.data() + nome.size(), cp, 16);
            else
                r = std::from_chars(nome.data() + 1, nome.data() + nome.size(), cp, 10);
            // Trailing junk, zero or a value beyond the Unicode range leaves the reference as
            // literal text.
            if (r.ec != std::errc() || r.ptr != nome.data() + nome.size() || cp == 0 || cp > 0x10FFFF) ok = false;
            else appendUtf8(out, cp);
        } else {
            ok = false;
        }
        // On failure only the '&' is copied; the loop resumes at the next character, so the rest
        // of the reference is copied as text.
        if (ok) i = semi + 1;
        else out += texto[i++];
    }
    return out;
}

double TextoParaDecimal(std::string_view texto) {
    auto t = trimView(texto);
    if (t.empty()) return 0;
    std::string s(t);
    // Position of the last '.' or ','; in "1.234,56" that is the ',' at index 5.
    size_t last = std::string::npos;
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] == '.' || s[i] == ',') last = i;
    std::string limpo;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '.' || s[i] == ',') {
            // Only the last separator survives, as '.', so "1.234,56" becomes "1234.56" and "1,5"
            // becomes "1.5".
            if (i == last) limpo += '.';
        } else {
            limpo += s[i];
        }
    }
    double v = 0;
    const char* b = limpo.data();
    const char* e = b + limpo.size();
    // from_chars does not accept a leading '+', so it is skipped; a leading '-' is parsed
    // normally.
    if (b != e && *b == '+') ++b;
    auto r = std::from_chars(b, e, v);
    // Partial conversion, out-of-range values and non-finite results all collapse to 0.
    if (r.ec != std::errc() || r.ptr != e || !std::isfinite(v)) return 0;
    return v;
}

// ---- TLeitor ----

bool TLeitor::CarregarArquivo(const std::string& CaminhoArquivo) {
    // Binary mode keeps the bytes, including carriage returns, exactly as stored.
    std::ifstream f(CaminhoArquivo, std::ios::binary);
    if (!f) return false;
    return CarregarArquivo(f);
}

bool TLeitor::CarregarArquivo(std::istream& Stream) {
    std::ostringstream ss;
    ss << Stream.rdbuf();
    // Only a hard stream error counts as failure; an empty stream loads an empty document.
    if (Stream.bad()) return false;
    Arquivo = ss.str();
    // Grupo starts as the whole file, so fields can be read without any extraction.
    Grupo = Arquivo;
    // Clearing the levels and bumping every generation invalidates all saved cursors.
    for (auto& n : niveis_) n.clear();
    for (auto& g : geracoes_) ++g;
    return true;
}

const std::string& TLeitor::Nivel(int nivel) const {
    static const std::string vazio;
    // Negative levels also fall back to the whole file.
    if (nivel <= 0) return Arquivo;
    if (nivel >= kNiveis) return vazio;
    return niveis_[nivel];
}

size_t TLeitor::PosLast(std::string_view SubStr, std::string_view S) {
    if (SubStr.empty()) return std::string_view::npos;
    return S.rfind(SubStr);
}

const std::string& TLeitor::rExtrai(int nivel, std::string_view TagInicio, std::string_view TagFim, int item) {
    // With no closing name given, the group closes with the same name it opens with.
    if (TagFim.empty()) TagFim = TagInicio;
    // An invalid level clears Grupo and returns it, keeping the reference valid.
    if (nivel < 1 || nivel >= kNiveis) {
        Grupo.clear();
        return Grupo;
    }
    // Stores a trimmed copy, bumps this level's generation so cursors of the next level become
    // stale, and mirrors it into Grupo.
    auto assign = [&](std::string_view g) -> const std::string& {
        niveis_[nivel] = std::string(trimView(g));
        ++geracoes_[nivel];
        Grupo = niveis_[nivel];
        return niveis_[nivel];
    };
    // A view of level nivel-1 or Arquivo; assign only writes level nivel, so the view stays valid
    // for the whole call.
    const std::string_view pai = Nivel(nivel - 1);
    std::string_view texto = pai;
    const std::string fim = "</" + std::string(TagFim) + ">";
    // A closing tag whose name is followed by ':' instead of '>'.
    const std::string fimPrefixo = "</" + std::string(TagFim) + ":";

    // Level 0 (Arquivo) may be replaced from outside: only inner levels,
    // which change here alone, resume from the cursor.
    Cursor& c = cursores_[nivel];
    int i = 1;
    // Level 1's parent is Arquivo, which callers may replace directly, so only deeper levels
    // resume; the cursor is reused only for the same tags, an unchanged parent and an item at or
    // after the saved one.
    if (nivel > 1 && c.item >= 1 && c.item <= item && c.geracaoPai == geracoes_[nivel - 1] && c.inicio == TagInicio &&
        c.fim == TagFim) {
        i = c.item;
        texto = texto.substr(c.offset);
    }
    // Skips item-1 closing tags: item 3 moves past two "</TagFim>".
    for (; i < item; ++i) {
        size_t p = texto.find(fim);
        // Fewer groups than requested selects an empty group.
        if (p == std::string_view::npos) return assign({});
        texto = texto.substr(p + fim.size());
    }
    if (nivel > 1) {
        c.geracaoPai = geracoes_[nivel - 1];
        c.inicio.assign(TagInicio);
        c.fim.assign(TagFim);
        c.item = item;
        // Offset from the start of the parent, just past the skipped groups, so a later call for
        // item+1 skips only one more.
        c.offset = size_t(texto.data() - pai.data());
    }

    size_t pf = texto.find(fim);
    size_t lenFim = fim.size();
    // A prefixed closing tag counts only before the plain one: looking past
    // it would scan the rest of the parent for every item.
    size_t pp = (pf == std::string_view::npos ? texto : texto.substr(0, pf)).find(fimPrefixo);
    if (pp != std::string_view::npos && (pf == std::string_view::npos || pp < pf)) {
        size_t gt = texto.find('>', pp);
        if (gt != std::string_view::npos) {
            pf = pp;
            lenFim = gt + 1 - pp;
        }
    }
    if (pf == std::string_view::npos) return assign({});
    // The group keeps its own closing tag.
    texto = texto.substr(0, pf + lenFim);

    size_t ini = std::string_view::npos;
    // The opening name must be followed by one of these characters, so "<det" does not match
    // "<detPag"; the earliest match wins.
    for (char sep : {'>', ' ', ':', '\t', '\r', '\n'}) {
        std::string abre = "<" + std::string(TagInicio) + sep;
        size_t p = texto.find(abre);
        if (p < ini) ini = p;
    }
    if (ini == std::string_view::npos) return assign({});
    return assign(texto.substr(ini));
}

std::string TLeitor::ConteudoTag(std::string_view TAG, std::string_view TAGparada) const {
    std::string_view g = Grupo;
    const std::string abre = "<" + std::string(TAG) + ">";
    const std::string fecha = "</" + std::string(TAG) + ">";

    // Exact "<TAG>" first, ignoring letter case.
    size_t b = findNoCase(g, abre);
    size_t inicio;
    if (b != std::string_view::npos) {
        inicio = b + abre.size();
    } else {
        // Opening tag with attributes: "<TAG attr=...>".
        const std::string abreAttr = "<" + std::string(TAG);
        size_t p = findNoCase(g, abreAttr);
        while (p != std::string_view::npos) {
            size_t k = p + abreAttr.size();
            // Only "<TAG" followed by whitespace counts, so a longer name sharing the prefix is
            // skipped.
            if (k < g.size() && (g[k] == ' ' || g[k] == '\t' || g[k] == '\r' || g[k] == '\n')) break;
            p = findNoCase(g, abreAttr, p + 1);
        }
        if (p == std::string_view::npos) return {};
        size_t gt = g.find('>', p);
        // A self-closing "<TAG ... />" has no content and reads as empty.
        if (gt == std::string_view::npos || g[gt - 1] == '/') return {};
        b = p;
        inicio = gt + 1;
    }
    if (!TAGparada.empty()) {
        size_t c = findNoCase(g, "<" + std::string(TAGparada) + ">");
        // The stop tag, when it comes first, means the element belongs to a later group, so
        // nothing is returned.
        if (c != std::string_view::npos && c < b) return {};
    }
    // The closing tag is searched from the content start, ignoring case.
    size_t e = findNoCase(g, fecha, inicio);
    if (e == std::string_view::npos) return {};
    return std::string(trimView(g.substr(inicio, e - inicio)));
}

CampoLido TLeitor::rCampo(TTipoCampo Tipo, std::string_view TAG, std::string_view TAGparada) const {
    std::string c = ConteudoTag(TAG, TAGparada);
    switch (Tipo) {
        case TTipoCampo::tcStr: return CampoLido(DecodificarEntidades(c));
        // tcEsp keeps the raw text; tcStr decodes entities and CDATA.
        case TTipoCampo::tcEsp: return CampoLido(c);
        case TTipoCampo::tcInt: return CampoLido(lerInteiro(c));
        case TTipoCampo::tcDat:
            // Empty content gives a default DateTime; content that is present but malformed
            // throws.
            return CampoLido(c.empty() ? DateTime{} : lerData(TAG, c));
        case TTipoCampo::tcDatHor:
            return CampoLido(c.empty() ? DateTime{} : lerDataHora(TAG, c));
        case TTipoCampo::tcHor:
            return CampoLido(c.empty() ? DateTime{} : lerHora(TAG, c));
        case TTipoCampo::tcDatCFe:
            return CampoLido(c.empty() ? DateTime{} : lerFixo(TAG, c, kAnoMesDiaCFe, true, false));
        case TTipoCampo::tcHorCFe:
            return CampoLido(c.empty() ? DateTime{} : lerFixo(TAG, c, kHoraMinSegCFe, false, true));
        case TTipoCampo::tcDatVcto:
            return CampoLido(c.empty() ? DateTime{} : lerFixo(TAG, c, kDiaMesAno, true, false));
        case TTipoCampo::tcBoolStr:
        case TTipoCampo::tcStrOrig:
        case TTipoCampo::tcNumStr:
            // These types always throw here, even for empty content.
            throw ENordelDFeException("Tag <" + std::string(TAG) + "> com conteúdo inválido. " + c);
        default:
            // Decimal types share one parser; any remaining type stays as text.
            if (isDecimal(Tipo)) return CampoLido(TextoParaDecimal(c));
            return CampoLido(c);
    }
}

std::string TLeitor::rStr(std::string_view TAG, std::string_view TAGparada) const {
    return rCampo(TTipoCampo::tcStr, TAG, TAGparada).AsString();
}
int TLeitor::rInt(std::string_view TAG, std::string_view TAGparada) const {
    return rCampo(TTipoCampo::tcInt, TAG, TAGparada).AsInt();
}
double TLeitor::rDec(std::string_view TAG, std::string_view TAGparada) const {
    // tcDe10 only selects the decimal path; every decimal type converts the same way.
    return rCampo(TTipoCampo::tcDe10, TAG, TAGparada).AsDouble();
}
DateTime TLeitor::rDatHor(std::string_view TAG, std::string_view TAGparada) const {
    return rCampo(TTipoCampo::tcDatHor, TAG, TAGparada).AsDateTime();
}
DateTime TLeitor::rDat(std::string_view TAG, std::string_view TAGparada) const {
    return rCampo(TTipoCampo::tcDat, TAG, TAGparada).AsDateTime();
}

std::string TLeitor::rCampoCNPJCPF(std::string_view TAGparada) const {
    std::string r = rStr("CNPJ", TAGparada);
    // CPF is read only when the CNPJ element is absent or empty.
    if (r.empty()) r = rStr("CPF", TAGparada);
    return r;
}

std::string TLeitor::rAtributo(std::string_view Atributo, std::string_view Tag) const {
    std::string_view g = Grupo;
    // The tag itself: "<Tag" followed by a blank, ">" or "/".
    size_t posTag = std::string_view::npos;
    const std::string abre = "<" + std::string(Tag);
    // First "<Tag" followed by a blank, '>' or '/', so longer names sharing the prefix are
    // skipped.
    for (size_t p = g.find(abre); p != std::string_view::npos; p = g.find(abre, p + 1)) {
        size_t k = p + abre.size();
        if (k < g.size() && (g[k] == ' ' || g[k] == '>' || g[k] == '/' || g[k] == '\t' || g[k] == '\r' || g[k] == '\n')) {
            posTag = p;
            break;
        }
    }
    if (posTag == std::string_view::npos) return {};
    size_t fimTag = g.find('>', posTag);
    // An unclosed start tag extends to the end of Grupo.
    if (fimTag == std::string_view::npos) fimTag = g.size();

    // The attribute inside the tag's own start tag.
    auto procurar = [&](std::string_view nome) -> size_t {
        for (size_t p = g.find(nome, posTag); p != std::string_view::npos && p < fimTag; p = g.find(nome, p + 1)) {
            char antes = g[p - 1];
            // A blank must precede the name, so "Id=" does not match inside "xId=".
            if (antes == ' ' || antes == '\t' || antes == '\r' || antes == '\n') return p + nome.size();
        }
        return std::string_view::npos;
    };
    size_t depois = procurar(Atributo);
    // Names given with '=' are retried with one blank before it: "Id=" becomes "Id =".
    if (depois == std::string_view::npos && !Atributo.empty() && Atributo.back() == '=') {
        std::string comEspaco(Atributo.substr(0, Atributo.size() - 1));
        comEspaco += " =";
        depois = procurar(comEspaco);
    }
    if (depois == std::string_view::npos) return {};
    size_t q = g.find_first_of("\"'", depois);
    // The opening quote, of either kind, must lie inside the start tag; the closing quote must be
    // the same kind.
    if (q == std::string_view::npos || q >= fimTag) return {};
    size_t q2 = g.find(g[q], q + 1);
    if (q2 == std::string_view::npos) return {};
    return DecodificarEntidades(g.substr(q + 1, q2 - q - 1));
}

}  // namespace nordel::document
