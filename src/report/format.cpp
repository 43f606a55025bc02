/*
 * Produces the printed text of document values. CNPJ, CPF, CEP, phone and plate forms are built
 * from digits by one shared mask walker. Numbers use the comma convention, dates follow a letter
 * picture, and a small UTF-8 decoder and encoder pair does the upper-casing. Every function stands
 * alone and keeps no state, so they can be called in any order.
 */
#include "report/format.h"

#include <cmath>
#include <cstdio>

#include "platform/paths.h"

namespace nordel::report {

// Keeps only ASCII digits, in order: "12.345-6" gives "123456". Text with no digit gives an empty
// string, which callers read as no value.
std::string Digitos(std::string_view s) {
    std::string r;
    for (char c : s)
        if (c >= '0' && c <= '9') r += c;
    return r;
}

// Every byte up to and including space counts as blank, so tabs, line breaks and other control
// bytes are stripped from both ends too.
std::string Trim(std::string_view s) {
    size_t a = 0, b = s.size();
    while (a < b && (unsigned char)s[a] <= ' ') ++a;
    while (b > a && (unsigned char)s[b - 1] <= ' ') --b;
    return std::string(s.substr(a, b - a));
}

// Copies the mask and puts the next digit at each '9'. At the first '9' with no digit left it
// stops, dropping that and any later literal: "1234" on "99.99-9" gives "12.34-".
static std::string mascara(const std::string& d, std::string_view m) {
    std::string r;
    size_t i = 0;
    for (char c : m) {
        if (c == '9') {
            if (i >= d.size()) break;
            r += d[i++];
        } else {
            r += c;
        }
    }
    return r;
}

std::string FormatarCNPJ(std::string_view v) {
    std::string d = Digitos(v);
    if (d.empty()) return {};
    // Short inputs are padded on the left: "191" becomes "00000000000191", printed
    // "00.000.000/0001-91".
    if (d.size() < 14) d.insert(0, 14 - d.size(), '0');
    if (d.size() != 14) return d;
    return mascara(d, "99.999.999/9999-99");
}

std::string FormatarCPF(std::string_view v) {
    std::string d = Digitos(v);
    if (d.empty()) return {};
    // "123" is padded to "00000000123" and printed "000.000.001-23".
    if (d.size() < 11) d.insert(0, 11 - d.size(), '0');
    if (d.size() != 11) return d;
    return mascara(d, "999.999.999-99");
}

std::string FormatarCNPJouCPF(std::string_view v) {
    std::string d = Digitos(v);
    if (d.empty()) return {};
    // Only exactly eleven digits take the CPF form; every other length, shorter ones included,
    // goes the CNPJ way and is padded there.
    if (d.size() == 11) return FormatarCPF(d);
    return FormatarCNPJ(d);
}

std::string FormatarCEP(int cep) {
    char b[16];
    // Negative codes print as "00000-000". 1310100 becomes "01310100" and then "01310-100".
    std::snprintf(b, sizeof b, "%08d", cep < 0 ? 0 : cep);
    std::string d = b;
    return d.substr(0, 5) + "-" + d.substr(5);
}

std::string FormatarFone(std::string_view v) {
    std::string d = Digitos(v);
    while (d.size() > 10 && d[0] == '0') d.erase(0, 1);
    switch (d.size()) {
        case 8: return mascara(d, "9999-9999");
        case 9: return mascara(d, "99999-9999");
        case 10: return mascara(d, "(99)9999-9999");
        case 11: return mascara(d, "(99)99999-9999");
        case 12: return mascara(d, "+99(99)9999-9999");
        case 13: return mascara(d, "+99(99)99999-9999");
        default: return Trim(v);
    }
}

std::string FormatarPlaca(std::string_view v) {
    std::string p = platform::upperAscii(Trim(v));
    if (p.empty()) return {};
    // Takes the first three characters, a hyphen, then at most four more, so "abc1d23" gives
    // "ABC-1D23" and anything past the seventh character is dropped.
    return p.substr(0, 3) + "-" + (p.size() > 3 ? p.substr(3, 4) : std::string());
}

std::string ChaveAlfanumerica(std::string_view s) {
    std::string d;
    for (char c : s) {
        if (c >= 'a' && c <= 'z') c = char(c - 32);
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) d.push_back(c);
    }
    // Everything before the first digit is dropped, so text without a digit yields an empty key.
    size_t i = d.find_first_of("0123456789");
    return i == std::string::npos ? std::string() : d.substr(i);
}

