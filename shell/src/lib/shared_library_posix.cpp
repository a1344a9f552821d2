#include <dlfcn.h>

#include "lib/shared_library.hpp"

namespace kestrova {

Outcome<void*> open_shared_library(const std::string& soname) {
    // Opening it again answers the same handle; it is never closed.
    void* library = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = dlerror();
        return fail("No se pudo cargar la biblioteca " + soname + ": " +
                    (reason != nullptr ? reason : "motivo desconocido"));
    }
    return library;
}

void* shared_library_function(void* library, const char* name) {
    return library != nullptr ? dlsym(library, name) : nullptr;
}

}  // namespace kestrova
