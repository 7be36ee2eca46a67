#pragma once
// DAVSearchAdAttributionReporter: the engine's search-ad reporter (DAVSearchAdReporter.h),
// registered as its factory at load. It finds out once per installation whether the app
// was installed from a search-ad campaign, asking the platform's client
// (DAVSearchAdClient.h) at most once a day and ten times in all, and reports an attributed
// installation as "_cmp" (origin "auto") with "source" "Apple" and "medium" "search". Its
// progress lives in the persisted state: the result ("/vazuru/measurement/
// is_search_ad_campaign", settled for good once present), the last attempt's time and the
// number of attempts.
//
// - initWithWorkerQueue: null without a queue (32000) or persisted state (32001), after
//   more than 9 attempts (no log), or when a result is persisted (32002); else a disabled
//   reporter whose alarm "Search Ad campaign report alarm" runs on the worker queue.
// - start: scheduleSearchAdReport when the client exists, else 32003 and nothing more.
// - scheduleSearchAdReport, in order: no alarm (dropped) → 32013; disabled → the alarm is
//   cancelled (and kept); a persisted result → 32004 and cancelScheduling; the alarm armed
//   → 32005; more than 9 attempts → 32007 and cancelScheduling; else 32006 and the alarm is
//   armed for 86,400 s minus the time since the last attempt (0 or less fires at once).
//   The alarm holds the reporter weakly and runs maybeLogIAdCampaignEvent.
// - maybeLogIAdCampaignEvent: with a client, the last attempt becomes now, then
//   lookUpAdConversionDetails, then scheduleSearchAdReport (the next day's attempt stands
//   while the answer is awaited).
// - lookUpAdConversionDetails: counts the attempt, then asks the client. Its answer (held
//   weakly, ignored once the reporter is gone): details with an error → 32010 and
//   scheduleSearchAdReport; neither → 32011 and scheduleSearchAdReport; a first details
//   entry that is empty or no dictionary → scheduleSearchAdReport; the client's
//   placeholder (campaign ID "1234567890", name "CampaignName") → 32012 and
//   scheduleSearchAdReport; else the result ("iad-attribution" read as the platform reads
//   a text's or number's truth, "iad-campaign-name", "iad-keyword") and cancelScheduling.
//   Conversion dates: attributed when the impression date is there; the attribution BOOL
//   as given; then cancelScheduling. Values of another kind than expected count as absent.
// - logCampaignEventWithSearchAdCampaign: under the reporter's lock, a persisted result
//   → 32008 and nothing more, else the result is persisted; then, only when attributed,
//   "_cmp" with "campaign" and "term" when not empty and "click_timestamp" = the first
//   open in ms minus 1 when that is at least 2 ms (else 32009).
// - cancelScheduling: cancels the alarm and drops it for good; destruction does the same.
//
// Threads: start, maybeLogIAdCampaignEvent and lookUpAdConversionDetails run on the worker
// queue (asserted). The client answers on its own thread, so scheduleSearchAdReport,
// cancelScheduling and logCampaignEventWithSearchAdCampaign may run on any thread: the
// alarm is read, armed and dropped, and the result checked and stored, under the
// reporter's recursive lock, so an answer dropping the alarm cannot race the worker
// arming it and two answers cannot both log "_cmp". The enabled switch is atomic.

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "measurement/engine/DAVAlarm.h"
#include "measurement/engine/DAVSearchAdReporter.h"
#include "measurement/foundation/DAVPersistedConfig.h"
#include "platform/dispatch/Mutex.h"
#include "platform/dispatch/Queue.h"
#include "platform/runtime/Object.h"

inline constexpr const char kDAVSearchAdReporterAlarmName[] = "Search Ad campaign report alarm";

class DAVSearchAdAttributionReporter : public DAVSearchAdReporter,
                                       public std::enable_shared_from_this<DAVSearchAdAttributionReporter> {
public:
    static std::shared_ptr<DAVSearchAdAttributionReporter> initWithWorkerQueue(
        const std::shared_ptr<dispatch::Queue>& workerQueue,
        const std::shared_ptr<DAVPersistedConfig>& persistedConfig);
    ~DAVSearchAdAttributionReporter() override;
    DAVSearchAdAttributionReporter(const DAVSearchAdAttributionReporter&) = delete;
    DAVSearchAdAttributionReporter& operator=(const DAVSearchAdAttributionReporter&) = delete;

    void setSearchAdReporterEnabled(bool enabled) override { enabled_ = enabled; }
    bool isSearchAdReporterEnabled() const { return enabled_; }
    void start() override;
    void scheduleSearchAdReport();
    void maybeLogIAdCampaignEvent();
    void lookUpAdConversionDetails();
    void logCampaignEventWithSearchAdCampaign(bool attributed, const std::optional<std::string>& campaign,
                                              const std::optional<std::string>& term);
    void cancelScheduling();
    // The client's shared instance, or null (DAVSearchAdClientSharedInstance).
    static runtime::Id adClientInstance();

    // The alarm, null once dropped.
    std::shared_ptr<DAVAlarm> searchAdReporterAlarm() const;

    struct Passkey {
        explicit Passkey() = default;
    };
    DAVSearchAdAttributionReporter(Passkey, std::shared_ptr<dispatch::Queue> workerQueue,
                                   std::shared_ptr<DAVPersistedConfig> persistedConfig);

private:
    void handleAttributionDetails(const std::optional<foundation::Dictionary>& details,
                                  const std::shared_ptr<foundation::Error>& error);
    void settle(bool attributed, const std::optional<std::string>& campaign, const std::optional<std::string>& term);
    void cancelSchedulingLocked() REQUIRES(mutex_);

    const std::shared_ptr<dispatch::Queue> workerQueue_;
    const std::shared_ptr<DAVPersistedConfig> persistedConfig_;
    std::atomic<bool> enabled_{false};
    // The reporter's lock: also held over the persisted result's check-and-store.
    mutable dispatch::Mutex mutex_;
    std::shared_ptr<DAVAlarm> alarm_ GUARDED_BY(mutex_);
};
