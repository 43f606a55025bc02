/*
 * Checks the lookup order of installSetting: a NORDEL_ environment variable named after the key
 * comes first. Next is the INSTALACAO section of the Nordel.ini named by NORDEL_INI, with keys
 * matched in any case. Last is the caller's default, and a blank value counts as absent.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/install_settings.h"

namespace fs = std::filesystem;
using namespace nordel::platform;

TEST(InstallSettings, EnvironmentWinsThenNordelIniThenDefault) {
    fs::path dir = fs::temp_directory_path() / ("nordel_inst_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "Nordel.ini") << "[INSTALACAO]\r\nSchemas=/opt/schemas\r\nDrive=/srv/tarvo\r\nCaBundle=\r\n";
    ::setenv("NORDEL_INI", (dir / "Nordel.ini").c_str(), 1);
    ::unsetenv("NORDEL_SCHEMAS_X");
    ::setenv("NORDEL_DRIVE", "/mnt/c", 1);
    ::unsetenv("NORDEL_CABUNDLE");
    ::unsetenv("NORDEL_FIREBIRDUSER");
    ::unsetenv("NORDEL_SCHEMAS");

    EXPECT_EQ(installSetting("Drive"), "/mnt/c");           // environment
    EXPECT_EQ(installSetting("schemas"), "/opt/schemas");   // Nordel.ini, any case
    EXPECT_EQ(installSetting("CaBundle", "/etc/ssl/ca.pem"), "/etc/ssl/ca.pem");  // blank: default
    // FirebirdUser is set in neither place, so the default comes back.
    EXPECT_EQ(installSetting("FirebirdUser", "SYSDBA"), "SYSDBA");
    EXPECT_EQ(installSettingsFile(), (dir / "Nordel.ini").string());

    ::unsetenv("NORDEL_DRIVE");
    // Once NORDEL_DRIVE is gone, the same key falls through to the file's value.
    EXPECT_EQ(installSetting("Drive"), "/srv/tarvo");
    ::unsetenv("NORDEL_INI");
    fs::remove_all(dir);
}
