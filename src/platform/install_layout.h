#pragma once
#include <string>
#include <string_view>

namespace nordel::platform {

// Where the program finds its parts. Run from the build folder, everything sits
// beside the program; installed (the program in the installation's bin folder),
// the modules live in <libdir>/nordel and the settings in <sysconfdir>/nordel.

// True when the program runs from the installation's bin folder.
bool runsInstalled();

// Path of a loadable module: beside the program when it is there, else in the
// installed module folder (found relative to the program, so a staged
// installation works too). When neither exists, where it would be: the
// installed module folder for an installed program, else beside the program.
std::string moduleFile(std::string_view name);

// The installation's settings file (<sysconfdir>/nordel/Nordel.ini).
std::string installedSettingsFile();

}  // namespace nordel::platform
