#pragma once

// A system library opened when a feature first needs it, not at the program's start. A library
// the program links is loaded before `main`, with every library it links in turn and their
// start-up code; the printing and update libraries bring TLS, LDAP, SSH and service discovery
// with them, milliseconds of every start that most runs never use.

#include <string>

#include "lib/outcome.hpp"

namespace kestrova {

// The library `soname` (as "libcurl.so.4"), opened for the rest of the process, with its own
// symbols kept out of the global scope; the message names the library and why it failed.
Outcome<void*> open_shared_library(const std::string& soname);

// The address of the function `name` in an open library, or nullptr.
void* shared_library_function(void* library, const char* name);

// Binds `function` to the library's function `name`; false, with `missing` set to the name, when
// the library has none.
template <class Fn>
bool bind_shared_library_function(void* library, const char* name, Fn& function,
                                  std::string& missing) {
    function = reinterpret_cast<Fn>(shared_library_function(library, name));
    if (function == nullptr && missing.empty()) missing = name;
    return function != nullptr;
}

}  // namespace kestrova
