/*
 * Asks the search ad client whether a search ad led to the app and logs a positive answer as a
 * "_cmp" event. An alarm on the worker queue starts each look-up, which counts itself, sends the
 * request and sets the next alarm without waiting for the answer. An answer either leaves the
 * retry in place or settles the matter, which stores the result and ends the look-ups. The retry
 * count, last look-up time and result live in the persisted config. The alarm is guarded by
 * mutex_, and once it is null nothing can be scheduled again.
 */
#include "measurement/reporters/DAVSearchAdAttributionReporter.h"

#include <cmath>
#include <limits>

#include "measurement/engine/DAVCampaignParameters.h"
#include "measurement/engine/DAVMeasurement.h"
#include "measurement/foundation/DAVError.h"
#include "measurement/foundation/DAVInterop.h"
#include "measurement/reporters/DAVSearchAdClient.h"
#include "platform/foundation/Text.h"
#include "platform/time/Clock.h"

namespace {

using foundation::Value;

// The tests are "greater than", and the count rises before each request. A stored 9 therefore
// still allows a look-up, which makes it 10 and is the last: ten from a count of zero.
constexpr int64_t kMaxRetries = 9;  // attempts beyond this many end the look-ups
constexpr double kRetryInterval = 86400;

constexpr const char kPlaceholderCampaignID[] = "1234567890";
constexpr const char kPlaceholderCampaignName[] = "CampaignName";

// The text under the key; nothing when absent or not text.
std::optional<std::string> textFor(const foundation::Dictionary& attribution, const char* key) {
    auto found = attribution.find(key);
    if (found == attribution.end() || !found->second.isString()) return std::nullopt;
    return found->second.stringOr();
}

// The attribution flag: a text read as the platform reads a text's truth, or a number's.
bool attributionFlag(const foundation::Dictionary& attribution) {
    auto found = attribution.find("iad-attribution");
    if (found == attribution.end()) return false;
    if (found->second.isString()) return foundation::boolValue(found->second.stringOr());
    return found->second.boolValue();
}

// The constant below runs this constructor during static initialisation, so the factory is
// registered just by linking this code in. A null from initWithWorkerQueue is passed on to whoever
// calls the factory.
struct SearchAdReporterRegistrar {
    SearchAdReporterRegistrar() {
        (void)DAVRegisterSearchAdReporterFactory(
            [](const std::shared_ptr<dispatch::Queue>& workerQueue,
               const std::shared_ptr<DAVPersistedConfig>& persistedConfig) -> std::shared_ptr<DAVSearchAdReporter> {
                return DAVSearchAdAttributionReporter::initWithWorkerQueue(workerQueue, persistedConfig);
            });
    }
};
const SearchAdReporterRegistrar registeredSearchAdReporter;

}  // namespace

std::shared_ptr<DAVSearchAdAttributionReporter> DAVSearchAdAttributionReporter::initWithWorkerQueue(
    const std::shared_ptr<dispatch::Queue>& workerQueue, const std::shared_ptr<DAVPersistedConfig>& persistedConfig) {
    auto monitor = DAVMeasurement::monitor();
    if (!workerQueue) {
        monitor->logWithLevel(1, 32000, "Cannot init Search Ad reporter. Queue must be provided");
        return nullptr;
    }
    if (!persistedConfig) {
        monitor->logWithLevel(1, 32001, "Cannot init Search Ad reporter. Persisted config must be provided");
        return nullptr;
    }
    // Used-up attempts, a count of 10 or more, give no reporter and no log entry.
    if (persistedConfig->searchAdRetryCount() > kMaxRetries) return nullptr;
    if (persistedConfig->searchAdCampaignValue()) {
        monitor->logWithLevel(7, 32002,
                              "Search Ad campaign attribution was already reported. Do not start Search Ad Reporter.");
        return nullptr;
    }
    return std::make_shared<DAVSearchAdAttributionReporter>(Passkey(), workerQueue, persistedConfig);
}

// The alarm is built from the member workerQueue_, as the parameter has been moved from by then.
// This needs workerQueue_ to be declared before alarm_.
DAVSearchAdAttributionReporter::DAVSearchAdAttributionReporter(Passkey, std::shared_ptr<dispatch::Queue> workerQueue,
                                                               std::shared_ptr<DAVPersistedConfig> persistedConfig)
    : workerQueue_(std::move(workerQueue)), persistedConfig_(std::move(persistedConfig)),
      alarm_(DAVAlarm::create(workerQueue_, kDAVSearchAdReporterAlarmName)) {}

