/*
 * Two keyed, reversible text transforms whose keys come from installation settings. cryptWithKey
 * turns each UTF-16 unit into two hex digits, chaining each on the previous output byte and a
 * cycling key, after a leading start byte; decoding walks the same chain backwards.
 * decodificaTextoWithKey subtracts cycling key bytes modulo 256 from the text's CP1252 bytes.
 * Crypt and DecodificaTexto supply the installed keys and pass any error to a replaceable hook.
 */
#include "config/crypt.h"

#include <cctype>
#include <iostream>
#include <random>

#include "platform/codepage.h"
#include "platform/install_settings.h"

namespace nordel::config {
namespace {

// A function-local static, replaced by setScramblerErrorHook. Callers test it first, so installing
// an empty function silences the messages.
std::function<void(const std::string&)>& hook() {
    static std::function<void(const std::string&)> h = [](const std::string& m) { std::cerr << m << "\n"; };
    return h;
}

// Code points at or above 0x10000 become surrogate pairs. For example, U+1F600 minus 0x10000 is
// 0xF600, which gives 0xD800+0x3D = D83D and 0xDC00+0x200 = DE00.
std::u16string toUtf16(std::string_view s) {
    std::u16string r;
    for (size_t i = 0; i < s.size();) {
        char32_t c = platform::decodeUtf8(s, i);
        if (c >= 0x10000) {
            c -= 0x10000;
            r.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            r.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            r.push_back(static_cast<char16_t>(c));
        }
    }
    return r;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Value of the pair of hex digits at 1-based position p; -1 when it is not one.
int pairAt(std::string_view t, size_t p) {
    // Fails when the second digit, at 0-based index p, lies past the end.
    if (p + 1 > t.size()) return -1;
    int hi = hexValue(t[p - 1]), lo = hexValue(t[p]);
    return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

// Used only for error messages: returns up to two characters from 1-based p, or an empty string
// past the end.
std::string pairText(std::string_view t, size_t p) {
    return p - 1 < t.size() ? std::string(t.substr(p - 1, 2)) : std::string();
}

// The suffix names the INI key and the upper-cased environment variable, for example
// NORDEL_CRYPTKEY. The checks run in order: empty, then wrong length, then any character outside
// letters (DecodeKey) or outside 0x20-0x7E (CryptKey).
std::string checkKey(std::string_view key, size_t length, bool lettersOnly, const char* setting) {
    std::string where = std::string(" (") + setting + " na seção [INSTALACAO] de Nordel.ini, ou a variável NORDEL_";
    for (const char* c = setting; *c; ++c) where += static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    where += ")";
    if (key.empty()) return std::string("chave não configurada") + where;
    if (key.size() != length)
        return "a chave deve ter " + std::to_string(length) + " caracteres, tem " + std::to_string(key.size()) + where;
    for (char c : key) {
        bool good = lettersOnly ? ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) : (c >= 0x20 && c < 0x7F);
        if (!good)
            return std::string(lettersOnly ? "a chave deve ter apenas letras" : "a chave deve ter apenas caracteres ASCII visíveis") + where;
    }
    return {};
}

}  // namespace

void setScramblerErrorHook(std::function<void(const std::string&)> h) { hook() = std::move(h); }

ScrambleResult cryptWithKey(std::string_view acao, std::string_view texto, std::string_view key, int start) {
    ScrambleResult r;
    if ((acao != "C" && acao != "D") || texto.empty()) return r;
    if (auto e = checkKey(key, kCryptKeyLength, false, "CryptKey"); !e.empty()) {
        r.error = "Crypt: " + e;
        return r;
    }
    static const char* hex = "0123456789ABCDEF";
    size_t k = 0;
    // The key index keeps counting across all characters. With a 47-character key, the 48th
    // character uses key[0] again.
    auto nextKey = [&]() { return static_cast<unsigned char>(key[k++ % key.size()]); };
    if (acao == "C") {
        int o = start;
        // A start outside 0-255 is drawn at random, so the same text encodes differently on each
        // call unless a start is given.
        if (o < 0 || o > 255) {
            std::random_device rd;
            o = static_cast<int>(rd() % 256);
        }
        std::string out{hex[o >> 4], hex[o & 15]};
        for (char16_t c : toUtf16(texto)) {
            // Example: start 0x41 and character 'A' (0x41) give (65+65)%255 = 0x82; with key byte
            // 0x01 this yields 0x83, written as "83" and used as the next chain value.
            int v = static_cast<int>((static_cast<unsigned>(c) + static_cast<unsigned>(o)) % 255) ^ nextKey();
            out += hex[(v >> 4) & 15];
            out += hex[v & 15];
            o = v;
        }
        r.text = out;
        return r;
    }
    int o = pairAt(texto, 1);
    if (o < 0) {
        r.error = "Crypt: '" + pairText(texto, 1) + "' não é um número hexadecimal válido";
        return r;
    }
    std::string out;
    // Runs at least once, so a text holding only the start pair fails on the missing pair. After
    // that it continues while a full pair can start, so a single trailing character is ignored.
    for (size_t p = 3; p == 3 || texto.size() > p; p += 2) {
        int s = pairAt(texto, p);
        if (s < 0) {
            r.error = "Crypt: '" + pairText(texto, p) + "' não é um número hexadecimal válido";
            return r;
        }
        int d = s ^ nextKey();
        // Undoes the modulo-255 addition. For example, d = 0x82 and o = 0x41 give 0x41; when o is
        // not below d, 255 is added.
        int c = o < d ? d - o : d + 255 - o;
        platform::appendUtf8(out, static_cast<char32_t>(c));
        // The chain continues from the encoded pair, not from the decoded character.
        o = s;
    }
    r.text = out;
    return r;
}

ScrambleResult decodificaTextoWithKey(std::string_view texto, std::string_view key) {
    ScrambleResult r;
    if (texto.empty()) return r;
    if (auto e = checkKey(key, kDecodeKeyLength, true, "DecodeKey"); !e.empty()) {
        r.error = "DecodificaTexto: " + e;
        return r;
    }
    std::string bytes = platform::fromUtf8(texto, platform::CodePage::CP1252);
    std::string out;
    // The key position runs 1..50 and then restarts at 2, so key[0] applies only to the first
    // byte; the 51st byte uses key[1].
    size_t pos = 1;
    for (unsigned char b : bytes) {
        // Subtraction wraps: byte 0x10 with key byte 0x20 gives -0x10 + 256 = 0xF0.
        int v = static_cast<int>(b) - static_cast<unsigned char>(key[pos - 1]);
        if (v < 0) v += 256;
        out.push_back(static_cast<char>(v));
        pos = pos >= kDecodeKeyLength ? 2 : pos + 1;
    }
    r.text = platform::toUtf8(out, platform::CodePage::CP1252);
    return r;
}

std::string Crypt(std::string_view acao, std::string_view texto) {
    // On failure the text is empty, and that empty text is still returned after the hook runs.
    auto r = cryptWithKey(acao, texto, platform::installSetting("CryptKey"));
    if (!r.ok() && hook()) hook()(r.error);
    return r.text;
}

std::string DecodificaTexto(std::string_view texto) {
    auto r = decodificaTextoWithKey(texto, platform::installSetting("DecodeKey"));
    if (!r.ok() && hook()) hook()(r.error);
    return r.text;
}

}  // namespace nordel::config
