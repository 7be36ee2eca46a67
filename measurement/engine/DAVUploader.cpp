// Upload scheduling and upload: when the next run is due, the run itself (bundling, the
// batch of the oldest compatible bundles, the post) and its reply.

#include "measurement/engine/DAVUploader.h"

#include <cmath>

#include "measurement/database/DAVBundleQueueTable.h"
#include "measurement/database/DAVRawEventsTable.h"
#include "measurement/engine/DAVMeasurementService.h"
#include "measurement/engine/DAVRemoteConfig.h"
#include "measurement/engine/DAVSecondsSinceBoot.h"
#include "measurement/foundation/DAVDigest.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "measurement/foundation/DAVNumericUtil.h"
#include "measurement/wire/DAVPBMeasurementBatch.h"
#include "platform/time/Clock.h"

namespace {

using foundation::Value;
using Field = DAVPBMeasurementBundle::Field;

// Compared with seconds since boot rather than the wall clock, so setting the device's time
// neither shortens nor stretches a suspension.
constexpr double kDAVMeasurementSuspensionTimeInterval = 3600.0;
// The gap between 1.0 and the next double. Near present-day times of about 1.7e9 seconds,
// neighbouring doubles lie about 2.4e-7 apart, so a comparison of two such times against it
// amounts to exact equality.
constexpr double kEpsilon = 2.220446049250313e-16;

// A stored time of 0 stands for "never happened"; DAVClearFailedRequests writes 0 for that reason,
// and nextUploadingTime returns it for "no run".
bool isNone(double time) { return std::fabs(time) < kEpsilon; }

double now() { return foundation::Clock::current()->now(); }

std::string nonEmptyString(const NANOMessage& message, int32_t field) {
    return NANOGetString(message, field).value_or("");
}

// A kept answer about the stored data, else the database's, kept for the next question; a
// failed query logs the code at level 4 and answers nothing.
// `whenNone`, when given, is kept for an answer of nothing without an error (no row to tell),
// so that the question is not asked again while the table stays as it is.
template <typename Table, typename T>
const std::optional<T>& askOnce(std::optional<T>& kept, Table& table,
                                std::optional<T> (Table::*query)(foundation::Error*), int64_t code, const char* message,
                                std::optional<T> whenNone = std::nullopt) {
    // Tests whether an answer is present, not its value: a kept false or 0 is a full answer and
    // spares the query.
    if (kept) return kept;
    foundation::Error error;
    // A failed query leaves `kept` empty, so the next question goes to the database again instead
    // of repeating a failure.
    kept = (table.*query)(&error);
    if (!kept && error) {
        DAVMeasurementMonitor()->logWithLevel(4, code, message, DAVErrorObject(error));
    } else if (!kept) {
        kept = whenNone;
    }
    return kept;
}

}  // namespace

// worker_ is built from the member scheduler_, since the parameter has been moved from by then.
// This relies on the header declaring scheduler_ before worker_.
DAVUploader::DAVUploader(std::shared_ptr<DAVScheduler> scheduler, std::shared_ptr<utilities::DUROzozure> network,
                         std::shared_ptr<DAVAlarm> alarm, std::shared_ptr<DAVPersistedConfig> persistedConfig,
                         const DAVEngineParts& parts, DAVBackgroundTask& backgroundTask, DAVBundler& bundler,
                         DAVConfigFetch& configFetch, runtime::Object& owner)
    : scheduler_(std::move(scheduler)), worker_(scheduler_->workerQueue()), network_(std::move(network)),
      alarm_(std::move(alarm)), persistedConfig_(std::move(persistedConfig)), parts_(parts),
      backgroundTask_(backgroundTask), bundler_(bundler), configFetch_(configFetch), owner_(owner) {}

// Needs the engine to be held by a shared pointer already, so nothing that calls this may run from
// the engine's constructor.
std::shared_ptr<runtime::Object> DAVUploader::owner() const { return owner_.shared_from_this(); }

