#include "platform/ini.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace nordel::platform {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Lower case of ASCII and Latin-1 letters, enough for the suite's section and
// key names ("CONFIGURAÇÕES" = "configurações").
std::u32string folded(std::string_view utf8) {
    std::u32string r;
    for (size_t i = 0; i < utf8.size();) {
        char32_t c = decodeUtf8(utf8, i);
        if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) c += 0x20;
        r.push_back(c);
    }
    return r;
}

std::string_view trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return s.substr(b, e - b);
}

// The file as UTF-8 lines, with what is needed to write it back the same way.
struct Text {
    bool exists = false;
    bool utf8 = false;
    std::string eol = "\r\n";
    bool endsWithEol = true;
    std::vector<std::string> lines;
};

Text load(const std::string& path) {
    Text t;
    auto data = readFile(path);
    if (!data) return t;
    t.exists = true;
    std::string_view s = *data;
    if (s.substr(0, 3) == kBom) {
        t.utf8 = true;
        s.remove_prefix(3);
    }
    std::string body = t.utf8 ? std::string(s) : toUtf8(s, CodePage::CP1252);
    size_t nl = body.find('\n');
    t.eol = (nl != std::string::npos && nl > 0 && body[nl - 1] == '\r') || nl == std::string::npos ? "\r\n" : "\n";
    t.endsWithEol = body.empty() || body.back() == '\n';
    size_t i = 0;
    while (i < body.size()) {
        size_t j = body.find('\n', i);
        if (j == std::string::npos) j = body.size();
        std::string line = body.substr(i, j - i);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        t.lines.push_back(std::move(line));
        i = j + 1;
    }
    return t;
}

void save(const std::string& path, const Text& t) {
    // Like the system's profile functions: the folder must already exist, so a
    // mistyped company folder is reported instead of being created.
    auto slash = path.rfind('/');
    std::error_code ec;
    if (slash != std::string::npos && slash > 0 && !std::filesystem::is_directory(path.substr(0, slash), ec))
        throw ENordelDFeException("Não foi possível gravar o arquivo de configurações \"" + path +
                                  "\": a pasta não existe");
    std::string body;
    for (size_t i = 0; i < t.lines.size(); ++i) {
        body += t.lines[i];
        if (i + 1 < t.lines.size() || t.endsWithEol) body += t.eol;
    }
    std::string out = t.utf8 ? std::string(kBom) + body : fromUtf8(body, CodePage::CP1252);
    if (!writeFileAtomic(path, out))
        throw ENordelDFeException("Não foi possível gravar o arquivo de configurações \"" + path + "\"");
}

// "[name]" -> name; nullopt for other lines.
bool sectionName(std::string_view line, std::string_view& name) {
    auto s = trim(line);
    if (s.size() < 2 || s.front() != '[') return false;
    auto close = s.find(']');
    if (close == std::string_view::npos) return false;
    name = trim(s.substr(1, close - 1));
    return true;
}

// "key=value" -> key, raw value; false for comments and other lines.
bool keyValue(std::string_view line, std::string_view& key, std::string_view& value) {
    auto s = trim(line);
    if (s.empty() || s.front() == ';' || s.front() == '[') return false;
    auto eq = s.find('=');
    if (eq == std::string_view::npos) return false;
    key = trim(s.substr(0, eq));
    value = trim(s.substr(eq + 1));
    return !key.empty();
}

std::string unquote(std::string_view v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return std::string(v);
}

// Index range [first line after the header, end) of the first matching section.
struct Range { size_t header = 0, begin = 0, end = 0; bool found = false; };

Range findSection(const Text& t, std::string_view section) {
    Range r;
    auto want = folded(trim(section));
    for (size_t i = 0; i < t.lines.size(); ++i) {
        std::string_view name;
        if (!sectionName(t.lines[i], name)) continue;
        if (r.found) { r.end = i; return r; }
        if (folded(name) == want) {
            r.found = true;
            r.header = i;
            r.begin = i + 1;
        }
    }
    r.end = t.lines.size();
    return r;
}

