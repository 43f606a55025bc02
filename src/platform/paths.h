#pragma once
#include <initializer_list>
#include <string>
#include <string_view>

namespace nordel::platform {

// The suite's paths are Windows paths. A folder stands for the drive (the
// installation setting Drive); empty means "/".
void setDriveFolder(std::string folder);
const std::string& driveFolder();

// "\" and "/" both become "/", runs of separators collapse (a leading "//" too).
std::string normalizeSeparators(std::string_view path);

// Windows-style path ("C:\FIRMA01\x.ini", "\FIRMA01\", "FIRMA01/x") -> local path.
// An absolute path (after dropping a drive letter) is placed under the drive
// folder; existing components are matched without regard to case, the rest kept
// as written. A trailing separator is kept.
std::string toLocalPath(std::string_view windowsPath);

// The suite's base folder in argument 1 of a run (vgDirBase): the part up to
// and including the separator of the first "\FIRMA" (any case, either
// separator); empty when there is none.
std::string dirBase(std::string_view arg1);

// Local path of the suite's base folder, ending with "/": vgDirBase under the
// drive; an empty vgDirBase is the drive's root. Every file of the suite
// folder (Tolvia.ini, SICEP, the certificates) is looked for here.
std::string suiteFolder(std::string_view vgDirBase);

// Resolves an existing local path without regard to case, component by component.
// Components that do not exist are kept as written.
std::string findExisting(std::string_view localPath);

// Exists (case-insensitive lookup, any separators, under the drive when absolute).
bool fileExists(std::string_view windowsPath);

// Joins parts with a single "/" between them; parts may use either separator.
std::string joinPath(std::initializer_list<std::string_view> parts);

// Upper-case of ASCII letters only (file names, keys).
std::string upperAscii(std::string_view s);
bool iequalsAscii(std::string_view a, std::string_view b);
// Case-insensitive find; npos when absent.
size_t ifindAscii(std::string_view haystack, std::string_view needle);

}  // namespace nordel::platform