std::shared_ptr<utilities::DUROzozureReachabilityDelegate> DAVUploader::reachabilityDelegate() {
    // Shares the owner's ownership: the network object's weak reference lapses with the owner.
    return std::shared_ptr<utilities::DUROzozureReachabilityDelegate>(owner(), this);
}

// Touches no upload state on the calling thread; it only queues the work. `this` is used in the
// block only after the owner has been locked, because the owner may be gone by the time the block
// runs.
void DAVUploader::reachabilityDidChange() {
    std::weak_ptr<runtime::Object> weakOwner = owner();
    scheduler_->scheduleOnWorkerQueueBlockID("DAVMeasurement:966", [this, weakOwner] {
        if (auto owner = weakOwner.lock()) updateSchedule();
    });
}

// ---- Scheduling ----

bool DAVUploader::isUploadSuspended() {
    if (!suspendedUploadTimestamp_) return false;
    const double since = *suspendedUploadTimestamp_;
    const double uptime = DAVSecondsSinceBoot();
    // Without a known uptime the suspension lasts until the engine is made again.
    const double elapsed = since < 0 || uptime < 0 ? 0 : std::fabs(uptime - since);
    // With a start at uptime 1000, an uptime of 2800 gives 1800 elapsed and 1800 still to wait; at
    // 4600 the elapsed 3600 is no longer below the limit and the suspension ends. An unknown
    // uptime gives 0 elapsed, so the full hour always remains.
    if (elapsed < kDAVMeasurementSuspensionTimeInterval) {
        DAVMeasurementMonitor()->logWithLevel(4, 23023,
                                              "Upload has been suspended. Will update scheduling later. Seconds",
                                              Value(kDAVMeasurementSuspensionTimeInterval - elapsed));
        return true;
    }
    suspendedUploadTimestamp_.reset();
    return false;
}

// Calling this during a suspension starts the hour afresh from the present uptime.
void DAVUploader::suspendUploads() {
    worker_.assertCurrent();
    suspendedUploadTimestamp_ = DAVSecondsSinceBoot();
}

// Affects future runs only. A request already sent keeps its pending mark and its batch, and its
// reply is still handled.
void DAVUploader::stopUploadSchedule() {
    alarm_->cancel();
    if (network_) network_->setReachabilityDelegate({});
    backgroundTask_.end();
}

