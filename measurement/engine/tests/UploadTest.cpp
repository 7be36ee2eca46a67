// Upload scheduling and upload against a loopback measurement service, on the virtual clock.

#include <gtest/gtest.h>

#include "measurement/engine/DAVUploader.h"
#include "measurement/engine/tests/UploadFixture.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "platform/utilities/DUROzozureReachability.h"

namespace vedtest::measurement {
namespace {

using foundation::Value;
using Field = DAVPBMeasurementBundle::Field;

class DAVUploadTest : public UploadFixture {};

// Each row stores one event, sets the recorded success and failure times and asks for the next
// upload time. A recorded time of 0 means none, and so does an answer of 0.
TEST_F(DAVUploadTest, TheNextUploadTimeFollowsTheDataAndTheHistory) {
    const double now = kNow;
    const double first = now + 15;  // N without a recent success: 15 s after the newest data
    struct Case {
        const char* what;
        double dataTime;
        double success, failure;
        bool realtime, debug;
        double expected;  // 0: none
    };
    // A success within the last hour puts the run an hour after it: 600 s ago gives now + 3000 s.
    // The real-time rows fit a gap of 10 s instead, so a success 5 s ago gives now + 5. A failure
    // counts unless it is older than the newest data. The waits after it double, 0.5, 1, 2, 4, 8
    // and 16 hours, and add up from first to 0.5, 1.5, 3.5, 7.5, 15.5 and 31.5. A failure at the
    // last of these leaves no retry.
    const Case cases[] = {
        {"first event after install", now, 0, 0, false, false, first},
        {"success 10 minutes ago", now, now - 600, 0, false, false, now - 600 + kHour},
        {"success over an hour ago", now, now - 2 * kHour, 0, false, false, first},
        {"newest data in the future is mirrored", now + 100, 0, 0, false, false, now - 100 + 15},
        {"real-time data", now, now - 600, 0, true, false, first},
        {"real-time data 5 s after a success", now, now - 5, 0, true, false, now + 5},
        {"debug mode", now, 0, 0, false, true, now + 1},
        {"failed before the newest data", now, 0, now - 1, false, false, first},
        {"failed at the newest data", now, 0, now, false, false, first + 0.5 * kHour},
        {"failed after the first retry", now, 0, first + 0.5 * kHour, false, false, first + 1.5 * kHour},
        {"failed after the second retry", now, 0, first + 1.5 * kHour, false, false, first + 3.5 * kHour},
        {"failed after the fifth retry", now, 0, first + 15.5 * kHour, false, false, first + 31.5 * kHour},
        {"failed after the sixth retry", now, 0, first + 31.5 * kHour, false, false, 0},
    };
    for (const auto& c : cases) {
        // The newest data decides the time, so the event at now + 100 would spoil the rows after
        // its own.
        sql("DELETE FROM raw_events;");
        store({event("level_up", c.dataTime)});
        if (c.realtime) sql("UPDATE raw_events SET is_realtime = 1;");
        persistedConfig_->setLastSuccessfulUploadTimestamp(c.success);
        persistedConfig_->setLastFailedUploadTimestamp(c.failure);
        DAVMeasurementMonitor()->setDebugModeEnabled(c.debug);
        double time = -1;
        onWorker([&] { time = uploader_->nextUploadingTime(); });
        EXPECT_DOUBLE_EQ(time, c.expected) << c.what;
    }
    sql("DELETE FROM raw_events;");
    onWorker([&] { EXPECT_EQ(uploader_->nextUploadingTime(), 0) << "no data, no time"; });

    // The empty queue's answer is kept only until the queue changes.
    persistedConfig_->setLastSuccessfulUploadTimestamp(0);
    persistedConfig_->setLastFailedUploadTimestamp(0);
    DAVMeasurementMonitor()->setDebugModeEnabled(false);
    store({event("level_up", now)});
    onWorker([&] { EXPECT_DOUBLE_EQ(uploader_->nextUploadingTime(), first); });
    queueBundle(kAppID, "");
    // The later of the two data times counts: the bundle's now + 100 beats the raw event's now, is
    // mirrored to now - 100 and gives now - 85. An answer still based on the empty queue would be
    // now + 15.
    sql("UPDATE queue SET bundle_end_timestamp = " + std::to_string(now + 100) + ";");  // another connection
    onWorker([&] { EXPECT_DOUBLE_EQ(uploader_->nextUploadingTime(), now - 100 + 15) << "the bundle's time counts"; });
}

TEST_F(DAVUploadTest, TheAlarmWaitsForTheNetworkHoldsABackOffAndRunsTheUpload) {
    configurationFetched();
    store({event("level_up", kNow)});

    utilities::DUROzozureReachability::setReachable(false);
    // Data already waits, so only the missing network keeps the alarm unset. The change to
    // reachable later makes the uploader schedule again without another call from the test.
    onWorker([&] { uploader_->updateSchedule(); });
    EXPECT_FALSE(alarmTime()) << "no alarm without network";
    EXPECT_TRUE(network_->reachabilityDelegate()) << "the uploader waits for reachability";
    utilities::DUROzozureReachability::setReachable(true);
    finishWork();
    EXPECT_EQ(alarmTime(), kNow + 15) << "armed once the network is back";

    // The alarm's run uploads.
    const size_t before = server_.requestCount();
    wait(15);
    EXPECT_EQ(server_.requestCount(), before + 1);
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(rawEventCount(), 0);

    // A back-off holds a run until 12 hours after it; an older one no longer does.
    struct Case {
        double backoff;
        double expected;
    };
    const double now = clock().now();
    // A back-off at now gives now + 12 h; one from 13 hours ago ended an hour ago, so the usual 15
    // s apply.
    for (const Case& c : {Case{now, now + 12 * kHour}, Case{now - 13 * kHour, now + 15}}) {
        // The upload above recorded a success, which would put the next run an hour after it and
        // hide the effect of the back-off.
        persistedConfig_->setLastSuccessfulUploadTimestamp(0);
        persistedConfig_->setLastBackoffTimestamp(c.backoff);
        store({event("level_up", now)});
        // An earlier armed run is kept, so without this a row could read the alarm of the one
        // before.
        alarm_->cancel();
        onWorker([&] { uploader_->updateSchedule(); });
        EXPECT_EQ(alarmTime(), c.expected) << c.backoff;
    }
    // An earlier armed run is kept.
    persistedConfig_->setLastBackoffTimestamp(now);
    // The second row left the alarm at now + 15. The renewed back-off alone would ask for now + 12
    // h, and that later time must not replace it.
    onWorker([&] { uploader_->updateSchedule(); });
    EXPECT_EQ(alarmTime(), now + 15);
}

TEST_F(DAVUploadTest, RepliesDeleteTheBatchOrCountAFailureAndScheduleTheRetry) {
    configure({{"measurement.quality.checksum", "1"}});
    configurationFetched();
    // The failure falls on the newest data's own time, so the first retry is due at kNow + 1815 s.
    const double retry = kNow + 15 + 0.5 * kHour;
    struct Case {
        const char* what;
        FakeReply reply;
        bool deleted;
        bool backOff;
        std::optional<double> alarm;
    };
    const Case cases[] = {
        {"204", FakeReply::withBody(204, ""), true, false, std::nullopt},
        {"200", FakeReply::withBody(200, "ok"), true, false, std::nullopt},
        {"503", FakeReply::withBody(503, ""), false, true, kNow + 12 * kHour},
        {"429", FakeReply::withBody(429, ""), false, true, kNow + 12 * kHour},
        {"500", FakeReply::withBody(500, ""), false, false, retry},
        {"a dropped connection", FakeReply::droppedConnection(), false, false, retry},
    };
    for (const auto& c : cases) {
        // Rows share one fixture, so queue, alarm and timestamps are reset together. The back-off
        // left by the 429 row, for instance, would move the 500 row's alarm from the retry to kNow
        // + 12 h.
        emptyQueue();
        alarm_->cancel();
        persistedConfig_->setLastSuccessfulUploadTimestamp(0);
        persistedConfig_->setLastFailedUploadTimestamp(0);
        persistedConfig_->setLastBackoffTimestamp(0);
        store({event("level_up", kNow)});
        // The event lies in the file itself, as after any earlier checkpoint.
        onWorker([&] { ASSERT_TRUE(database_->sqliteStore()->foldLogIntoFile()); });
        server_.route("POST", "/a", c.reply);

        auto batches = upload();
        ASSERT_EQ(batches.size(), 1u) << c.what;
        auto sent = bundlesOf(batches[0]);
        ASSERT_EQ(sent.size(), 1u) << c.what;
        EXPECT_EQ(eventsOf(sent[0]).size(), 1u) << c.what;
        EXPECT_EQ(NANOGetInt64(sent[0], Field::upload_time_ms), int64_t(kNow) * 1000) << c.what;
        EXPECT_EQ(NANOGetInt64(sent[0], Field::upload_library_version), DAVIdentity::zodAzevazirodoLibraryVersion());
        // The checksum has to be read before its field is cleared. The bundle is then encoded
        // again without it, so the comparison also relies on that encoding giving the same bytes
        // the sender hashed.
        const int64_t checksum = NANOGetInt64(sent[0], Field::checksum);
        NANOClearField(sent[0], Field::checksum);
        EXPECT_EQ(checksum, dav_64LSBMD5(*sent[0]->protoBuffer())) << "over the bundle as sent, without it";

        // A failed reply keeps the bundle and raises its retry count to 1. Replies 503 and 429
        // count as failures too, but their back-off of 12 hours outlasts the half-hour retry and
        // sets the alarm.
        EXPECT_EQ(queuedRetryCounts(), c.deleted ? std::vector<int32_t>{} : std::vector<int32_t>{1}) << c.what;
        EXPECT_EQ(persistedConfig_->lastSuccessfulUploadTimestamp(), c.deleted ? kNow : 0) << c.what;
        EXPECT_EQ(persistedConfig_->lastFailedUploadTimestamp(), c.deleted ? 0 : kNow) << c.what;
        EXPECT_EQ(persistedConfig_->lastBackoffTimestamp(), c.backOff ? kNow : 0) << c.what;
        EXPECT_EQ(alarmTime(), c.alarm) << c.what;
        // Whatever the reply, the in-flight mark must be gone, as one left behind would stop the
        // next batch from being marked.
        onWorker([&] { EXPECT_FALSE(uploader_->uploadingBundleIDsForTesting()) << c.what; });
        // An answered upload stands in the file without its log, which a power cut cuts and a bad
        // sector sets aside: nothing of it is there to be sent again. Before, its removal lived in
        // the log alone, and the file still held the event.
        if (c.deleted) EXPECT_EQ(rowsInFileAlone(), "0|0\n") << c.what;
    }
}

TEST_F(DAVUploadTest, ABatchTakesTheOldestCompatibleBundlesWithinTheLimits) {
    configurationFetched();
    struct Bundle {
        std::string appID;
        std::string deviceID;  // resettable
        size_t padding = 0;
    };
    struct Case {
        const char* what;
        std::vector<Bundle> bundles;
        std::vector<size_t> batches;  // bundles per batch, in order
    };
    // A batch is a run from the head of the queue, not a selection: in A, A, B, A the last A could
    // have joined the first two, giving 3 and 1, but B ends the batch. A bundle without a device
    // ID fits beside R, while S does not. The count stops at 100, and an oversized first bundle
    // still goes out, alone, so it cannot block the queue.
    const Case cases[] = {
        {"app IDs A, A, B, A", {{"A", ""}, {"A", ""}, {"B", ""}, {"A", ""}}, {2, 1, 1}},
        {"device IDs R, none, R, S", {{"A", "R"}, {"A", ""}, {"A", "R"}, {"A", "S"}}, {3, 1}},
        {"150 small bundles", std::vector<Bundle>(150, {"A", ""}), {100, 50}},
        {"a 70,000-byte bundle first", {{"A", "", 70000}, {"A", ""}}, {1, 1}},
    };
    for (const auto& c : cases) {
        for (const auto& bundle : c.bundles) queueBundle(bundle.appID, bundle.deviceID, bundle.padding);
        std::vector<size_t> sizes;
        for (const auto& batch : upload()) sizes.push_back(bundlesOf(batch).size());
        // The first batch goes now; the next follow at once while data waits.
        EXPECT_EQ(sizes, c.batches) << c.what;
        EXPECT_TRUE(queued().empty()) << c.what;
    }
}

TEST_F(DAVUploadTest, AnUploadTheNetworkCannotMakeFailsAndTheNextRunPosts) {
    configurationFetched();
    store({event("level_up", kNow)});
    environment.set(kDAVMeasurementServiceURLVariable, "no url");
    const size_t unmade = logged("I-ZUD023040");
    EXPECT_TRUE(upload().empty());
    EXPECT_EQ(logged("I-ZUD023040"), unmade + 1);
    EXPECT_FALSE(uploader_->isNetworkRequestPending());
    EXPECT_EQ(persistedConfig_->lastFailedUploadTimestamp(), kNow);
    // The failure time is recorded but the retry count stays 0, unlike after a 500 reply, where it
    // becomes 1. The event itself has already become a queued bundle.
    EXPECT_EQ(queuedRetryCounts(), std::vector<int32_t>{0});

    environment.set(kDAVMeasurementServiceURLVariable, server_.baseURL());
    EXPECT_EQ(upload().size(), 1u);
    EXPECT_TRUE(queued().empty());
}

TEST_F(DAVUploadTest, ARunWhoseBatchCannotBeMarkedPostsNothing) {
    configurationFetched();
    queueBundle("A", "");
    // A batch still marked as in flight: its success must not be taken for this one's.
    onWorker([&] { ASSERT_TRUE(uploader_->setUploadInProgressWithBundleIDs({Value(int64_t(99))})); });
    const size_t refused = logged("I-ZUD023047");
    // The mark for ID 99 makes marking this batch fail, and the run stops there, with the bundle
    // still queued and its retry count untouched.
    EXPECT_TRUE(upload().empty());
    EXPECT_EQ(logged("I-ZUD023047"), refused + 1);
    EXPECT_EQ(queuedRetryCounts(), std::vector<int32_t>{0});
    EXPECT_FALSE(uploader_->isNetworkRequestPending());
}

TEST_F(DAVUploadTest, AFailedDeletionSuspendsUploadsAlsoWithoutAnUptime) {
    configurationFetched();
    for (const bool uptimeKnown : {true, false}) {
        // The boot time is not set back, so the case with a known uptime has to come first.
        if (!uptimeKnown) clock().setBootTime(0);
        store({event("level_up", clock().now())});
        // The trigger makes deletions from the queue fail, so the server accepts the batch while
        // its bundle stays behind. It is dropped before the later uploads, whose deletion has to
        // work.
        sql("CREATE TRIGGER kept BEFORE DELETE ON queue BEGIN SELECT RAISE(FAIL, 'kept'); END;");
        const size_t suspended = logged("I-ZUD023045");
        EXPECT_EQ(upload().size(), 1u) << uptimeKnown;
        sql("DROP TRIGGER kept;");
        EXPECT_EQ(logged("I-ZUD023045"), suspended + 1) << uptimeKnown;
        // The suspension keeps the uptime at which it began, here 1000. With -1 for an unknown
        // uptime, no elapsed hour can be measured, so that suspension outlasts the clock's advance
        // below.
        EXPECT_EQ(suspendedSince(), uptimeKnown ? std::optional<double>(1000) : -1);
        EXPECT_FALSE(alarmTime()) << uptimeKnown;

        // The same bundle is not sent again while suspended; an hour of uptime ends the
        // suspension, an unknown uptime does not.
        EXPECT_TRUE(upload().empty()) << uptimeKnown;
        clock().advance(kHour);
        EXPECT_EQ(upload().size(), uptimeKnown ? 1u : 0u) << uptimeKnown;
        EXPECT_EQ(suspendedSince().has_value(), !uptimeKnown);
        EXPECT_EQ(queued().size(), uptimeKnown ? 0u : 1u) << uptimeKnown;
    }
}

// The upload job without a network object, with an intake storing the events it schedules for.
class DAVUploaderPartsTest : public UploadFixture {
protected:
    DAVUploaderPartsTest() { withNetwork_ = false; }
    void SetUp() override {
        UploadFixture::SetUp();
        // The intake needs the worker queue and parts of the base fixture, so it is built after
        // the base SetUp(). Its callback passes inserted events to the uploader, which ties
        // storing to scheduling.
        intake_.emplace(scheduler_->workerQueue(), std::vector<std::string>{}, parts_,
                        [this](DAVDatabase& database, uint64_t before, double timestamp, bool realtime) {
                            uploader_->rawEventInserted(database, before, timestamp, realtime);
                        });
    }
    void log(const std::string& name) {
        onWorker(
            [&] { intake_->write(DAVEvent::initWithOrigin(Value("app"), true, Value(name), clock().now(), 0, {})); });
    }

