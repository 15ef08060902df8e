#include "app/globals.h"

namespace vesko {

platform::ObjectID& systemObject() {
    static auto* value = new platform::ObjectID(1);
    return *value;
}
std::vector<std::shared_ptr<platform::EventSource>>& signalSources() {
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
std::string& command() {
    static auto* value = new std::string();
    return *value;
}

}  // namespace vesko
