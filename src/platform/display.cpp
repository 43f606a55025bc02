#include "platform/display.h"

#include <dlfcn.h>

#include <cstdlib>
#include <iostream>

namespace nordel::platform {

bool displayReachable(std::string* motivo) {
    const char* d = std::getenv("DISPLAY");
    if (!d || !*d) return true;
    const char* qpa = std::getenv("QT_QPA_PLATFORM");
    if (qpa && *qpa && std::string(qpa).rfind("xcb", 0) != 0) return true;
    // Only WAYLAND_DISPLAY and no QT_QPA_PLATFORM: Qt may pick Wayland, which
    // it reports without aborting.
    void* h = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!h) return true;
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    auto connect = reinterpret_cast<Connect>(::dlsym(h, "xcb_connect"));
    auto hasError = reinterpret_cast<HasError>(::dlsym(h, "xcb_connection_has_error"));
    auto disconnect = reinterpret_cast<Disconnect>(::dlsym(h, "xcb_disconnect"));
    bool ok = true;
    if (connect && hasError && disconnect) {
        void* c = connect(nullptr, nullptr);
        ok = c && hasError(c) == 0;
        // A failed connection is still an object to free.
        if (c) disconnect(c);
    }
    // libxcb stays loaded: Qt's xcb plugin loads it again right after.
    if (!ok && motivo) *motivo = std::string("a tela DISPLAY=") + d + " não responde";
    return ok;
}

bool fallBackToHeadlessWithoutDisplay() {
    const char* h = std::getenv("NORDEL_HEADLESS");
    if (h && *h && std::string(h) != "0") return false;
    std::string motivo;
    if (displayReachable(&motivo)) return false;
    ::setenv("NORDEL_HEADLESS", "1", 1);
    std::cerr << "Nordel: " << motivo << "; continuando sem janelas\n";
    return true;
}

}  // namespace nordel::platform
