// Placeholder: the PipeWire audio system is not built yet; every operation fails.
#include "platform/audio_system.h"

namespace vesko::platform {

namespace {
constexpr Status kNotYet = static_cast<Status>(fourCC("what"));
}

class TapDescription {};

TapDescriptionRef makeMonoGlobalTapExcluding(const std::vector<ObjectID>&) { return std::make_shared<TapDescription>(); }
void tapDescriptionSetUUID(TapDescription&, const std::string&) {}
void tapDescriptionSetName(TapDescription&, const std::string&) {}
void tapDescriptionSetPrivate(TapDescription&, bool) {}
void tapDescriptionSetMuteBehavior(TapDescription&, std::int32_t) {}
std::string tapDescriptionUUID(const TapDescription&) { return {}; }
void tapDescriptionSetProcesses(TapDescription&, const std::vector<ObjectID>&) {}
Status getPropertyDataSize(ObjectID, const PropertyAddress&, std::uint32_t*) { return kNotYet; }
Status getPropertyData(ObjectID, const PropertyAddress&, std::uint32_t*, void*) { return kNotYet; }
Status copyStringProperty(ObjectID, const PropertyAddress&, std::optional<std::string>*) { return kNotYet; }
Status setTapDescription(ObjectID, const PropertyAddress&, TapDescription&) { return kNotYet; }
Status createProcessTap(TapDescription&, ObjectID*) { return kNotYet; }
Status destroyProcessTap(ObjectID) { return kNotYet; }
Status createAggregateDevice(const AggregateDeviceDescription&, ObjectID*) { return kNotYet; }
Status destroyAggregateDevice(ObjectID) { return kNotYet; }
Status createIOProc(IOProcID*, ObjectID, std::shared_ptr<SerialQueue>, IOCallback) { return kNotYet; }
Status destroyIOProc(ObjectID, IOProcID) { return kNotYet; }
Status deviceStart(ObjectID, IOProcID) { return kNotYet; }
Status deviceStop(ObjectID, IOProcID) { return kNotYet; }
Status addPropertyListener(ObjectID, const PropertyAddress&, Task) { return kNotYet; }

}  // namespace vesko::platform
