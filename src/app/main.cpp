/*
 * Hands the command line to run_main and exits with its result.
 */
#include "app/startup.h"

int main(int argc, char** argv) {
    return mq::app::run_main(argc, argv);
}
