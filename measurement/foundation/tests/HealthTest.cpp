/*
 * Checks the health record of DAVMonitor: one sampled report kept with a count of all reports
 * seen, called the population. Reports go in through logWithLevel, are taken in on the monitor's
 * queue, and are saved to a defaults suite of its own; monitoringDataForDispatchWithSamplePeriod
 * hands the sample out as "population:report" once the period is over. Because of the queue, tests
 * call settle() before they look at the store or move the clock where the record's start matters.
 * relaunch() followed by a new monitor shows what survives a launch.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>

#include "measurement/foundation/DAVMonitor.h"
#include "measurement/foundation/DAVMonitoringSampledData.h"
#include "measurement/foundation/tests/MeasurementFixture.h"
#include "platform/dispatch/Mutex.h"
#include "platform/dispatch/PendingWork.h"
#include "platform/foundation/RandomNumber.h"
#include "platform/foundation/UserDefaults.h"
#include "testing/Patience.h"

namespace vedtest::measurement {
namespace {

// The sample period used throughout, in seconds; tests step just under or over it.
constexpr double kDay = 86400;

// Draws answered from a script, in order.
class ScriptedDraws {
public:
    // The script must hold at least as many draws as are asked for, since front() on an empty
    // deque is undefined. The source captures this, so the object has to stay where it was made.
    explicit ScriptedDraws(std::deque<uint32_t> draws)
        : draws_(std::move(draws)), source_([this](uint32_t bound) {
              bounds.push_back(bound);
              uint32_t draw = draws_.front();
              draws_.pop_front();
              return draw;
          }) {}
    // The bound of each draw in order, which shows how many reports the monitor had counted at
    // that moment.
    std::vector<uint32_t> bounds;

private:
    std::deque<uint32_t> draws_;
    // Declared last so that it is destroyed first, before the deque its function reads from.
    foundation::ScopedRandomSource source_;
};

class HealthTest : public MeasurementFixture {
protected:
    std::shared_ptr<DAVMonitor> makeMonitor() { return DAVMonitor::create(60004); }
    // Searches the suite alone, so a record still in the standard store can't be mistaken for a
    // migrated one.
    static foundation::UserDefaults suite() {
        return foundation::UserDefaults(kDAVMonitorSuiteName, foundation::UserDefaults::DomainSearch::SuiteOnly);
    }
    // Builds the stored form by hand: value text, population, report key and start time, in that
    // order. The population is a Value so that a test can store one of the wrong type.
    foundation::Value record(foundation::Value population, const std::string& key) {
        return foundation::Array{foundation::Value(""), population, foundation::Value(key),
                                 foundation::Value(foundation::Date(clock().now()))};
    }
};

TEST_F(HealthTest, EachReportIsKeptWithTheSameChance) {
    struct Case {
        std::deque<uint32_t> draws;  // for the second and the third report
        std::string sampling;
    };
    // The n-th report replaces the kept one when a draw below n gives 0. {1, 2} never replaces X;
    // {0, 1} takes Y at the second report and keeps it; {1, 0} takes Z at the third. X survives
    // with chance 1/2 * 2/3, which is 1/3, and Y and Z come to the same.
    const Case cases[] = {{{1, 2}, "3:1E_60004:X"}, {{0, 1}, "3:1W_60004:Y"}, {{1, 0}, "3:1W_60004:Z"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sampling);
        ScriptedDraws draws(c.draws);
        auto monitor = makeMonitor();
        monitor->logWithLevel(1, 1, "X");
        monitor->logWithLevel(4, 2, "Y");
        monitor->logWithLevel(5, 3, "Z");
        settle();  // the record starts when its first report is taken in
        clock().advance(kDay + 1);
        EXPECT_EQ(monitor->monitoringDataForDispatchWithSamplePeriod(kDay, 0), c.sampling);
        // The first report is kept without a draw, so the bounds start at 2.
        EXPECT_EQ(draws.bounds, (std::vector<uint32_t>{2, 3}));
    }
}

TEST_F(HealthTest, TheSecureSourceKeepsEachOfThreeReportsAboutAThirdOfTheTime) {
    int kept[3] = {};
    constexpr int kRuns = 3000;
    const std::string keys[3] = {"X", "Y", "Z"};
    for (int run = 0; run < kRuns; ++run) {
        DAVMonitoringSampledData data(std::nullopt);
        for (const auto& key : keys) data.insertOrUpdateSampledDataWithKey(key, "");
        // Place 2 of the sampled data is the report key, as in the stored record.
        const std::string& chosen = *(*data.sampledData())[2].string();
        ++kept[chosen == "X" ? 0 : chosen == "Y" ? 1 : 2];
    }
    // 1000 of 3000 runs are expected for each key, with a standard deviation of about 26. The
    // limits lie about 150 away on either side, so an even source practically never fails here.
    for (int count : kept) {
        EXPECT_GE(count, int(0.283 * kRuns));
        EXPECT_LE(count, int(0.383 * kRuns));
    }
}

TEST_F(HealthTest, TakingFollowsThePeriod) {
    auto monitor = makeMonitor();
    monitor->logWithLevel(1, 1, "X");
    settle();
    clock().advance(kDay - 1);
    EXPECT_EQ(monitor->monitoringDataForDispatchWithSamplePeriod(kDay, 0), std::nullopt);
    // The early request above took nothing, and this report doesn't restart the period. Two more
    // seconds pass a day since the first report, and the population is 2.
    monitor->logWithLevel(1, 1, "X");
    settle();
    clock().advance(2);
    EXPECT_EQ(monitor->monitoringDataForDispatchWithSamplePeriod(kDay, 0), "2:1E_60004:X") << "population kept";
    EXPECT_EQ(suite().objectForKey(kDAVUserDefaultsHealthMonitorKey), std::nullopt) << "the stored record went too";

    const double now = clock().now();
    struct Case {
        double lastSampled;
        std::optional<std::string> sampling;
    };
    // With no record left, the time of the last sampling decides. Zero gives nothing, as does a
    // time less than a day away. More than a day away, in the past or in the future after a clock
    // change, gives "0:", an empty sample.
    const Case cases[] = {{0, std::nullopt},
                          {now - kDay + 1, std::nullopt},
                          {now - kDay - 1, "0:"},
                          {now + kDay + 1, "0:"},
                          {now + kDay - 1, std::nullopt}};
    for (const auto& c : cases) {
        EXPECT_EQ(monitor->monitoringDataForDispatchWithSamplePeriod(kDay, c.lastSampled), c.sampling)
            << c.lastSampled - now;
    }
}

TEST_F(HealthTest, EachIntakeIsSavedAndAnUnreadableRecordIsDroppedAtLoad) {
    auto monitor = makeMonitor();
    monitor->logWithLevel(4, 1, "Network upload failed", foundation::Value(250));
    settle();
    relaunch();
    auto stored = suite().arrayForKey(kDAVUserDefaultsHealthMonitorKey);
    ASSERT_TRUE(stored);
    // The value is stored as a range: 250 falls into 100...999.
    EXPECT_EQ((*stored)[0], foundation::Value("100...999"));
    EXPECT_EQ((*stored)[1], foundation::Value(1));
    EXPECT_EQ((*stored)[2], foundation::Value("1W_60004:Network upload failed"));
    EXPECT_EQ((*stored)[3], foundation::Value(foundation::Date(clock().now())));

    // The population is text here, which makes the record unreadable. The result below starts
    // again at 1 and doesn't continue from 3.
    suite().setObject(record(foundation::Value("3"), "1E_60004:old"), kDAVUserDefaultsHealthMonitorKey);
    relaunch();
    monitor = makeMonitor();
    monitor->logWithLevel(1, 1, "new");
    settle();
    clock().advance(kDay + 1);
    EXPECT_EQ(monitor->monitoringDataForDispatchWithSamplePeriod(kDay, 0), "1:1E_60004:new");
}

TEST_F(HealthTest, APopulationAtTheLargestCountStaysThere) {
    suite().setObject(record(foundation::Value(int64_t(INT32_MAX)), "1E_60004:old"), kDAVUserDefaultsHealthMonitorKey);
    ScriptedDraws draws({1});
    auto monitor = makeMonitor();
    monitor->logWithLevel(1, 1, "new");
    clock().advance(kDay + 1);
    EXPECT_EQ(monitor->monitoringDataForDispatchWithSamplePeriod(kDay, 0), "2147483647:1E_60004:old");
    // The count stays at INT32_MAX instead of overflowing, and the draw uses that same bound. The
    // scripted 1 isn't 0, so the old report is kept.
    EXPECT_EQ(draws.bounds, (std::vector<uint32_t>{uint32_t(INT32_MAX)}));
}

TEST_F(HealthTest, TheOldRecordMovesOnceOutOfTheStandardStore) {
    const auto old = record(foundation::Value(4), "1E_60004:old");
    struct Case {
        std::optional<int> state;
        bool inSuiteAlready;
        bool copied;
    };
    // With no state the record is copied. State 0 doesn't overwrite a record already in the suite.
    // State 1 copies nothing more but still clears the standard store, and state 2 means finished,
    // so even the old record is left alone.
    const Case cases[] = {{std::nullopt, false, true}, {0, true, false}, {1, false, false}, {2, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state ? *c.state : -1);
        suite().removePersistentDomainForName(kDAVMonitorSuiteName);
        auto standard = foundation::UserDefaults::standardUserDefaults();
        standard->setObject(old, kDAVUserDefaultsHealthMonitorKey);
        if (c.state) suite().setInteger(*c.state, kDAVUserDefaultsMonitorMigrationStateKey);
        const auto present = record(foundation::Value(1), "1E_60004:present");
        if (c.inSuiteAlready) suite().setObject(present, kDAVUserDefaultsHealthMonitorKey);
        relaunch();

        // Creating the monitor is what runs the move; the object itself isn't needed afterwards.
        makeMonitor();
        relaunch();
        auto standardAfter = foundation::UserDefaults::standardUserDefaults();
        EXPECT_EQ(standardAfter->objectForKey(kDAVUserDefaultsHealthMonitorKey),
                  c.state == 2 ? std::optional(old) : std::nullopt);
        EXPECT_EQ(suite().integerForKey(kDAVUserDefaultsMonitorMigrationStateKey), 2);
        auto inSuite = suite().objectForKey(kDAVUserDefaultsHealthMonitorKey);
        if (c.copied) {
            EXPECT_EQ(inSuite, old);
        } else if (c.inSuiteAlready) {
            EXPECT_EQ(inSuite, present);
        } else {
            EXPECT_EQ(inSuite, std::nullopt);
        }
        // The row with state 2 leaves the record in the standard store, so it is removed by hand.
        standardAfter->removeObjectForKey(kDAVUserDefaultsHealthMonitorKey);
    }
}

// A console whose first write holds the monitor's queue until the test lets it go.
class HeldConsole : public DAVLogging {
public:
    // Waiting gives up the mutex, so waitUntilEntered() and release() can get in while the queue
    // is held. released_ stays true, so later writes return at once.
    void logMessage(const std::string&, const std::string&, int64_t, int64_t) override {
        dispatch::MutexLock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
    }
    bool waitUntilEntered() {
        dispatch::MutexLock lock(mutex_);
        // The time limit turns a console that is never reached into a failed assertion instead of
        // a hanging test. A wake-up before the wait isn't lost, because entered_ is checked first.
        return changed_.wait_for(lock, std::chrono::duration<double>(vedtest::kHangSeconds),
                                 [this] { return entered_; });
    }
    void release() {
        dispatch::MutexLock lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    dispatch::Mutex mutex_;
    dispatch::Condition changed_;
    bool entered_ = false;
    bool released_ = false;
};

TEST_F(HealthTest, ABurstOfReportsWaitsAsOneSaveThatTakesThemAll) {
    auto console = std::make_shared<HeldConsole>();
    auto monitor = DAVMonitor::create(6, console, 60004);
    monitor->logWithLevel(1, 1, "printed");  // its console write holds the queue
    ASSERT_TRUE(console->waitUntilEntered());
    // Counted while the queue is held, so nothing can drain and hide work queued by the burst.
    const size_t waitingBefore = dispatch::pendingWorkCount();
    constexpr int kBurst = 20000;
    for (int i = 0; i < kBurst; ++i) monitor->logWithLevel(5, 2, "kept, not printed", foundation::Value(i));
    EXPECT_LT(dispatch::pendingWorkCount(), waitingBefore + 10) << "work queued per report";
    console->release();
    settle();
    auto stored = suite().arrayForKey(kDAVUserDefaultsHealthMonitorKey);
    ASSERT_TRUE(stored);
    // 20000 from the burst and the one printed before it make 20001.
    EXPECT_EQ((*stored)[1], foundation::Value(kBurst + 1)) << "the save took every report";
}

TEST_F(HealthTest, AChangingRecordIsSavedOnceASecondOrWhenAskedTo) {
    auto monitor = makeMonitor();
    auto storedPopulation = [] {
        auto stored = suite().arrayForKey(kDAVUserDefaultsHealthMonitorKey);
        return stored ? (*stored)[1] : foundation::Value();
    };
    monitor->logWithLevel(1, 1, "X");
    settle();
    EXPECT_EQ(storedPopulation(), foundation::Value(1)) << "the first report is saved at once";
    monitor->logWithLevel(1, 1, "X");
    settle();
    // The second report is already counted in memory; what waits is its save.
    EXPECT_EQ(storedPopulation(), foundation::Value(1)) << "within the second of the last save";
    wait(1);
    EXPECT_EQ(storedPopulation(), foundation::Value(2)) << "once the second is over";

    monitor->logWithLevel(1, 1, "X");
    monitor->logWithLevel(1, 1, "X");
    settle();
    EXPECT_EQ(storedPopulation(), foundation::Value(2));
    monitor->saveHealthRecordNow();
    // Read without settle(): the save is finished when the call returns, and it takes in both
    // waiting reports.
    EXPECT_EQ(storedPopulation(), foundation::Value(4));

    wait(5);
    monitor->logWithLevel(1, 1, "X");
    settle();
    EXPECT_EQ(storedPopulation(), foundation::Value(5)) << "a report after a quiet second is saved at once";
}

TEST_F(HealthTest, ClearingDropsTheRecordAndTheDebugFlag) {
    auto monitor = makeMonitor();
    monitor->setDebugModeEnabled(true);
    monitor->logWithLevel(1, 1, "X");
    // Called without settling first, so a report that may still be waiting has to be dropped as
    // well; a day later there is nothing to hand out.
    monitor->clearMonitoringData();
    clock().advance(kDay + 1);
    EXPECT_EQ(monitor->monitoringDataForDispatchWithSamplePeriod(kDay, 0), std::nullopt);
    EXPECT_EQ(foundation::UserDefaults::standardUserDefaults()->objectForKey(kDAVPersistedConfigDebugModeKey),
              std::nullopt);
    EXPECT_EQ(suite().objectForKey(kDAVUserDefaultsHealthMonitorKey), std::nullopt);
    EXPECT_TRUE(monitor->isDebugModeEnabled()) << "the current launch keeps its debug mode";
}

}  // namespace
}  // namespace vedtest::measurement
