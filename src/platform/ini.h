#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace nordel::platform {

// A Windows-style INI file ("[Section]" lines and "key=value" lines), read and
// written the way the suite's own programs do:
// - section and key names match without regard to case;
// - a missing file, section or key reads as the caller's default;
// - a value is trimmed, and one pair of surrounding quotes is dropped;
// - lines this class does not touch (comments, other keys, blank lines) are
//   kept as they were when a key is written;
// - writing creates the file (its folder must exist) and replaces it
//   atomically, so a reader never sees half a file;
// - the text is CP1252 unless the file starts with a UTF-8 byte-order mark;
//   values go in and come out as UTF-8.
// Every call reads the file afresh, so changes by other processes are seen.
class IniFile {
public:
    // A local path (see toLocalPath for Windows-style ones); an existing file
    // is found without regard to the case of its name.
    explicit IniFile(std::string path);

    const std::string& path() const { return path_; }
    bool exists() const;

    std::string readString(std::string_view section, std::string_view key, std::string_view def = {}) const;
    // Throws ENordelDFeException naming the file when it cannot be written.
    void writeString(std::string_view section, std::string_view key, std::string_view value);

    bool sectionExists(std::string_view section) const;
    bool valueExists(std::string_view section, std::string_view key) const;
    std::vector<std::string> sections() const;
    std::vector<std::string> keys(std::string_view section) const;
    // Removes the key's line; nothing happens when it is absent.
    void deleteKey(std::string_view section, std::string_view key);

private:
    std::string path_;
};

// Case-insensitive comparison the INI files use (ASCII and Latin-1 letters).
bool iniNamesEqual(std::string_view a, std::string_view b);

}  // namespace nordel::platform