std::string FormatarChave(std::string_view v) {
    std::string d = ChaveAlfanumerica(v), r;
    // A 44-character key becomes eleven groups of four; a shorter leftover group is kept at the
    // end.
    for (size_t i = 0; i < d.size(); i += 4) {
        if (!r.empty()) r += ' ';
        r += d.substr(i, 4);
    }
    return r;
}

std::string FormatarNumero9(long long n) {
    char b[32];
    std::snprintf(b, sizeof b, "%09lld", n < 0 ? 0 : n);
    std::string d = b, r;
    // group from the right in threes
    int cont = 0;
    // Walks back from the last digit and puts a point after every third one unless it is the
    // first. Values over nine digits keep all their digits and simply get more groups.
    for (size_t i = d.size(); i-- > 0;) {
        r.insert(r.begin(), d[i]);
        if (++cont % 3 == 0 && i > 0) r.insert(r.begin(), '.');
    }
    return r;
}

std::string FormatarDecimal(double v, int decimais, bool milhares) {
    char b[64];
    // The absolute value is formatted so the grouping loop sees digits only; the sign is put back
    // afterwards.
    std::snprintf(b, sizeof b, "%.*f", decimais, std::fabs(v));
    std::string s = b;
    std::string inteiro = s, frac;
    if (auto p = s.find('.'); p != std::string::npos) {
        inteiro = s.substr(0, p);
        frac = s.substr(p + 1);
    }
    std::string r;
    int cont = 0;
    for (size_t i = inteiro.size(); i-- > 0;) {
        r.insert(r.begin(), inteiro[i]);
        if (milhares && ++cont % 3 == 0 && i > 0) r.insert(r.begin(), '.');
    }
    // The sign is tested on the rounded text, so -0.001 with two decimals prints "0,00", not
    // "-0,00". -1234.5 with two decimals gives "-1.234,50".
    bool negativo = v < 0 && std::stod(s) != 0;
    if (negativo) r.insert(r.begin(), '-');
    if (!frac.empty()) r += "," + frac;
    return r;
}

std::string FormatarGeral(double v) {
    char b[64];
    // %g drops trailing zeros and a bare point: 12500.0 gives "12500".
    std::snprintf(b, sizeof b, "%.15g", v);
    std::string s = b;
    for (char& c : s)
        if (c == '.') c = ',';
    return s;
}

std::string FormatarDataHora(const document::DateTime& d, std::string_view f) {
    // A zero date prints as nothing, whatever the picture.
    if (d.isZero()) return {};
    auto num = [](int v, int w) {
        char b[16];
        std::snprintf(b, sizeof b, "%0*d", w, v);
        return std::string(b);
    };
    std::string r;
    for (size_t i = 0; i < f.size();) {
        // Matches the picture case-insensitively, so "DD/MM/YYYY" works the same as the lower-case
        // form.
        auto tem = [&](std::string_view t) {
            if (f.size() - i < t.size()) return false;
            for (size_t k = 0; k < t.size(); ++k)
                if (std::tolower((unsigned char)f[i + k]) != t[k]) return false;
            return true;
        };
        // "yyyy" is tried before "yy" so a four-letter year is not read as two short ones.
        // Characters that match no token are copied as they stand.
        if (tem("yyyy")) { r += num(d.year, 4); i += 4; }
        else if (tem("yy")) { r += num(d.year % 100, 2); i += 2; }
        else if (tem("dd")) { r += num(d.day, 2); i += 2; }
        else if (tem("mm")) {
            // "mm" right after an hour means minutes
            bool minuto = !r.empty() && (r.back() == ':' ) && i >= 3 && std::tolower((unsigned char)f[i - 3]) == 'h';
            // In "dd/mm/yyyy hh:mm" the first "mm" follows '/' and gives the month. The second
            // follows "hh:" and gives the minute.
            r += num(minuto ? d.minute : d.month, 2);
            i += 2;
        }
        else if (tem("hh")) { r += num(d.hour, 2); i += 2; }
        else if (tem("nn")) { r += num(d.minute, 2); i += 2; }
        else if (tem("ss")) { r += num(d.second, 2); i += 2; }
        else { r += f[i]; ++i; }
    }
    return r;
}

