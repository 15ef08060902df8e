#pragma once

namespace vesko {

// The program: start-up, then exactly one command. Never returns: every path ends in exit or in
// parking the main thread.
[[noreturn]] void run(int argc, char** argv);

}  // namespace vesko
