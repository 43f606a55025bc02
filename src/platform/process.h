#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace nordel::platform {

// Full path of the running program (resolved /proc/self/exe).
std::string ownExecutablePath();
// Its folder, with a trailing "/".
std::string ownExecutableDir();
// The build's version, "major.minor.release.build".
std::string programVersion();
// Runs a program (no shell) with `input` on its standard input and waits for
// it; its standard error is returned in `erro`, its output is discarded.
// Returns the exit code, or -1 when it could not start or was killed.
int runWithInput(const std::vector<std::string>& argv, std::string_view input, std::string& erro);
// Ends only this process, at once: output is flushed, destructors do not run.
[[noreturn]] void endOwnProcess(int exitCode);

}  // namespace nordel::platform
