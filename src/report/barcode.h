#pragma once
// Module patterns of the two symbols the DAMDFE prints.
#include <string>

#include "report/page.h"

namespace nordel::report {

// Code 128 subset C of an even-length digit text (the 44-digit access key).
// Empty modules when the text is not an even run of digits.
TModulesItem Code128C(const std::string& digits);

// Code 128 of a key: subset C for an even run of digits, otherwise zint's
// mix of subsets (a key with an alphanumeric CNPJ keeps its letters).
// Empty modules for an empty text or one Code 128 cannot carry.
TModulesItem Code128(const std::string& text);

// QR code (ISO/IEC 18004, error correction M) of a UTF-8 text, with no quiet zone.
// Empty modules when the text is blank or cannot be encoded.
TModulesItem QRCode(const std::string& text);

}  // namespace nordel::report