// Passes a series of gates (suspension, data, time, network), each of which leaves no alarm armed
// when it fails, then either keeps the armed alarm or arms one. It can be called after any change
// of state, since it works everything out again from the stored times and data.
void DAVUploader::updateSchedule() {
    worker_.assertCurrent();
    auto monitor = DAVMeasurementMonitor();
    // No alarm is set for the end of the hour: scheduling goes on when a later call finds the
    // suspension over.
    if (isUploadSuspended()) {
        stopUploadSchedule();
        return;
    }
    auto database = parts_.database();
    // One look at whether the stored data changed serves both questions.
    if (database) uploadDataFacts_.validate(*database);
    if (!database || !hasDataToUpload(*database)) {
        monitor->logWithLevel(7, 23024, "No data to upload. Upload task will not be scheduled");
        stopUploadSchedule();
        return;
    }
    double time = nextUploadingTime(*database);
    if (isNone(time)) {
        monitor->logWithLevel(7, 23025, "No next uploading time. Upload task will not be scheduled");
        stopUploadSchedule();
        return;
    }
    if (!network_ || !network_->isNetworkConnected()) {
        monitor->logWithLevel(7, 23026, "No network. Upload task will not be scheduled");
        // Here the wait is for the network and not for a time: reachabilityDidChange queues this
        // method again, which then computes a fresh time. That is why the alarm is cancelled
        // below.
        if (network_) network_->setReachabilityDelegate(reachabilityDelegate());
        alarm_->cancel();
        backgroundTask_.end();
        return;
    }
    // With the network up the alarm takes over, so further reachability changes need not queue
    // schedule updates.
    network_->setReachabilityDelegate({});

    auto config = DAVRemoteConfig::current();
    const double current = now();
    const double backoff = persistedConfig_->lastBackoffTimestamp();
    // Only a back-off still running moves the run. If it began at 1000 with an interval of 600,
    // then at 1300 a run due at 1200 moves to 1600, while one due at 1700 stays where it is.
    if (!isNone(backoff) && current - backoff < config->uploadingBackoffInterval()) {
        time = std::max(time, backoff + config->uploadingBackoffInterval());
    }
    // An alarm due at or before the wanted time is left alone: one set for 500 stays when 600 is
    // wanted. One set for 700 falls through and is armed anew for 600.
    if (auto scheduled = alarm_->scheduledTimestamp(); scheduled && scheduled->timeIntervalSince1970() <= time) {
        monitor->logWithLevel(7, 23027,
                              "Do not schedule an upload task. Task already exists. Will be executed in seconds",
                              Value(scheduled->timeIntervalSince1970() - current));
        return;
    }
    double delay = time - current;
    // Only a delay of practically zero becomes a millisecond. An overdue run, say due at 1000 when
    // it is 1010, hands the alarm its delay of -10 unchanged.
    if (std::fabs(delay) < kEpsilon) delay = 0.001;
    std::weak_ptr<runtime::Object> weakOwner = owner();
    // The alarm's block only hops to the worker queue, where uploadData must run. The owner is
    // checked at both stages because it may go away between them.
    alarm_->runAfterDelay(delay, [this, weakOwner] {
        auto owner = weakOwner.lock();
        if (!owner) return;
        scheduler_->scheduleOnWorkerQueueBlockID("DAVMeasurement:1613", [this, weakOwner] {
            if (auto owner = weakOwner.lock()) uploadData();
        });
    });
    monitor->logWithLevel(7, 23028, "Upload task scheduled to be executed in approx. (s)", Value(delay));
}

double DAVUploader::nextUploadingTime() {
    worker_.assertCurrent();
    auto database = parts_.database();
    // Without a database there is nothing to schedule from, which is reported as 0, the same as
    // "no run".
    if (!database) return 0;
    uploadDataFacts_.validate(*database);
    return nextUploadingTime(*database);
}

// Expects uploadDataFacts_ to have been validated by the caller. It finds the regular time of the
// next run from the newest data and the last success, then pushes it back if an upload has failed
// since that data arrived. A failed query counts as 0 or false and does not stop the calculation.
double DAVUploader::nextUploadingTime(DAVDatabase& database) {
    auto monitor = DAVMeasurementMonitor();
    auto config = DAVRemoteConfig::current();
    const double success = persistedConfig_->lastSuccessfulUploadTimestamp();
    const double failure = persistedConfig_->lastFailedUploadTimestamp();

    DAVRawEventsTable rawEventsTable(database);
    DAVBundleQueueTable queueTable(database);
    auto& rawEvents = uploadDataFacts_.rawEvents();
    auto& queue = uploadDataFacts_.queue();
    const double rawEventsLatest =
        askOnce(rawEvents.latestTime, rawEventsTable, &DAVRawEventsTable::queryLatestRawEventTime, 23029,
                "Failed to query latest raw event time. Error")
            .value_or(0);
    // An empty queue has no time, which counts as 0 here; the raw events' kept time is moved
    // by each event stored, so theirs is left unknown instead.
    const double queueLatest = askOnce(queue.latestTime, queueTable, &DAVBundleQueueTable::queryLatestBundleTime, 23030,
                                       "Failed to query latest bundle time. Error", std::optional<double>(0))
                                   .value_or(0);
    const double latest = std::max(rawEventsLatest, queueLatest);
    // Neither table gave a time, so there is nothing to count the initial delay from.
    if (isNone(latest)) return 0;

    const bool debug = monitor->isDebugModeEnabled();
    // The queue is asked first; a real-time answer there leaves the raw events unasked.
    const bool realtime =
        debug ||
        askOnce(queue.realtime, queueTable, &DAVBundleQueueTable::containsRealtimeBundlesWithError, 23031,
                "Failed to query for real-time bundle indicator. Error")
            .value_or(false) ||
        askOnce(rawEvents.realtime, rawEventsTable, &DAVRawEventsTable::containsRealtimeRawEventsWithError, 23032,
                "Failed to query for real-time raw event indicator. Error")
            .value_or(false);
    const double interval = realtime ? config->uploadingRealTimeInterval() : config->uploadingInterval();
    const double current = now();
    // The newest data's time, mirrored into the past when it lies in the future.
    const double base = current - std::fabs(latest - current);
    // A recent success spaces runs by the interval; otherwise the run follows the newest data
    // after the initial delay. With an interval of 3600 at time 10000, a success at 9000 gives
    // 12600, while one at 5000 is too old and gives base plus the delay. The absolute difference
    // means a success slightly in the future, as after a clock change, counts as recent too.
    const double next =
        std::fabs(current - success) < interval ? success + interval : base + config->uploadingInitialDelayInterval();
    // A cleared failure time of 0 lies before any ordinary base, so this is the usual way out.
    // Debug mode can only bring the run forward, never delay it.
    if (failure < base) return debug ? std::min(next, base + config->uploadingDebugModeInterval()) : next;

    // A failure since the newest data: retry after growing waits.
    double time = next;
    // The waits double and add up, so with a retry interval of 100 and `next` at 1000 the
    // candidates are 1100, 1300 and 1700. The first one after the last failure wins: a failure at
    // 1250 gives 1300. Nothing is counted or stored; the step follows from the failure time alone.
    for (int32_t i = 0; i < config->uploadingRetryCount(); ++i) {
        time += std::ldexp(config->uploadingRetryInterval(), i);
        if (time > failure) return time;
    }
    // Every retry time has passed, so no run is due until newer data moves the base beyond the
    // failure or the failure time is cleared.
    return 0;
}

