/*
 * Builds module patterns for Code 128 and QR symbols: zint encodes the barcodes and libqrencode
 * the QR code, and their bits are copied into the item's flat modules vector with cols and rows.
 * Code128 tries pure subset C first and falls back to zint's own mix of subsets. An empty item
 * signals every rejection.
 */
#include "report/barcode.h"

#include <qrencode.h>
#include <zint.h>

#include <cstring>
#include <memory>

namespace nordel::report {

TModulesItem Code128C(const std::string& digits) {
    TModulesItem m;
    // Only non-empty, even-length, all-digit text goes on.
    if (digits.empty() || digits.size() % 2 != 0) return m;
    for (char c : digits)
        if (c < '0' || c > '9') return m;
    std::unique_ptr<zint_symbol, void (*)(zint_symbol*)> sym(ZBarcode_Create(), ZBarcode_Delete);
    if (!sym) return m;
    sym->symbology = BARCODE_CODE128;
    sym->input_mode = DATA_MODE;
    // An even digit run is encoded entirely in subset C (start C, digit pairs, check, stop).
    if (ZBarcode_Encode(sym.get(), reinterpret_cast<const unsigned char*>(digits.data()), int(digits.size())) >= ZINT_ERROR)
        return m;
    const int width = sym->width;
    // Each Code 128 symbol is 11 modules: start, one per digit pair and the check make n/2+2, plus
    // a 13-module stop. For 44 digits, 11*24+13 = 277.
    const int expected = 11 * (int(digits.size()) / 2 + 2) + 13;
    if (width != expected) return m;  // not pure subset C
    m.cols = width;
    m.rows = 1;
    m.modules.resize(size_t(width));
    // Module c is bit c&7 of byte c>>3 in the first row of zint's encoded_data.
    for (int c = 0; c < width; ++c) m.modules[size_t(c)] = (sym->encoded_data[0][c >> 3] >> (c & 7)) & 1;
    return m;
}

TModulesItem Code128(const std::string& text) {
    TModulesItem m = Code128C(text);
    // An even digit run returns the subset C result; an empty text returns empty.
    if (m.cols > 0 || text.empty()) return m;
    // Only printable ASCII, space through '~', goes to the mixed encoding.
    for (char c : text)
        if (c < ' ' || c > '~') return m;
    std::unique_ptr<zint_symbol, void (*)(zint_symbol*)> sym(ZBarcode_Create(), ZBarcode_Delete);
    if (!sym) return m;
    sym->symbology = BARCODE_CODE128;
    sym->input_mode = DATA_MODE;
    if (ZBarcode_Encode(sym.get(), reinterpret_cast<const unsigned char*>(text.data()), int(text.size())) >= ZINT_ERROR)
        return m;
    m.cols = sym->width;
    m.rows = 1;
    m.modules.resize(size_t(m.cols));
    for (int c = 0; c < m.cols; ++c) m.modules[size_t(c)] = (sym->encoded_data[0][c >> 3] >> (c & 7)) & 1;
    return m;
}

TModulesItem QRCode(const std::string& text) {
    TModulesItem m;
    bool blank = true;
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') { blank = false; break; }
    if (blank) return m;
    // Version 0 lets libqrencode choose the smallest version that fits at level M.
    QRcode* q = QRcode_encodeData(int(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M);
    if (!q) return m;
    m.cols = m.rows = q->width;
    m.modules.resize(size_t(q->width) * size_t(q->width));
    // libqrencode keeps one byte per module, row by row; bit 0 marks a dark module.
    for (size_t i = 0; i < m.modules.size(); ++i) m.modules[i] = q->data[i] & 1;
    QRcode_free(q);
    return m;
}

}  // namespace nordel::report
