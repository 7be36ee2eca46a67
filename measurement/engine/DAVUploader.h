#pragma once
// DAVUploader: the engine's upload schedule and upload. It arms the upload alarm for the
// next run (or waits for reachability), runs it (bundling while the configuration is
// current, then the oldest compatible bundles as one batch to DAVMeasurementUploadURL(), or
// the configuration fetch when nothing is queued and the configuration has expired) and
// takes its reply. It owns the upload's state: the suspension, the batch in flight, the mark
// of a request of the engine in flight (the configuration fetch's included) and what the
// schedule asks of the stored data (DAVUploadDataFacts).
//
// Threads: the worker queue (each operation asserts it, and the state it owns is confined to
// it: GUARDED_BY its checker), but isNetworkRequestPending and reachabilityDidChange from any
// thread.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "measurement/database/DAVDatabase.h"
#include "measurement/engine/DAVAlarm.h"
#include "measurement/engine/DAVBackgroundTask.h"
#include "measurement/engine/DAVBundler.h"
#include "measurement/engine/DAVConfigFetch.h"
#include "measurement/engine/DAVEngineParts.h"
#include "measurement/engine/DAVScheduler.h"
#include "measurement/engine/DAVUploadDataFacts.h"
#include "measurement/foundation/DAVPersistedConfig.h"
#include "platform/dispatch/QueueChecker.h"
#include "platform/runtime/Object.h"
#include "platform/utilities/DUROzozure.h"

class DAVUploader : public utilities::DUROzozureReachabilityDelegate {
public:
    // The network object may be null (the engine made none): no run is then scheduled. The
    // engine's parts (DAVEngineParts.h) are asked at each use; a run that ends, or a schedule
    // that sets none, ends the background task. A run bundles through `bundler` and fetches
    // the configuration through `configFetch`. `owner` (the engine, held by a shared pointer
    // once the uploader runs) is what the alarm's run, the replies and the network object's
    // reachability delegate hold weakly: they run only while it lives. All of them outlive
    // the uploader.
    DAVUploader(std::shared_ptr<DAVScheduler> scheduler, std::shared_ptr<utilities::DUROzozure> network,
                std::shared_ptr<DAVAlarm> alarm, std::shared_ptr<DAVPersistedConfig> persistedConfig,
                const DAVEngineParts& parts, DAVBackgroundTask& backgroundTask, DAVBundler& bundler,
                DAVConfigFetch& configFetch, runtime::Object& owner);

    // ---- Schedule ----
    // Arms the upload alarm ("Measurement timer") for nextUploadingTime, keeping an earlier
    // armed run, or cancels it: while uploads are suspended (23023; for an hour of uptime, for
    // good while the uptime is unknown), with no data (23024), no time (23025), and without
    // network (23026; the engine then waits for reachability). A back-off (lastBackoffTimestamp)
    // holds the run until uploadingBackoffInterval after it. The alarm queues uploadData.
    void updateSchedule();
    // Seconds since 1970 of the next run; 0 for none. From the newest raw event or bundle,
    // the upload history and whether anything is real-time (debug mode counts as real-time).
    // What it and hasDataToUpload ask of the database is kept between the questions while
    // the tables stay as they were (DAVUploadDataFacts.h): an event stored asks nothing.
    double nextUploadingTime();
    // A queued bundle, else a raw event, is stored; NO when the query fails (23117 / 23118).
    bool hasDataToUpload();
    // The intake's raw event stored (DAVUploadDataFacts::rawEventInserted).
    void rawEventInserted(DAVDatabase& database, uint64_t rawEventsChangeCountBefore, double timestamp, bool realtime);

    // ---- Suspension ----
    // While uploads are suspended, the seconds since boot (DAVSecondsSinceBoot) at which the
    // suspension began, -1 when the uptime was unknown; nothing when they are not.
    std::optional<double> suspendedUploadTimestampForTesting() const {
        worker_.assertCurrent();
        return suspendedUploadTimestamp_;
    }
    // Suspends uploads for an hour of uptime from now; ends the suspension.
    void suspendUploads();
    void endSuspension() {
        worker_.assertCurrent();
        suspendedUploadTimestamp_.reset();
    }

    // Any thread: queues updateSchedule ("DAVMeasurement:966") while the owner lives. The
    // schedule makes the uploader the network object's reachability delegate while it waits
    // for the network.
    void reachabilityDidChange() override;

