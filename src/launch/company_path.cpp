#include "launch/company_path.h"

#include <filesystem>

#include "platform/paths.h"

namespace nordel::launch {

CompanyLocation companyFromPlainPath(std::string_view path) {
    std::error_code ec;
    std::string p = platform::normalizeSeparators(path);
    auto abs = std::filesystem::absolute(p, ec);
    if (!ec) p = platform::normalizeSeparators(abs.lexically_normal().string());
    while (p.size() > 1 && p.back() == '/') p.pop_back();

    CompanyLocation loc;
    size_t cut = std::string::npos;
    for (size_t i = 0; i < p.size(); ++i)
        if (p[i] == '/' && platform::iequalsAscii(std::string_view(p).substr(i + 1, 5), "FIRMA")) {
            cut = i;
            break;
        }
    if (cut == std::string::npos) cut = p.rfind('/');
    if (cut == std::string::npos) cut = 0;
    loc.drive = p.substr(0, cut);
    loc.dirFirma = p.substr(cut);
    for (auto& c : loc.dirFirma)
        if (c == '/') c = '\\';
    return loc;
}

}  // namespace nordel::launch