    std::optional<DAVEventIntake> intake_;
};

TEST_F(DAVUploaderPartsTest, WithoutANetworkObjectNoRunIsArmedThoughDataWaits) {
    log("level_up");
    DAVMeasurementMonitor()->setDebugModeEnabled(true);  // the schedule says why at the debug level
    onWorker([&] {
        EXPECT_TRUE(uploader_->hasDataToUpload());
        EXPECT_GT(uploader_->nextUploadingTime(), 0);
        uploader_->updateSchedule();
    });
    EXPECT_FALSE(alarm_->scheduledTimestamp());
    settle();
    EXPECT_EQ(logged("I-ZUD023026"), 1u);
}

TEST_F(DAVUploaderPartsTest, ABundlingStepThatConsumesARunEndsTheSuspension) {
    onWorker([&] {
        uploader_->suspendUploads();
        // The result tells whether raw events were consumed. A run that finds none must leave the
        // suspension alone; only the later one, over a stored event, lifts it.
        EXPECT_FALSE(uploader_->bundleRawEvents()) << "nothing stored";
        EXPECT_TRUE(uploader_->suspendedUploadTimestampForTesting()) << "still suspended";
    });
    log("level_up");
    onWorker([&] {
        EXPECT_TRUE(uploader_->bundleRawEvents());
        EXPECT_FALSE(uploader_->suspendedUploadTimestampForTesting());
    });
}

TEST_F(DAVUploaderPartsTest, OneBatchAtATimeIsMarkedInFlight) {
    onWorker([&] {
        EXPECT_FALSE(uploader_->setUploadInProgressWithBundleIDs({})) << "an empty batch";
        EXPECT_TRUE(uploader_->setUploadInProgressWithBundleIDs({Value(int64_t(1))}));
        // A refused call leaves the first batch's mark as it was, so the IDs are still just 1. The
        // two refusals log different codes, one for an empty batch and one for a busy uploader.
        EXPECT_FALSE(uploader_->setUploadInProgressWithBundleIDs({Value(int64_t(2))})) << "one is in flight";
        EXPECT_EQ(uploader_->uploadingBundleIDsForTesting(), std::optional<foundation::Array>({Value(int64_t(1))}));
    });
    settle();
    EXPECT_EQ(logged("I-ZUD023046"), 1u);
    EXPECT_EQ(logged("I-ZUD023047"), 1u);
}

}  // namespace
}  // namespace vedtest::measurement
