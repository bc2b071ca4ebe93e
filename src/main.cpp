/*
 * Hands the process arguments to corvessa::run and returns its result as exit status.
 */
#include "lib/run.h"

int main(int argc, char** argv) {
    return corvessa::run(argc, argv);
}