    // ---- Run ----
    // One bundling step (DAVBundler::bundleRawEvents); true only when a run was consumed, and
    // then the upload suspension ends.
    [[nodiscard]] bool bundleRawEvents();
    // The configuration fetch (DAVConfigFetch::send); its request marks a request pending
    // until its reply. A reply that restarts the configuration's expiry ends an upload
    // suspension, one whose fetch time cannot be stored suspends uploads (23132 / 23134);
    // then uploadDataOrRegisterAlarm. A failed fetch updates the schedule.
    void fetchRemoteConfig();
    // One run: bundling while the configuration is current, then the oldest queued bundles
    // within the count and size limits that share the first one's app and device IDs go as
    // one batch to DAVMeasurementUploadURL(); an empty queue fetches the configuration when
    // it has expired. The reply deletes the batch (200, 204) or counts a failed upload.
    void uploadData();
    // uploadData when the network is connected and data waits, else updateSchedule.
    void uploadDataOrRegisterAlarm();
    // No request of the engine pending and none in the network object (23041 when only the
    // engine's mark is set).
    bool isNetworkReadyForRequest();
    bool isNetworkRequestPending() const { return networkRequestPending_; }
    // The leading pairs whose app ID is `appID` and whose device ID (of the kind given) is
    // empty or equal; none, with 23042, when both device IDs are given.
    static std::vector<DAVBundleRowIDPair> filteredBundlesWithCompatibleAppID(
        const std::string& appID, const std::string& resettableDeviceID, const std::string& vendorDeviceID,
        const std::vector<DAVBundleRowIDPair>& bundlesToUpload);
    // False, storing nothing, for an empty list (23046) or while a batch is in flight (23047).
    [[nodiscard]] bool setUploadInProgressWithBundleIDs(const foundation::Array& bundleIDs);
    // The row IDs of the batch in flight.
    const std::optional<foundation::Array>& uploadingBundleIDsForTesting() const {
        worker_.assertCurrent();
        return uploadingBundleIDs_;
    }
    // The batch's reply: 200 and 204 clear the failure and back-off times and delete the
    // batch (a failed deletion suspends uploads, 23045), then the next run follows at once
    // while data waits or the configuration has expired; anything else (no response
    // included) counts a failed upload and a retry of each bundle, 503 and 429 back off.
    void networkUploadCompletionHandlerWithResponse(const std::shared_ptr<foundation::HTTPURLResponse>& response,
                                                    const foundation::ErrorPtr& error);
    // One transaction each over the batch in flight (23166) and the given row IDs (23122).
    void incrementRetryCounter();
    [[nodiscard]] bool removeBundlesFromDatabaseWithIDs(const foundation::Array& bundleIDs);

private:
    // Whether the suspension holds (23023); one that has run its hour ends here.
    bool isUploadSuspended() REQUIRES(worker_);
    // Cancels the alarm, clears the reachability delegate, ends the background task.
    void stopUploadSchedule();
    // nextUploadingTime and hasDataToUpload on the stored data's answers as they stand, once
    // validated (DAVUploadDataFacts::validate): the schedule validates once for both.
    double nextUploadingTime(DAVDatabase& database) REQUIRES(worker_);
    bool hasDataToUpload(DAVDatabase& database) REQUIRES(worker_);
    // The owner, strongly, and this uploader as a reachability delegate that keeps it alive.
    std::shared_ptr<runtime::Object> owner() const;
    std::shared_ptr<utilities::DUROzozureReachabilityDelegate> reachabilityDelegate();

    const std::shared_ptr<DAVScheduler> scheduler_;
    const dispatch::QueueChecker worker_;
    const std::shared_ptr<utilities::DUROzozure> network_;
    const std::shared_ptr<DAVAlarm> alarm_;
    const std::shared_ptr<DAVPersistedConfig> persistedConfig_;
    const DAVEngineParts& parts_;
    DAVBackgroundTask& backgroundTask_;
    DAVBundler& bundler_;
    DAVConfigFetch& configFetch_;
    runtime::Object& owner_;

    // Worker queue only. Any stored moment suspends, 0 or an unknown uptime included, so
    // that no moment the clock can give reads as "not suspended".
    std::optional<double> suspendedUploadTimestamp_ GUARDED_BY(worker_);
    DAVUploadDataFacts uploadDataFacts_ GUARDED_BY(worker_);
    std::optional<foundation::Array> uploadingBundleIDs_ GUARDED_BY(worker_);
    std::atomic<bool> networkRequestPending_{false};
};

// The failed-request bookkeeping the schedule reads (the persisted failure and back-off
// times), shared by the upload and the configuration fetch, a step of the same schedule: a
// failed request's time is persisted, on 503 and 429 also as the start of a back-off; a
// request that got through clears both. Worker queue.
void DAVRecordFailedRequest(DAVPersistedConfig& persistedConfig, long statusCode, double now);
void DAVClearFailedRequests(DAVPersistedConfig& persistedConfig);