// Decodes one UTF-8 code point; invalid bytes come back as themselves.
static char32_t proximo(std::string_view s, size_t& i) {
    unsigned char c = (unsigned char)s[i];
    if (c < 0x80) { ++i; return c; }
    // The lead byte fixes how many continuation bytes follow: from 0xC0 one, from 0xE0 two, from
    // 0xF0 three. A sequence that would run past the end comes back as its lead byte.
    int n = (c >= 0xF0) ? 3 : (c >= 0xE0) ? 2 : (c >= 0xC0) ? 1 : 0;
    if (n == 0 || i + size_t(n) >= s.size()) { ++i; return c; }
    // Keeps the lead byte's payload bits: 0x1F for one continuation, 0x0F for two, 0x07 for three.
    // Each continuation byte then adds six bits.
    char32_t cp = c & (0x3F >> n);
    for (int k = 1; k <= n; ++k) cp = (cp << 6) | ((unsigned char)s[i + size_t(k)] & 0x3F);
    i += size_t(n) + 1;
    return cp;
}

static void anexar(std::string& r, char32_t cp) {
    if (cp < 0x80) r += char(cp);
    else if (cp < 0x800) { r += char(0xC0 | (cp >> 6)); r += char(0x80 | (cp & 0x3F)); }
    else if (cp < 0x10000) { r += char(0xE0 | (cp >> 12)); r += char(0x80 | ((cp >> 6) & 0x3F)); r += char(0x80 | (cp & 0x3F)); }
    else { r += char(0xF0 | (cp >> 18)); r += char(0x80 | ((cp >> 12) & 0x3F)); r += char(0x80 | ((cp >> 6) & 0x3F)); r += char(0x80 | (cp & 0x3F)); }
}

// Gives the base capital of an accented Latin-1 letter in either case, or 0. The group index picks
// the letter from letras.
static char semAcento(char32_t cp) {
    static const std::u32string_view grupos[] = {U"ÀÁÂÃÄÅàáâãäå", U"ÈÉÊËèéêë", U"ÌÍÎÏìíîï", U"ÒÓÔÕÖòóôõö", U"ÙÚÛÜùúûü", U"Çç", U"Ññ", U"Ýý"};
    static const char letras[] = "AEIOUCNY";
    for (int g = 0; g < 8; ++g)
        if (grupos[g].find(cp) != std::u32string_view::npos) return letras[g];
    return 0;
}

std::string MaiusculasSemAcento(std::string_view s) {
    std::string r;
    for (size_t i = 0; i < s.size();) {
        char32_t cp = proximo(s, i);
        if (cp >= 'a' && cp <= 'z') r += char(cp - 32);
        else if ((cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == ' ' || cp == '-') r += char(cp);
        else if (cp > 127) {
            char c = semAcento(cp);
            r += c ? c : ' ';
        }
        // other ASCII (apostrophe, point...) produces nothing
    }
    return r;
}

std::string Maiusculas(std::string_view s) {
    std::string r;
    for (size_t i = 0; i < s.size();) {
        char32_t cp = proximo(s, i);
        if (cp >= 'a' && cp <= 'z') cp -= 32;
        else if (cp >= 0xE0 && cp <= 0xFE && cp != 0xF7) cp -= 32;
        anexar(r, cp);
    }
    return r;
}

std::string SubstituirTodos(std::string s, std::string_view de, std::string_view para, bool icase) {
    if (de.empty()) return s;
    size_t p = 0;
    while (true) {
        // The case-insensitive search looks only at the suffix from p, so its offset is shifted by
        // p after the not-found check.
        size_t q = icase ? platform::ifindAscii(std::string_view(s).substr(p), de) : s.find(de, p);
        if (q == std::string::npos) break;
        if (icase) q += p;
        s.replace(q, de.size(), para);
        // Resuming after the inserted text keeps a replacement that contains the pattern from
        // being matched again: "a" by "aa" in "aba" gives "aabaa".
        p = q + para.size();
    }
    return s;
}

}  // namespace nordel::report
