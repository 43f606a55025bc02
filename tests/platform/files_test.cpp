/*
 * Exercises the file helpers in a per-process temporary folder: a copy that refuses to replace an
 * existing target, the read-only flag, file age, and atomic writes that create missing folders. It
 * then checks the running program's own path and version string.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/files.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using namespace nordel::platform;

TEST(Files, CopyNeverOverwritesAndReadOnlyIsThePermission) {
    fs::path dir = fs::temp_directory_path() / ("nordel_files_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "a") << "novo";
    std::ofstream(dir / "b") << "antigo";
    // b already exists, so the copy still reports true but b keeps its old content.
    EXPECT_TRUE(copyNoOverwrite((dir / "a").string(), (dir / "b").string()));
    EXPECT_EQ(readFile((dir / "b").string()), "antigo");
    EXPECT_TRUE(copyNoOverwrite((dir / "a").string(), (dir / "c").string()));
    EXPECT_EQ(readFile((dir / "c").string()), "novo");

    EXPECT_TRUE(setReadOnly((dir / "c").string(), true));
    EXPECT_TRUE(isReadOnly((dir / "c").string()));
    EXPECT_TRUE(setReadOnly((dir / "c").string(), false));
    EXPECT_FALSE(isReadOnly((dir / "c").string()));
    EXPECT_TRUE(fileAge((dir / "c").string()).has_value());
    EXPECT_FALSE(fileAge((dir / "nada").string()).has_value());

    EXPECT_TRUE(writeFileAtomic((dir / "sub" / "x.txt").string(), "dados"));
    EXPECT_EQ(readFile((dir / "sub" / "x.txt").string()), "dados");
    fs::remove_all(dir);
}

TEST(Process, OwnPathAndVersion) {
    EXPECT_TRUE(fs::exists(ownExecutablePath()));
    EXPECT_EQ(ownExecutableDir().back(), '/');
    auto v = programVersion();
    // The version must hold exactly three dots, that is, four dot-separated parts.
    EXPECT_EQ(std::count(v.begin(), v.end(), '.'), 3) << v;
}
