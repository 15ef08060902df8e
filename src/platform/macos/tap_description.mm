// The tap description over CATapDescription. Main thread.
#import <CoreAudio/CATapDescription.h>

#include "platform/macos/foundation_text.h"
#include "platform/macos/tap_description.h"

namespace vesko::platform {

namespace {

// Process object ids (not pids), as the initialiser and `processes` take them.
NSArray<NSNumber*>* objectIDArray(const std::vector<ObjectID>& processes) {
    NSMutableArray<NSNumber*>* array = [NSMutableArray arrayWithCapacity:processes.size()];
    for (ObjectID process : processes) [array addObject:@(process)];
    return array;
}

API_AVAILABLE(macos(14.2)) CATapDescription* _Nullable tapOf(const TapDescription& description) {
    return description.object;
}

}  // namespace

TapDescriptionRef makeMonoGlobalTapExcluding(const std::vector<ObjectID>& processes) {
    auto description = std::make_shared<TapDescription>();
    if (@available(macOS 14.2, *)) {
        description->object = [[CATapDescription alloc] initMonoGlobalTapButExcludeProcesses:objectIDArray(processes)];
    }
    return description;
}

void tapDescriptionSetUUID(TapDescription& description, const std::string& uuid) {
    if (@available(macOS 14.2, *)) {
        // Text that is no UUID leaves the description's own random one in place.
        if (NSUUID* value = [[NSUUID alloc] initWithUUIDString:macos::toNSString(uuid)]) tapOf(description).UUID = value;
    }
}

void tapDescriptionSetName(TapDescription& description, const std::string& name) {
    if (@available(macOS 14.2, *)) tapOf(description).name = macos::toNSString(name);
}

void tapDescriptionSetPrivate(TapDescription& description, bool isPrivate) {
    // The property is `privateTap`; its setter is setPrivate:.
    if (@available(macOS 14.2, *)) tapOf(description).privateTap = isPrivate ? YES : NO;
}

void tapDescriptionSetMuteBehavior(TapDescription& description, std::int32_t behavior) {
    // 0 (CATapUnmuted) leaves the tapped processes audible on their own devices.
    if (@available(macOS 14.2, *)) tapOf(description).muteBehavior = static_cast<CATapMuteBehavior>(behavior);
}

std::string tapDescriptionUUID(const TapDescription& description) {
    if (@available(macOS 14.2, *)) return macos::fromNSString(tapOf(description).UUID.UUIDString);
    return {};
}

void tapDescriptionSetProcesses(TapDescription& description, const std::vector<ObjectID>& processes) {
    // Takes effect on a live tap only through the 'tdsc' write (setTapDescription).
    if (@available(macOS 14.2, *)) tapOf(description).processes = objectIDArray(processes);
}

}  // namespace vesko::platform
