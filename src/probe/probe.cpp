#include "probe/probe.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <thread>

#include "common/output.h"
#include "platform/system.h"

namespace vesko {

namespace {

std::string osText() {
    const platform::SystemVersion v = platform::runningSystemVersion();
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

// The answer when memory or a thread runs out inside the audio system's libraries (on any of their
// threads): capture cannot work here now. Made before they are called, written without allocating.
char unsupportedLine[256];
std::size_t unsupportedLength = 0;
std::atomic<bool> answering{false};

[[noreturn]] void answerUnsupported() {
    // The main thread is writing the real answer already: let it finish and exit.
    if (answering.exchange(true)) std::this_thread::sleep_for(std::chrono::seconds(1));
    else writeAll(1, unsupportedLine, static_cast<std::int64_t>(unsupportedLength));
    std::_Exit(0);
}

}  // namespace

nlohmann::json probeResult() {
    nlohmann::json result;
    result["os"] = osText();
    if (platform::versionTestPasses()) {
        result["supported"] = true;
        result["permission"] = platform::audioCapturePermission();
    } else {
        result["supported"] = false;
        result["permission"] = "unknown";
    }
    return result;
}

void probe() {
    const std::string fallback = eventLine({{"os", osText()}, {"supported", false}, {"permission", "unknown"}});
    if (!fallback.empty() && fallback.size() <= sizeof unsupportedLine) {
        std::memcpy(unsupportedLine, fallback.data(), fallback.size());
        unsupportedLength = fallback.size();
        std::set_terminate(answerUnsupported);
    }
    const nlohmann::json result = probeResult();
    if (!answering.exchange(true)) emit(result, 1);
    std::exit(0);
}

}  // namespace vesko
