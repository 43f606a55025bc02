#include "platform/process.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <vector>

namespace nordel::platform {

std::string ownExecutablePath() {
    std::vector<char> buf(4096);
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return {};
    return std::string(buf.data(), static_cast<size_t>(n));
}

std::string ownExecutableDir() {
    std::string p = ownExecutablePath();
    auto pos = p.rfind('/');
    return pos == std::string::npos ? std::string("./") : p.substr(0, pos + 1);
}

std::string programVersion() { return NORDEL_VERSION; }

void endOwnProcess(int exitCode) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ::_exit(exitCode);
}

}  // namespace nordel::platform
