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

}  // namespace nordel::platform
