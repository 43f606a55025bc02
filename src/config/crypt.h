#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace nordel::config {

// The suite's two keyed text scramblers. Their keys are installation settings
// (Nordel.ini [INSTALACAO] CryptKey / DecodeKey, or NORDEL_CRYPTKEY /
// NORDEL_DECODEKEY); nothing is compiled in.

// Outcome of a scrambler call: the text, or the reason it is empty.
struct ScrambleResult {
    std::string text;
    std::string error;  // empty when the call worked
    bool ok() const { return error.empty(); }
};

// Certificate-password scrambler with an explicit 47-character key.
// acao "C" encodes (start = the random start value 0-255, or -1 to draw one),
// "D" decodes; any other action or an empty text gives an empty result.
ScrambleResult cryptWithKey(std::string_view acao, std::string_view texto, std::string_view key, int start = -1);

// E-mail-password decoder with an explicit 50-letter key table.
ScrambleResult decodificaTextoWithKey(std::string_view texto, std::string_view key);

// With the installed keys. Never throws: a failure gives an empty text and
// passes its message ("Crypt: ...") to the error hook.
std::string Crypt(std::string_view acao, std::string_view texto);
std::string DecodificaTexto(std::string_view texto);

// Where the scramblers' messages go (the program points it at its message
// box; by default they go to standard error).
void setScramblerErrorHook(std::function<void(const std::string&)> hook);

inline constexpr size_t kCryptKeyLength = 47;
inline constexpr size_t kDecodeKeyLength = 50;

}  // namespace nordel::config
