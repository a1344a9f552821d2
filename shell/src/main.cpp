/*
 * Passes the arguments to kestrova::run, whose result becomes the exit code.
 */
#include "app/app.hpp"

int main(int argc, char** argv) { return kestrova::run(argc, argv); }
