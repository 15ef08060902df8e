// vesko-audio-sim <scenario-file> <program arguments...>: the real program over the simulated
// audio system. Only this tool reads the scenario; the program itself sees argv {argv[0],
// program arguments...} and nothing else.
#include <cstdio>
#include <vector>

#include "app/entry.h"
#include "common/lifetime.h"
#include "platform/sim/scenario.h"

int main(int argc, char** argv) {
    // As the real program: before the scenario's threads exist, so they have them blocked too.
    vesko::blockEndSignals();
    if (argc < 2) {
        std::fprintf(stderr, "usage: vesko-audio-sim <scenario-file> <program arguments...>\n");
        return 3;
    }
    try {
        vesko::sim::startScenario(vesko::sim::loadScenario(argv[1]));
    } catch (const vesko::sim::ScenarioError& e) {
        std::fprintf(stderr, "vesko-audio-sim: %s\n", e.what());
        return 3;
    }
    std::vector<char*> programArgs{argv[0]};
    for (int i = 2; i < argc; ++i) programArgs.push_back(argv[i]);
    programArgs.push_back(nullptr);
    vesko::run(static_cast<int>(programArgs.size() - 1), programArgs.data());
}
