// Alarms on a virtual clock: replacement, re-arming from the block, cancelling, null
// blocks, the wall clock, immediate runs, release and use from two threads.

#include <gtest/gtest.h>

#include <thread>

#include "measurement/engine/DAVAlarm.h"
#include "measurement/engine/DAVMeasurement.h"
#include "measurement/foundation/tests/MeasurementFixture.h"
#include "platform/time/Date.h"

namespace vedtest::measurement {
namespace {

class DAVAlarmTest : public MeasurementFixture {
protected:
    void SetUp() override {
        MeasurementFixture::SetUp();
        // The alarm's own reports are debug lines.
        DAVMeasurement::monitor()->setDebugModeEnabled(true);
        alarm_ = DAVAlarm::create(queue_, "Measurement timer");
    }
    void TearDown() override {
        // The alarm goes before the base fixture is torn down, because releasing one with a run
        // still pending cancels that run and reports it.
        alarm_.reset();
        MeasurementFixture::TearDown();
    }
    double now() { return clock().now(); }
    std::string message(const std::string& code) {
        auto entries = log_.entriesWithCode(code);
        return entries.empty() ? "<none>" : entries[0].message;
    }

    std::shared_ptr<dispatch::Queue> queue_ = dispatch::Queue::create("alarm test");
    std::shared_ptr<DAVAlarm> alarm_;
};

// The second call drops the run due at 900 s for one due at 60 s. The last wait takes the clock to
// 960 s, past the first due time, so a run that was still pending would show in `first`.
TEST_F(DAVAlarmTest, SchedulingAgainReplacesThePendingRun) {
    int first = 0;
    int second = 0;
    alarm_->runAfterDelay(900, [&] { ++first; });
    alarm_->runAfterDelay(60, [&] { ++second; });
    EXPECT_EQ(alarm_->scheduledTimestamp(), foundation::Date(now() + 60));
    wait(59);
    EXPECT_EQ(second, 0);
    wait(1);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(alarm_->scheduledTimestamp(), std::nullopt);
    wait(900);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(message("I-ZUD002001"), "Measurement timer fired");
    EXPECT_EQ(message("I-ZUD002002"), "Measurement timer scheduled to fire in approx. (s): 900");
}

// By the time the block runs, the alarm has given up its timestamp and timer, so a run scheduled
// from inside it stays. Only the first run schedules again: `runs` is 1 at 10 s and 2 at 20 s.
TEST_F(DAVAlarmTest, ABlockThatSchedulesItsAlarmGetsAFreshRun) {
    int runs = 0;
    bool idleInBlock = false;
    std::function<void()> block = [&] {
        idleInBlock = !alarm_->scheduledTimestamp() && !alarm_->hasActiveTimerForTesting();
        if (++runs == 1) alarm_->runAfterDelay(10, block);
    };
    alarm_->runAfterDelay(10, block);
    wait(10);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(idleInBlock);
    EXPECT_TRUE(alarm_->scheduledTimestamp());
    wait(10);
    EXPECT_EQ(runs, 2);
}

// Firing reports under the same code as cancelling, so the count after a run is 1, and the cancel
// that follows must not raise it.
TEST_F(DAVAlarmTest, CancellingAnIdleAlarmSaysNothing) {
    alarm_->cancel();
    settle();
    EXPECT_EQ(logged("I-ZUD002003"), 0u);

    alarm_->runAfterDelay(5, [] {});
    wait(5);
    alarm_->cancel();
    settle();
    EXPECT_EQ(logged("I-ZUD002003"), 1u) << "the firing's own";
    EXPECT_EQ(logged("I-ZUD002004"), 0u);
}

TEST_F(DAVAlarmTest, ANullBlockKeepsThePendingRun) {
    int runs = 0;
    alarm_->runAfterDelay(60, [&] { ++runs; });
    const auto due = alarm_->scheduledTimestamp();
    alarm_->runAfterDelay(5, nullptr);
    EXPECT_EQ(alarm_->scheduledTimestamp(), due);
    wait(60);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(message("I-ZUD002000"), "Measurement timer tried to schedule an empty block");
}

// Moving the wall clock alone makes a run due. In the second half the run is due 100 s ahead and
// the clock goes back 50 s, so it takes 150 s of waiting: nothing after the first 100, the run
// after 50 more.
TEST_F(DAVAlarmTest, TheRunFollowsTheWallClock) {
    int runs = 0;
    const double start = now();
    alarm_->runAfterDelay(3600, [&] { ++runs; });
    clock().setNow(start - 3600);
    settle();
    clock().setNow(start + 3599);
    settle();
    EXPECT_EQ(runs, 0);
    clock().setNow(start + 3600);
    settle();
    EXPECT_EQ(runs, 1) << "uptime did not move";

    alarm_->runAfterDelay(100, [&] { ++runs; });
    clock().setNow(now() - 50);
    wait(100);
    EXPECT_EQ(runs, 1) << "set back: due 50 s later";
    wait(50);
    EXPECT_EQ(runs, 2);
}

TEST_F(DAVAlarmTest, ADelayOfZeroOrLessRunsAtOnceAndAnEmptyNameIsTimer) {
    int runs = 0;
    alarm_->runAfterDelay(-1, [&] { ++runs; });
    settle();
    EXPECT_EQ(runs, 1);

    auto unnamed = DAVAlarm::create(queue_, "");
    EXPECT_EQ(unnamed->name(), "Timer");
}

TEST_F(DAVAlarmTest, ReleasingAnAlarmCancelsIt) {
    int runs = 0;
    alarm_->runAfterDelay(10, [&] { ++runs; });
    alarm_.reset();
    wait(20);
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(logged("I-ZUD002003"), 1u);
}

// The seeds make the threads cancel at different steps. The clock is not moved and the delays are
// 1000 s or more, so no run comes due meanwhile. Either outcome is fine at the end, as long as
// timestamp and timer agree.
TEST_F(DAVAlarmTest, TwoThreadsLeaveItConsistent) {
    auto hammer = [&](int seed) {
        for (int i = 0; i < 10000; ++i) {
            if ((i + seed) % 3 == 0) {
                alarm_->cancel();
            } else {
                alarm_->runAfterDelay(1000 + i, [] {});
            }
        }
    };
    std::thread a(hammer, 0);
    std::thread b(hammer, 1);
    a.join();
    b.join();
    const bool pending = alarm_->scheduledTimestamp().has_value();
    EXPECT_EQ(pending, alarm_->hasActiveTimerForTesting());
    alarm_->cancel();
    EXPECT_FALSE(alarm_->hasActiveTimerForTesting());
    EXPECT_FALSE(alarm_->scheduledTimestamp());
}

}  // namespace
}  // namespace vedtest::measurement
