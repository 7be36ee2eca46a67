// The engine against the measurement service on loopback, on the virtual clock: what a
// fresh install fetches and uploads and when, how replies of the service move the next
// run, and what a downloaded configuration changes.

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <regex>

#include "measurement/engine/DAVIdentity.h"
#include "measurement/engine/DAVMeasurementService.h"
#include "measurement/engine/tests/EngineFixture.h"
#include "measurement/engine/tests/RawEventsFixture.h"
#include "measurement/wire/DAVPBMeasurementBatch.h"
#include "platform/dispatch/Mutex.h"
#include "testing/FakeMeasurementService.h"

namespace vedtest::measurement {
namespace {

constexpr const char kLoopbackLastModified[] = "Tue, 01 Dec 2026 10:00:00 GMT";

class DAVLoopbackServiceTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        writeInfoPlist({{"CFBundleIdentifier", foundation::Value("com.example.app")}});
        startedAt_ = clock().now();
        start();
        engine_->identity()->setAppIDFromDOZ(kAppID);  // as the analytics start sets it
        ASSERT_TRUE(service_.start());
        environment.set(kDAVMeasurementServiceURLVariable, service_.baseURL());
        service_.setObserver([this](const MeasurementRequest& request) {
            dispatch::MutexLock lock(mutex_);
            (request.kind == MeasurementRequest::Kind::Upload ? uploadTimes_ : fetchTimes_)
                .push_back(clock().now() - startedAt_);
        });
    }
    void TearDown() override {
        EngineFixture::TearDown();
        service_.stop();
    }

    // An event now; a real-time one goes up 15 s after it even within an hour of the last upload.
    void logEvent(const std::string& name, int64_t n = 0, bool realtime = false) {
        foundation::Dictionary parameters{{"n", foundation::Value(n)}};
        if (realtime) parameters.emplace("_r", foundation::Value(int64_t(1)));
        engine_->logEvent({DAVEvent::initWithOrigin(foundation::Value("app"), false, foundation::Value(name),
                                                    clock().now(), 0, parameters)});
    }
    // Moves the clock, letting every run, request and reply due meanwhile happen.
    static void advance(double seconds) { foundation::RunLoop::main().runFor(seconds); }
    // The seconds after the start at which the uploads and the fetches arrived, in order.
    std::vector<double> uploadTimes() {
        dispatch::MutexLock lock(mutex_);
        return uploadTimes_;
    }
    std::vector<double> fetchTimes() {
        dispatch::MutexLock lock(mutex_);
        return fetchTimes_;
    }

    static std::vector<NANOMessage> bundlesOf(const MeasurementRequest& upload) {
        const std::string& body = upload.request.body;
        auto batch = DAVPBMeasurementBatch::initWithBuffer(foundation::Data(body.begin(), body.end()));
        EXPECT_TRUE(batch) << "a batch that does not decode";
        return batch ? messages(batch, DAVPBMeasurementBatch::bundles, DAVPBMeasurementBundle::messageClass())
                     : std::vector<NANOMessage>{};
    }
    // The "n" of each event of the upload, bundle by bundle.
    static std::vector<std::vector<int64_t>> numbersOf(const MeasurementRequest& upload) {
        std::vector<std::vector<int64_t>> numbers;
        for (const auto& bundle : bundlesOf(upload)) {
            numbers.emplace_back();
            for (const auto& e : eventsOf(bundle)) numbers.back().push_back(intParameter(e, "n").value_or(-1));
        }
        return numbers;
    }
    static std::string encoded(const std::shared_ptr<DAVPBMeasurementConfig>& config) {
        auto bytes = config->protoBuffer();
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    }

    FakeMeasurementService service_;
    double startedAt_ = 0;
    dispatch::Mutex mutex_;
    std::vector<double> uploadTimes_ GUARDED_BY(mutex_);
    std::vector<double> fetchTimes_ GUARDED_BY(mutex_);
};

TEST_F(DAVLoopbackServiceTest, AFreshInstallFetchesThenUploadsItsFirstEventFifteenSecondsLater) {
    logEvent("level_up", 7);
    advance(14);
    EXPECT_EQ(service_.requestCount(), 0u);
    advance(1);

    auto requests = service_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(fetchTimes(), std::vector<double>{15});
    EXPECT_EQ(uploadTimes(), std::vector<double>{15});
    const auto& fetch = requests[0];
    ASSERT_EQ(fetch.kind, MeasurementRequest::Kind::ConfigFetch);
    EXPECT_EQ(fetch.appID, kAppID);
    auto names = fetch.queryNames();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"app_instance_id", "doz_version", "platform"}));
    EXPECT_TRUE(std::regex_match(fetch.queryValue("app_instance_id").value_or(""), std::regex("[0-9A-F]{32}")))
        << fetch.request.query.value_or("");
    EXPECT_EQ(fetch.queryValue("platform"), "ios");
    EXPECT_EQ(fetch.queryValue("doz_version"), std::to_string(DAVIdentity::zodAzevazirodoLibraryVersion()));
    EXPECT_FALSE(fetch.ifModifiedSince);

    const auto& upload = requests[1];
    ASSERT_EQ(upload.kind, MeasurementRequest::Kind::Upload);
    EXPECT_EQ(upload.contentEncoding, "gzip");
    EXPECT_EQ(numbersOf(upload), (std::vector<std::vector<int64_t>>{{7}}));
    // The 204 emptied the queue, and bundling the raw events.
    EXPECT_EQ(sql("SELECT count(*) FROM queue; SELECT count(*) FROM raw_events;"), "0\n0\n");
}

