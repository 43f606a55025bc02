/*
 * Copies the running program into a Backup folder beside it, under a name that carries the
 * version, and never replaces a copy already there. The target path is returned even when the
 * folder cannot be made and no copy is tried.
 */
#include "launch/backup.h"

#include "platform/files.h"

namespace nordel::launch {

std::string SalvarCopiaPrograma(const std::string& programPath, const std::string& version) {
    auto slash = programPath.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : programPath.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? programPath : programPath.substr(slash + 1);
    std::string ext;
    // The first ".exe" anywhere in the name cuts it: "nordel.exe" with version "7" gives
    // "nordel_7.exe". A path with no "/" puts Backup in the current folder.
    if (auto p = name.find(".exe"); p != std::string::npos) {
        name = name.substr(0, p);
        ext = ".exe";
    }
    std::string backupDir = dir + "Backup";
    std::string target = backupDir + "/" + name + "_" + version + ext;
    if (!platform::ensureDir(backupDir)) return target;
    platform::copyNoOverwrite(programPath, target);
    return target;
}

}  // namespace nordel::launch
