// The audio backend over PipeWire. A process is a PipeWire client, named by its global id; a
// system capture is the program's own capture node, fed by its mixing node in the server, which
// every playback stream of every client not excluded is linked to (see pipewire_tap.h). All of it is read from and done through the
// session (pipewire_session.h): reads under its lock, PipeWire calls on its thread.
//
// Statuses are negative errno values: -ENOTCONN when no server answers (or it has gone), else the
// failed call's own.
#include <cerrno>
#include <new>
#include <set>
#include <system_error>
#include <utility>

#include "platform/audio_backend.h"
#include "platform/cycle_sink.h"
#include "platform/pipewire/pipewire_session.h"
#include "platform/pipewire/pipewire_tap.h"
#include "platform/valid_utf8.h"

namespace vesko::platform {

namespace {

constexpr Status kNoServer = -ENOTCONN;
constexpr const char* kNodeDescription = "vesko-audio";

std::set<GlobalID> toClientSet(const std::vector<ProcessID>& processes) {
    return std::set<GlobalID>(processes.begin(), processes.end());
}

class PipeWireCapture final : public SystemCapture {
public:
    // Main thread. `tap` delivers already. Dropped unstopped, the tap and its node (holding the
    // sink) live on until the process exits.
    PipeWireCapture(PipeWireTap* tap, CaptureFormat format) : tap_(tap), format_(format) {}

    CaptureFormat format() const override { return format_; }

    Status exclude(const std::vector<ProcessID>& processes) override {
        if (!tap_) return 0;  // stopped: nothing is linked any more
        PipeWireTap* tap = tap_;
        const std::set<GlobalID> excluded = toClientSet(processes);
        // Without a server the list is only kept, for the node made when a server is back.
        PipeWireSession::instance().runOnLoop([&] { tap->setExcludedClients(excluded); }, true);
        return 0;
    }

    void stop() override {
        PipeWireTap* tap = std::exchange(tap_, nullptr);
        if (!tap) return;
        // Nothing may be handed over from a node that is about to go. Links first, then the node;
        // without a connection there is nothing left on the server to destroy.
        PipeWireSession::instance().runOnLoop(
            [tap] {
                tap->stopDelivery();
                delete tap;
            },
            true);
    }

private:
    PipeWireTap* tap_;  // owned until stop(); created and destroyed on the PipeWire thread
    const CaptureFormat format_;
};

}  // namespace

// The session is already connected by the version test, and serves the rest of the process.
void openAudioBackend() { PipeWireSession::instance(); }

std::vector<AudioProcess> audioProcesses() {
    PipeWireSession& session = PipeWireSession::instance();
    if (!session.connected()) return {};
    std::vector<AudioProcess> processes = session.read([](const GraphCache& cache) {
        std::vector<AudioProcess> list;
        for (GlobalID client : cache.knownClients())
            list.push_back({client, cache.pidOf(client).value_or(-1), cache.bundleOf(client)});
        return list;
    });
    // Properties come from other processes: any bytes at all.
    for (AudioProcess& process : processes) process.bundle = toValidUtf8(process.bundle);
    return processes;
}

bool recordsInput(ProcessID process) {
    PipeWireSession& session = PipeWireSession::instance();
    if (!session.connected()) return false;
    return session.read([process](const GraphCache& cache) { return cache.runsInput(process); });
}

void observeAudioProcesses(Task listener) {
    if (listener) PipeWireSession::instance().addProcessListListener(std::move(listener));
}

std::unique_ptr<SystemCapture> startSystemCapture(const CaptureRequest& request, CaptureFailure* failure) {
    // Each failure names its step in PipeWire's terms, with the negative errno.
    auto fail = [failure](const char* step, Status status) -> std::unique_ptr<SystemCapture> {
        if (failure) *failure = {step, status};
        return nullptr;
    };
    if (!request.makeSink) return fail("create tap", -EINVAL);
    PipeWireSession& session = PipeWireSession::instance();
    if (!session.connected()) return fail("connect to server", kNoServer);
    const std::set<GlobalID> clients = toClientSet(request.excluded);
    // The graph rate, two channels, one buffer each: what the capture node's mix hands on.
    const CaptureFormat format{session.clockRate(), 2, false};
    std::shared_ptr<CycleSink> sink = request.makeSink(format.sampleRate);
    if (!sink) {
        // makeSink leaves errno saying why: ENOMEM for the capture's buffers, else the thread.
        const int error = errno ? errno : ENOMEM;
        return fail(error == ENOMEM ? "allocate capture buffers" : "start delivery thread", -error);
    }
    PipeWireTap* tap = nullptr;
    Status status = kNoServer;
    const char* step = "connect to server";
    const bool ran = session.runOnLoop([&] {
        tap = new PipeWireTap(session, kNodeDescription, clients, sink);
        status = tap->status();
        if (status != 0) {
            step = tap->failedStep();
            tap->stopDelivery();
            delete tap;
            tap = nullptr;
        }
    });
    if (!ran || !tap) return fail(step, status);
    return std::make_unique<PipeWireCapture>(tap, format);
}

}  // namespace vesko::platform
