// The backend contract over PipeWire and the private server. Players are pw-play clients playing a
// steady tone with their bundle as application.id; a player is heard when its tone stands out in
// the last second captured.
#include <csignal>
#include <map>

#include "contract/backend_contract.h"
#include "pipewire/audio_clients.h"
#include "pipewire/signal_check.h"
#include "platform/queues_testing.h"

namespace vesko::contract {
namespace {

using namespace std::chrono_literals;
namespace harness = vesko::testing;

// One tone file per frequency, a minute long, both channels alike.
std::string toneFile(double frequency) {
    static std::map<double, std::string> files;
    auto it = files.find(frequency);
    if (it != files.end()) return it->second;
    const std::string path = harness::scratchDirectory() + "/tone.wav";
    harness::writeToneWav(path, 60, {frequency, 0.5}, {frequency, 0.5});
    return files[frequency] = path;
}

class PipeWireDriver final : public Driver {
public:
    ~PipeWireDriver() override {
        for (Player& p : players_)
            if (p.process && p.process->running()) {
                p.process->signal(SIGTERM);
                p.process->waitExit();
            }
    }

    int startPlayer(const std::string& bundle, double frequency) override {
        auto process = harness::startPlayer(toneFile(frequency), "application.id = \"" + bundle + "\"");
        const pid_t pid = process->pid();
        players_.push_back(Player{std::move(process), frequency});
        // Listed once its client's properties have arrived.
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < end) {
            for (const platform::AudioProcess& p : platform::audioProcesses())
                if (p.pid == pid && p.bundle == bundle) return int(players_.size()) - 1;
            run(50ms);
        }
        ADD_FAILURE() << "player " << bundle << " never listed";
        return int(players_.size()) - 1;
    }
    void stopPlayer(int player) override {
        auto& process = players_[std::size_t(player)].process;
        process->signal(SIGTERM);
        process->waitExit();
    }
    std::int32_t pidOf(int player) const override { return players_[std::size_t(player)].process->pid(); }

    void run(std::chrono::milliseconds duration) override { platform::testing::runMainQueueFor(duration); }

    bool heard(int player, const std::vector<float>& recent, double rate) override {
        const double frequency = players_[std::size_t(player)].frequency;
        return harness::toneAmplitude(harness::lastSeconds(recent, rate, 1), rate, frequency) > 0.05;
    }

private:
    struct Player {
        std::unique_ptr<harness::ChildProcess> process;
        double frequency;
    };
    std::vector<Player> players_;
};

std::unique_ptr<Driver> makePipeWireDriver() { return std::make_unique<PipeWireDriver>(); }

INSTANTIATE_TEST_SUITE_P(PipeWire, BackendContract, ::testing::Values(&makePipeWireDriver),
                         [](const auto&) { return std::string("pipewire"); });

}  // namespace
}  // namespace vesko::contract