bool DAVUploader::hasDataToUpload() {
    worker_.assertCurrent();
    auto database = parts_.database();
    if (!database) return false;
    uploadDataFacts_.validate(*database);
    return hasDataToUpload(*database);
}

// Expects validated facts, like nextUploadingTime. A filled queue settles the question, so the raw
// events are looked at only when the queue is known to be empty.
bool DAVUploader::hasDataToUpload(DAVDatabase& database) {
    auto monitor = DAVMeasurementMonitor();
    auto& queue = uploadDataFacts_.queue();
    foundation::Error error;
    if (!queue.empty) queue.empty = DAVBundleQueueTable(database).isQueuedBundleTableEmpty(&error);
    // This tests whether an answer was obtained, while `*queue.empty` further down is the answer
    // itself. After a failed query the fact stays unset and is asked for again next time.
    if (!queue.empty) {
        monitor->logWithLevel(1, 23117, "Failed to check if queue table is empty. Error", DAVErrorObject(error));
        return false;
    }
    if (!*queue.empty) return true;
    auto& rawEvents = uploadDataFacts_.rawEvents();
    if (!rawEvents.empty) rawEvents.empty = DAVRawEventsTable(database).isRawEventsTableEmpty(&error);
    if (!rawEvents.empty) {
        monitor->logWithLevel(1, 23118, "Failed to check if raw events table is empty. Error", DAVErrorObject(error));
        return false;
    }
    return !*rawEvents.empty;
}

bool DAVUploader::bundleRawEvents() {
    if (!bundler_.bundleRawEvents()) return false;
    endSuspension();
    return true;
}

