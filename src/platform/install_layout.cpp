/*
 * Decides where the program finds its modules and its settings file by comparing the running
 * program's folder with the installation's bin folder. moduleFile prefers a file beside the
 * program, then the installed module folder, and when neither exists still returns a path so a
 * message can name it.
 */
#include "platform/install_layout.h"

#include <filesystem>
#include <system_error>

#include "platform/process.h"

namespace nordel::platform {

namespace fs = std::filesystem;

bool runsInstalled() {
    std::error_code ec;
    // With an error_code, a missing folder on either side gives false instead of throwing.
    return fs::equivalent(ownExecutableDir(), NORDEL_INSTALL_BINDIR, ec);
}

std::string moduleFile(std::string_view name) {
    const std::string beside = ownExecutableDir() + std::string(name);
    std::error_code ec;
    if (fs::exists(beside, ec)) return beside;
    const std::string installed = ownExecutableDir() + NORDEL_MODULEDIR_FROM_BINDIR + "/" + std::string(name);
    // lexically_normal collapses the relative steps of the joined path as text, without touching
    // the disk.
    if (fs::exists(installed, ec)) return fs::path(installed).lexically_normal().string();
    // Missing (a server without nordel-qt): the path where it would be, for the message.
    return runsInstalled() ? fs::path(installed).lexically_normal().string() : beside;
}

std::string installedSettingsFile() { return std::string(NORDEL_INSTALL_SYSCONFDIR) + "/Nordel.ini"; }

}  // namespace nordel::platform
