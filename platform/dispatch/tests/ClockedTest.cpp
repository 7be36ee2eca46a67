/*
 * Checks delayed blocks, timers, semaphores and groups against a virtual clock, so that long
 * deadlines pass without real waiting. Each fixture test installs its own clock, moves it by hand
 * and then waits until the dispatch code is quiescent before looking at results. The outcomes are
 * atomics because blocks write them on other threads. The last test uses no fixture and covers the
 * same kind of deadline on the real clock.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/Group.h"
#include "platform/dispatch/PendingWork.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Scheduler.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/dispatch/Testing.h"
#include "platform/dispatch/Timer.h"
#include "platform/time/Clock.h"
#include "testing/Patience.h"

using namespace dispatch;

namespace {

// Deadlines on a virtual clock: nothing fires until the test advances time.
class ClockedTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = foundation::Clock::current();
        foundation::Clock::install(clock_);
    }
    void TearDown() override {
        // Blocks must finish and leftover state must be cleared while the virtual clock is still
        // installed; only then does the earlier clock return.
        ASSERT_TRUE(waitUntilQuiescent(vedtest::kHangSeconds));
        resetForTesting();
        foundation::Clock::install(previous_);
    }
    // Advances virtual time and lets what became due run.
    void advance(double seconds) {
        clock_->advance(seconds);
        // Moving the clock only makes entries due; their blocks run on other threads, so results
        // may be read only after this wait.
        ASSERT_TRUE(waitUntilQuiescent(vedtest::kHangSeconds));
    }

    std::shared_ptr<foundation::VirtualClock> clock_ = std::make_shared<foundation::VirtualClock>();
    std::shared_ptr<foundation::Clock> previous_;
    std::shared_ptr<Queue> queue_ = Queue::create("test.clocked");
};

TEST_F(ClockedTest, AfterRunsWhenVirtualTimeReachesTheDeadline) {
    std::atomic<int> ran{0};
    queue_->after(900, [&] { ++ran; });
    advance(899.5);
    EXPECT_EQ(ran, 0);
    // The deadline is 900 s and the clock stands at 899.5 s, so half a second is left.
    EXPECT_EQ(Scheduler::shared().nextDeadline(), clock_->uptime() + 0.5);
    advance(0.5);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(Scheduler::shared().nextDeadline(), std::nullopt);
}

TEST_F(ClockedTest, DeadlinesKeepTheirRemainingTimeWhenAnotherClockIsInstalled) {
    std::atomic<int> ran{0};
    queue_->after(100, [&] { ++ran; });
    advance(40);
    auto other = std::make_shared<foundation::VirtualClock>(5.0, 7.0, 0.0);
    foundation::Clock::install(other);
    clock_->advance(100);  // the old clock no longer counts
    // 40 of the 100 seconds passed on the first clock, so 60 remain on this one whatever its own
    // starting time: 59 is one second short.
    other->advance(59);
    ASSERT_TRUE(waitUntilQuiescent(vedtest::kHangSeconds));
    EXPECT_EQ(ran, 0);
    other->advance(1);
    ASSERT_TRUE(waitUntilQuiescent(vedtest::kHangSeconds));
    EXPECT_EQ(ran, 1);
}

TEST_F(ClockedTest, RepeatingTimerFiresEachIntervalMergesMissedPeriodsAndStopsWhenCancelled) {
    std::atomic<int> fired{0};
    auto timer = Timer::create(queue_, [&] { ++fired; });
    timer->start(10, 5, 1);
    EXPECT_TRUE(timer->isRepeatingForTesting());
    advance(10);
    EXPECT_EQ(fired, 1);
    advance(5);
    EXPECT_EQ(fired, 2);
    advance(23);  // three periods at once
    EXPECT_EQ(fired, 3);
    // The clock goes from 38 s to 40 s. The late firing did not shift the schedule: deadlines stay
    // on multiples of 5 s after the first at 10 s, where counting from 38 s would give 43 s.
    advance(2);
    EXPECT_EQ(fired, 4);
    timer->cancel();
    // Passes many more periods, so a timer still running after cancel() would raise the count.
    advance(50);
    EXPECT_EQ(fired, 4);
    EXPECT_TRUE(timer->isCancelled());

    auto dropped = Timer::create(queue_, [&] { ++fired; });
    dropped->start(1);
    dropped.reset();  // nobody holds it: it never fires
    advance(1);
    EXPECT_EQ(fired, 4);
}

TEST_F(ClockedTest, WallClockTimerFollowsTheWallTimeOnce) {
    std::atomic<int> fired{0};
    auto timer = Timer::create(queue_, [&] { ++fired; });
    const double start = clock_->now();
    timer->startAtWallTime(3600);
    // Only the wall time moves here, so a timer that counted uptime would not come due at the next
    // step either.
    clock_->setNow(start + 3599);  // uptime stays
    ASSERT_TRUE(waitUntilQuiescent(vedtest::kHangSeconds));
    EXPECT_EQ(fired, 0);
    clock_->setNow(start + 3600);
    ASSERT_TRUE(waitUntilQuiescent(vedtest::kHangSeconds));
    EXPECT_EQ(fired, 1);
    advance(7200);
    EXPECT_EQ(fired, 1) << "once";

    timer->startAtWallTime(100);
    clock_->setNow(clock_->now() - 500);  // set back: due 500 s later
    // The deadline was 100 s ahead and the wall clock then went back 500 s, which leaves 600 s:
    // 590 falls short by 10.
    advance(590);
    EXPECT_EQ(fired, 1);
    advance(10);
    EXPECT_EQ(fired, 2);

    timer->startAtWallTime(-1);
    ASSERT_TRUE(waitUntilQuiescent(vedtest::kHangSeconds));
    EXPECT_EQ(fired, 3) << "a past time fires at once";
    timer->startAtWallTime(10);
    timer->cancel();
    // Passes the cancelled deadline by setting the wall clock, and the next line does so again by
    // letting time run.
    clock_->setNow(clock_->now() + 20);
    advance(20);
    EXPECT_EQ(fired, 3);
}

TEST_F(ClockedTest, SemaphoreWaitTimesOutOnVirtualTimeAndWakesOnSignal) {
    Semaphore semaphore;
    std::atomic<int> outcome{-1};
    queue_->async([&] { outcome = semaphore.wait(30) ? 1 : 0; });
    ASSERT_TRUE(waitUntilQuiescent(vedtest::kHangSeconds));  // blocked in the wait: quiescent
    EXPECT_EQ(outcome, -1);
    // The wait's time-out is itself a scheduler entry, so advancing the clock ends it and the wait
    // answers false.
    advance(30);
    EXPECT_EQ(outcome, 0);

    queue_->async([&] { outcome = semaphore.wait(30) ? 1 : 0; });
    ASSERT_TRUE(waitUntilQuiescent(vedtest::kHangSeconds));
    // True says that the signal woke a waiter.
    EXPECT_TRUE(semaphore.signal());
    ASSERT_TRUE(waitUntilQuiescent(vedtest::kHangSeconds));
    EXPECT_EQ(outcome, 1);
    advance(30);  // the cancelled time-out does nothing
    EXPECT_EQ(outcome, 1);

    EXPECT_FALSE(semaphore.signal());  // no waiter: kept for the next wait
    // The kept signal satisfies this wait without blocking; it is then used up, so the next one
    // fails at once.
    EXPECT_TRUE(semaphore.wait(0));
    EXPECT_FALSE(semaphore.wait(0));
}

TEST_F(ClockedTest, SemaphoreWakesItsWaitersInTheOrderTheyCameAndPassesOverOneThatTimedOut) {
    Semaphore semaphore;
    // The middle waiter has the shortest time-out, so it leaves the line from between the other
    // two.
    const std::optional<double> timeouts[] = {60, 10, std::nullopt};
    std::array<std::atomic<int>, 3> outcomes{{-1, -1, -1}};
    std::vector<std::shared_ptr<Queue>> waiters;
    for (int index = 0; index < 3; ++index) {
        waiters.push_back(Queue::create("test.waiter-" + std::to_string(index)));
        waiters.back()->async([&, index] { outcomes[index] = semaphore.wait(timeouts[index]) ? 1 : 0; });
        ASSERT_TRUE(waitUntilQuiescent(vedtest::kHangSeconds));  // in line before the next one comes
    }
    advance(10);
    EXPECT_EQ(outcomes[1], 0);
    // The first waiter still has 50 s left and came first, so it gets this signal.
    EXPECT_TRUE(semaphore.signal());
    ASSERT_TRUE(waitUntilQuiescent(vedtest::kHangSeconds));
    EXPECT_EQ(outcomes[0], 1);
    EXPECT_EQ(outcomes[2], -1);
    EXPECT_TRUE(semaphore.signal()) << "the signal goes to the waiter left, not to the one that timed out";
    ASSERT_TRUE(waitUntilQuiescent(vedtest::kHangSeconds));
    EXPECT_EQ(outcomes[2], 1);
    EXPECT_FALSE(semaphore.signal());
}

TEST_F(ClockedTest, GroupNotifiesAndReleasesWaitersWhenEveryTaskLeft) {
    auto group = Group::create();
    std::atomic<int> done{0}, notified{0};
    std::atomic<int> waited{-1};
    // Keeps the group from becoming empty when the three tasks finish, so that nothing is notified
    // before the leave() below.
    group->enter();
    for (int index = 0; index < 3; ++index) group->async(globalQueue(), [&] { ++done; });
    // Stores the number of finished tasks rather than a flag: a 3 shows that the notification came
    // after all of them.
    group->notifyForTesting(queue_, [&] { notified = done.load(); });
    queue_->async([&] { waited = group->wait(60) ? 1 : 0; });
    ASSERT_TRUE(waitUntilQuiescent(vedtest::kHangSeconds));
    EXPECT_EQ(notified, 0);
    EXPECT_EQ(waited, -1);
    group->leave();
    ASSERT_TRUE(waitUntilQuiescent(vedtest::kHangSeconds));
    EXPECT_EQ(notified, 3);
    EXPECT_EQ(waited, 1);

    group->enter();
    // A zero time-out never blocks, so the test thread can ask while the group is still entered.
    EXPECT_FALSE(group->wait(0));
    queue_->async([&] { waited = group->wait(60) ? 1 : 0; });
    ASSERT_TRUE(waitUntilQuiescent(vedtest::kHangSeconds));
    advance(60);
    EXPECT_EQ(waited, 0);
    group->leave();
    // With the group empty again the wait has nothing to wait for, so it needs no time-out.
    EXPECT_TRUE(group->wait());
}

TEST(SystemClockTest, AfterAndTimeoutsRunInRealTime) {
    // The real clock must be the current one here, which also depends on the fixture having put it
    // back.
    ASSERT_FALSE(foundation::Clock::current()->isVirtual());
    Semaphore fired;
    Queue::create("test.real")->after(0.02, [&] { fired.signal(); });
    EXPECT_TRUE(fired.wait(vedtest::kHangSeconds));
    // The only signal was used by the wait above, so this one runs into its time-out.
    EXPECT_FALSE(fired.wait(0.02));
}

}  // namespace
