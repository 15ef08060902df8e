#include "watch/watch.h"

#include "app/lifetime.h"
#include "platform/queues.h"

namespace vesko {

// Placeholder until the tick exists.
void watch(std::vector<std::string> excludes) {
    (void)excludes;
    watchParent();
    platform::parkMainThread();
}

}  // namespace vesko
