/*
 * Runs the loopback server inside the base fixture's lifetime, starting it after the base set-up
 * and stopping it before the base clean-up.
 */
#include "testing/FakeServerFixture.h"

#include "platform/dispatch/PendingWork.h"

namespace vedtest {

void FakeServerFixture::SetUp() {
    AppFixture::SetUp();
    ASSERT_TRUE(server_.start()) << "the loopback fake server did not start";
}

void FakeServerFixture::TearDown() {
    server_.stop();
    // The result is ignored, so clean-up goes on even if work is still in flight.
    waitUntilSettled();
    AppFixture::TearDown();
}

bool FakeServerFixture::waitUntilSettled(double seconds) { return dispatch::waitUntilQuiescent(seconds); }

}  // namespace vedtest