// The alarm's block holds the reporter weakly, so a pending alarm does not keep it alive and is
// cancelled here.
DAVSearchAdAttributionReporter::~DAVSearchAdAttributionReporter() { cancelScheduling(); }

runtime::Id DAVSearchAdAttributionReporter::adClientInstance() { return DAVSearchAdClientSharedInstance(); }

std::shared_ptr<DAVAlarm> DAVSearchAdAttributionReporter::searchAdReporterAlarm() const {
    dispatch::MutexLock lock(mutex_);
    return alarm_;
}

void DAVSearchAdAttributionReporter::start() {
    workerQueue_->assertCurrent();
    if (!adClientInstance()) {
        DAVMeasurement::monitor()->logWithLevel(
            7, 32003, "iAd framework is not linked. Search Ad Attribution Reporter is disabled.");
        return;
    }
    scheduleSearchAdReport();
}

// Holds mutex_ throughout, which is why the branches below call cancelSchedulingLocked and not
// cancelScheduling, which takes the lock itself.
void DAVSearchAdAttributionReporter::scheduleSearchAdReport() {
    auto monitor = DAVMeasurement::monitor();
    dispatch::MutexLock lock(mutex_);
    if (!alarm_) {
        monitor->logWithLevel(4, 32013, "Search Ad Campaign attribution alarm is already canceled");
        return;
    }
    if (!enabled_) {
        // Cancelled but kept, so a later call can schedule it again once enabled_ is true. The
        // branches that end the look-ups drop the alarm as well.
        alarm_->cancel();
        return;
    }
    if (persistedConfig_->searchAdCampaignValue()) {
        monitor->logWithLevel(7, 32004,
                              "Search Ad report not scheduled. Search Ad campaign attribution was already reported.");
        cancelSchedulingLocked();
        return;
    }
    // A pending alarm keeps its time, so a failed answer that asks for a retry does not push back
    // the one set after the look-up.
    if (alarm_->scheduledTimestamp()) {
        monitor->logWithLevel(4, 32005, "Search Ad Campaign attribution alarm is already scheduled");
        return;
    }
    // Reached after the last allowed look-up. Only the alarm goes: an answer still on its way can
    // settle the result.
    if (persistedConfig_->searchAdRetryCount() > kMaxRetries) {
        monitor->logWithLevel(
            5, 32007, "Search Ad Campaign attribution exceeds the max number of retries. Do not schedule again.");
        cancelSchedulingLocked();
        return;
    }
    monitor->logWithLevel(7, 32006, "Scheduling Search Ad Report timer");
    // The wait counts from the stored attempt, so it carries over a restart: 3600 since the last
    // one leaves 86400 - 3600 = 82800. The absolute value keeps a stored time ahead of the clock
    // from stretching the delay beyond kRetryInterval.
    const double sinceLastAttempt =
        std::fabs(foundation::Clock::current()->now() - persistedConfig_->lastSearchAdLookUpTimestamp());
    alarm_->runAfterDelay(kRetryInterval - sinceLastAttempt, [weakSelf = weak_from_this()] {
        if (auto self = weakSelf.lock()) self->maybeLogIAdCampaignEvent();
    });
}

void DAVSearchAdAttributionReporter::maybeLogIAdCampaignEvent() {
    workerQueue_->assertCurrent();
    if (!adClientInstance()) return;
    // Stored before scheduling, which subtracts the time since this stamp; with the old stamp the
    // next delay would come out too short.
    persistedConfig_->setLastSearchAdLookUpTimestamp(foundation::Clock::current()->now());
    lookUpAdConversionDetails();
    // Covers a request that never gets an answer. If the answer has already settled the result,
    // the alarm is null and this call does nothing more than log.
    scheduleSearchAdReport();
}

void DAVSearchAdAttributionReporter::lookUpAdConversionDetails() {
    workerQueue_->assertCurrent();
    // Saturating: the count is read back from a file on the device.
    const int64_t count = persistedConfig_->searchAdRetryCount();
    // Counted before the request goes out, so an attempt that fails or is never answered uses up a
    // try too.
    persistedConfig_->setSearchAdRetryCount(count == std::numeric_limits<int64_t>::max() ? count : count + 1);
    std::weak_ptr<DAVSearchAdAttributionReporter> weakSelf = weak_from_this();
    // One handler for each form of answer. Only the details can lead to a retry; the other two
    // settle at once, without campaign or term. Of the two dates, only the presence of the
    // impression date matters.
    DAVSearchAdClientHandlers handlers{
        [weakSelf](std::optional<foundation::Dictionary> details, std::shared_ptr<foundation::Error> error) {
            if (auto self = weakSelf.lock()) self->handleAttributionDetails(details, error);
        },
        [weakSelf](std::optional<foundation::Date>, std::optional<foundation::Date> impressionDate) {
            if (auto self = weakSelf.lock()) self->settle(impressionDate.has_value(), std::nullopt, std::nullopt);
        },
        [weakSelf](bool attributed) {
            if (auto self = weakSelf.lock()) self->settle(attributed, std::nullopt, std::nullopt);
        },
    };
    (void)DAVSearchAdClientRequestAttribution(adClientInstance(), handlers);
}

