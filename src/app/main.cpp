#include "app/entry.h"
#include "common/lifetime.h"

int main(int argc, char** argv) {
    // First of all: an end request from now on waits, pending, for the signal thread.
    vesko::blockEndSignals();
    vesko::run(argc, argv);
}
