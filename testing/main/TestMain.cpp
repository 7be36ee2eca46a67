// The main of every module's test program: GoogleTest's own, with standard output
// unbuffered, so that when ctest ends a case at its time limit, the log holds everything the
// case printed up to that point. A run of the main loop on a virtual clock waits for pending
// work as long as a test waits for anything sure to come: a loaded machine makes it slower,
// not stuck.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/foundation/RunLoop.h"
#include "testing/Patience.h"

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    foundation::RunLoop::setRealTimeLimit(vedtest::kHangSeconds);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
