/*
 * Stores raw events, runs bundling steps over them and reads back the queued bundles, checking
 * where a run of events is cut, which events are rejected or sampled out, and what daily counts,
 * previous times and lifetime engagement become. Most tests then look for leftover raw events or
 * metadata, since a bundled or dropped run has to take its rows with it. Table access goes through
 * the worker queue, and tests with several cases empty the bundle queue between them because the
 * cases share one database. The last parts kill a host process in the middle of bundling and drive
 * the bundler without the whole engine.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <numeric>

#include "measurement/database/DAVAppMetadataTable.h"
#include "measurement/database/DAVBundleQueueTable.h"
#include "measurement/database/DAVRawEventsTable.h"
#include "measurement/database/DAVUserAttributesTable.h"
#include "measurement/engine/DAVBundler.h"
#include "measurement/engine/DAVEventIntake.h"
#include "measurement/engine/tests/EngineFixture.h"
#include "measurement/engine/tests/EnginePartsFixture.h"
#include "measurement/engine/tests/HostKills.h"
#include "measurement/engine/tests/RawEventsFixture.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RandomNumber.h"
#include "testing/Patience.h"
#include "testing/Program.h"
#include "testing/UnreachableEndpoints.h"

namespace vedtest::measurement {
namespace {

using foundation::Value;
using Field = DAVPBMeasurementBundle::Field;

Value integer(int64_t value) { return Value(value); }

class DAVBundlingTest : public RawEventsFixture {
protected:
    // The "n" of each event of each queued bundle, oldest first.
    std::vector<std::vector<int64_t>> queuedNumbers() {
        // An event without "n" appears as -1, which no test stores, so it shows up as a mismatch
        // and is not silently skipped.
        std::vector<std::vector<int64_t>> numbers;
        for (const auto& bundle : queued()) {
            numbers.emplace_back();
            for (const auto& event : eventsOf(bundle)) numbers.back().push_back(intParameter(event, "n").value_or(-1));
        }
        return numbers;
    }
    // The events share one timestamp and differ only in "n", which counts up from `from`, so a
    // test can tell a lost, repeated or reordered event by its number.
    static std::vector<std::shared_ptr<DAVEvent>> numbered(int from, int count, double timestamp,
                                                           const std::string& name = "level_up") {
        std::vector<std::shared_ptr<DAVEvent>> events;
        for (int n = from; n < from + count; ++n) events.push_back(event(name, timestamp, {{"n", integer(n)}}));
        return events;
    }
    // The set time lies a minute before kNow, so a test can tell an updated property from the one
    // it stored.
    std::shared_ptr<DAVUserAttribute> property(const std::string& name, int64_t value) {
        return DAVUserAttribute::initWithOrigin("auto", name, DAVValue::initWithInt64(value), kNow - 60);
    }
    // The table is read on the worker queue and the result carried out through the captured
    // variable, which relies on onWorker returning only after the block has run.
    std::shared_ptr<DAVUserAttribute> storedProperty(const std::string& name) {
        std::shared_ptr<DAVUserAttribute> found;
        onWorker([&] {
            foundation::Error error;
            found = DAVUserAttributesTable(*database_).userAttributeWithName(name, &error);
        });
        return found;
    }
    std::shared_ptr<DAVDailyCounts> dailyCounts() {
        std::shared_ptr<DAVDailyCounts> counts;
        onWorker([&] {
            foundation::Error error;
            counts = DAVAppMetadataTable(*database_).dailyCounts(&error);
        });
        return counts;
    }
    // Settles first, so that reports still on their way are in the log when it is counted. The log
    // keeps growing over a test's cases, so callers take the count before a step and compare the
    // difference.
    size_t monitored(const std::string& code) {
        settle();
        return logged(code);
    }
};

// A step with nothing to do must not use up a bundle index either, or the next bundle would leave
// a gap in the numbering.
TEST_F(DAVBundlingTest, NothingToBundleAnswersNo) {
    EXPECT_FALSE(bundleOnce());
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(sql("SELECT last_bundle_index FROM app_metadata;"), "0\n");
}

TEST_F(DAVBundlingTest, ARunEndsAtTheEventLimitAnotherHourAGapInRowIDsAndTheSizeLimit) {
    const auto other = property("other", 1);
    struct Stored {
        int count;
        double timestamp;
        bool otherMetadata = false;
    };
    struct Case {
        const char* what;
        Settings settings;
        std::vector<Stored> stored;
        std::vector<size_t> bundleSizes;
    };
    // 1700002800 is a multiple of 3600, so the second case's events are one second apart but in
    // different hours. In the third, the two events with metadata A match in hour and metadata,
    // yet B's row between them breaks the run of row IDs, which gives three bundles and not two. A
    // size limit of 0 cannot stop bundling, since a run's first event is taken whatever its size.
    const Case cases[] = {
        {"1,500 events of one hour", {}, {{1500, kNow}}, {1000, 500}},
        {"10:59:59 and 11:00:00", {}, {{1, 1700002799}, {1, 1700002800}}, {1, 1}},
        {"metadata A, B, A", {}, {{1, kNow}, {1, kNow, true}, {1, kNow}}, {1, 1, 1}},
        {"an event limit of 2", {{"measurement.upload.max_events_per_bundle", "2"}}, {{5, kNow}}, {2, 2, 1}},
        {"a size limit of 0 still takes each run's first",
         {{"measurement.upload.max_batch_size", "0"}},
         {{3, kNow}},
         {1, 1, 1}},
    };
    for (const auto& c : cases) {
        configure(c.settings);
        int n = 0;
        for (const auto& stored : c.stored) {
            // A user property among the stored attributes is what makes this event's metadata
            // differ from that of its neighbours.
            store(numbered(n, stored.count, stored.timestamp),
                  stored.otherMetadata ? std::vector{other} : std::vector<std::shared_ptr<DAVUserAttribute>>{});
            n += stored.count;
        }
        EXPECT_EQ(bundleAll(), int(c.bundleSizes.size())) << c.what;
        std::vector<size_t> sizes;
        std::vector<int64_t> all;
        for (const auto& numbers : queuedNumbers()) {
            sizes.push_back(numbers.size());
            all.insert(all.end(), numbers.begin(), numbers.end());
        }
        EXPECT_EQ(sizes, c.bundleSizes) << c.what;
        // The numbers of all bundles, joined in queue order, must be 0 to n - 1. This catches a
        // loss, a repeat or a swap at a bundle's edge, which the sizes alone would not.
        std::vector<int64_t> expected(n);
        std::iota(expected.begin(), expected.end(), 0);
        EXPECT_EQ(all, expected) << c.what << ": every event once, in order";
        EXPECT_EQ(rawEventCount(), 0) << c.what;
        EXPECT_EQ(metadataCount(), 0) << c.what;
        emptyQueue();
    }
}

TEST_F(DAVBundlingTest, RejectedEventsLeaveTheRunAndARunOfOnlyRejectedEventsIsDeleted) {
    const auto freshEngagement = [] { return event("_e", kNow, {{"_fr", integer(1)}, {"_et", integer(5)}}); };
    struct Case {
        const char* what;
        Settings settings;
        std::vector<EventRule> rules;
        std::vector<std::shared_ptr<DAVEvent>> events;
        size_t bundled;  // events in the bundle; 0: every one rejected
    };
    const Case cases[] = {
        {"all blacklisted", {}, {{"level_up", true}}, numbered(0, 2, kNow), 0},
        {"one of two blacklisted", {}, {{"level_up", true}}, {event("level_up", kNow), event("other", kNow)}, 1},
        {"fresh engagement with its removal on",
         {{"measurement.collection.redundant_engagement_removal_enabled", "1"}},
         {},
         {freshEngagement()},
         0},
        {"fresh engagement with its removal off", {}, {}, {freshEngagement()}, 1},
    };
    for (const auto& c : cases) {
        // Settings and rules are set anew for each case; the last case depends on the removal
        // setting of the one before it being gone.
        configure(c.settings, c.rules);
        store(c.events);
        const size_t rejectedAll = monitored("I-ZUD023100");
        // A run of which nothing is left answers no, although its rows are deleted all the same. A
        // no therefore does not mean that the database is unchanged.
        EXPECT_EQ(bundleOnce(), c.bundled > 0) << c.what;
        EXPECT_EQ(monitored("I-ZUD023100") - rejectedAll, c.bundled ? 0u : 1u) << c.what;
        auto bundles = queued();
        ASSERT_EQ(bundles.size(), c.bundled ? 1u : 0u) << c.what;
        if (c.bundled) {
            EXPECT_EQ(eventsOf(bundles[0]).size(), c.bundled) << c.what;
        }
        EXPECT_EQ(rawEventCount(), 0) << c.what;
        EXPECT_EQ(metadataCount(), 0) << c.what;
        emptyQueue();
    }
}

TEST_F(DAVBundlingTest, ConversionsAreCountedUpToTheDailyLimitAndThenLoseTheirMark) {
    struct Case {
        int32_t conversionsCounted;
        bool staysConversion;
    };
    // With 499 counted, the event is the day's 500th conversion and the last that may keep its
    // mark. With 500 counted it is one too many: it stays in the bundle, but without "_c" and with
    // an error parameter, and the count stays at 500.
    for (const Case c : {Case{499, true}, Case{500, false}}) {
        // The current day is read from the table and not computed here, so that the counts stored
        // below belong to the day the bundler will look up.
        const int32_t today = [&] {
            int32_t day = 0;
            onWorker([&] { day = DAVAppMetadataTable(*database_).currentDay(); });
            return day;
        }();
        onWorker([&] {
            // After the day come 499 or 500 conversions, 1000 events in all and 900 public ones.
            // Different starting numbers let the checks below tell which counter moved.
            DAVDailyCounts counts(today, c.conversionsCounted, 1000, 900, 0, 0);
            foundation::Error error;
            ASSERT_TRUE(DAVAppMetadataTable(*database_).updateDailyCounts(&counts, &error));
        });
        store({event("purchase", kNow, {{"_c", integer(1)}})});
        const size_t overLimit = monitored("I-ZUD023102");
        ASSERT_TRUE(bundleOnce());
        auto events = eventsOf(queued().at(0));
        ASSERT_EQ(events.size(), 1u);
        auto counts = dailyCounts();
        if (c.staysConversion) {
            EXPECT_EQ(intParameter(events[0], "_c"), 1);
            EXPECT_EQ(intParameter(events[0], "_r"), 1) << "a conversion under the real-time limit";
            EXPECT_EQ(counts->conversionsCount(), 500);
            // The conversion counts against the day's events once more.
            EXPECT_EQ(counts->allEventsCount(), 1001);
            EXPECT_EQ(counts->publicEventsCount(), 900);
            EXPECT_EQ(counts->realtimeCount(), 1);
        } else {
            EXPECT_EQ(intParameter(events[0], "_c"), std::nullopt);
            EXPECT_EQ(intParameter(events[0], "_err"), 10);
            EXPECT_EQ(intParameter(events[0], "_r"), std::nullopt);
            EXPECT_EQ(monitored("I-ZUD023102") - overLimit, 1u);
            EXPECT_EQ(counts->conversionsCount(), 500);
            EXPECT_EQ(counts->allEventsCount(), 1000);
        }
        emptyQueue();
    }
}

// The third event lies a whole hour after the second, so it falls into another hour and starts a
// second bundle. The first bundle has no predecessor and must leave the previous times out
// altogether, not send them as 0.
TEST_F(DAVBundlingTest, EachBundleCarriesThePreviousBundlesTimesAndTheNextIndex) {
    store({event("level_up", kNow - 10), event("level_up", kNow)});
    store({event("level_up", kNow + 3600)});
    EXPECT_EQ(bundleAll(), 2);
    auto bundles = queued();
    ASSERT_EQ(bundles.size(), 2u);
    const NANOMessage first = bundles[0], second = bundles[1];
    EXPECT_EQ(NANOGetInt32(first, Field::bundle_index), 1);
    EXPECT_EQ(NANOGetInt64(first, Field::bundle_start_time_ms), int64_t(kNow - 10) * 1000);
    EXPECT_EQ(NANOGetInt64(first, Field::bundle_end_time_ms), int64_t(kNow) * 1000);
    EXPECT_FALSE(NANOHasField(first, Field::previous_bundle_start_time_ms));
    EXPECT_FALSE(NANOHasField(first, Field::previous_bundle_end_time_ms));
    EXPECT_EQ(NANOGetInt32(second, Field::bundle_index), 2);
    EXPECT_EQ(NANOGetInt64(second, Field::previous_bundle_start_time_ms), int64_t(kNow - 10) * 1000);
    EXPECT_EQ(NANOGetInt64(second, Field::previous_bundle_end_time_ms), int64_t(kNow) * 1000);
    // The events' previous times come from their name's aggregates.
    auto events = eventsOf(second);
    ASSERT_EQ(events.size(), 1u);
    // The previous time is that of the name's latest earlier event, at kNow, and not that of the
    // first one at kNow - 10.
    EXPECT_EQ(NANOGetInt64(events[0], DAVPBEvent::previous_time_ms), int64_t(kNow) * 1000);
}

// The total starts at 2000 and gains 1000 and 500, which makes 3500; the 700 of the event marked
// "_fr" is left out. The property comes in with the metadata too, so the bundle must carry the new
// value in its place and not as a second attribute.
TEST_F(DAVBundlingTest, EngagementIsAddedToTheLifetimeTotalInTheDatabaseAndTheBundle) {
    auto lifetime = property("_lte", 2000);
    onWorker([&] {
        foundation::Error error;
        ASSERT_TRUE(DAVUserAttributesTable(*database_).updateUserAttribute(lifetime.get(), &error));
    });
    store({event("_e", kNow, {{"_et", integer(1000)}}), event("_e", kNow, {{"_et", integer(500)}}),
           event("_e", kNow, {{"_et", integer(700)}, {"_fr", integer(1)}})},
          {lifetime});
    ASSERT_TRUE(bundleOnce());
    EXPECT_EQ(storedProperty("_lte")->value()->int64Value(), 3500);
    auto attributes = messages(queued().at(0), Field::user_attributes, DAVPBUserAttribute::messageClass());
    ASSERT_EQ(attributes.size(), 1u);
    EXPECT_EQ(NANOGetString(attributes[0], DAVPBUserAttribute::name), "_lte");
    EXPECT_EQ(NANOGetInt64(attributes[0], DAVPBUserAttribute::int_value), 3500);
    EXPECT_EQ(NANOGetInt64(attributes[0], DAVPBUserAttribute::set_time_ms), int64_t(kNow) * 1000);
}

TEST_F(DAVBundlingTest, AnUnreadableOldestEventOrMissingMetadataIsDeletedAndLaterEventsAreBundled) {
    struct Case {
        const char* what;
        const char* spoil;
        const char* code;
        std::vector<std::vector<int64_t>> bundled;
    };
    const Case cases[] = {
        {"garbage data",
         "UPDATE raw_events SET data = x'00ff' WHERE rowid = (SELECT min(rowid) FROM raw_events);",
         "I-ZUD023096",
         {{1}, {2, 3}}},
        {"no metadata", "DELETE FROM raw_events_metadata;", "I-ZUD023098", {{2, 3}}},
    };
    for (const auto& c : cases) {
        store(numbered(0, 2, kNow));
        // The damage is done between the two stores, so it touches only events 0 and 1 and their
        // metadata. Unreadable data costs just event 0, and 1 is still bundled; missing metadata
        // costs both, since neither can be bundled without it.
        sql(c.spoil);
        store(numbered(2, 2, kNow), {property("other", 1)});
        const size_t reported = monitored(c.code);
        // One step has to get past the spoilt rows and still queue a bundle. Stopping at them
        // would block the events behind them at each later step.
        EXPECT_TRUE(bundleOnce()) << c.what << ": the step goes on past the spoilt run";
        EXPECT_EQ(monitored(c.code) - reported, 1u) << c.what;
        bundleAll();
        EXPECT_EQ(queuedNumbers(), c.bundled) << c.what;
        EXPECT_EQ(rawEventCount(), 0) << c.what;
        EXPECT_EQ(metadataCount(), 0) << c.what;
        emptyQueue();
    }
}

// An audience evaluator whose event evaluation answers as the test says.
struct ScriptedAudience : DAVAudience {
    // Starts as a failure, so a test has to set it to true before a step with events to evaluate
    // can succeed.
    bool answer = false;
    bool evaluateFiltersForEvent(const DAVStoredRawEvent&, const DAVEventAggregates&,
                                 DAVSequenceEvaluationTimestamps&) override {
        return answer;
    }
};

class DAVBundlingAudienceTest : public DAVBundlingTest {
protected:
    void SetUp() override {
        DAVBundlingTest::SetUp();
        // The test keeps its own pointer to the audience it puts into the parts, so it can change
        // the answer between two steps.
        parts_.setAudience(audience_);
    }
    std::shared_ptr<ScriptedAudience> audience_ = std::make_shared<ScriptedAudience>();
};

TEST_F(DAVBundlingAudienceTest, AFailingAudienceEvaluationRollsTheWholeStepBack) {
    auto lifetime = property("_lte", 2000);
    onWorker([&] {
        foundation::Error error;
        ASSERT_TRUE(DAVUserAttributesTable(*database_).updateUserAttribute(lifetime.get(), &error));
    });
    store({event("purchase", kNow, {{"_c", integer(1)}, {"_et", integer(100)}})}, {lifetime});
    // Taken after the lifetime property is stored and before the step. The step would change all
    // three tables: the counts and bundle index, the name's aggregates and the engagement total.
    const std::string before = sql("SELECT * FROM app_metadata; SELECT * FROM events; SELECT * FROM user_attributes;");

    EXPECT_FALSE(bundleOnce());
    EXPECT_EQ(sql("SELECT * FROM app_metadata; SELECT * FROM events; SELECT * FROM user_attributes;"), before);
    EXPECT_EQ(rawEventCount(), 1);
    EXPECT_TRUE(queued().empty());

    audience_->answer = true;
    EXPECT_TRUE(bundleOnce());
    EXPECT_EQ(rawEventCount(), 0);
    // 2000 and one time 100. Had the failed step's addition survived, the retry would have made it
    // 2200. The event is a conversion and not an "_e", and its "_et" counts all the same.
    EXPECT_EQ(storedProperty("_lte")->value()->int64Value(), 2100);
}

class DAVSamplingTest : public DAVBundlingTest {
protected:
    void SetUp() override {
        DAVBundlingTest::SetUp();
        configure({{"measurement.event_sampling_enabled", "1"}}, {{"level_up", false, false, 10}});
    }
    // Each sampling roll takes the next scripted draw (0 wins), then 1.
    std::deque<uint32_t> draws_;
    // Sampling rolls are recognised by their bound of 10, the rate in the rule above, so other
    // draws take nothing from the script. The source reads draws_ and is therefore declared after
    // it: it is made later and gone first.
    foundation::ScopedRandomSource random_{[this](uint32_t bound) {
        if (bound != 10) return bound / 2;  // another draw (the midnight offset)
        if (draws_.empty()) return 1u;
        const uint32_t draw = draws_.front();
        draws_.pop_front();
        return draw;
    }};
};

// No draws are scripted at first, so each roll gives 1 and loses. Event 0 survives as the day's
// first instance, with the rate in "_sr" and the exemption in "_efs"; 1 and 2 are dropped.
TEST_F(DAVSamplingTest, TheDaysFirstInstanceIsKeptAsExemptAndARunSampledOutIsDeleted) {
    store(numbered(0, 3, kNow));
    ASSERT_TRUE(bundleOnce());
    auto events = eventsOf(queued().at(0));
    ASSERT_EQ(events.size(), 1u) << "only the day's first instance survives lost rolls";
    EXPECT_EQ(intParameter(events[0], "n"), 0);
    EXPECT_EQ(intParameter(events[0], "_sr"), 10);
    EXPECT_EQ(intParameter(events[0], "_efs"), 1);

    // Later the same day every roll is lost: the run goes without a bundle.
    store(numbered(3, 2, kNow + 60));
    const size_t dropped = monitored("I-ZUD023159");
    // Unlike a run of only rejected events, a run that sampling empties answers yes, though it
    // queues no bundle.
    EXPECT_TRUE(bundleOnce());
    EXPECT_EQ(monitored("I-ZUD023159") - dropped, 1u);
    EXPECT_EQ(queued().size(), 1u);
    EXPECT_EQ(rawEventCount(), 0);

    // A won roll keeps the event with its rate.
    draws_ = {0};
    store(numbered(5, 1, kNow + 120));
    EXPECT_TRUE(bundleOnce());
    // The second bundle in the queue, as the first step's is still there and the sampled-out run
    // added none.
    auto won = eventsOf(queued().at(1));
    ASSERT_EQ(won.size(), 1u);
    EXPECT_EQ(intParameter(won[0], "_sr"), 10);
    EXPECT_EQ(intParameter(won[0], "_efs"), std::nullopt);
}

TEST_F(DAVSamplingTest, ExtraParameterEventsFollowTheirParent) {
    // Uses up the day's exemption, so that the parents below stand or fall by their draws alone.
    store(numbered(0, 1, kNow));  // the day's first instance
    ASSERT_TRUE(bundleOnce());
    emptyQueue();

    auto child = [](int64_t eventID, int64_t n) {
        return event("_ep", kNow + 60, {{"_eid", integer(eventID)}, {"_en", Value("level_up")}, {"n", integer(n)}});
    };
    // Two draws serve five events, because the children do not roll. If they did, child 2 would
    // take the winning 0 and event 4 would lose. As it is, 7 loses and takes 2 and 3 with it,
    // while 8 wins and keeps 5, which carries the rate too.
    draws_ = {1, 0};  // the parent with ID 7 loses, the one with ID 8 wins
    store({event("level_up", kNow + 60, {{"_eid", integer(7)}, {"n", integer(1)}}), child(7, 2), child(7, 3),
           event("level_up", kNow + 60, {{"_eid", integer(8)}, {"n", integer(4)}}), child(8, 5)});
    ASSERT_TRUE(bundleOnce());
    auto events = eventsOf(queued().at(0));
    std::vector<int64_t> kept;
    for (const auto& e : events) {
        kept.push_back(intParameter(e, "n").value_or(-1));
        EXPECT_EQ(intParameter(e, "_sr"), 10);
    }
    EXPECT_EQ(kept, (std::vector<int64_t>{4, 5}));

    // One without its parent's name is dropped, and the log shows what it carried.
    emptyQueue();
    store({event("_ep", kNow + 90, {{"_eid", integer(9)}, {"n", Value("orphan")}})});
    ASSERT_TRUE(bundleOnce());
    settle();
    const auto dropped = log_.entriesWithCode("I-ZUD023160");
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_THAT(dropped[0].message, testing::HasSubstr("Event name, parameters: _ep, {"));
    EXPECT_THAT(dropped[0].message, testing::AllOf(testing::HasSubstr("_eid = 9"), testing::HasSubstr("n = orphan")));
    // Both outcomes are accepted: no bundle at all, or one without events.
    EXPECT_TRUE(queued().empty() || eventsOf(queued().at(0)).empty());
}

class DAVBundlingHostTest : public EngineFixture {};

TEST_F(DAVBundlingHostTest, AHostKilledWhileBundlingLosesAndRepeatsNoEvent) {
    // What the core's configure needs, which the host calls.
    writeInfoPlist({{"CFBundleIdentifier", Value("com.example.app")}});
    ASSERT_TRUE(
        foundation::FileManager::writeDictionary(bundlePath() + "/VazuruService-Info.plist",
                                                 {{"VAZURU_APP_ID", Value(kAppID)}, {"VUR_SENDER_ID", Value("1234")}}));
    constexpr int kEvents = 3000;
    {
        // The block closes this connection before the host process opens the same file.
        auto database = openDatabase();
        ASSERT_TRUE(database);
        auto metadata = DAVPBMeasurementBundle::initWithMessageInfo(nullptr);
        NANOSetString(metadata, Field::app_id, Value("com.example.app"));
        // The fingerprint is computed from the metadata's own bytes and ties each event row to the
        // metadata row. The metadata must not change between here and its insertion.
        const int64_t fingerprint = dav_64LSBMD5(*metadata->protoBuffer());
        // The host runs on the real clock, which would find events of the test's clock stale.
        const double realNow =
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        // The installation opened before: the host logs no first-open events of its own.
        auto opened = DAVUserAttribute::initWithOrigin("auto", "_fot", DAVValue::initWithInt64(3'600'000), 0);
        ASSERT_TRUE(DAVUserAttributesTable(*database).updateUserAttribute(opened.get(), nullptr));
        // One transaction holds the metadata and all 3000 events. The loop stops at the first
        // failed insert, and the block's answer then fails the test, so the host does not start on
        // a partial set.
        ASSERT_TRUE(database->performTransaction([&] {
            bool stored = DAVRawEventsTable(*database).insertIfNotExistsRawEventMetadata(metadata.get(), nullptr);
            for (int n = 0; stored && n < kEvents; ++n) {
                auto event =
                    DAVEvent::initWithOrigin(Value("app"), false, Value("level_up"), realNow, 0, {{"n", integer(n)}});
                stored = DAVRawEventsTable(*database).insertRawEvent(event.get(), fingerprint, false, nullptr);
            }
            return stored;
        }));
    }
    const std::string input = temporaryPath() + "/bundle.in", output = temporaryPath() + "/host.out",
                      errors = temporaryPath() + "/host.err";
    // Each bundle is a commit of its own: 3 of them are ahead of the first run.
    ASSERT_TRUE(foundation::FileManager::writeAtomically(input, std::string(kReportCommits) + "bundle\n"));
    // Each run gets the same commands and the same container, so it goes on from whatever the run
    // before it had committed when it was killed.
    auto runHost = [&] {
        auto environment = unreachableEndpoints();  // the host configures the SDK's libraries
        environment["VED_CONTAINER"] = containerPath();
        return std::make_unique<Program>(
            std::vector<std::string>{VED_SDK_HOST, "--bundle", bundlePath(), "--measure", "--hang-seconds",
                                     std::to_string(vedtest::kHangSeconds)},
            environment, input, output, errors);
    };
    killHostAtCommits(
        runHost, output, [&] { return contentsOf(output).find("bundled ") != std::string::npos; }, 3, 2);
    // A last run without a kill finishes what the others left, and must end by itself with status
    // 0.
    auto host = runHost();
    ASSERT_EQ(host->waitForExit(vedtest::kHangSeconds), 0) << contentsOf(output) << contentsOf(errors);
    EXPECT_NE(contentsOf(output).find("bundled "), std::string::npos) << contentsOf(output);

    auto database = openDatabase();
    ASSERT_TRUE(database);
    foundation::Error error;
    auto pairs = DAVBundleQueueTable(*database).queryBundlesWithCountLimit(100000, INT64_MAX, &error);
    ASSERT_TRUE(pairs) << error.description();
    std::vector<int64_t> numbers;
    for (const auto& pair : *pairs) {
        // The host's own first-open and session events carry no "n".
        for (const auto& event : eventsOf(pair.bundle)) {
            if (auto n = intParameter(event, "n")) numbers.push_back(*n);
        }
    }
    // Sorted because only completeness is checked here. A bundle committed without deleting its
    // events would repeat numbers after a restart; a deletion without its bundle would leave some
    // out.
    std::sort(numbers.begin(), numbers.end());
    std::vector<int64_t> expected(kEvents);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(numbers, expected) << "every event exactly once";
    EXPECT_EQ(DAVRawEventsTable(*database).isRawEventsTableEmpty(&error), true);
}

// The bundler on the engine's parts alone, over events an intake stored, with the
// user-property store step it is handed.
class DAVBundlerPartsTest : public EnginePartsFixture {
protected:
    void SetUp() override {
        EnginePartsFixture::SetUp();
        // Made here and not at construction, since the parts exist only once the base is set up.
        // The store step writes nothing: it notes name and value and reports success, so a test
        // can see exactly what the bundler hands over.
        bundler_.emplace(scheduler_->workerQueue(), persistedConfig_, parts_, [this](const DAVUserAttribute& property) {
            storedProperties_.push_back(property.name() + "=" + std::to_string(property.value()->int64Value()));
            return true;
        });
        intake_.emplace(scheduler_->workerQueue(), std::vector<std::string>{}, parts_,
                        [](DAVDatabase&, uint64_t, double, bool) {});
    }
    void log(const std::string& name, int64_t n) {
        onWorker([&] {
            intake_->write(
                DAVEvent::initWithOrigin(Value("app"), true, Value(name), clock().now(), 0, {{"n", Value(n)}}));
        });
    }

    // Declared before the bundler, whose store step appends to it, so it outlives the bundler.
    std::vector<std::string> storedProperties_;
    std::optional<DAVBundler> bundler_;
    std::optional<DAVEventIntake> intake_;
};

TEST_F(DAVBundlerPartsTest, StoredEventsBecomeOneQueuedBundleAndLeaveTheRawEvents) {
    for (int64_t n = 1; n <= 3; ++n) log("level_up", n);
    std::vector<std::shared_ptr<DAVPBMeasurementBundle>> queued;
    onWorker([&] {
        EXPECT_TRUE(bundler_->bundleRawEvents());
        EXPECT_FALSE(bundler_->bundleRawEvents()) << "nothing left";
        foundation::Error error;
        auto pairs = DAVBundleQueueTable(*database_).queryBundlesWithCountLimit(100, INT64_MAX, &error);
        ASSERT_TRUE(pairs);
        for (const auto& pair : *pairs) queued.push_back(pair.bundle);
    });
    ASSERT_EQ(queued.size(), 1u);
    std::vector<int64_t> numbers;
    for (const auto& event : eventsOf(queued[0])) numbers.push_back(intParameter(event, "n").value_or(-1));
    EXPECT_EQ(numbers, (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(sql("SELECT COUNT(*) FROM raw_events;"), "0\n");
}

// With no lifetime total stored, 5 is handed over as "_lte=5", and the call is made inside a
// transaction. The negative value is refused before the store step is reached, so the list still
// has one entry, and the refusal is reported once.
TEST_F(DAVBundlerPartsTest, EngagementGoesThroughTheStoreStepAndANegativeOneIsRefused) {
    auto bundle = DAVPBMeasurementBundle::initWithMessageInfo(nullptr);
    onWorker([&] {
        EXPECT_TRUE(database_->performTransaction([&] { return bundler_->updateUserEngagement(5, bundle, false); }));
        EXPECT_FALSE(bundler_->updateUserEngagement(-1, bundle, false));
    });
    EXPECT_EQ(storedProperties_, std::vector<std::string>{"_lte=5"});
    settle();
    EXPECT_EQ(logged("I-ZUD023186"), 1u);
}

}  // namespace
}  // namespace vedtest::measurement
