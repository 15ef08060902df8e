#include "pipewire/audio_clients.h"

#include <atomic>
#include <filesystem>

#include "pipewire/private_server.h"

namespace vesko::testing {

namespace {
std::string objectOf(const std::string& properties) { return "{ " + properties + " }"; }
}  // namespace

std::unique_ptr<ChildProcess> startPlayer(const std::string& wav, const std::string& properties) {
    return std::make_unique<ChildProcess>(std::vector<std::string>{which("pw-play"), "-P", objectOf(properties), wav});
}

std::unique_ptr<ChildProcess> startMicrophoneRecorder(const std::string& properties) {
    return std::make_unique<ChildProcess>(std::vector<std::string>{
        which("pw-record"), "--target", "test-mic", "-P", objectOf(properties), "/dev/null"});
}

std::unique_ptr<ChildProcess> startSinkRecorder(const std::string& properties) {
    return std::make_unique<ChildProcess>(std::vector<std::string>{
        which("pw-record"), "--target", "test-sink", "-P", objectOf("stream.capture.sink = true " + properties),
        "--channels", "1", "--format", "f32", "-"});
}

std::string pwLink(const std::string& option) {
    ChildProcess run({which("pw-link"), option});
    run.waitExit();
    return run.out();
}

int streamsIntoSink() {
    const std::string links = pwLink("-l");
    int count = 0;
    for (std::size_t at = links.find("|-> test-sink:playback_FL"); at != std::string::npos;
         at = links.find("|-> test-sink:playback_FL", at + 1))
        ++count;
    return count;
}

std::string scratchDirectory() {
    static std::atomic<int> counter{0};
    const std::string path = privateServer().directory() + "/files-" + std::to_string(++counter);
    std::filesystem::create_directories(path);
    return path;
}

}  // namespace vesko::testing
