#pragma once
#include <string>

namespace nordel::launch {

// Keeps one copy of each program version: <program folder>/Backup/<name>_<version>
// (the name up to a ".exe" when it has one). An existing copy is never
// overwritten; failures are not reported. Returns the target path.
std::string SalvarCopiaPrograma(const std::string& programPath, const std::string& version);

}  // namespace nordel::launch
