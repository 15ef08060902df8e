// The aggregate device's IO proc, and starting and stopping the device. Main thread; the IO block
// itself runs on the given serial queue.
#include <CoreAudio/AudioHardware.h>

#include "platform/coreaudio/core_audio_operations.h"
#include "platform/macos/core_audio_layout.h"
#include "platform/macos/host_clock.h"
#include "platform/macos/serial_queue.h"

namespace vesko::platform {

namespace {
AudioDeviceIOProcID toCoreAudio(IOProcID proc) { return reinterpret_cast<AudioDeviceIOProcID>(proc); }
}  // namespace

Status createIOProc(IOProcID* outProc, ObjectID device, std::shared_ptr<SerialQueue> queue, IOCallback callback) {
    // Core Audio retains the dispatch queue itself; the wrapper need not outlive this call.
    AudioDeviceIOProcID proc = nullptr;
    const OSStatus status = AudioDeviceCreateIOProcIDWithBlock(
        &proc, device, queue->queue(),
        ^(const ::AudioTimeStamp*, const ::AudioBufferList* input, const ::AudioTimeStamp* inputTime,
          ::AudioBufferList*, const ::AudioTimeStamp*) {
          // On `queue`, one call at a time, while the HAL's IO thread waits. The list and the time
          // are handed on as they are (same layouts): no allocation, lock or log on this path. The
          // output list is left alone.
          if (input == nullptr) return;
          static const AudioTimeStamp kNoTime{};
          callback(inputTime != nullptr ? *reinterpret_cast<const AudioTimeStamp*>(inputTime) : kNoTime,
                   *reinterpret_cast<const AudioBufferList*>(input));
        });
    *outProc = reinterpret_cast<IOProcID>(proc);
    return status;
}

std::int64_t hostTimeToNsec(std::uint64_t hostTime) noexcept { return macos::hostTimeNsec(hostTime); }

Status destroyIOProc(ObjectID device, IOProcID proc) { return AudioDeviceDestroyIOProcID(device, toCoreAudio(proc)); }

Status deviceStart(ObjectID device, IOProcID proc) { return AudioDeviceStart(device, toCoreAudio(proc)); }

Status deviceStop(ObjectID device, IOProcID proc) { return AudioDeviceStop(device, toCoreAudio(proc)); }

}  // namespace vesko::platform
