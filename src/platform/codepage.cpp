/*
 * Converts between UTF-8 and the two single-byte code pages through lookup tables, each built once
 * from iconv. toUtf8 maps each byte through toUni. fromUtf8 and representable decode UTF-8 with
 * decodeUtf8 and look the code point up in fromUni, and appendUtf8 writes code points back as
 * UTF-8. Bytes below 0x80 pass through unchanged in both directions.
 */
#include "platform/codepage.h"

#include <array>
#include <iconv.h>
#include <unordered_map>

namespace nordel::platform {
namespace {

// toUni gives the code point of each byte value; fromUni is the reverse map used when encoding.
struct Table {
    std::array<char32_t, 256> toUni{};
    std::unordered_map<char32_t, unsigned char> fromUni;
};

// Built once from glibc's iconv tables; conversion itself is a table lookup,
// which matters when scanning millions of DBF rows.
Table buildTable(const char* name) {
    Table t;
    iconv_t cd = iconv_open("UTF-32LE", name);
    for (int b = 0; b < 256; ++b) {
        char32_t u = static_cast<char32_t>(b);  // undefined bytes map to the same code point (C1)
        // A byte keeps its own value as code point when it is below 0x80, when iconv cannot
        // convert it, or when the converter could not be opened at all.
        if (b >= 0x80 && cd != reinterpret_cast<iconv_t>(-1)) {
            char in = static_cast<char>(b);
            char32_t out = 0;
            char* ip = &in;
            char* op = reinterpret_cast<char*>(&out);
            size_t il = 1, ol = sizeof(out);
            // Resets the converter's shift state before each single-byte conversion.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            // Accepted only when exactly one full 4-byte code point was produced (ol reaches 0).
            if (iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) && ol == 0) u = out;
        }
        t.toUni[b] = u;
    }
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    // Walking down from 255 means that when two bytes share a code point, the lower byte is the
    // one kept for encoding.
    for (int b = 255; b >= 0; --b) t.fromUni[t.toUni[b]] = static_cast<unsigned char>(b);
    return t;
}

const Table& table(CodePage cp) {
    // Function-local statics: each table is built once, on first use, with thread-safe
    // initialization.
    static const Table cp1252 = buildTable("CP1252");
    static const Table cp850 = buildTable("CP850");
    return cp == CodePage::CP850 ? cp850 : cp1252;
}

}  // namespace

void appendUtf8(std::string& out, char32_t c) {
    // Example: U+00E9 (233) is below 0x800, so it is written as 0xC3 0xA9.
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

char32_t decodeUtf8(std::string_view s, size_t& i) {
    auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) { ++i; return b0; }
    // The lead byte fixes the sequence length; a stray continuation byte or any other lead gives
    // 0.
    int len = (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
    // A bad lead or a sequence cut off by the end of the input consumes only one byte, so the
    // caller resumes at the next byte.
    if (len == 0 || i + len > s.size()) { ++i; return 0xFFFD; }
    // Keeps the lead's payload bits: for len 2 the mask is 0xFF >> 3 = 0x1F.
    char32_t c = b0 & (0xFF >> (len + 1));
    for (int k = 1; k < len; ++k) {
        auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) { ++i; return 0xFFFD; }
        c = (c << 6) | (b & 0x3F);
    }
    i += len;
    return c;
}

std::string toUtf8(std::string_view bytes, CodePage cp) {
    const auto& t = table(cp);
    std::string out;
    // Reserve estimate: ASCII stays one byte, while high bytes grow to two or three.
    out.reserve(bytes.size() + bytes.size() / 8);
    for (unsigned char b : bytes) {
        if (b < 0x80) out.push_back(static_cast<char>(b));
        else appendUtf8(out, t.toUni[b]);
    }
    return out;
}

std::string fromUtf8(std::string_view s, CodePage cp) {
    const auto& t = table(cp);
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) { out.push_back(static_cast<char>(b)); ++i; continue; }
        size_t start = i;
        char32_t c = decodeUtf8(s, i);
        // Only a byte the decoder rejected on its own is reread as CP1252, whatever the target
        // page. A real U+FFFD advances three bytes and keeps its value.
        if (c == 0xFFFD && i == start + 1) c = table(CodePage::CP1252).toUni[b];
        auto it = t.fromUni.find(c);
        // Code points the target page lacks become '?'.
        out.push_back(it != t.fromUni.end() ? static_cast<char>(it->second) : '?');
    }
    return out;
}

bool representable(std::string_view s, CodePage cp) {
    const auto& t = table(cp);
    for (size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) { ++i; continue; }
        char32_t c = decodeUtf8(s, i);
        // Unlike fromUtf8, any invalid sequence or decoded U+FFFD makes the whole text
        // unrepresentable.
        if (c == 0xFFFD || !t.fromUni.count(c)) return false;
    }
    return true;
}

}  // namespace nordel::platform
