#include "platform/coreaudio/aggregate_description.h"

namespace vesko {

platform::AggregateDeviceDescription aggregateDeviceDescription(const std::string& tapUUID,
                                                                const std::string& aggregateUUID) {
    platform::AggregateDeviceDescription description;
    description.name = kTapName;
    description.uid = kAggregateUIDPrefix + aggregateUUID;
    description.isPrivate = true;
    description.stacked = false;
    description.tapAutoStart = true;  // needs isPrivate
    description.subdevices = {};
    description.taps = {platform::SubTapDescription{tapUUID, true}};
    return description;
}

}  // namespace vesko
