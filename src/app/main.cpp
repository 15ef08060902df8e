#include "app/entry.h"

int main(int argc, char** argv) { vesko::run(argc, argv); }
