/*
 * Maps the suite's Windows-style paths onto the local file system. toLocalPath drops a drive
 * letter, unifies separators, puts an absolute path under the drive folder held in g_drive, then
 * findExisting resolves each piece without regard to case. setDriveFolder has to run before
 * absolute paths can land under the drive; the ASCII helpers compare file names and keys.
 */
#include "platform/paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <vector>

namespace nordel::platform {
namespace {
// Set only through setDriveFolder; empty leaves absolute paths at the system root.
std::string g_drive;

bool exists(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// First entry whose name equals `name` ignoring ASCII case, or empty when there is none or the
// folder cannot be opened; between names differing only in case, readdir order decides.
std::string matchInDir(const std::string& dir, const std::string& name) {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return {};
    std::string found;
    while (dirent* e = ::readdir(d)) {
        if (iequalsAscii(e->d_name, name)) { found = e->d_name; break; }
    }
    ::closedir(d);
    return found;
}
}  // namespace

void setDriveFolder(std::string folder) {
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    g_drive = folder == "/" ? std::string() : normalizeSeparators(folder);
}

const std::string& driveFolder() { return g_drive; }

std::string upperAscii(std::string_view s) {
    std::string r(s);
    for (auto& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return r;
}

bool iequalsAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

// An empty needle is found at 0; otherwise each window of the needle's length is compared with
// iequalsAscii.
size_t ifindAscii(std::string_view h, std::string_view n) {
    if (n.empty()) return 0;
    if (n.size() > h.size()) return std::string_view::npos;
    for (size_t i = 0; i + n.size() <= h.size(); ++i)
        if (iequalsAscii(h.substr(i, n.size()), n)) return i;
    return std::string_view::npos;
}

std::string normalizeSeparators(std::string_view path) {
    std::string r;
    r.reserve(path.size());
    for (char c : path) {
        if (c == '\\') c = '/';
        // A separator right after another is skipped, so "a\/b" becomes "a/b".
        if (c == '/' && !r.empty() && r.back() == '/') continue;
        r.push_back(c);
    }
    return r;
}

std::string findExisting(std::string_view localPath) {
    std::string p(localPath);
    // An empty path, or one that exists as written, comes back untouched without listing any
    // folder.
    if (p.empty() || exists(p)) return p;
    bool absolute = p.front() == '/';
    bool trailing = p.back() == '/';
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        // Empty pieces from doubled or leading slashes are skipped.
        if (j > i) parts.emplace_back(p.substr(i, j - i));
        i = j + 1;
    }
    std::string cur = absolute ? "/" : "";
    bool resolving = true;
    for (size_t k = 0; k < parts.size(); ++k) {
        std::string next = cur + parts[k];
        // Once a component has no match in any case, resolving stops and the rest is kept as
        // written: with /data present and no folder new in it, "/Data/NEW/x.ini" becomes
        // "/data/NEW/x.ini".
        if (resolving && !exists(next)) {
            std::string real = matchInDir(cur.empty() ? "." : cur, parts[k]);
            if (!real.empty()) next = cur + real;
            else resolving = false;
        }
        cur = next;
        if (k + 1 < parts.size()) cur += '/';
    }
    // Puts back the trailing slash the split removed.
    if (trailing && (cur.empty() || cur.back() != '/')) cur += '/';
    return cur;
}

std::string toLocalPath(std::string_view windowsPath) {
    std::string_view w = windowsPath;
    // Drops a drive letter, so "C:\FIRMA01\x.ini" becomes the absolute "/FIRMA01/x.ini".
    if (w.size() >= 2 && w[1] == ':' && ((w[0] >= 'A' && w[0] <= 'Z') || (w[0] >= 'a' && w[0] <= 'z')))
        w.remove_prefix(2);
    std::string p = normalizeSeparators(w);
    // Only absolute paths go under the drive; relative ones stay relative to the current folder.
    if (!p.empty() && p.front() == '/' && !g_drive.empty()) p = g_drive + p;
    return findExisting(p);
}

std::string dirBase(std::string_view arg1) {
    for (size_t i = 0; i < arg1.size(); ++i)
        if ((arg1[i] == '\\' || arg1[i] == '/') && iequalsAscii(arg1.substr(i + 1, 5), "FIRMA"))
            return std::string(arg1.substr(0, i + 1));
    return {};
}

std::string suiteFolder(std::string_view vgDirBase) {
    // An empty base is taken as "\", the drive's root.
    std::string p = toLocalPath(vgDirBase.empty() ? std::string_view("\\") : vgDirBase);
    if (p.empty() || p.back() != '/') p += '/';
    return p;
}

bool fileExists(std::string_view windowsPath) { return exists(toLocalPath(windowsPath)); }

std::string joinPath(std::initializer_list<std::string_view> parts) {
    std::string r;
    for (auto part : parts) {
        if (part.empty()) continue;
        // Adds "/" only when neither side already has a separator at the join; normalizeSeparators
        // then turns "\" into "/" and collapses doubles.
        if (!r.empty() && r.back() != '/' && r.back() != '\\' && part.front() != '/' && part.front() != '\\')
            r += '/';
        r += part;
    }
    return normalizeSeparators(r);
}

}  // namespace nordel::platform