// Line index of the key inside the section, or npos.
size_t findKey(const Text& t, const Range& r, std::string_view key) {
    if (!r.found) return std::string::npos;
    auto want = folded(trim(key));
    for (size_t i = r.begin; i < r.end; ++i) {
        std::string_view k, v;
        if (keyValue(t.lines[i], k, v) && folded(k) == want) return i;
    }
    return std::string::npos;
}

// Holds an exclusive lock on the file's folder while a write reads, changes
// and replaces the file, so two runs writing defaults at once lose nothing.
class FolderLock {
public:
    explicit FolderLock(const std::string& path) {
        auto slash = path.rfind('/');
        std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_ = -1;
};

}  // namespace

bool iniNamesEqual(std::string_view a, std::string_view b) { return folded(a) == folded(b); }

IniFile::IniFile(std::string path) : path_(findExisting(path)) {}

bool IniFile::exists() const { return readFile(path_).has_value(); }

std::string IniFile::readString(std::string_view section, std::string_view key, std::string_view def) const {
    Text t = load(path_);
    size_t i = findKey(t, findSection(t, section), key);
    if (i == std::string::npos) return std::string(def);
    std::string_view k, v;
    keyValue(t.lines[i], k, v);
    return unquote(v);
}

void IniFile::writeString(std::string_view section, std::string_view key, std::string_view value) {
    FolderLock lock(path_);
    Text t = load(path_);
    Range r = findSection(t, section);
    std::string line = std::string(trim(key)) + "=" + std::string(value);
    size_t i = findKey(t, r, key);
    if (i != std::string::npos) {
        std::string_view k, v;
        keyValue(t.lines[i], k, v);  // the key keeps the spelling the file has
        std::string replaced = std::string(k) + "=" + std::string(value);
        // Writing back the same line (an empty default, every run) would only
        // cost a synced rewrite of the file.
        if (replaced == t.lines[i]) return;
        t.lines[i] = std::move(replaced);
    } else if (r.found) {
        // After the section's last non-blank line, so blank separators stay between sections.
        size_t at = r.end;
        while (at > r.begin && trim(t.lines[at - 1]).empty()) --at;
        t.lines.insert(t.lines.begin() + static_cast<long>(at), line);
    } else {
        if (!t.lines.empty() && !t.endsWithEol) t.endsWithEol = true;
        if (!t.lines.empty() && !trim(t.lines.back()).empty()) t.lines.emplace_back();
        t.lines.push_back("[" + std::string(trim(section)) + "]");
        t.lines.push_back(line);
        t.endsWithEol = true;
    }
    save(path_, t);
}

bool IniFile::sectionExists(std::string_view section) const { return findSection(load(path_), section).found; }

bool IniFile::valueExists(std::string_view section, std::string_view key) const {
    Text t = load(path_);
    return findKey(t, findSection(t, section), key) != std::string::npos;
}

std::vector<std::string> IniFile::sections() const {
    std::vector<std::string> r;
    for (auto& l : load(path_).lines) {
        std::string_view name;
        if (sectionName(l, name)) r.emplace_back(name);
    }
    return r;
}

std::vector<std::string> IniFile::keys(std::string_view section) const {
    Text t = load(path_);
    Range rg = findSection(t, section);
    std::vector<std::string> r;
    if (!rg.found) return r;
    for (size_t i = rg.begin; i < rg.end; ++i) {
        std::string_view k, v;
        if (keyValue(t.lines[i], k, v)) r.emplace_back(k);
    }
    return r;
}

void IniFile::deleteKey(std::string_view section, std::string_view key) {
    FolderLock lock(path_);
    Text t = load(path_);
    size_t i = findKey(t, findSection(t, section), key);
    if (i == std::string::npos) return;
    t.lines.erase(t.lines.begin() + static_cast<long>(i));
    save(path_, t);
}

}  // namespace nordel::platform
