#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_system.h"
#include "platform/queues.h"

namespace vesko {

// The tap command's tap object: a process tap of all output but the excluded processes, wrapped
// in a private aggregate device whose IO callback streams mono samples to stdout.
//
// Threads: the constructor, start, stop, currentExcluded and the process-list listener run on the
// main thread. deliver runs on ioQueue only and touches nothing but scratch and stdout.
// Callbacks hold the object weakly; it is owned by the command's two cleanups.
class SystemTap : public std::enable_shared_from_this<SystemTap> {
public:
    explicit SystemTap(std::vector<std::string> excludes);

    // Main thread, once. Returns with capture running, or ends the process through fail.
    void start();
    // Main thread. Releases the audio objects in reverse order of creation; idempotent.
    void stop();
    // Main thread. The ascending object ids of the catalogued processes the exclusion rule excludes.
    std::vector<platform::ObjectID> currentExcluded() const;

    // ioQueue only. Writes the mono samples of one input buffer list to stdout.
    void deliver(const platform::AudioBufferList& input, std::int64_t channels, bool interleaved);

    // Main queue. The process-list listener's body.
    void processListChanged();

    const std::vector<std::string> excludes;

    // Main thread only.
    platform::ObjectID tapID = platform::kUnknownObject;
    platform::ObjectID aggregateID = platform::kUnknownObject;
    std::optional<platform::IOProcID> procID;
    platform::TapDescriptionRef tapDescription;
    std::vector<platform::ObjectID> excludedObjects;

    const std::shared_ptr<platform::SerialQueue> ioQueue;

    // ioQueue only.
    std::vector<float> scratch;

private:
    void growScratch(std::uint32_t frames);
};

}  // namespace vesko
