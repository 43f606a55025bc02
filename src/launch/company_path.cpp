/*
 * Turns a company folder typed by a user into the drive and argument-1 form the program uses. Both
 * functions first make the path absolute and normal, with forward slashes and no trailing slash.
 * One then cuts the path at its first "FIRMA" component; the other strips the configured drive
 * prefix. Each returns the remainder with backslashes.
 */
#include "launch/company_path.h"

#include <filesystem>
#include <stdexcept>

#include "platform/paths.h"

namespace nordel::launch {

CompanyLocation companyFromPlainPath(std::string_view path) {
    std::error_code ec;
    std::string p = platform::normalizeSeparators(path);
    auto abs = std::filesystem::absolute(p, ec);
    // When absolute() fails, the path stays as typed, with only its separators normalized.
    if (!ec) p = platform::normalizeSeparators(abs.lexically_normal().string());
    while (p.size() > 1 && p.back() == '/') p.pop_back();

    CompanyLocation loc;
    size_t cut = std::string::npos;
    for (size_t i = 0; i < p.size(); ++i)
        if (p[i] == '/' && platform::iequalsAscii(std::string_view(p).substr(i + 1, 5), "FIRMA")) {
            cut = i;
            break;
        }
    // Without a FIRMA component the cut is at the last slash, making the parent the drive. A path
    // with no slash leaves the drive empty.
    if (cut == std::string::npos) cut = p.rfind('/');
    if (cut == std::string::npos) cut = 0;
    loc.drive = p.substr(0, cut);
    loc.dirFirma = p.substr(cut);
    for (auto& c : loc.dirFirma)
        if (c == '/') c = '\\';
    return loc;
}

std::string companyArgument(const std::string& pasta) {
    if (pasta.empty()) throw std::runtime_error("informe a pasta da empresa");
    // The suite's own form: a folder under the drive.
    if (pasta.front() == '\\') return pasta;
    std::error_code ec;
    std::string local = platform::normalizeSeparators(pasta);
    auto abs = std::filesystem::absolute(local, ec);
    if (!ec) local = platform::normalizeSeparators(abs.lexically_normal().string());
    while (local.size() > 1 && local.back() == '/') local.pop_back();
    const std::string& drive = platform::driveFolder();
    if (drive.empty()) return local;  // the drive is "/": every absolute path lies under it
    if (local == drive) return "\\";
    // Requiring drive + "/" keeps "/srv/tarvo2" from counting as inside "/srv/tarvo".
    if (local.rfind(drive + "/", 0) == 0) {
        std::string resto = local.substr(drive.size());
        for (auto& c : resto)
            if (c == '/') c = '\\';
        return resto;
    }
    // "/FIRMA01" that is not a folder of its own: under the drive, as the program reads it.
    if (pasta.front() == '/' && !std::filesystem::exists(pasta, ec)) return pasta;
    throw std::runtime_error("a pasta da empresa " + pasta + " não fica dentro do drive da instalação (Drive: " + drive +
                             ")");
}

}  // namespace nordel::launch
