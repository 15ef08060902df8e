#include "tap/system_tap.h"

#include <string>

#include "app/globals.h"
#include "app/output.h"
#include "audio/property_reads.h"
#include "platform/system.h"
#include "tap/aggregate_description.h"

namespace vesko {

SystemTap::SystemTap(std::vector<std::string> excludes)
    : excludes(std::move(excludes)), ioQueue(platform::makeSerialQueue("vesko.audio.io")) {}

void SystemTap::start() {
    excludedObjects = currentExcluded();  // before any audio object exists

    platform::TapDescriptionRef description = platform::makeMonoGlobalTapExcluding(excludedObjects);
    platform::tapDescriptionSetUUID(*description, platform::newUUID());
    platform::tapDescriptionSetName(*description, kTapName);
    platform::tapDescriptionSetPrivate(*description, true);
    platform::tapDescriptionSetMuteBehavior(*description, platform::kTapUnmuted);
    tapDescription = description;

    platform::Status status = platform::createProcessTap(*tapDescription, &tapID);
    if (status != 0) fail("create tap", status);

    // The format read and check fail while the tap exists: release it first, so that no failure
    // leaves an audio object behind.
    platform::StreamFormat format{};
    std::uint32_t size = sizeof format;
    if (platform::getPropertyData(tapID, address(platform::kTapFormat), &size, &format) != 0) {
        stop();
        fail("tap format", 0);
    }
    const std::int64_t channels = format.channelsPerFrame == 0 ? 1 : std::int64_t(format.channelsPerFrame);
    if (format.formatID != platform::kFormatLinearPCM || (format.formatFlags & platform::kFormatFlagIsFloat) == 0 ||
        format.bitsPerChannel != 32) {
        stop();
        fail("unexpected tap format " + std::to_string(format.formatID) + " bits " + std::to_string(format.bitsPerChannel),
             0);
    }

    const platform::AggregateDeviceDescription aggregate =
        aggregateDeviceDescription(platform::tapDescriptionUUID(*tapDescription), platform::newUUID());
    status = platform::createAggregateDevice(aggregate, &aggregateID);
    if (status != 0) {
        stop();
        fail("create aggregate", status);
    }

    // ioQueue: holds the tap object only for the length of one call.
    const bool interleaved = (format.formatFlags & platform::kFormatFlagIsNonInterleaved) == 0;
    std::weak_ptr<SystemTap> weak = weak_from_this();
    platform::IOCallback callback = [weak, channels, interleaved](const platform::AudioBufferList& input) {
        if (std::shared_ptr<SystemTap> self = weak.lock()) self->deliver(input, channels, interleaved);
    };
    platform::IOProcID proc = 0;
    status = platform::createIOProc(&proc, aggregateID, ioQueue, std::move(callback));
    if (proc != 0) procID = proc;  // a null id is no IO proc, as with Core Audio's optional id
    if (status != 0) {
        stop();
        fail("create io proc", status);
    }

    status = platform::deviceStart(aggregateID, procID.value_or(0));
    if (status != 0) {
        stop();
        fail("start device", status);
    }

    emit({{"event", "started"}, {"sampleRate", format.sampleRate}, {"channels", channels}});

    // Main queue. Never removed; its status is not examined.
    platform::addPropertyListener(systemObject(), address(platform::kProcessObjectList), [weak] {
        if (std::shared_ptr<SystemTap> self = weak.lock()) self->processListChanged();
    });
}

void SystemTap::stop() {
    // Reverse order of creation; each id is cleared right after its release, so a second call
    // makes no call at all. Statuses are ignored: there is nothing left to do about them.
    if (aggregateID != platform::kUnknownObject) {
        if (procID) {
            platform::deviceStop(aggregateID, *procID);
            platform::destroyIOProc(aggregateID, *procID);
            procID.reset();
        }
        platform::destroyAggregateDevice(aggregateID);
        aggregateID = platform::kUnknownObject;
    }
    if (tapID != platform::kUnknownObject) {
        platform::destroyProcessTap(tapID);
        tapID = platform::kUnknownObject;
    }
}

}  // namespace vesko
