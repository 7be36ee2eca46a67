// Deep links and campaign events: the launch link kept until the engine has started, the
// link of a user activity, and the campaign event "_cmp" a link's query becomes.

#include "measurement/analytics/DAVAnalytics.h"
#include "measurement/engine/DAVCampaignParameters.h"
#include "measurement/engine/DAVMeasurement.h"
#include "measurement/foundation/DAVAEU.h"
#include "measurement/foundation/DAVInterop.h"
#include "measurement/foundation/DAVQueryString.h"
#include "measurement/foundation/DAVUserDefaults.h"
#include "platform/foundation/Text.h"
#include "platform/time/Clock.h"
#include "platform/uikit/UIApplication.h"

namespace {

using foundation::Value;

// Turns a link that opened the app into a campaign event, along two paths that meet on the worker
// queue. At launch the link is only written to user defaults with the time, and
// reportStoredCampaignEventOnWorkerQueue later takes it out and handles it. A link handed to
// handleOpenURL goes through a queued block instead. Both end in handleOpenURLOnWorkerQueue, which
// checks the query, builds the event and passes it to the intake and then to the listeners.
constexpr const char kCampaignEventName[] = "_cmp";
constexpr const char kCampaignEventOrigin[] = "auto";

// Links arrive through user activities from this system version on.
bool systemSupportsUserActivityLinks() { return foundation::intValue(DAVAEU::systemVersion()) >= 9; }

// Keeps the launch link for the engine, replacing one an earlier launch left unreported.
void storeLaunchLink(const std::string& link) {
    auto defaults = DAVUserDefaults::standardUserDefaults();
    // Link and time are written as a pair: the time saved here becomes the event's time when the
    // link is reported, however much later that is.
    defaults->setObject(Value(link), kDAVUserDefaultsDeepLinkKey);
    defaults->setObject(Value(foundation::Clock::current()->now()), kDAVUserDefaultsDeepLinkTimestampKey);
}

}  // namespace

// Looks for a link in the user activity first and falls back to the launch URL. It logs no event
// itself; at most one link is stored per call.
void DAVMeasurement::handleAppDidFinishLaunching(const foundation::Notification& notification) {
    (void)DAVSharedInstanceOfClass(kDAVScreenViewReporterClassName);  // the reporter exists from launch on
    const auto& launchOptions = notification.userInfo;
    if (launchOptions.empty()) return;
    if (systemSupportsUserActivityLinks()) {
        auto activities = launchOptions.find(uikit::UIApplicationLaunchOptionsUserActivityDictionaryKey);
        const foundation::Dictionary* dictionary =
            activities == launchOptions.end() ? nullptr : activities->second.dictionary();
        // The activity sits one level down, in a dictionary inside the launch options. A missing,
        // empty or differently typed entry gives null here and leads on to the launch URL.
        const Value* activity = dictionary && !dictionary->empty()
                                    ? activities->second.find(uikit::UIApplicationLaunchOptionsUserActivityKey)
                                    : nullptr;
        if (activity) {
            // An activity of another class or without a web link yields no URL, so the launch URL
            // below still gets its turn.
            auto url = deepLinkFromUserActivity(activity->objectAs<NSUserActivity>());
            if (url && !url->absoluteString().empty()) {
                storeLaunchLink(url->absoluteString());
                return;  // an activity's link wins over the launch URL
            }
        }
    }
    auto launchURL = launchOptions.find(uikit::UIApplicationLaunchOptionsURLKey);
    if (launchURL == launchOptions.end()) return;
    if (auto url = launchURL->second.objectAs<foundation::URL>(); url && !url->absoluteString().empty()) {
        storeLaunchLink(url->absoluteString());
    }
}

// Returns the web page URL of a browsing activity, or nullopt after logging which check failed.
// Callers need not check for a null activity or an old system first.
std::optional<foundation::URL> DAVMeasurement::deepLinkFromUserActivity(
    const std::shared_ptr<NSUserActivity>& userActivity) {
    auto monitor = DAVMeasurement::monitor();
    if (!userActivity) {
        monitor->logWithLevel(7, 23003, "User Activity is empty. User Activity", Value());
        return std::nullopt;
    }
    if (!systemSupportsUserActivityLinks()) {
        monitor->logWithLevel(7, 23004, "Deep Link is only supported on iOS 9 and above");
        return std::nullopt;
    }
    auto cls = runtime::classNamed(kNSUserActivityClassName);
    // Both selectors are confirmed before webpageURL and activityType are used below.
    if (!cls || !cls->instancesRespondTo(kNSUserActivityWebpageURLSelector) ||
        !cls->instancesRespondTo(kNSUserActivityActivityTypeSelector)) {
        monitor->logWithLevel(7, 23005, "NSUserActivity is not supported");
        return std::nullopt;
    }
    const auto& url = userActivity->webpageURL();
    if (userActivity->activityType() == NSUserActivityTypeBrowsingWeb && url && !url->absoluteString().empty()) {
        return url;
    }
    monitor->logWithLevel(7, 23006, "User Activity does not have Deep Link. User Activity",
                          Value::object(userActivity));
    return std::nullopt;
}

