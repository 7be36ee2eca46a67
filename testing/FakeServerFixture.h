#pragma once
// vedtest::FakeServerFixture: an AppFixture with a loopback FakeHttpServer started for
// each test and stopped after it (before the fixture's own clean-up, so requests left
// hanging end first).
//
// waitUntilSettled() waits, in real time, until the process has no work in flight
// (dispatch/PendingWork.h): every URL-session task started has completed and its
// completion has returned. By default it waits as long as a test waits for anything sure
// to come (testing/Patience.h).

#include "testing/AppFixture.h"
#include "testing/FakeHttpServer.h"
#include "testing/Patience.h"

namespace vedtest {

class FakeServerFixture : public AppFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    FakeHttpServer& server() { return server_; }
    bool waitUntilSettled(double seconds = kHangSeconds);

private:
    FakeHttpServer server_;
};

}  // namespace vedtest