void DAVUploader::fetchRemoteConfig() {
    worker_.assertCurrent();
    std::weak_ptr<runtime::Object> weakOwner = owner();
    const bool sent = configFetch_.send([this, weakOwner](const std::shared_ptr<foundation::HTTPURLResponse>& response,
                                                          const std::optional<foundation::Data>& data,
                                                          const foundation::ErrorPtr& error) {
        auto owner = weakOwner.lock();
        if (!owner) return;
        // Cleared before anything else, because uploadDataOrRegisterAlarm below may start an
        // upload, which would be turned away while the mark is set.
        networkRequestPending_ = false;
        switch (configFetch_.takeReply(response, data, error)) {
            case DAVConfigFetch::Outcome::Failed: updateSchedule(); return;
            case DAVConfigFetch::Outcome::Fetched: endSuspension(); break;
            // The call to uploadData that may follow sees the suspension and only updates the
            // schedule, so the configuration is not fetched over and over.
            case DAVConfigFetch::Outcome::FetchedButTimeNotStored: suspendUploads(); break;
        }
        uploadDataOrRegisterAlarm();
    });
    // The reply comes on this queue after this block, so the mark is set before it clears.
    if (sent) networkRequestPending_ = true;
}

// Asks both the engine's own mark and the network object, and either one blocks a new request. A
// null network object counts as not uploading, so callers must check for the network separately,
// as uploadData does.
bool DAVUploader::isNetworkReadyForRequest() {
    const bool uploading = network_ && network_->hasUploadInProgress();
    if (!networkRequestPending_) return !uploading;
    if (!uploading)
        DAVMeasurementMonitor()->logWithLevel(1, 23041, "Analytics is uploading but network is not uploading");
    return false;
}

// hasDataToUpload validates the facts itself, so this may follow a change to the tables directly.
void DAVUploader::uploadDataOrRegisterAlarm() {
    if (network_ && network_->isNetworkConnected() && hasDataToUpload()) {
        uploadData();
    } else {
        updateSchedule();
    }
}

// ---- Upload ----

std::vector<DAVBundleRowIDPair> DAVUploader::filteredBundlesWithCompatibleAppID(
    const std::string& appID, const std::string& resettableDeviceID, const std::string& vendorDeviceID,
    const std::vector<DAVBundleRowIDPair>& bundlesToUpload) {
    if (!resettableDeviceID.empty() && !vendorDeviceID.empty()) {
        DAVMeasurementMonitor()->logWithLevel(
            2, 23042, "Bundle filter must not specify both resettableDeviceID and vendorDeviceID");
        return {};
    }
    // With both IDs empty the vendor field is picked, but the empty `deviceID` then matches every
    // bundle and the app ID alone decides.
    const bool resettable = !resettableDeviceID.empty();
    const std::string& deviceID = resettable ? resettableDeviceID : vendorDeviceID;
    const int32_t deviceField = resettable ? Field::resettable_device_id : Field::vendor_device_id;
    std::vector<DAVBundleRowIDPair> compatible;
    for (const auto& pair : bundlesToUpload) {
        const NANOMessage bundle = pair.bundle;
        const std::string bundleDeviceID = nonEmptyString(bundle, deviceField);
        const bool sameDevice = bundleDeviceID.empty() || deviceID.empty() || bundleDeviceID == deviceID;
        // Stops at the first mismatch instead of skipping it, so that bundles leave in queue
        // order. App IDs A, A, B, A yield the first two; the last A waits until B has gone.
        if (nonEmptyString(bundle, Field::app_id) != appID || !sameDevice) break;
        compatible.push_back(pair);
    }
    return compatible;
}

// Guards the link between a batch and its reply: the reply deletes whatever IDs are held here, so
// they must not be replaced until that reply has released them.
bool DAVUploader::setUploadInProgressWithBundleIDs(const foundation::Array& bundleIDs) {
    worker_.assertCurrent();
    if (bundleIDs.empty()) {
        DAVMeasurementMonitor()->logWithLevel(1, 23046, "Bundle list is empty. Cancelling upload");
        return false;
    }
    if (uploadingBundleIDs_) {
        DAVMeasurementMonitor()->logWithLevel(1, 23047, "Set uploading progress before finishing the previous upload");
        return false;
    }
    uploadingBundleIDs_ = bundleIDs;
    return true;
}

