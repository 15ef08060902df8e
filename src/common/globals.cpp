#include "common/globals.h"

namespace vesko {

std::vector<std::shared_ptr<platform::EventSource>>& eventSources() {
    static auto* value = new std::vector<std::shared_ptr<platform::EventSource>>();
    return *value;
}
std::function<void()>& cleanupOnExit() {
    static auto* value = new std::function<void()>([] {});
    return *value;
}
std::vector<std::string>& args() {
    static auto* value = new std::vector<std::string>();
    return *value;
}

}  // namespace vesko
