// The reachability checker: its status from the platform and the network kind, and the
// changes its delegate hears of while started.

#include <gtest/gtest.h>

#include "platform/foundation/RunLoop.h"
#include "platform/utilities/DUROzozureReachability.h"
#include "platform/utilities/VZUReachabilityChecker.h"
#include "testing/AppFixture.h"

namespace vedtest {
namespace {

using utilities::VZUReachabilityChecker;
using utilities::VZUReachabilityStatus;

// Keeps the statuses in order of arrival. It needs no lock here, because the test pumps the main
// run loop itself and the changes arrive during that.
struct RecordingReachabilityDelegate : utilities::VZUReachabilityDelegate {
    std::vector<VZUReachabilityStatus> statuses;
    void reachabilityStatusChanged(VZUReachabilityChecker&, VZUReachabilityStatus status) override {
        statuses.push_back(status);
    }
};

using VZUReachabilityCheckerTest = AppFixture;

TEST_F(VZUReachabilityCheckerTest, StatusFollowsThePlatformUnlessTheNetworkKindIsSet) {
    // An empty weak pointer is enough, since reading the status needs no delegate and no start().
    auto checker = std::make_shared<VZUReachabilityChecker>(std::weak_ptr<utilities::VZUReachabilityDelegate>(), "h");
    // Rests on the state after the fixture's reset: the platform is reachable and no network kind
    // is set, which reads as Wi-Fi.
    EXPECT_EQ(checker->reachabilityStatus(), utilities::kVZUReachabilityViaWifi);
    utilities::DUROzozureReachability::setReachable(false);
    EXPECT_EQ(checker->reachabilityStatus(), utilities::kVZUReachabilityNotReachable);
    // The platform is still unreachable here, so these answers can come only from the kind that
    // was set, which takes precedence.
    for (auto status : {utilities::kVZUReachabilityUnknown, utilities::kVZUReachabilityViaCellular}) {
        VZUReachabilityChecker::setNetworkStatus(status);
        EXPECT_EQ(checker->reachabilityStatus(), status);
    }
    // nullopt clears the kind, and the status falls back to the platform's, still unreachable from
    // above.
    VZUReachabilityChecker::setNetworkStatus(std::nullopt);
    EXPECT_EQ(checker->reachabilityStatus(), utilities::kVZUReachabilityNotReachable);
}

TEST_F(VZUReachabilityCheckerTest, ChangesReachTheDelegateOnTheMainQueueOnlyWhileStarted) {
    auto delegate = std::make_shared<RecordingReachabilityDelegate>();
    auto checker = std::make_shared<VZUReachabilityChecker>(delegate, "h");
    // Also prepares the next step: with the platform unreachable before start(),
    // setReachable(true) is a real change and reports Wi-Fi.
    utilities::DUROzozureReachability::setReachable(false);  // not started: not heard
    foundation::RunLoop::main().runFor(0);
    EXPECT_TRUE(delegate->statuses.empty());

    EXPECT_TRUE(checker->start());
    utilities::DUROzozureReachability::setReachable(true);
    EXPECT_TRUE(delegate->statuses.empty());  // not before the main queue runs
    foundation::RunLoop::main().runFor(0);
    // Moves the status from Wi-Fi to cellular while the platform stays reachable, so a change of
    // kind alone reaches the delegate.
    VZUReachabilityChecker::setNetworkStatus(utilities::kVZUReachabilityViaCellular);
    foundation::RunLoop::main().runFor(0);
    VZUReachabilityChecker::setNetworkStatus(utilities::kVZUReachabilityViaCellular);  // no change
    foundation::RunLoop::main().runFor(0);
    EXPECT_EQ(delegate->statuses, (std::vector<VZUReachabilityStatus>{utilities::kVZUReachabilityViaWifi,
                                                                      utilities::kVZUReachabilityViaCellular}));

    checker->stop();
    // This would be a change from cellular, so a count still at 2 shows that stop() ended the
    // reports.
    VZUReachabilityChecker::setNetworkStatus(utilities::kVZUReachabilityNotReachable);
    foundation::RunLoop::main().runFor(0);
    EXPECT_EQ(delegate->statuses.size(), 2u);
}

}  // namespace
}  // namespace vedtest
