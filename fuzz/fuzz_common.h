#pragma once
// Shared by the fuzz targets: a private scratch folder and whole-file writes.
#include <stdlib.h>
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

inline void writeFile(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

inline void writeFile(const std::string& path, const std::string& s) {
    writeFile(path, reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

inline std::string text(const uint8_t* data, size_t size) { return std::string(reinterpret_cast<const char*>(data), size); }

}  // namespace nordel::fuzz
