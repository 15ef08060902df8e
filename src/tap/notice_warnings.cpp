#include "tap/notice_warnings.h"

#include <algorithm>

namespace vesko {

nlohmann::json NoticeWarnings::lineFor(const platform::CaptureNotice& notice) {
    nlohmann::json line{{"event", "warning"}, {"status", 0}};
    switch (notice.kind) {
        case Kind::framesFilled:
            line["message"] = "frames filled";
            line["frames"] = notice.frames;
            break;
        case Kind::serverLost: line["message"] = "server lost"; break;
        case Kind::serverBack: line["message"] = "server back"; break;
        case Kind::rateConverted:
            line["message"] = "rate converted";
            line["sampleRate"] = notice.sampleRate;
            break;
        case Kind::rebuildFailed:
            line["message"] = "rebuild capture";
            line["status"] = static_cast<std::int64_t>(notice.status);
            break;
        case Kind::writeFailed:
            line["message"] = "write failed";
            line["status"] = static_cast<std::int64_t>(notice.status);
            break;
        case Kind::captureStalled: line["message"] = "capture stalled"; break;
        case Kind::outputBehind: line["message"] = "output behind"; break;
    }
    return line;
}

std::vector<nlohmann::json> NoticeWarnings::note(const platform::CaptureNotice& notice, Clock::time_point now) {
    Slot& slot = slots_[static_cast<int>(notice.kind)];
    if (slot.kept) {
        // Folded into the line already waiting for this kind.
        slot.kept->frames += notice.frames;
        if (notice.kind == Kind::rateConverted) slot.kept->sampleRate = notice.sampleRate;
        if (notice.kind == Kind::rebuildFailed || notice.kind == Kind::writeFailed) slot.kept->status = notice.status;
        return {};
    }
    if (slot.lastLine && now - *slot.lastLine < kInterval) {
        slot.kept = notice;
        slot.keptOrder = ++order_;
        return {};
    }
    slot.lastLine = now;
    return {lineFor(notice)};
}

std::vector<nlohmann::json> NoticeWarnings::due(Clock::time_point now) {
    std::vector<Slot*> ready;
    for (Slot& slot : slots_)
        if (slot.kept && now - *slot.lastLine >= kInterval) ready.push_back(&slot);
    std::sort(ready.begin(), ready.end(), [](const Slot* a, const Slot* b) { return a->keptOrder < b->keptOrder; });
    std::vector<nlohmann::json> lines;
    for (Slot* slot : ready) {
        lines.push_back(lineFor(*slot->kept));
        slot->kept.reset();
        slot->lastLine = now;
    }
    return lines;
}

}  // namespace vesko
