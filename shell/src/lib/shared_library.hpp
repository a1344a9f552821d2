#pragma once

// A system library opened when a feature first needs it, not at the program's start. A library
// the program links is loaded before `main`, with every library it links in turn and their
// start-up code; the printing and update libraries bring TLS, LDAP, SSH and service discovery
// with them, milliseconds of every start that most runs never use.

#include <mutex>
#include <string>

#include "lib/outcome.hpp"

namespace kestrova {

// The library `soname` (as "libcurl.so.4"), opened for the rest of the process, with its own
// symbols kept out of the global scope; the message names the library and why it failed.
Outcome<void*> open_shared_library(const std::string& soname);

// The address of the function `name` in an open library, or nullptr.
void* shared_library_function(void* library, const char* name);

// Binds function pointers to an open library's functions by name, keeping the first name the
// library lacks.
class LibraryFunctions {
  public:
    explicit LibraryFunctions(void* library) : library_(library) {}

    template <class Fn>
    LibraryFunctions& bind(const char* name, Fn& function) {
        function = reinterpret_cast<Fn>(shared_library_function(library_, name));
        if (function == nullptr && missing_.empty()) missing_ = name;
        return *this;
    }
    // Empty while every function was found.
    const std::string& missing() const { return missing_; }

  private:
    void* library_;
    std::string missing_;
};

// `Functions` of the library `soname`, opened and bound by `bind(LibraryFunctions&, Functions&)`
// on the first call of the process; every later call answers what the first one got.
template <class Functions, class Bind>
Outcome<const Functions*> library_functions_once(const std::string& soname, Bind bind) {
    static std::once_flag once;
    static Functions functions;
    static std::string failure;
    std::call_once(once, [&] {
        auto library = open_shared_library(soname);
        if (!library) {
            failure = library.message();
            return;
        }
        LibraryFunctions binder(*library);
        bind(binder, functions);
        if (!binder.missing().empty()) {
            failure = "La biblioteca " + soname + " no tiene " + binder.missing();
        }
    });
    if (!failure.empty()) return fail(failure);
    return &functions;
}

}  // namespace kestrova
