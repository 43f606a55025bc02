/*
 * Opens a shared library on its first request and returns a symbol from it. Handles are cached by
 * library name behind one mutex, so each library is opened once and stays open.
 */
#include "platform/lazy_library.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

#include "platform/errors.h"

namespace nordel::platform {

void* lazySymbol(const char* library, const char* symbol) {
    static std::mutex m;
    static std::map<std::string, void*> abertas;
    std::lock_guard<std::mutex> g(m);
    // operator[] inserts a null handle for a new name; a failed dlopen leaves it null, so a later
    // call tries again.
    void*& h = abertas[library];
    if (!h) {
        h = ::dlopen(library, RTLD_NOW | RTLD_GLOBAL);
        if (!h) {
            const char* e = ::dlerror();
            throw ENordelDFeException(std::string("Biblioteca ") + library + " não encontrada: " + (e ? e : "") +
                                      ". Instale-a para usar este recurso.");
        }
    }
    ::dlerror();
    // Clears any pending loader error before the lookup.
    void* f = ::dlsym(h, symbol);
    if (!f) throw ENordelDFeException(std::string("Biblioteca ") + library + " sem a função " + symbol + ".");
    return f;
}

}  // namespace nordel::platform
