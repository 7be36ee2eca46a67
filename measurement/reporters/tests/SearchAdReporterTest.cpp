// The search-ad reporter as the engine makes it at start-up, asking a client double that
// answers on its own thread, on the virtual clock.

#include <gtest/gtest.h>

#include <thread>

#include "measurement/engine/tests/EngineFixture.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "measurement/reporters/DAVSearchAdAttributionReporter.h"
#include "testing/FakeSearchAdClient.h"
#include "testing/Patience.h"

namespace vedtest::measurement {
namespace {

using foundation::Value;

// In seconds, the unit advance() takes and the look-up time is stored in. Tests stop one second
// short of it and then add that second, which pins the exact moment of a retry.
constexpr double kSearchAdDay = 86400;

// Tests that need a client double register it before the start, let the engine make the reporter,
// and then read what was left in the persisted config, the event lists and the monitor's log. The
// double belongs to the fixture and not to the engine, so its request count carries on across
// relaunchApp() and shows whether a second start-up asked again.
class DAVSearchAdReporterTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        DAVMeasurementMonitor()->setDebugModeEnabled(true);
        persisted_ = DAVPersistedConfig::sharedInstance();
    }
    void TearDown() override {
        // The engine goes before the client double, so the double is still there while the engine
        // is taken down.
        engine_.reset();
        client_.reset();
        EngineFixture::TearDown();
    }

    // emplace() destroys the earlier double, so each case of a loop starts with a request count of
    // zero.
    void registerClient(FakeSearchAdClient::Answer answer) { client_.emplace(std::move(answer)); }
    // Moves virtual time on and lets the worker queue and the client's answers finish.
    void advance(double seconds) {
        // The order matters: the wait makes a due attempt fire, finishWork() lets the worker queue
        // send its request, and only then is requests() read as the number of answers to wait for.
        // A count read earlier would miss the new request. A client must be registered, since
        // client_ is used unchecked.
        wait(seconds);
        finishWork();
        ASSERT_TRUE(client_->waitForAnswers(client_->requests(), vedtest::kHangSeconds));
    }
    void startAndAwaitAnswers() {
        start();
        // Without a client there is nothing to wait for. With one, requests() is read after the
        // start, so a start-up that sends no request doesn't wait for an extra answer.
        if (client_) {
            ASSERT_TRUE(client_->waitForAnswers(client_->requests(), vedtest::kHangSeconds));
        }
    }
    // The parameters of each "_cmp" logged, in order.
    std::vector<foundation::Dictionary> campaignEvents() const {
        std::vector<foundation::Dictionary> found;
        // The two lists run in parallel, with index i naming one event in both, so a test that
        // clears one must clear the other.
        for (size_t i = 0; i < internalEventNames_.size(); ++i) {
            if (internalEventNames_[i] == "_cmp") found.push_back(errorEventParameters_[i]);
        }
        return found;
    }
    // The lines of that monitor code, once the monitor's queue has written what it was given.
    size_t monitored(const std::string& code) {
        settle();
        return logged(code);
    }
    // An empty optional means the question is still open. A stored false is an answer too, so
    // EXPECT_FALSE(result()) checks that nothing is stored, not that the install was unattributed.
    std::optional<Value> result() const { return persisted_->searchAdCampaignValue(); }
    // A reporter made directly on the engine's worker queue.
    std::shared_ptr<DAVSearchAdAttributionReporter> makeReporter() {
        // Null when creation is refused. It reads the engine's scheduler, so start() has to come
        // first.
        return DAVSearchAdAttributionReporter::initWithWorkerQueue(engine_->scheduler()->workerQueue(), persisted_);
    }
    // Returns once the work has run, so the lambdas can capture locals by reference and the test
    // can read the outcome on its next line.
    void onWorkerQueue(const std::function<void()>& work) {
        engine_->scheduler()->dispatchSyncOnWorkerQueueBlockID("test", work);
    }

    std::optional<FakeSearchAdClient> client_;
    std::shared_ptr<DAVPersistedConfig> persisted_;
};