// One run sends at most one request, either a batch or a configuration fetch; the reply handler
// starts the next. The early exits matter: some go through updateSchedule, others just end the
// background task or leave the next step to a reply.
void DAVUploader::uploadData() {
    worker_.assertCurrent();
    auto monitor = DAVMeasurementMonitor();
    auto database = parts_.database();
    if (!database) return;
    // Tests the stored mark and not the elapsed hour. updateSchedule does the timing: it clears a
    // suspension that has run out and arms an alarm, so the upload then comes through the alarm.
    if (suspendedUploadTimestamp_) {
        updateSchedule();
        return;
    }
    monitor->logWithLevel(7, 23033, "Starting data upload");
    // Returns without touching the schedule, since the reply to the engine's own request in flight
    // updates it or starts another run.
    if (!isNetworkReadyForRequest()) {
        monitor->logWithLevel(7, 23034, "Network operation is pending. Ignoring upload request");
        return;
    }
    if (!network_ || !network_->isNetworkConnected()) {
        monitor->logWithLevel(7, 23035, "Network not connected, ignoring upload request");
        updateSchedule();
        return;
    }
    auto config = DAVRemoteConfig::current();
    // With an expired configuration no new bundles are made, but those already queued still go
    // out. Once the queue is empty the configuration is fetched, and its reply leads back to
    // bundling.
    const bool expired = config->isExpired();
    if (!expired) {
        // The work is done in the condition: it bundles until nothing is left to consume or the
        // limit per run is reached. Each successful step also ends a suspension.
        for (int32_t i = 0; i < config->maxBundlesCreatedPerIteration() && bundleRawEvents(); ++i) {
        }
    }
    foundation::Error error;
    auto bundles = DAVBundleQueueTable(*database).queryBundlesWithCountLimit(config->uploadMaxBundlesLimit(),
                                                                             config->uploadMaxSizeLimitBytes(), &error);
    // No value means the query failed, while an empty list means an empty queue; only the latter
    // may lead to a configuration fetch.
    if (!bundles) {
        monitor->logWithLevel(1, 23036, "Failed to query bundles. Error", DAVErrorObject(error));
        backgroundTask_.end();
        return;
    }
    if (bundles->empty()) {
        monitor->logWithLevel(7, 23037, "No data to upload");
        if (expired) {
            fetchRemoteConfig();
        } else {
            backgroundTask_.end();
        }
        return;
    }
    const double current = now();
    if (const double success = persistedConfig_->lastSuccessfulUploadTimestamp(); !isNone(success)) {
        monitor->logWithLevel(7, 23038, "Uploading events. Elapsed time since last successful upload (s)",
                              Value(std::fabs(current - success)));
    }

    const NANOMessage first = bundles->front().bundle;
    std::string resettableDeviceID, vendorDeviceID;
    // Takes the first device ID found in queue order, as leading bundles may carry none. The loop
    // stops at once on a hit, so at most one of the two strings is filled, which the filter below
    // requires. A bundle with both kinds counts by its resettable ID.
    for (const auto& pair : *bundles) {
        const NANOMessage bundle = pair.bundle;
        resettableDeviceID = nonEmptyString(bundle, Field::resettable_device_id);
        if (!resettableDeviceID.empty()) break;
        vendorDeviceID = nonEmptyString(bundle, Field::vendor_device_id);
        if (!vendorDeviceID.empty()) break;
    }
    // The first bundle always passes: the app ID is its own, and its device ID is either the
    // chosen one or empty. The batch therefore holds at least one bundle.
    auto batch = filteredBundlesWithCompatibleAppID(nonEmptyString(first, Field::app_id), resettableDeviceID,
                                                    vendorDeviceID, *bundles);

    // One time for the whole batch, so that every bundle in it carries the same upload time.
    const int64_t uploadTime = DAVMillisecondsFromSeconds(current);
    const bool checksum = config->checksumEnabled();
    foundation::Array bundleValues, rowIDs;
    for (const auto& pair : batch) {
        const NANOMessage bundle = pair.bundle;
        NANOSetInt64(bundle, Field::upload_library_version, DAVIdentity::zodAzevazirodoLibraryVersion());
        NANOSetInt64(bundle, Field::upload_time_ms, uploadTime);
        // Must come after the other fields are set and before serialising: the checksum covers the
        // bundle with its version and upload time but without a checksum field. It is cleared even
        // when checksums are disabled, so no earlier value is sent.
        NANOClearField(bundle, Field::checksum);
        if (checksum) {
            if (auto bytes = bundle->protoBuffer()) NANOSetInt64(bundle, Field::checksum, dav_64LSBMD5(*bytes));
        }
        bundleValues.push_back(NANOMessageValue(bundle));
        // The IDs are collected in step with the bundles, so the reply deletes or counts a retry
        // for exactly the rows that were sent.
        rowIDs.push_back(Value(pair.rowID));
    }
    auto message = DAVPBMeasurementBatch::initWithMessageInfo(nullptr);
    NANOSetArray(message, DAVPBMeasurementBatch::bundles, bundleValues);
    auto payload = message->protoBuffer();
    monitor->logWithLevel(7, 23039, "Measurement data sent to network. Timestamp (ms), data", Value(uploadTime),
                          NANOMessageValue(message));
    // A batch that cannot be marked is not sent: its success would delete the bundles of
    // the batch marked before it. The run ends as a failed query does; the next event or
    // reply schedules again.
    if (!payload || !setUploadInProgressWithBundleIDs(rowIDs)) {
        backgroundTask_.end();
        return;
    }
    // An upload that never completes counts as failed.
    persistedConfig_->setLastFailedUploadTimestamp(current);
    // Set before posting, so that the reply, which clears it, cannot come first and leave it set
    // for good.
    networkRequestPending_ = true;
    network_->setTimeoutInterval(config->networkTimeout());
    std::weak_ptr<runtime::Object> weakOwner = owner();
    const std::string requestID =
        network_->postURL(foundation::URL::fromString(DAVMeasurementUploadURL()), std::move(*payload),
                          scheduler_->workerQueue(), config->isNetworkBackgroundSessionEnabled(),
                          [this, weakOwner](const std::shared_ptr<foundation::HTTPURLResponse>& response,
                                            const std::optional<foundation::Data>&, const foundation::ErrorPtr& error) {
                              auto owner = weakOwner.lock();
                              if (!owner) return;
                              // Cleared before the handler runs, because on success the handler
                              // may call uploadData at once, and that refuses to run while a
                              // request is pending.
                              networkRequestPending_ = false;
                              networkUploadCompletionHandlerWithResponse(response, error);
                          });
    if (requestID.empty()) {
        monitor->logWithLevel(1, 23040, "Unable to create network session.");
        uploadingBundleIDs_.reset();
    }
}

