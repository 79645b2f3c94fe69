/*
 * Passes the command line to MurmelotApplication::run() and exits with its result.
 */
#include "app/ui/murmelot_application.h"

int main(int argc, char** argv) {
    return MurmelotApplication::run(argc, argv);
}
