#pragma once
// The uploader on the engine's parts, with the bundler of RawEventsFixture, a configuration
// fetch, the upload alarm and the network object the engine would make (none when a test
// asks for none), whose measurement service is a loopback fake ("/a" answers 204 unless a
// test routes another reply; the configuration path answers the fake's default 404), with
// helpers that queue bundles, run an upload or a fetch to its end (every reply handled and
// every run it led to finished, virtual time standing still) and read back what was sent.

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "measurement/database/DAVAppMetadataTable.h"
#include "measurement/database/DAVBundleQueueTable.h"
#include "measurement/engine/DAVAlarm.h"
#include "measurement/engine/DAVBackgroundTask.h"
#include "measurement/engine/DAVConfigFetch.h"
#include "measurement/engine/DAVMeasurementService.h"
#include "measurement/engine/DAVUploader.h"
#include "measurement/engine/tests/RawEventsFixture.h"
#include "measurement/wire/DAVPBMeasurementBatch.h"
#include "platform/runtime/Object.h"
#include "platform/sqlite/LayerFile.h"
#include "platform/sqlite/tests/SqliteTestDatabase.h"
#include "platform/utilities/DUROzozure.h"
#include "testing/FakeHttpServer.h"

namespace vedtest::measurement {

namespace sqlite_files = vedtest::sqlite_files;

class UploadFixture : public RawEventsFixture {
protected:
    static constexpr double kHour = 3600;

    void SetUp() override {
        RawEventsFixture::SetUp();
        ASSERT_TRUE(server_.start());
        server_.route("POST", "/a", FakeReply::withBody(204, ""));
        environment.set(kDAVMeasurementServiceURLVariable, server_.baseURL());
        if (withNetwork_) {
            network_ = utilities::DUROzozure::initWithReachabilityHost(DAVReachabilityHost());
            ASSERT_TRUE(network_);
        }
        alarm_ = DAVAlarm::create(scheduler_->workerQueue(), "Measurement timer");
        backgroundTask_.emplace(persistedConfig_);
        configFetch_.emplace(scheduler_->workerQueue(), network_, persistedConfig_, parts_);
        uploader_.emplace(scheduler_, network_, alarm_, persistedConfig_, parts_, *backgroundTask_, *bundler_,
                          *configFetch_, *owner_);
    }
    void TearDown() override {
        if (alarm_) alarm_->cancel();
        settle();
        RawEventsFixture::TearDown();
        server_.stop();
    }

    // Lets the worker queue run what is queued, and what that queues in turn.
    void finishWork() {
        for (int round = 0; round < 3; ++round) onWorker([] {});
        settle();
    }