void DAVUploader::networkUploadCompletionHandlerWithResponse(
    const std::shared_ptr<foundation::HTTPURLResponse>& response, const foundation::ErrorPtr& error) {
    worker_.assertCurrent();
    auto monitor = DAVMeasurementMonitor();
    // Without a response the code is 0, which takes the failure path below.
    const long code = response ? response->statusCode() : 0;
    const double current = now();
    if (code == utilities::kDUROzozureHTTPStatusOK || code == utilities::kDUROzozureHTTPStatusNoContent) {
        monitor->logWithLevel(7, 23044, "Successful upload. Got network response. Code, size", Value(int64_t(code)),
                              Value(response->expectedContentLength()));
        // Both times are written before the schedule is updated, since nextUploadingTime reads
        // them. The clearing also removes the failure time that uploadData records in advance of
        // each post.
        persistedConfig_->setLastSuccessfulUploadTimestamp(current);
        DAVClearFailedRequests(*persistedConfig_);
        updateSchedule();
        if (uploadingBundleIDs_ && !removeBundlesFromDatabaseWithIDs(*uploadingBundleIDs_)) {
            monitor->logWithLevel(1, 23045, "Unable to delete uploaded bundles. Uploads will be suspended for seconds",
                                  Value(kDAVMeasurementSuspensionTimeInterval));
            // The sent bundles are still queued, so uploading again at once would send them a
            // second time. The suspension holds that off.
            suspendUploads();
        } else {
            suspendedUploadTimestamp_.reset();
        }
        // Released before the next run, which could not mark its own batch otherwise.
        uploadingBundleIDs_.reset();
        // This is how a long queue drains: each successful reply starts the run for the next
        // batch. After a failed deletion uploadData stops at the suspension and only updates the
        // schedule.
        if ((network_->isNetworkConnected() && hasDataToUpload()) || DAVRemoteConfig::current()->isExpired()) {
            uploadData();
        } else {
            updateSchedule();
        }
        return;
    }
    // Replaces the time recorded at the start of the upload with that of the reply, from which the
    // retry waits are judged.
    DAVRecordFailedRequest(*persistedConfig_, code, current);
    monitor->logWithLevel(7, 23043, "Network upload failed. Will retry later. Code, error", Value(int64_t(code)),
                          error ? DAVErrorObject(*error) : Value());
    // Must precede the reset below, as it takes the rows from the batch in flight.
    incrementRetryCounter();
    uploadingBundleIDs_.reset();
    // Comes last so that it sees the new failure and back-off times. The bundles remain queued for
    // the retry.
    updateSchedule();
}

