/*
 * Resolves installation settings in a fixed order: an environment variable first, then the
 * Nordel.ini chosen by installSettingsFile, then the caller's default. The file is NORDEL_INI when
 * set, else Nordel.ini beside the program, else the system settings file for an installed program.
 */
#include "platform/install_settings.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/ini.h"
#include "platform/install_layout.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace nordel::platform {

std::string installSettingsFile() {
    // An empty NORDEL_INI counts as unset.
    if (const char* p = std::getenv("NORDEL_INI"); p && *p) return p;
    std::string beside = findExisting(ownExecutableDir() + "Nordel.ini");
    // An installed program keeps its settings in the system's settings folder.
    std::error_code ec;
    if (runsInstalled() && !std::filesystem::exists(beside, ec)) return installedSettingsFile();
    return beside;
}

std::string installSetting(std::string_view key, std::string_view def) {
    std::string env = "NORDEL_" + upperAscii(key);
    // Any set variable wins, even an empty one: NORDEL_DRIVE="" returns "" rather than def.
    if (const char* v = std::getenv(env.c_str())) return v;
    std::string value = IniFile(installSettingsFile()).readString("INSTALACAO", key);
    // readString's default is empty, so a blank value and a missing key both fall back to def.
    if (value.empty()) return std::string(def);
    return value;
}

}  // namespace nordel::platform
