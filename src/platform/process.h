#pragma once
#include <string>

namespace nordel::platform {

// Full path of the running program (resolved /proc/self/exe).
std::string ownExecutablePath();
// Its folder, with a trailing "/".
std::string ownExecutableDir();
// The build's version, "major.minor.release.build".
std::string programVersion();
// Ends only this process, at once: output is flushed, destructors do not run.
[[noreturn]] void endOwnProcess(int exitCode);

}  // namespace nordel::platform
