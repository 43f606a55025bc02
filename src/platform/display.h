#pragma once
#include <string>

namespace nordel::platform {

// Whether the X display named by DISPLAY answers. Qt aborts the process when
// its platform plugin cannot connect, so callers ask first and run headless
// instead. True when DISPLAY is unset, when another Qt platform is chosen
// (QT_QPA_PLATFORM other than xcb) or when libxcb itself is missing (Qt then
// gives its own reason); false with the reason in `motivo` when the
// connection is refused. Loads libxcb only for the check.
bool displayReachable(std::string* motivo = nullptr);

// Falls back to a headless run when the display does not answer: sets
// NORDEL_HEADLESS=1 for the rest of the run (and the programs it starts) and
// writes one line on standard error. Returns true when it fell back.
bool fallBackToHeadlessWithoutDisplay();

}  // namespace nordel::platform