void DAVUploader::incrementRetryCounter() {
    worker_.assertCurrent();
    auto database = parts_.database();
    // With no batch in flight there is nothing to count, and this is not treated as an error.
    if (!database || !uploadingBundleIDs_) return;
    const foundation::Array ids = *uploadingBundleIDs_;
    (void)database->performTransaction([&] {
        foundation::Error error;
        if (DAVBundleQueueTable(*database).incrementRetryCounterForBundlesWithIDs(ids, &error)) return true;
        DAVMeasurementMonitor()->logWithLevel(1, 23166, "Failed to update the bundles' retry counts. Error",
                                              DAVErrorObject(error));
        return false;
    });
}

bool DAVUploader::removeBundlesFromDatabaseWithIDs(const foundation::Array& bundleIDs) {
    auto database = parts_.database();
    // The caller takes this for a failed deletion and suspends uploads.
    if (!database) return false;
    const bool removed = database->performTransaction([&] {
        foundation::Error error;
        if (DAVBundleQueueTable(*database).deleteBundlesWithRowIDs(bundleIDs, &error)) return true;
        DAVMeasurementMonitor()->logWithLevel(1, 23122, "Failed to delete bundles from database. Error",
                                              DAVErrorObject(error));
        return false;
    });
    // The service has the bundles: their removal must outlive a power cut and a lost log, or the
    // next upload sends them again. Folded into the file before the next bundle is built.
    if (removed && database->sqliteStore()) (void)database->sqliteStore()->foldLogIntoFile();
    // Reports the deletion alone; the outcome of folding the log does not change it.
    return removed;
}

void DAVUploader::rawEventInserted(DAVDatabase& database, uint64_t rawEventsChangeCountBefore, double timestamp,
                                   bool realtime) {
    worker_.assertCurrent();
    uploadDataFacts_.rawEventInserted(database, rawEventsChangeCountBefore, timestamp, realtime);
}

void DAVRecordFailedRequest(DAVPersistedConfig& persistedConfig, long statusCode, double now) {
    persistedConfig.setLastFailedUploadTimestamp(now);
    // Other codes, including 0 for no response, leave an earlier back-off time as it was; it stays
    // until DAVClearFailedRequests resets it or a new one replaces it.
    if (statusCode == utilities::kDUROzozureHTTPStatusCodeUnavailable ||
        statusCode == utilities::kDUROzozureHTTPStatusCodeCannotAcceptTraffic) {
        persistedConfig.setLastBackoffTimestamp(now);
    }
}

// Zero reads as "never" to the schedule: no back-off applies, and the failure lies before any
// ordinary data, so no retry waits are added.
void DAVClearFailedRequests(DAVPersistedConfig& persistedConfig) {
    persistedConfig.setLastFailedUploadTimestamp(0);
    persistedConfig.setLastBackoffTimestamp(0);
}