// Entry for a link that comes with no click time. A call made on the worker queue is logged and
// its link dropped, not run in place.
void DAVMeasurement::handleNonFirstOpenEventURL(const foundation::URL& url, double eventTimestampInSeconds) {
    if (scheduler_->workerQueue()->isCurrent()) {
        monitor()->logWithLevel(1, 23163, "Do not call handleNonFirstOpenOpenURL on the measurement worker queue");
        return;
    }
    handleOpenURL(url, std::nullopt, eventTimestampInSeconds);
}

void DAVMeasurement::handleOpenURL(const foundation::URL& url, std::optional<int64_t> clickTimestampInMs,
                                   double eventTimestampInSeconds) {
    if (url.absoluteString().empty()) return;
    handleDeepLink(url, clickTimestampInMs, eventTimestampInSeconds);
}

void DAVMeasurement::handleDeepLink(const foundation::URL& url, std::optional<int64_t> clickTimestampInMs,
                                    double eventTimestampInSeconds) {
    // The queued block holds the engine weakly: it does not keep it alive, and a link still
    // waiting when the engine goes away is dropped.
    std::weak_ptr<DAVMeasurement> weakSelf = std::static_pointer_cast<DAVMeasurement>(shared_from_this());
    scheduler_->scheduleOnWorkerQueueBlockID(
        "DAVMeasurement:361", [weakSelf, url, clickTimestampInMs, eventTimestampInSeconds] {
            if (auto self = weakSelf.lock()) {
                self->handleOpenURLOnWorkerQueue(url, clickTimestampInMs, eventTimestampInSeconds);
            }
        });
}

// Common end of both paths; it must run on the worker queue. A link without a query or without
// valid campaign parameters is logged and yields no event.
void DAVMeasurement::handleOpenURLOnWorkerQueue(const foundation::URL& url, std::optional<int64_t> clickTimestampInMs,
                                                double eventTimestampInSeconds) {
    worker_.assertCurrent();
    auto monitor = DAVMeasurement::monitor();
    const auto urlParams = dav_dictionaryWithHttpArgumentsString(url.query().value_or(""));
    if (urlParams.empty()) {
        monitor->logWithLevel(7, 23000, "Deep Link Web URL query is empty");
        return;
    }
    if (!DAVIsValidCampaignURLParamDictionary(urlParams)) {
        monitor->logWithLevel(7, 23001, "Deep Link does not contain valid required params. URL params",
                              Value(urlParams));
        return;
    }
    auto parameters = DAVCampaignEventParameters(urlParams);
    // Added after the parameters are built from the query, so a given click time replaces one
    // already under this key. Without one, the parameters stay as built.
    if (clickTimestampInMs) parameters[kDAVCampaignClickTimestampParameter] = Value(*clickTimestampInMs);
    // A campaign never predates the first open.
    const double firstOpenSeconds = static_cast<double>(persistedConfig_->firstOpenTimestampMilliseconds()) / 1000;
    // Both sides are in seconds. With a first open at 1700000000500 ms, an event time of
    // 1700000000 becomes 1700000000.5, while 1700000060 stays as it is.
    const double timestamp = std::max(firstOpenSeconds, eventTimestampInSeconds);
    auto event = DAVEvent::initWithOrigin(Value(kCampaignEventOrigin), false, Value(kCampaignEventName), timestamp, 0,
                                          parameters);
    if (!event) return;
    // The intake gets the event before the listeners hear of it; an event that could not be built
    // reaches neither.
    intakeFront_.handleEvent(event);
    DAVAnalytics::notifyEventListeners(event);
}

// Reports the link kept at launch at most once, by removing it from the defaults before handling
// it.
void DAVMeasurement::reportStoredCampaignEventOnWorkerQueue(std::optional<int64_t> clickTimestampInMs) {
    worker_.assertCurrent();
    auto defaults = DAVUserDefaults::standardUserDefaults();
    auto link = defaults->objectForKey(kDAVUserDefaultsDeepLinkKey);
    auto linkTimestamp = defaults->objectForKey(kDAVUserDefaultsDeepLinkTimestampKey);
    // Leaves before the removals, so an entry that is not a string, or is empty, stays until a
    // later launch link overwrites it.
    if (!link || !link->isString() || link->stringOr().empty()) return;
    // Removed before it is checked: a link that is no campaign is dropped for good.
    defaults->removeObjectForKey(kDAVUserDefaultsDeepLinkKey);
    defaults->removeObjectForKey(kDAVUserDefaultsDeepLinkTimestampKey);
    auto url = foundation::URL::fromString(link->stringOr());
    if (!url) return;
    // A missing or non-numeric time counts as 0, which the handler then raises to the first open
    // time.
    const double eventTimestamp = linkTimestamp && linkTimestamp->isNumber() ? linkTimestamp->doubleValue() : 0;
    handleOpenURLOnWorkerQueue(*url, clickTimestampInMs, eventTimestamp);
}
