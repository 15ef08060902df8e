// A test of the PipeWire model where every platform's tests are built: on a Mac nothing defines
// captureInputFor.
#include "platform/pipewire/capture_mix.h"

#include <gtest/gtest.h>

TEST(LinkCheckFault, CallsThePipeWireModel) { EXPECT_EQ(vesko::platform::captureInputFor("FL"), 1); }
