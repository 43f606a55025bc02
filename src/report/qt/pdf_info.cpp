/*
 * Appends a PDF incremental update that carries a new Info dictionary. The last trailer supplies
 * the size, root, ID and previous xref offset, and the old creation date is copied over. A new
 * object, a one-entry xref section and a new trailer then follow the existing bytes. Each property
 * is written as a UTF-16BE hex string so any Unicode text survives.
 */
#include "report/qt/pdf_info.h"

#include <cstdio>
#include <regex>

namespace nordel::report::qt {

std::string TextoPdf(const std::string& s) {
    std::u16string u;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = (unsigned char)s[i];
        char32_t cp;
        int n = c < 0x80 ? 0 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (n == 0 || i + size_t(n) >= s.size()) {
            cp = c;
            ++i;
            // A lone or truncated multi-byte sequence becomes U+FFFD.
            if (c >= 0x80) cp = 0xFFFD;
        } else {
            cp = c & (0x3F >> n);
            for (int k = 1; k <= n; ++k) cp = (cp << 6) | ((unsigned char)s[i + size_t(k)] & 0x3F);
            i += size_t(n) + 1;
        }
        // Code points above the basic plane become a surrogate pair: U+1F600 gives D83D DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            u += char16_t(0xD800 + (cp >> 10));
            u += char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            u += char16_t(cp);
        }
    }
    // "é" gives "<FEFF00E9>".
    std::string r = "<FEFF";
    char b[8];
    for (char16_t ch : u) {
        std::snprintf(b, sizeof b, "%04X", unsigned(ch));
        r += b;
    }
    return r + ">";
}

bool AtualizarInfoPdf(std::string& pdf, const TPdfInfo& info) {
    size_t sx = pdf.rfind("startxref");
    size_t tr = pdf.rfind("trailer");
    // Every false return comes before the first write, so pdf is left as it was.
    if (sx == std::string::npos || tr == std::string::npos || tr > sx) return false;
    // atoll skips the whitespace after the nine letters of "startxref" and reads the offset of the
    // previous xref.
    long long xrefAnterior = std::atoll(pdf.c_str() + sx + 9);
    std::string trailer = pdf.substr(tr, sx - tr);
    std::smatch m;
    if (!std::regex_search(trailer, m, std::regex(R"(/Size\s+(\d+))"))) return false;
    long long tamanho = std::stoll(m[1]);
    if (!std::regex_search(trailer, m, std::regex(R"(/Root\s+(\d+\s+\d+\s+R))"))) return false;
    std::string raiz = m[1];
    std::string id;
    if (std::regex_search(trailer, m, std::regex(R"(/ID\s*\[[^\]]*\])"))) id = m[0];
    std::string criacao;
    // Keep the creation date Qt wrote.
    if (std::regex_search(trailer, m, std::regex(R"(/Info\s+(\d+)\s+(\d+)\s+R)"))) {
        std::string cab = m[1].str() + " " + m[2].str() + " obj";
        // Searches only before the trailer, taking the last definition of the old Info object.
        size_t p = pdf.rfind(cab, tr);
        if (p != std::string::npos) {
            std::string obj = pdf.substr(p, pdf.find("endobj", p) - p);
            std::smatch d;
            if (std::regex_search(obj, d, std::regex(R"(/CreationDate\s*(\([^)]*\)|<[^>]*>))"))) criacao = d[0];
        }
    }
    if (!pdf.empty() && pdf.back() != '\n') pdf += '\n';
    // /Size is one past the highest object number, so that number is free: Size 12 gives object 12
    // and a new Size of 13.
    const long long obj = tamanho;
    const size_t inicioObj = pdf.size();
    pdf += std::to_string(obj) + " 0 obj\n<<\n/Title " + TextoPdf(info.title) + "\n/Subject " + TextoPdf(info.subject) +
           "\n/Keywords " + TextoPdf(info.keywords) + "\n/Author " + TextoPdf(info.author) + "\n/Creator " +
           TextoPdf(info.creator) + "\n/Producer " + TextoPdf(info.producer) + "\n" + criacao + "\n>>\nendobj\n";
    const size_t inicioXref = pdf.size();
    char linha[32];
    // Each xref entry is exactly 20 bytes: a ten-digit offset, generation 00000, 'n', a space and
    // a newline.
    std::snprintf(linha, sizeof linha, "%010zu 00000 n \n", inicioObj);
    pdf += "xref\n" + std::to_string(obj) + " 1\n" + linha;
    // /Prev chains to the old xref so readers still find every earlier object, while /Info now
    // points to the new one.
    pdf += "trailer\n<<\n/Size " + std::to_string(obj + 1) + "\n/Root " + raiz + "\n/Info " + std::to_string(obj) +
           " 0 R\n" + (id.empty() ? "" : id + "\n") + "/Prev " + std::to_string(xrefAnterior) + "\n>>\nstartxref\n" +
           std::to_string(inicioXref) + "\n%%EOF\n";
    return true;
}

}  // namespace nordel::report::qt
