// The backend contract over the Core Audio backend and the simulated system. Players are process
// objects in the simulated list; a player is heard while the live tap's description does not leave
// it out; the driver feeds the running IO proc silent blocks of the tap's format.
#include <algorithm>

#include "contract/backend_contract.h"
#include "platform/queues_testing.h"
#include "platform/sim/simulator.h"

namespace vesko::contract {
namespace {

using namespace std::chrono_literals;

class SimDriver final : public Driver {
public:
    SimDriver() {
        sim::reset();
        platform::openAudioBackend();
    }
    ~SimDriver() override {
        platform::testing::runMainQueueUntilIdle();
        sim::reset();
    }

    int startPlayer(const std::string& bundle, double) override {
        const int handle = int(players_.size());
        players_.push_back(Player{platform::ProcessID(50 + handle), 70000 + handle, bundle, true});
        publish();
        return handle;
    }
    void stopPlayer(int player) override {
        players_[std::size_t(player)].playing = false;
        publish();
    }
    std::int32_t pidOf(int player) const override { return players_[std::size_t(player)].pid; }

    void run(std::chrono::milliseconds duration) override {
        // The simulator's default tap format: two channels, non-interleaved.
        const std::vector<float> silence(480, 0.0f);
        const auto end = std::chrono::steady_clock::now() + duration;
        do {
            sim::deliverInput({{1, silence}, {1, silence}});
            platform::testing::runMainQueueFor(10ms);
        } while (std::chrono::steady_clock::now() < end);
    }

    bool heard(int player, const std::vector<float>&, double) override {
        const auto taps = sim::taps();
        if (taps.empty() || taps.back().destroyed) return false;
        const sim::TapRecord& tap = taps.back();
        const auto& excluded =
            tap.descriptionWrites.empty() ? tap.description.processes : tap.descriptionWrites.back().processes;
        const platform::ProcessID id = players_[std::size_t(player)].id;
        return players_[std::size_t(player)].playing && std::find(excluded.begin(), excluded.end(), id) == excluded.end();
    }

private:
    struct Player {
        platform::ProcessID id;
        std::int32_t pid;
        std::string bundle;
        bool playing;
    };

    void publish() {
        std::vector<sim::Process> list;
        for (const Player& p : players_)
            if (p.playing) list.push_back({p.id, p.pid, p.bundle});
        sim::changeProcesses(std::move(list));
    }

    std::vector<Player> players_;
};

std::unique_ptr<Driver> makeSimDriver() { return std::make_unique<SimDriver>(); }

INSTANTIATE_TEST_SUITE_P(CoreAudioOverSimulator, BackendContract, ::testing::Values(&makeSimDriver),
                         [](const auto&) { return std::string("sim"); });

}  // namespace
}  // namespace vesko::contract
