#pragma once
// Text helpers shared by every layer.
#include <string>
#include <string_view>

namespace nordel::platform {

// Blanks and control characters (anything up to ' ') off both ends, as the
// suite's Trim does.
inline std::string_view trimView(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

inline std::string trim(std::string_view s) { return std::string(trimView(s)); }

// The decimal digits of a text, in their order.
inline std::string onlyDigits(std::string_view s) {
    std::string r;
    for (char c : s)
        if (c >= '0' && c <= '9') r += c;
    return r;
}

// Characters (not bytes) `inicio` to `inicio + n` of a UTF-8 text, never
// cutting one in two; past the end gives what there is.
inline std::string subChars(std::string_view s, size_t inicio, size_t n = std::string_view::npos) {
    size_t i = 0, c = 0, a = std::string_view::npos;
    for (; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
        if (c == inicio) a = i;
        if (n != std::string_view::npos && c == inicio + n) break;
        ++c;
    }
    return a == std::string_view::npos ? std::string() : std::string(s.substr(a, i - a));
}

}  // namespace nordel::platform
