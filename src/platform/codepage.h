#pragma once
#include <string>
#include <string_view>

namespace nordel::platform {

// Single-byte code pages the suite writes: Windows ANSI for INI files and most
// DBF tables, OEM (CP850) for tables marked for OEM translation.
enum class CodePage { CP1252, CP850 };

// Byte string in the code page -> UTF-8. Every byte maps to some character.
std::string toUtf8(std::string_view bytes, CodePage cp);
// UTF-8 -> code page; characters the code page lacks become '?'.
// Invalid UTF-8 sequences are taken byte by byte as CP1252 (lenient input).
std::string fromUtf8(std::string_view utf8, CodePage cp);

// True when every character of the UTF-8 text exists in the code page.
bool representable(std::string_view utf8, CodePage cp);

// Decodes one UTF-8 character at s[i]; advances i. Returns U+FFFD on bad input.
char32_t decodeUtf8(std::string_view s, size_t& i);
void appendUtf8(std::string& out, char32_t cp);

}  // namespace nordel::platform
