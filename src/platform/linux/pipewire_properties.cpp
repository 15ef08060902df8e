// Property reads over PipeWire, answered from the session's graph cache:
//
//   'prs#' on the system object (1)  the known clients' global ids, ascending
//   'ppid' on a client               application.process.id, else pipewire.sec.pid
//   'pbid' on a client               see GraphCache::bundleOf (a string read)
//   'piri' on a client               1 while it records from an audio source, else 0
//   'tfmt' on a tap                  the graph rate, 32-bit float, 2 non-interleaved channels
//
// And the process-list listener, which the session fires on the main queue.
#include <cstring>

#include "platform/coreaudio/core_audio_operations.h"
#include "platform/linux/audio_status.h"
#include "platform/linux/capture_objects.h"
#include "platform/linux/pipewire_session.h"
#include "platform/valid_utf8.h"

namespace vesko::platform {

namespace {


bool isClient(PipeWireSession& session, ObjectID object) {
    return session.read([object](const GraphCache& cache) {
        auto it = cache.clients.find(object);
        return it != cache.clients.end() && it->second.infoKnown;
    });
}

StreamFormat tapFormat(double rate) {
    StreamFormat format;
    format.sampleRate = rate;
    format.formatID = kFormatLinearPCM;
    format.formatFlags = kFormatFlagIsFloat | kFormatFlagIsNonInterleaved;
    format.bytesPerPacket = sizeof(float);
    format.framesPerPacket = 1;
    format.bytesPerFrame = sizeof(float);
    format.channelsPerFrame = 2;
    format.bitsPerChannel = 32;
    return format;
}

// The byte size of a property's value, or 0 when the object does not have it.
std::uint32_t sizeOf(PipeWireSession& session, ObjectID object, std::uint32_t selector) {
    if (object == kSystemObject && selector == kProcessObjectList)
        return static_cast<std::uint32_t>(sizeof(ObjectID) *
                                          session.read([](const GraphCache& c) { return c.knownClients().size(); }));
    if (captureObjects().taps.count(object)) return selector == kTapFormat ? sizeof(StreamFormat) : 0;
    if (!isClient(session, object)) return 0;
    switch (selector) {
        case kProcessPID: return sizeof(std::int32_t);
        case kProcessIsRunningInput: return sizeof(std::uint32_t);
        case kProcessBundleID: return sizeof(void*);
        default: return 0;
    }
}

Status copyOut(const void* value, std::uint32_t size, std::uint32_t* ioSize, void* outData) {
    if (*ioSize < size) return kStatusBadPropertySize;
    std::memcpy(outData, value, size);
    *ioSize = size;
    return kStatusOK;
}

}  // namespace

Status getPropertyDataSize(ObjectID object, const PropertyAddress& address, std::uint32_t* outSize) {
    if (!outSize) return kStatusIllegalOperation;
    PipeWireSession& session = PipeWireSession::instance();
    if (!session.connected()) return kStatusNotRunning;
    const std::uint32_t size = sizeOf(session, object, address.selector);
    if (size == 0) return object == kSystemObject || isClient(session, object) ? kStatusUnknownProperty : kStatusBadObject;
    *outSize = size;
    return kStatusOK;
}

Status getPropertyData(ObjectID object, const PropertyAddress& address, std::uint32_t* ioSize, void* outData) {
    if (!ioSize || !outData) return kStatusIllegalOperation;
    PipeWireSession& session = PipeWireSession::instance();
    if (!session.connected()) return kStatusNotRunning;
    const std::uint32_t selector = address.selector;

    if (object == kSystemObject) {
        if (selector != kProcessObjectList) return kStatusUnknownProperty;
        const std::vector<GlobalID> clients = session.read([](const GraphCache& c) { return c.knownClients(); });
        // Like Core Audio: as many ids as fit.
        const std::uint32_t count = std::min<std::uint32_t>(static_cast<std::uint32_t>(clients.size()),
                                                            *ioSize / sizeof(ObjectID));
        if (count > 0) std::memcpy(outData, clients.data(), count * sizeof(ObjectID));
        *ioSize = count * static_cast<std::uint32_t>(sizeof(ObjectID));
        return kStatusOK;
    }

    if (captureObjects().taps.count(object)) {
        if (selector != kTapFormat) return kStatusUnknownProperty;
        const StreamFormat format = tapFormat(session.clockRate());
        return copyOut(&format, sizeof format, ioSize, outData);
    }

    if (!isClient(session, object)) return kStatusBadObject;
    if (selector == kProcessPID) {
        const auto pid = session.read([object](const GraphCache& c) { return c.pidOf(object); });
        if (!pid) return kStatusUnspecified;
        return copyOut(&*pid, sizeof *pid, ioSize, outData);
    }
    if (selector == kProcessIsRunningInput) {
        const std::uint32_t running = session.read([object](const GraphCache& c) { return c.runsInput(object); });
        return copyOut(&running, sizeof running, ioSize, outData);
    }
    // 'pbid' is text: read it with copyStringProperty.
    return kStatusUnknownProperty;
}

Status copyStringProperty(ObjectID object, const PropertyAddress& address, std::optional<std::string>* out) {
    if (!out) return kStatusIllegalOperation;
    PipeWireSession& session = PipeWireSession::instance();
    if (!session.connected()) return kStatusNotRunning;
    if (address.selector != kProcessBundleID) return kStatusUnknownProperty;
    if (!isClient(session, object)) return kStatusBadObject;
    const std::string bundle = session.read([object](const GraphCache& c) { return c.bundleOf(object); });
    *out = bundle.empty() ? std::nullopt : std::optional<std::string>(toValidUtf8(bundle));
    return kStatusOK;
}

Status addPropertyListener(ObjectID object, const PropertyAddress& address, Task listener) {
    if (object != kSystemObject || address.selector != kProcessObjectList) return kStatusUnknownProperty;
    if (!listener) return kStatusIllegalOperation;
    PipeWireSession& session = PipeWireSession::instance();
    if (!session.connected()) return kStatusNotRunning;
    session.addProcessListListener(std::move(listener));
    return kStatusOK;
}

}  // namespace vesko::platform
