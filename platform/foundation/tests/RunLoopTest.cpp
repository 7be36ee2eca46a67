/*
 * Drives the main RunLoop with timers, delayed performs, queue blocks and file descriptors, mostly
 * on a virtual clock. On that clock, time moves to the next deadline only once pending work has
 * settled, so the tests can demand exact times. Work on other threads announces itself through
 * queues or a dispatch::Activity; a limit in real time keeps stuck work from blocking the loop for
 * good. The last test uses the system clock instead.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/dispatch/PendingWork.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"
#include "testing/AppFixture.h"
#include "testing/Patience.h"

using namespace foundation;

namespace {

class RunLoopTest : public vedtest::AppFixture {
protected:
    RunLoop& loop = RunLoop::main();
    double elapsed() { return clock().uptime() - start_; }
    double start_ = 0;
    void SetUp() override {
        AppFixture::SetUp();
        // Read after the base set-up, so elapsed() counts from the start of the test body.
        start_ = clock().uptime();
    }
};

TEST_F(RunLoopTest, RunForMovesVirtualTimeStepByStepAndRunsWhatBecomesDue) {
    auto realStart = std::chrono::steady_clock::now();
    auto background = dispatch::Queue::create("test.background");
    std::vector<std::pair<std::string, double>> ran;  // touched on the main thread only
    dispatch::Queue::main()->after(900, [&] { ran.emplace_back("main 900", elapsed()); });
    // Work off the main thread that schedules more: it must settle before time moves on.
    background->after(10, [&] {
        // The real delay gives a loop that fails to wait the chance to run past 15. The block
        // starts at 10 and schedules its follow-up 5 later, hence the expected 15.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        dispatch::Queue::main()->after(5, [&] { ran.emplace_back("main 15", elapsed()); });
    });
    // Stops one second short of the 900 deadline; the next runFor(1) lands exactly on it, which
    // shows that a deadline at the end of the span still runs.
    loop.runFor(899);
    EXPECT_EQ(ran, (std::vector<std::pair<std::string, double>>{{"main 15", 15}}));
    EXPECT_EQ(elapsed(), 899);
    loop.runFor(1);
    EXPECT_EQ(ran.size(), 2u);
    EXPECT_EQ(ran.back(), (std::pair<std::string, double>{"main 900", 900}));
    // Virtual time: far less real time than the 900 s it moved, however slow the machine.
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::duration<double>(vedtest::kHangSeconds));
}

TEST_F(RunLoopTest, TimersRepeatUntilInvalidatedAndOneShotsInvalidateThemselves) {
    std::vector<double> repeating;
    auto timer = Timer::scheduledTimerWithTimeIntervalForTesting(10, true, [&](Timer& self) {
        repeating.push_back(elapsed());
        // Invalidating from inside the callback must stop the repeats: 100 seconds would otherwise
        // hold firings well past 30.
        if (repeating.size() == 3) self.invalidate();
    });
    timer->setTolerance(1);
    int once = 0;
    auto oneShot = Timer::scheduledTimerWithTimeIntervalForTesting(25, false, [&](Timer&) { ++once; });
    loop.runFor(100);
    EXPECT_EQ(repeating, (std::vector<double>{10, 20, 30}));
    EXPECT_FALSE(timer->isValid());
    EXPECT_EQ(once, 1);
    EXPECT_FALSE(oneShot->isValid());
    EXPECT_EQ(timer->tolerance(), 1);

    // fire() runs a repeating timer off schedule without moving its schedule.
    std::vector<double> fired;
    // This timer is not scheduled by its creation and needs addTimer. It is made at 100, so it is
    // due at 110. Firing by hand at 105 must leave that alone; a schedule restarted by fire()
    // would give 115 instead.
    auto manual = Timer::timerWithTimeInterval(10, true, [&](Timer&) { fired.push_back(elapsed()); });
    loop.addTimer(manual);
    loop.runFor(5);
    manual->fire();
    loop.runFor(10);
    EXPECT_EQ(fired, (std::vector<double>{105, 110}));
    manual->invalidate();
    // Once invalidated, neither a manual fire nor the due times within the next 30 seconds may
    // reach the callback.
    manual->fire();
    loop.runFor(30);
    EXPECT_EQ(fired.size(), 2u);
}

TEST_F(RunLoopTest, DelayedPerformsAreCancelledByTargetAndSelector) {
    // Only the addresses of these two matter: they tell one target from another when both use the
    // same selector names.
    int connection = 0, other = 0;
    std::vector<std::string> ran;
    loop.performSelector(&connection, "sendHeartbeat", 30, [&] { ran.push_back("heartbeat"); });
    loop.performSelector(&connection, "reconnect", 10, [&] { ran.push_back("reconnect"); });
    loop.performSelector(&other, "sendHeartbeat", 20, [&] { ran.push_back("other heartbeat"); });
    loop.performSelector(&other, "reconnect", 40, [&] { ran.push_back("other reconnect"); });
    // Cancels by both target and selector, so the same selector on the other target still runs at
    // 20 and this target's reconnect at 10.
    loop.cancelPreviousPerformRequestsWithTarget(&connection, "sendHeartbeat");
    loop.runFor(25);
    // Without a selector, everything still waiting for the target goes, here the reconnect due at
    // 40.
    loop.cancelPreviousPerformRequestsWithTarget(&other);
    loop.runFor(100);
    EXPECT_EQ(ran, (std::vector<std::string>{"reconnect", "other heartbeat"}));
}

TEST_F(RunLoopTest, RunUntilWaitsForPendingWorkBeforeMovingVirtualTime) {
    std::atomic<bool> replied{false};
    bool timedOut = false;
    // Acts as a tripwire: if virtual time moved while the request is in flight, this would run
    // before the reply.
    dispatch::Queue::main()->after(5, [&] { timedOut = true; });
    // A "request" in flight for some real time: virtual time must not move meanwhile.
    std::thread request([&, activity = dispatch::Activity()]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        dispatch::Queue::main()->async([&] { replied = true; });
        // Ended only after the reply is queued. In the other order there would be a moment with
        // nothing pending, and the loop could jump to the deadline at 5.
        activity.end();
    });
    EXPECT_TRUE(loop.runUntil([&] { return replied || timedOut; }, 60));
    request.join();
    EXPECT_TRUE(replied);
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(elapsed(), 0);

    // Once quiescent, time moves to the next deadline, never beyond the time-out.
    EXPECT_TRUE(loop.runUntil([&] { return timedOut; }, 60));
    EXPECT_EQ(elapsed(), 5);
    bool late = false;
    dispatch::Queue::main()->after(500, [&] { late = true; });
    // The block is due at 5 + 500 = 505 but the wait ends at 5 + 100 = 105, so time stops there.
    // The next wait of 1000 ends at 1105 and passes 505 on the way.
    EXPECT_FALSE(loop.runUntil([&] { return late; }, 100));
    EXPECT_EQ(elapsed(), 105);
    EXPECT_FALSE(late);
    EXPECT_FALSE(loop.runUntil([] { return false; }, 1000));
    EXPECT_EQ(elapsed(), 1105);
    EXPECT_TRUE(late);

    // Work that makes the predicate true may end right after a check of it, just before the
    // process counts as settled: the predicate holds, so time must not move.
    bool finished = false;
    int checks = 0;
    dispatch::Queue::main()->after(1, [] {});
    EXPECT_TRUE(loop.runUntil(
        [&] {
            const bool answer = finished;
            // The answer is taken before the flag changes, so the second check still says false
            // and only a third sees true. A loop that moved time without that further check would
            // reach the timer at 1106.
            if (++checks == 2) finished = true;
            return answer;
        },
        60));
    EXPECT_EQ(elapsed(), 1105);
}

TEST_F(RunLoopTest, WorkThatNeverEndsHoldsVirtualTimeOnlyForTheRealTimeLimit) {
    ASSERT_EQ(RunLoop::realTimeLimit(), vedtest::kHangSeconds) << "the test programs' bound for a hang";
    RunLoop::setRealTimeLimit(0.05);
    dispatch::Activity stuck;
    bool late = false;
    dispatch::Queue::main()->after(1, [&] { late = true; });
    // The activity is never ended during this call, so the loop gives up after 0.05 real seconds
    // and returns false with the block not run.
    EXPECT_FALSE(loop.runUntil([&] { return late; }, 60));
    loop.runFor(0);
    stuck.end();
    EXPECT_EQ(elapsed(), 0) << "time stands while work is pending";
    RunLoop::setRealTimeLimit(-1);
    EXPECT_EQ(RunLoop::realTimeLimit(), RunLoop::kDefaultRealTimeLimit);
    // The limit is static and outlives this test, so the value asserted at the start has to be put
    // back after the default was checked.
    RunLoop::setRealTimeLimit(vedtest::kHangSeconds);
}

TEST_F(RunLoopTest, FileDescriptorReadinessReachesItsCallback) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string received;
    auto source = loop.addFileDescriptor(fds[0], POLLIN, [&](short) {
        char buffer[16];
        ssize_t count = read(fds[0], buffer, sizeof buffer);
        if (count > 0) received.append(buffer, size_t(count));
    });
    // The activity is created on this thread, before the writer starts, so there is no gap in
    // which the loop could see nothing pending and run to its time-out.
    std::thread writer([&, activity = dispatch::Activity()] { EXPECT_EQ(write(fds[1], "ping", 4), 4); });
    EXPECT_TRUE(loop.runUntil([&] { return received == "ping"; }, vedtest::kHangSeconds));
    writer.join();
    loop.removeFileDescriptor(source);
    // These bytes make the descriptor readable again, but with the source removed they must stay
    // unread.
    EXPECT_EQ(write(fds[1], "more", 4), 4);
    loop.runFor(0);
    EXPECT_EQ(received, "ping");
    close(fds[0]);
    close(fds[1]);
}

TEST_F(RunLoopTest, ResetForTestingLetsWorkEndThenDropsWhatIsLeft) {
    std::atomic<bool> finished{false};
    bool dropped = false;
    dispatch::Queue::create("test.work")->async([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The reset is called on the main thread, so it has to keep serving the main queue while
        // it waits; otherwise this sync and the reset would wait for each other.
        dispatch::Queue::main()->sync([&] { finished = true; });  // needs the main thread
    });
    dispatch::Queue::main()->after(1, [&] { dropped = true; });
    auto timer = Timer::scheduledTimerWithTimeIntervalForTesting(1, true, [&](Timer&) { dropped = true; });
    loop.performSelector(this, "later", 1, [&] { dropped = true; });
    RunLoop::resetForTesting();
    EXPECT_TRUE(finished);
    EXPECT_FALSE(timer->isValid());
    // Runs well past the one-second deadline shared by the block, the timer and the perform, so
    // any survivor would set the flag.
    loop.runFor(10);
    EXPECT_FALSE(dropped);
}

TEST(RunLoopRealTimeTest, RunsInRealTimeWithTheSystemClockAndStopsOnRequest) {
    ASSERT_FALSE(Clock::current()->isVirtual());
    RunLoop& loop = RunLoop::main();
    bool fired = false;
    // The returned timer is not kept here, so the loop has to keep it alive until it fires.
    Timer::scheduledTimerWithTimeIntervalForTesting(0.02, false, [&](Timer&) { fired = true; });
    EXPECT_TRUE(loop.runUntil([&] { return fired; }, vedtest::kHangSeconds));
    EXPECT_FALSE(loop.runUntil([] { return false; }, 0.02));

    auto realStart = std::chrono::steady_clock::now();
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Comes from another thread while run() has no time-out of its own, so the stop must also
        // wake a waiting loop.
        loop.stop();
    });
    loop.run();
    stopper.join();
    EXPECT_GE(std::chrono::steady_clock::now() - realStart, std::chrono::milliseconds(20));
    // No fixture tears down after this test, so it resets the main loop itself.
    RunLoop::resetForTesting();
}

}  // namespace
