#pragma once
// System libraries that only some runs need (the Firebird client, libcurl)
// are opened on their first call instead of by the dynamic loader at start-up.
// A user file includes the library's own header, then maps each function it
// calls through NORDEL_LAZY, keeping the header's declaration as the type.
#include <string>

namespace nordel::platform {

// The named symbol of the library (a soname such as "libcurl.so.4"), opening
// it on first use; throws ENordelDFeException naming the library when it is
// missing or lacks the symbol.
void* lazySymbol(const char* library, const char* symbol);

}  // namespace nordel::platform

// One look-up per call site; `name` is the function as its header declares it.
#define NORDEL_LAZY(library, name)                                                                    \
    ([]() {                                                                                           \
        static auto* f = reinterpret_cast<decltype(&::name)>(::nordel::platform::lazySymbol(library, #name)); \
        return f;                                                                                     \
    }())
