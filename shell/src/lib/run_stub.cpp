/*
 * Starts nothing, ignores its arguments and answers 101.
 */
#include "app.hpp"
namespace kestrova {
int run(int, char**) { return 101; }
}
