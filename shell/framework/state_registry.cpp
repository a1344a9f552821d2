/*
 * Prints the duplicated type's name to stderr, then aborts without unwinding.
 */
#include <cstdio>
#include <cstdlib>

#include "app.hpp"

namespace fw {

void StateRegistry::fatal_twice(const char* type_name) {
    std::fprintf(stderr, "state of type %s registered twice\n", type_name);
    std::abort();
}

}  // namespace fw
