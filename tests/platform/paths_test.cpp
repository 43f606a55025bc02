/*
 * Checks that Windows-style paths map under the configured drive folder. Each existing component
 * is matched without regard to case, and separators become '/'.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/paths.h"

namespace fs = std::filesystem;
using namespace nordel::platform;

TEST(Paths, WindowsPathsLandUnderTheDriveWithCaseInsensitiveLookup) {
    fs::path root = fs::temp_directory_path() / ("nordel_paths_" + std::to_string(::getpid()));
    fs::create_directories(root / "Firma01" / "MDFe");
    std::ofstream(root / "Firma01" / "ConfigTarvo.INI") << "x";
    setDriveFolder(root.string() + "/");

    EXPECT_EQ(toLocalPath("\\FIRMA01\\configtarvo.ini"), (root / "Firma01" / "ConfigTarvo.INI").string());
    // The drive letter is dropped and existing folders take their on-disk spelling, while the
    // missing XML part and the trailing separator stay as given.
    EXPECT_EQ(toLocalPath("C:\\firma01/mdfe\\XML\\"), (root / "Firma01" / "MDFe").string() + "/XML/");
    EXPECT_TRUE(fileExists("\\firma01\\CONFIGTARVO.ini"));
    EXPECT_FALSE(fileExists("\\firma01\\nada.ini"));
    EXPECT_EQ(normalizeSeparators("a\\\\b//c\\"), "a/b/c/");
    EXPECT_EQ(joinPath({"a\\", "\\b", "c"}), "a/b/c");

    setDriveFolder("");
    fs::remove_all(root);
}
