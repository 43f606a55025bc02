#pragma once
// Shared by the fuzz targets: a private scratch folder and whole-file writes.
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

namespace nordel::fuzz {

// One folder per process, so parallel fuzzing jobs never share files.
inline const std::string& scratchDir() {
    static const std::string dir = [] {
        std::string t = (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + std::string("/nordel-fuzz-XXXXXX");
        if (!mkdtemp(t.data())) std::abort();
        return t;
    }();
    return dir;
}

// A folder in memory (/dev/shm) for targets that rewrite files on every
// input, when it has room to spare (containers often give it 64 MB); else
// the scratch folder on disk.
inline std::string fastScratchDir(const char* name) {
    struct statvfs st {};
    if (statvfs("/dev/shm", &st) == 0 && uint64_t(st.f_bavail) * st.f_frsize >= (uint64_t(1) << 30)) {
        std::string t = std::string("/dev/shm/") + name + "-XXXXXX";
        if (mkdtemp(t.data())) return t;
    }
    std::string t = scratchDir() + "/" + name;
    return mkdir(t.c_str(), 0700) == 0 ? t : scratchDir();
}

inline void writeFile(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

inline void writeFile(const std::string& path, const std::string& s) {
    writeFile(path, reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

inline std::string text(const uint8_t* data, size_t size) { return std::string(reinterpret_cast<const char*>(data), size); }

}  // namespace nordel::fuzz