void DAVSearchAdAttributionReporter::handleAttributionDetails(const std::optional<foundation::Dictionary>& details,
                                                              const std::shared_ptr<foundation::Error>& error) {
    auto monitor = DAVMeasurement::monitor();
    if (error && *error) {
        monitor->logWithLevel(1, 32010, "Cannot send request for Search Ad campaign attribution. Error",
                              DAVErrorObject(*error));
        scheduleSearchAdReport();
        return;
    }
    if (!details) {
        monitor->logWithLevel(1, 32011, "Cannot get Search Ad campaign attribution. Search Ad details are empty");
        scheduleSearchAdReport();
        return;
    }
    // Only the first entry is read, whatever its key. An empty result, or a first entry without a
    // filled dictionary, counts as no answer yet and is retried.
    const foundation::Dictionary* attribution = details->empty() ? nullptr : details->begin()->second.dictionary();
    if (!attribution || attribution->empty()) {
        scheduleSearchAdReport();
        return;
    }
    const auto campaign = textFor(*attribution, "iad-campaign-name");
    // Both texts must match: the placeholder ID with any other campaign name is taken as a real
    // answer.
    if (textFor(*attribution, "iad-campaign-id") == kPlaceholderCampaignID && campaign == kPlaceholderCampaignName) {
        monitor->logWithLevel(2, 32012, "Search Ad Reporter returns dummy data. Will retry next time.");
        scheduleSearchAdReport();
        return;
    }
    // A missing flag reads as false, and that is final as well: the result is stored and the
    // look-ups end.
    settle(attributionFlag(*attribution), campaign, textFor(*attribution, "iad-keyword"));
}

void DAVSearchAdAttributionReporter::settle(bool attributed, const std::optional<std::string>& campaign,
                                            const std::optional<std::string>& term) {
    // Logging takes and releases mutex_ before cancelScheduling takes it again, so the two must
    // stay separate steps.
    logCampaignEventWithSearchAdCampaign(attributed, campaign, term);
    cancelScheduling();
}

void DAVSearchAdAttributionReporter::logCampaignEventWithSearchAdCampaign(bool attributed,
                                                                          const std::optional<std::string>& campaign,
                                                                          const std::optional<std::string>& term) {
    auto monitor = DAVMeasurement::monitor();
    {
        // Test and store share one lock, so two positive answers cannot both reach the event. The
        // lock is released before the event is logged, keeping the analytics call outside it.
        dispatch::MutexLock lock(mutex_);
        if (persistedConfig_->searchAdCampaignValue()) {
            monitor->logWithLevel(5, 32008, "Search Ad Campaign is already tracked");
            return;
        }
        persistedConfig_->setSearchAdCampaignValue(Value(attributed));
    }
    if (!attributed) return;
    foundation::Dictionary parameters{{"source", Value("Apple")}, {"medium", Value("search")}};
    if (campaign && !campaign->empty()) parameters["campaign"] = Value(*campaign);
    if (term && !term->empty()) parameters["term"] = Value(*term);
    const int64_t firstOpenMilliseconds = persistedConfig_->firstOpenTimestampMilliseconds();
    // The click is placed one millisecond before the first open, and the limit of 2 keeps it at 1
    // or more: 1000 gives 999, 2 gives 1. For 0 or 1 the event goes out without the parameter.
    if (firstOpenMilliseconds >= 2) {
        parameters[kDAVCampaignClickTimestampParameter] = Value(firstOpenMilliseconds - 1);
    } else {
        monitor->logWithLevel(5, 32009, "Search Ad Campaign does not have click_timestamp.");
    }
    DAVLogInternalEvent("auto", "_cmp", std::move(parameters));
}

void DAVSearchAdAttributionReporter::cancelScheduling() {
    dispatch::MutexLock lock(mutex_);
    cancelSchedulingLocked();
}

// The caller must hold mutex_. Calling it again does nothing, as the alarm is already null.
void DAVSearchAdAttributionReporter::cancelSchedulingLocked() {
    if (alarm_) alarm_->cancel();
    alarm_ = nullptr;
}
