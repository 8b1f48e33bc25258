/*
 * Passes the command line to lib::run, whose result becomes the exit status.
 */
#include "core/lib.hpp"

int main(int argc, char** argv) {
    return lib::run(argc, argv);
}
