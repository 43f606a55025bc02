/*
 * Picks the user interface for a run. A headless run is chosen when it is asked for or when there
 * is no usable display. Otherwise the Qt windows are loaded from a separate module, and any load
 * failure falls back to headless.
 */
#include "ui/ui_loader.h"

#include <dlfcn.h>

#include <iostream>

#include "platform/display.h"
#include "platform/install_layout.h"
#include "platform/process.h"
#include "ui/headless.h"

namespace nordel::ui {

std::unique_ptr<Ui> createUi(int argc, char** argv) {
    if (headlessRequested()) return std::make_unique<HeadlessUi>();
    // Qt would abort the run on a display that does not answer.
    if (platform::fallBackToHeadlessWithoutDisplay()) return std::make_unique<HeadlessUi>();
    std::string module = platform::moduleFile(kQtModuleName);
    // RTLD_NOW resolves every symbol of the module here, so a broken module fails at this point
    // rather than during the run. RTLD_LOCAL keeps its symbols out of the program's global
    // namespace.
    void* h = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        std::cerr << "Nordel: janelas indisponíveis (" << ::dlerror() << "); continuando sem janelas\n";
        return std::make_unique<HeadlessUi>();
    }
    using Create = Ui* (*)(int*, char**, const char*);
    auto create = reinterpret_cast<Create>(::dlsym(h, kQtModuleEntry));
    if (!create) {
        std::cerr << "Nordel: módulo de janelas inválido (" << module << "); continuando sem janelas\n";
        return std::make_unique<HeadlessUi>();
    }
    // The module stays loaded until the process ends.
    static int s_argc = argc;
    // Both are static so that the pointers handed to the module stay valid for the rest of the
    // process, not only during this call.
    static const std::string version = platform::programVersion();
    return std::unique_ptr<Ui>(create(&s_argc, argv, version.c_str()));
}

}  // namespace nordel::ui