TEST_F(DAVLoopbackServiceTest, FailedUploadsKeepTheBundleAndRetryOnTheSchedule) {
    struct Case {
        std::vector<FakeReply> failures;
        std::vector<double> uploadTimes;  // the last upload is answered 204
    };
    const std::vector<Case> cases{
        // 503 backs off: no run before 12 hours after the failure.
        {{FakeMeasurementService::statusReply(503)}, {15, 15 + 43200}},
        // Other failures (and no reply) retry 0.5 h and then 1.5 h after the first run's time.
        {{FakeMeasurementService::statusReply(500), FakeReply::droppedConnection()}, {15, 15 + 1800, 15 + 5400}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uploadTimes.size());
        const double start = clock().now() - startedAt_;
        const size_t before = service_.uploads().size();
        for (const auto& failure : c.failures) service_.enqueueUploadReply(failure);
        logEvent("level_up", 1);
        advance(15);
        ASSERT_EQ(service_.uploads().size(), before + 1);
        EXPECT_EQ(sql("SELECT retry_count FROM queue;"), "1\n");
        advance(c.uploadTimes.back() - 16);
        EXPECT_EQ(service_.uploads().size(), before + c.uploadTimes.size() - 1) << "no run before its time";
        advance(1);

        auto uploads = service_.uploads();
        ASSERT_EQ(uploads.size(), before + c.uploadTimes.size());
        std::vector<int32_t> retryCounts;
        for (size_t i = before; i < uploads.size(); ++i) {
            for (const auto& bundle : bundlesOf(uploads[i])) {
                retryCounts.push_back(NANOGetInt32(bundle, DAVPBMeasurementBundle::retry_count));
            }
        }
        std::vector<double> times;
        for (double time : uploadTimes()) {
            if (time >= start) times.push_back(time - start);
        }
        EXPECT_EQ(times, c.uploadTimes);
        std::vector<int32_t> expectedCounts(c.uploadTimes.size());
        std::iota(expectedCounts.begin(), expectedCounts.end(), 0);
        EXPECT_EQ(retryCounts, expectedCounts) << "each bundle sent carries the failures before it";
        EXPECT_EQ(sql("SELECT count(*) FROM queue;"), "0\n");
        advance(kDay);  // the next case starts afresh
    }
}

TEST_F(DAVLoopbackServiceTest, DownloadedConfigurationsOfTheAppApplyAndTheirDateComesBack) {
    struct Case {
        std::string appID;
        std::vector<std::vector<int64_t>> bundles;  // of the upload after the fetch
        size_t refusals;                            // 23136
    };
    const std::vector<Case> cases{
        {"1:9999:ios:other", {{1, 2}}, 1},  // another app's configuration: nothing of it taken
        {kAppID, {{1}, {2}}, 0},            // one event per bundle, as the configuration says
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.appID);
        const size_t before = service_.requests().size();
        settle();
        const size_t refusals = logged("I-ZUD023136");
        service_.enqueueConfigReply(FakeMeasurementService::configReply(
            encoded(measurementConfig(c.appID, {{"measurement.upload.max_events_per_bundle", "1"}})),
            kLoopbackLastModified));
        logEvent("level_up", 1);
        logEvent("level_up", 2);
        advance(15);
        auto requests = service_.requests();
        ASSERT_EQ(requests.size(), before + 2);
        EXPECT_EQ(requests[before].kind, MeasurementRequest::Kind::ConfigFetch);
        EXPECT_EQ(numbersOf(requests[before + 1]), c.bundles);
        settle();
        EXPECT_EQ(logged("I-ZUD023136") - refusals, c.refusals);

        // Once the configuration has expired (an hour), the next run's fetch is conditional.
        advance(3600);
        logEvent("level_up", 3);
        advance(15);
        auto fetches = service_.configFetches();
        ASSERT_FALSE(fetches.empty());
        EXPECT_EQ(fetches.back().ifModifiedSince, kLoopbackLastModified);
        advance(kDay);
    }
}

TEST_F(DAVLoopbackServiceTest, ANotFoundConfigurationHoldsTheNextFetchForAnHour) {
    logEvent("level_up", 1);
    advance(15);  // fetched (404) and uploaded
    advance(1800);
    logEvent("level_up", 2, true);
    advance(15);  // uploaded with the configuration in force
    advance(1900);
    logEvent("level_up", 3, true);
    advance(15);  // the configuration has expired: fetched again first
    EXPECT_EQ(fetchTimes(), (std::vector<double>{15, 3745}));
    EXPECT_EQ(uploadTimes(), (std::vector<double>{15, 1830, 3745}));
}

}  // namespace
}  // namespace vedtest::measurement
