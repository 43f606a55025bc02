#pragma once
#include <memory>
#include <string>

#include "ui/ui.h"

namespace nordel::ui {

// The user interface for this run: the headless one when asked for (or
// without a display); else the Qt windows, loaded from the module next to
// the program, so a headless run never loads Qt. When the module cannot be
// loaded the reason goes to standard error and the run continues headless.
std::unique_ptr<Ui> createUi(int argc, char** argv);

// File name of the Qt module in the program's folder.
inline constexpr const char* kQtModuleName = "libnordel_ui_qt_module.so";
// Entry point the module exports:
// Ui* nordel_create_qt_ui(int* argc, char** argv, const char* version).
inline constexpr const char* kQtModuleEntry = "nordel_create_qt_ui";

}  // namespace nordel::ui
