// A Core Audio call from an executable that does not link the CoreAudio framework.
#include <CoreAudio/AudioHardware.h>

#include <gtest/gtest.h>

TEST(LinkCheckFault, CallsCoreAudio) {
    const AudioObjectPropertyAddress address{'plat', kAudioObjectPropertyScopeGlobal, 0};
    UInt32 size = 0;
    EXPECT_EQ(AudioObjectGetPropertyDataSize(1, &address, 0, nullptr, &size), 0);
}