TEST_F(DAVSearchAdReporterTest, TheFirstStartAsksAtOnceAndAPlaceholderAnswerRetriesADayLater) {
    registerClient(FakeSearchAdClient::placeholderDetails());
    const double started = clock().now();
    startAndAwaitAnswers();
    EXPECT_EQ(client_->requests(), 1u);
    EXPECT_EQ(persisted_->searchAdRetryCount(), 1);
    // Exact equality holds because virtual time stands still until advance() moves it.
    EXPECT_EQ(persisted_->lastSearchAdLookUpTimestamp(), started);
    EXPECT_EQ(monitored("I-ZUD032005"), 1u) << "the answer finds the next day's attempt armed";
    EXPECT_FALSE(result());

    advance(kSearchAdDay - 1);
    EXPECT_EQ(client_->requests(), 1u);
    advance(1);
    EXPECT_EQ(client_->requests(), 2u);
    EXPECT_EQ(persisted_->searchAdRetryCount(), 2);
    EXPECT_EQ(persisted_->lastSearchAdLookUpTimestamp(), started + kSearchAdDay);
    EXPECT_TRUE(campaignEvents().empty());
}

// Each answer that settles the question: what is stored, the "_cmp" it logs, and that the
// next start-up makes no reporter.
TEST_F(DAVSearchAdReporterTest, AnAnswerSettlesTheQuestionForGood) {
    // The expected click time is one millisecond below this, 1'700'000'000'122, whichever kind of
    // answer brought the attribution.
    constexpr int64_t kFirstOpen = 1'700'000'000'123;
    const Value apple("Apple"), search("search");
    struct Case {
        const char* name;
        FakeSearchAdClient::Answer answer;
        bool attributed;
        std::optional<foundation::Dictionary> campaign;
    };
    // An empty keyword leaves "term" out instead of logging an empty string. Date and attribution
    // answers give no campaign name, so "campaign" is missing as well. A conversion date counts as
    // attributed only with an impression date beside it, and the dates 10 and 5 don't show up in
    // the click time.
    const Case cases[] = {
        {"attributed, no keyword", FakeSearchAdClient::attributedDetails("Spring Sale", ""), true,
         foundation::Dictionary{{"source", apple},
                                {"medium", search},
                                {"campaign", Value("Spring Sale")},
                                {"click_timestamp", Value(kFirstOpen - 1)}}},
        {"attributed with keyword", FakeSearchAdClient::attributedDetails("Spring Sale", "shoes"), true,
         foundation::Dictionary{{"source", apple},
                                {"medium", search},
                                {"campaign", Value("Spring Sale")},
                                {"term", Value("shoes")},
                                {"click_timestamp", Value(kFirstOpen - 1)}}},
        {"unattributed", FakeSearchAdClient::unattributedDetails(), false, std::nullopt},
        {"impression date", FakeSearchAdClient::conversionDates(foundation::Date(10), foundation::Date(5)), true,
         foundation::Dictionary{{"source", apple}, {"medium", search}, {"click_timestamp", Value(kFirstOpen - 1)}}},
        {"no impression date", FakeSearchAdClient::conversionDates(foundation::Date(10), std::nullopt), false,
         std::nullopt},
        {"attribution YES", FakeSearchAdClient::attribution(true), true,
         foundation::Dictionary{{"source", apple}, {"medium", search}, {"click_timestamp", Value(kFirstOpen - 1)}}},
        {"attribution NO", FakeSearchAdClient::attribution(false), false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the result stored by the case before, which would keep this start-up from making a
        // reporter. The first-open time is set afterwards, or it would be cleared too.
        persisted_->clearValues();
        persisted_->setFirstOpenTimestampMilliseconds(kFirstOpen);
        internalEventNames_.clear();
        errorEventParameters_.clear();
        registerClient(c.answer);
        startAndAwaitAnswers();
        EXPECT_EQ(client_->requests(), 1u);
        EXPECT_EQ(result(), Value(c.attributed));
        // An unattributed answer stores false but logs no "_cmp".
        EXPECT_EQ(campaignEvents(), c.campaign ? std::vector{*c.campaign} : std::vector<foundation::Dictionary>{});

        relaunchApp();
        DAVMeasurementMonitor()->setDebugModeEnabled(true);
        // Counted before the start, so the check below sees only the line this start-up adds.
        const size_t refused = monitored("I-ZUD032002");
        startAndAwaitAnswers();
        // A full day more shows that no attempt was left armed either.
        advance(kSearchAdDay);
        EXPECT_EQ(client_->requests(), 1u) << "no reporter after the result";
        EXPECT_EQ(monitored("I-ZUD032002"), refused + 1);
        // The next case needs an app that hasn't started yet, and its clearValues() must reach the
        // shared config of that launch.
        relaunchApp();
        persisted_ = DAVPersistedConfig::sharedInstance();
    }
}

// Answers that leave the question open: the attempt is counted, nothing is stored, and the
// next attempt stands a day after this one.
TEST_F(DAVSearchAdReporterTest, AnAnswerWithoutAResultLeavesTheNextDaysAttempt) {
    struct Case {
        const char* name;
        FakeSearchAdClient::Answer answer;
        const char* code;  // the console line, where the report has one
    };
    const Case cases[] = {
        {"error", FakeSearchAdClient::detailsError(), "I-ZUD032010"},
        {"neither", FakeSearchAdClient::neitherDetailsNorError(), "I-ZUD032011"},
        {"placeholder", FakeSearchAdClient::placeholderDetails(), nullptr},  // a silent report
        {"empty entry", FakeSearchAdClient::detailsEntry(Value(foundation::Dictionary{})), nullptr},
        {"entry not a dictionary", FakeSearchAdClient::detailsEntry(Value("Version3.1")), nullptr},
        {"no entry", FakeSearchAdClient::detailsEntry(Value()), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        persisted_->clearValues();
        registerClient(c.answer);
        // Several cases share one log, so the check is on the growth by one line and not on the
        // total.
        const size_t before = c.code ? monitored(c.code) : 0;
        startAndAwaitAnswers();
        EXPECT_EQ(client_->requests(), 1u);
        if (c.code) {
            EXPECT_EQ(monitored(c.code), before + 1);
        }
        EXPECT_EQ(persisted_->searchAdRetryCount(), 1);
        EXPECT_FALSE(result());
        advance(kSearchAdDay);
        EXPECT_EQ(client_->requests(), 2u);
        relaunchApp();
        DAVMeasurementMonitor()->setDebugModeEnabled(true);
        persisted_ = DAVPersistedConfig::sharedInstance();
    }
    EXPECT_TRUE(campaignEvents().empty());
}

TEST_F(DAVSearchAdReporterTest, TenLookUpsWithoutAnAnswerEndTheAttempts) {
    registerClient(FakeSearchAdClient::detailsError());
    startAndAwaitAnswers();
    // The start makes the first look-up and days 1 to 9 make the second to the tenth. Days 10 and
    // 11 would bring an eleventh and a twelfth if the limit didn't hold.
    for (int day = 1; day < 12; ++day) advance(kSearchAdDay);
    EXPECT_EQ(client_->requests(), 10u);
    EXPECT_EQ(persisted_->searchAdRetryCount(), 10);

    relaunchApp();
    startAndAwaitAnswers();
    advance(kSearchAdDay);
    EXPECT_EQ(client_->requests(), 10u) << "no reporter once the attempts are used up";
    EXPECT_FALSE(DAVPersistedConfig::sharedInstance()->searchAdCampaignValue());
}

TEST_F(DAVSearchAdReporterTest, ARelaunchThreeHoursAfterAnAttemptAsksAgainTwentyOneHoursLater) {
    registerClient(FakeSearchAdClient::neitherDetailsNorError());
    startAndAwaitAnswers();
    // The three hours count towards the day although the app relaunches, because the time of the
    // last look-up is persisted: 86,400 - 10,800 leaves 75,600 seconds. The test checks at 75,599
    // and again one second later.
    advance(3 * 3600);
    relaunchApp();
    startAndAwaitAnswers();
    EXPECT_EQ(client_->requests(), 1u);
    advance(21 * 3600 - 1);
    EXPECT_EQ(client_->requests(), 1u);
    advance(1);
    EXPECT_EQ(client_->requests(), 2u);
}

TEST_F(DAVSearchAdReporterTest, WithoutAClientStartLogsAndCountsNothing) {
    // Plain start() and monitored() are used because advance() needs a client. The count and the
    // look-up time stay at 0, so a start without a client uses up none of the ten attempts.
    start();
    EXPECT_EQ(monitored("I-ZUD032003"), 1u);
    EXPECT_EQ(persisted_->searchAdRetryCount(), 0);
    EXPECT_EQ(persisted_->lastSearchAdLookUpTimestamp(), 0);
}

TEST_F(DAVSearchAdReporterTest, CreationIsRefusedWithoutItsPartsOrOnceTheQuestionIsSettled) {
    start();
    auto queue = engine_->scheduler()->workerQueue();
    EXPECT_FALSE(DAVSearchAdAttributionReporter::initWithWorkerQueue(nullptr, persisted_));
    EXPECT_EQ(monitored("I-ZUD032000"), 1u);
    EXPECT_FALSE(DAVSearchAdAttributionReporter::initWithWorkerQueue(queue, nullptr));
    EXPECT_EQ(monitored("I-ZUD032001"), 1u);
    // Nine look-ups still leave one to make, and the tenth is the last.
    persisted_->setSearchAdRetryCount(9);
    EXPECT_TRUE(makeReporter());
    persisted_->setSearchAdRetryCount(10);
    EXPECT_FALSE(makeReporter());
    // Back to 0, so that the stored result alone is the reason for the next refusal. The stored
    // value is false, which settles the question as well as true does.
    persisted_->setSearchAdRetryCount(0);
    persisted_->setSearchAdCampaignValue(Value(false));
    EXPECT_FALSE(makeReporter());
    // makeReporter() was refused twice, yet there is one line: running out of attempts isn't
    // reported under the code used for a stored result.
    EXPECT_EQ(monitored("I-ZUD032002"), 1u);
}

TEST_F(DAVSearchAdReporterTest, ADisabledReporterCancelsItsPendingAttemptAndArmsNothing) {
    start();
    // A look-up one hour old puts the next attempt 82,800 seconds ahead, so the alarm is still
    // pending when the test reads it.
    persisted_->setLastSearchAdLookUpTimestamp(clock().now() - 3600);
    auto reporter = makeReporter();
    ASSERT_TRUE(reporter);
    reporter->setSearchAdReporterEnabled(true);
    onWorkerQueue([&] { reporter->scheduleSearchAdReport(); });
    auto alarm = reporter->searchAdReporterAlarm();
    ASSERT_TRUE(alarm->scheduledTimestamp());
    EXPECT_EQ(alarm->scheduledTimestamp()->timeIntervalSince1970(), clock().now() + kSearchAdDay - 3600);

    reporter->setSearchAdReporterEnabled(false);
    // The switch is followed by a scheduling pass before anything is checked. That pass clears the
    // alarm's time and timer but keeps the alarm object, unlike cancelScheduling() below, after
    // which there is no alarm and a further pass makes none.
    onWorkerQueue([&] { reporter->scheduleSearchAdReport(); });
    EXPECT_EQ(reporter->searchAdReporterAlarm(), alarm) << "kept";
    EXPECT_FALSE(alarm->scheduledTimestamp());
    EXPECT_FALSE(alarm->hasActiveTimerForTesting());

    reporter->cancelScheduling();
    onWorkerQueue([&] { reporter->scheduleSearchAdReport(); });
    EXPECT_FALSE(reporter->searchAdReporterAlarm());
    EXPECT_EQ(monitored("I-ZUD032013"), 1u);
}

TEST_F(DAVSearchAdReporterTest, TwoAnswersAtOnceLogOneCampaign) {
    // One less than 1 is 0, and the expected event carries no "click_timestamp".
    persisted_->setFirstOpenTimestampMilliseconds(1);  // too early for a click time
    start();
    auto reporter = makeReporter();
    ASSERT_TRUE(reporter);
    std::atomic<int> ready{0};
    auto answer = [&] {
        // Each thread spins until both have arrived, so the two calls run as close together as
        // possible and the check for an earlier result is really contended.
        ++ready;
        while (ready < 2) std::this_thread::yield();
        reporter->logCampaignEventWithSearchAdCampaign(true, "Spring Sale", std::nullopt);
        reporter->cancelScheduling();
    };
    std::thread first(answer), second(answer);
    first.join();
    second.join();
    // Read after both joins, so the lists need no lock here. Exactly one event must be there,
    // whichever thread came first.
    EXPECT_EQ(campaignEvents(),
              (std::vector<foundation::Dictionary>{
                  {{"source", Value("Apple")}, {"medium", Value("search")}, {"campaign", Value("Spring Sale")}}}));
    EXPECT_EQ(result(), Value(true));
}

}  // namespace
}  // namespace vedtest::measurement
