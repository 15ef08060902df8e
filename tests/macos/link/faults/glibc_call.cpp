// A call glibc's headers declare and Apple's libSystem does not export.
#include <unistd.h>

#include <gtest/gtest.h>

TEST(LinkCheckFault, CallsPipe2) {
    int ends[2];
    EXPECT_EQ(pipe2(ends, 0), 0);
}