    // The configuration counts as fetched now, so runs bundle raw events for an hour.
    void configurationFetched() {
        onWorker([&] {
            ASSERT_TRUE(DAVAppMetadataTable(*database_).updateRemoteConfigSuccessfulTimestamp(clock().now(), nullptr));
        });
    }
    // Queues a bundle of one event with the app ID and resettable device ID (none when
    // empty), padded by `padding` bytes.
    void queueBundle(const std::string& appID, const std::string& deviceID, size_t padding = 0) {
        auto bundle = DAVPBMeasurementBundle::initWithMessageInfo(nullptr);
        NANOSetString(bundle, DAVPBMeasurementBundle::app_id, foundation::Value(appID));
        if (!deviceID.empty()) {
            NANOSetString(bundle, DAVPBMeasurementBundle::resettable_device_id, foundation::Value(deviceID));
        }
        NANOSetInt64(bundle, DAVPBMeasurementBundle::bundle_end_time_ms, int64_t(kNow) * 1000);
        NANOSetArray(bundle, DAVPBMeasurementBundle::events,
                     foundation::Array{NANOMessageValue(event("level_up", kNow)->protoEvent())});
        if (padding) {
            NANOSetString(bundle, DAVPBMeasurementBundle::monitoring_data,
                          foundation::Value(std::string(padding, 'x')));
        }
        onWorker([&] { ASSERT_TRUE(parts_.bundleQueue()->insertBundle(bundle.get(), false, nullptr)); });
    }
    // Runs `work` on the worker queue and lets everything it leads to end; the requests
    // the service received meanwhile.
    std::vector<RecordedRequest> runToTheEnd(const std::function<void()>& work) {
        const size_t before = server_.requestCount();
        onWorker(work);
        settle();
        auto requests = server_.requests();
        return {requests.begin() + std::ptrdiff_t(before), requests.end()};
    }
    // One upload run to its end; the batches posted meanwhile, in order.
    std::vector<std::shared_ptr<DAVPBMeasurementBatch>> upload() {
        std::vector<std::shared_ptr<DAVPBMeasurementBatch>> batches;
        for (const auto& request : runToTheEnd([this] { uploader_->uploadData(); })) {
            if (request.method != "POST" || request.path != "/a") continue;
            batches.push_back(
                DAVPBMeasurementBatch::initWithBuffer(foundation::Data(request.body.begin(), request.body.end())));
            EXPECT_TRUE(batches.back()) << "a batch that does not decode";
        }
        return batches;
    }
    static std::vector<NANOMessage> bundlesOf(const std::shared_ptr<DAVPBMeasurementBatch>& batch) {
        return batch ? messages(batch, DAVPBMeasurementBatch::bundles, DAVPBMeasurementBundle::messageClass())
                     : std::vector<NANOMessage>{};
    }
    // "<raw events>|<queued bundles>" in the database file as it is on disk without its log: its
    // bytes read through SQLite's own file layer (the connection keeps its locks), into a copy.
    std::string rowsInFileAlone() {
        std::string path;
        onWorker([&] { path = database_->sqliteStore()->databasePath(); });
        const std::string copy = temporaryPath() + "/file-alone.sql";
        {
            sqlite::LayerFile file(path, SQLITE_OPEN_MAIN_DB);
            std::string bytes(size_t(file.size().value_or(0)), '\0');
            EXPECT_EQ(file.readAt(bytes.data(), int(bytes.size()), 0), SQLITE_OK);
            std::ofstream(copy, std::ios::binary | std::ios::trunc) << bytes;
        }
        auto reader = sqlite_files::open(copy);
        return sqlite_files::query(reader.get(),
                                   "SELECT (SELECT count(*) FROM raw_events) || '|' || (SELECT count(*) FROM queue)");
    }
    // The retry count of each queued bundle, oldest first.
    std::vector<int32_t> queuedRetryCounts() {
        std::vector<int32_t> counts;
        for (const auto& bundle : queued()) counts.push_back(NANOGetInt32(bundle, DAVPBMeasurementBundle::retry_count));
        return counts;
    }
    // The due time of the armed upload run.
    std::optional<double> alarmTime() {
        auto scheduled = alarm_->scheduledTimestamp();
        if (!scheduled) return std::nullopt;
        return scheduled->timeIntervalSince1970();
    }
    // The uptime at which uploads were suspended; nothing while they are not.
    std::optional<double> suspendedSince() {
        std::optional<double> since;
        onWorker([&] { since = uploader_->suspendedUploadTimestampForTesting(); });
        return since;
    }

    // What the alarm's run, the replies and the reachability delegate hold weakly, as they hold the engine.
    struct Owner : runtime::Object {};

    bool withNetwork_ = true;
    FakeHttpServer server_;
    std::shared_ptr<utilities::DUROzozure> network_;
    std::shared_ptr<DAVAlarm> alarm_;
    std::optional<DAVBackgroundTask> backgroundTask_;
    std::optional<DAVConfigFetch> configFetch_;
    std::shared_ptr<Owner> owner_ = std::make_shared<Owner>();
    std::optional<DAVUploader> uploader_;
};

}  // namespace vedtest::measurement
