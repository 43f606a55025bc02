#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace nordel::dfe {

// Base64 in one line, no line breaks.
std::string Base64Encode(std::string_view bytes);
// Ignores blanks and line breaks (signatures from other signers wrap lines);
// nullopt when the text is not Base64.
std::optional<std::string> Base64Decode(std::string_view text);
// Upper-case hexadecimal, two digits per byte.
std::string HexUpper(std::string_view bytes);

// Overwrites a buffer that held a secret.
void LimparSegredo(std::string& s);

}  // namespace nordel::dfe
