#include "app/entry.h"

#include <csignal>
#include <cstdlib>
#include <memory>
#include <span>

#include "app/arguments.h"
#include "app/globals.h"
#include "app/lifetime.h"
#include "app/output.h"
#include "platform/queues.h"
#include "platform/system.h"
#include "probe/probe.h"
#include "tap/system_tap.h"
#include "watch/watch.h"

namespace vesko {

namespace {

std::span<const std::string> optionsAfterCommand() {
    std::span<const std::string> all(args());
    return all.size() > 2 ? all.subspan(2) : std::span<const std::string>();
}

[[noreturn]] void runTap() {
    if (!platform::versionTestPasses()) fail("unsupported", 0);
    auto tap = std::make_shared<SystemTap>(parseExcludes(optionsAfterCommand()));
    cleanupOnExit() = [tap] { tap->stop(); };
    onTerminate([tap] { tap->stop(); });
    tap->start();
    watchParent();
    platform::parkMainThread();
}

[[noreturn]] void runWatch() {
    if (!platform::versionTestPasses()) fail("unsupported", 0);
    onTerminate([] {});
    watch(parseExcludes(optionsAfterCommand()));
}

}  // namespace

void run(int argc, char** argv) {
    systemObject() = 1;
    signalSources().clear();
    cleanupOnExit() = [] {};
    std::signal(SIGPIPE, SIG_IGN);
    args().assign(argv, argv + (argc > 0 ? argc : 0));
    command() = args().size() >= 2 ? args()[1] : std::string();

    if (command() == "probe") probe();
    if (command() == "tap") runTap();
    if (command() == "watch") runWatch();
    writeAll(2, kUsageText);
    std::exit(2);
}

}  // namespace vesko
