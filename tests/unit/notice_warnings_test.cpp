// The warning lines of capture notices: at most one per kind per second, nothing lost in between.
#include <gtest/gtest.h>

#include "tap/notice_warnings.h"

namespace vesko {
namespace {

using namespace std::chrono_literals;
using Kind = platform::CaptureNotice::Kind;

class NoticeWarningsTest : public ::testing::Test {
protected:
    // The lines as text, written at `ms` after the start.
    std::vector<std::string> note(int ms, Kind kind, std::int64_t frames = 0, double rate = 0) {
        return text(warnings.note({kind, frames, rate}, start + std::chrono::milliseconds(ms)));
    }
    std::vector<std::string> due(int ms) { return text(warnings.due(start + std::chrono::milliseconds(ms))); }
    static std::vector<std::string> text(const std::vector<nlohmann::json>& lines) {
        std::vector<std::string> result;
        for (const auto& line : lines) result.push_back(line.dump());
        return result;
    }

    NoticeWarnings warnings;
    const NoticeWarnings::Clock::time_point start = NoticeWarnings::Clock::now();
};

platform::CaptureNotice failedWrite(platform::Status status) {
    platform::CaptureNotice notice{Kind::writeFailed, 0, 0};
    notice.status = status;
    return notice;
}

const std::string kFilled480 = R"({"event":"warning","frames":480,"message":"frames filled","status":0})";

TEST_F(NoticeWarningsTest, EachKindReadsAsItsOwnLine) {
    EXPECT_EQ(note(0, Kind::framesFilled, 480), std::vector<std::string>{kFilled480});
    EXPECT_EQ(note(0, Kind::serverLost), std::vector<std::string>{R"({"event":"warning","message":"server lost","status":0})"});
    EXPECT_EQ(note(0, Kind::serverBack), std::vector<std::string>{R"({"event":"warning","message":"server back","status":0})"});
    EXPECT_EQ(note(0, Kind::rateConverted, 0, 44100),
              std::vector<std::string>{R"({"event":"warning","message":"rate converted","sampleRate":44100.0,"status":0})"});
    EXPECT_EQ(text(warnings.note(failedWrite(-28), start)),
              std::vector<std::string>{R"({"event":"warning","message":"write failed","status":-28})"});
    EXPECT_EQ(note(0, Kind::captureStalled),
              std::vector<std::string>{R"({"event":"warning","message":"capture stalled","status":0})"});
    EXPECT_EQ(note(0, Kind::outputBehind),
              std::vector<std::string>{R"({"event":"warning","message":"output behind","status":0})"});
}

TEST_F(NoticeWarningsTest, AFailingWriteIsToldOnceASecondWithItsLatestStatus) {
    ASSERT_EQ(warnings.note(failedWrite(-28), start).size(), 1u);
    EXPECT_TRUE(warnings.note(failedWrite(-28), start + 300ms).empty());
    EXPECT_TRUE(warnings.note(failedWrite(-5), start + 600ms).empty());
    EXPECT_TRUE(due(900).empty());
    EXPECT_EQ(due(1000), std::vector<std::string>{R"({"event":"warning","message":"write failed","status":-5})"});
}

TEST_F(NoticeWarningsTest, WithinASecondNoticesAreFoldedIntoOneLaterLineWithEveryFrame) {
    ASSERT_EQ(note(0, Kind::framesFilled, 480).size(), 1u);
    EXPECT_TRUE(note(200, Kind::framesFilled, 100).empty());
    EXPECT_TRUE(note(900, Kind::framesFilled, 20).empty());
    EXPECT_TRUE(due(999).empty()) << "not before the second is over";
    EXPECT_EQ(due(1000), std::vector<std::string>{R"({"event":"warning","frames":120,"message":"frames filled","status":0})"});
    EXPECT_TRUE(due(5000).empty()) << "written once";
    EXPECT_EQ(note(5000, Kind::framesFilled, 480), std::vector<std::string>{kFilled480}) << "a quiet second: at once";
}

TEST_F(NoticeWarningsTest, KindsAreThrottledApartAndHeldLinesKeepTheirOrder) {
    ASSERT_EQ(note(0, Kind::serverLost).size(), 1u);
    ASSERT_EQ(note(100, Kind::serverBack).size(), 1u) << "another kind is not held back";
    EXPECT_TRUE(note(300, Kind::serverLost).empty());
    EXPECT_TRUE(note(400, Kind::serverBack).empty());
    EXPECT_TRUE(note(500, Kind::rateConverted, 0, 44100).size() == 1);
    EXPECT_TRUE(note(600, Kind::rateConverted, 0, 96000).empty());
    EXPECT_TRUE(note(700, Kind::rateConverted, 0, 48000).empty());
    const auto lines = due(2000);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("server lost"), std::string::npos);
    EXPECT_NE(lines[1].find("server back"), std::string::npos);
    EXPECT_NE(lines[2].find("48000.0"), std::string::npos) << "the latest rate";
}

}  // namespace
}  // namespace vesko
