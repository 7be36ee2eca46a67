// The first open of the app: "_fi" and "_fot", the event "_f", the engine's session start,
// the first engagement "_e" and the launch link's campaign, once per installation (and again
// after a reset of the data).

#include "measurement/engine/DAVFirstOpen.h"

#include <limits>

#include "measurement/analytics/DAVAnalytics.h"
#include "measurement/engine/DAVParseVersion.h"
#include "measurement/engine/DAVRemoteConfig.h"
#include "measurement/foundation/DAVError.h"
#include "measurement/foundation/DAVKeychainWrapper.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "measurement/foundation/DAVNumericUtil.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Text.h"
#include "platform/time/Clock.h"

namespace {

using foundation::Value;

// Origin given to both user properties and to both events reported below.
constexpr const char kFirstOpenOrigin[] = "auto";
constexpr const char kFirstOpenTimeProperty[] = "_fot";
constexpr const char kFirstOpenAfterInstallProperty[] = "_fi";

constexpr int64_t kMillisecondsPerHour = 3600000;

Value int64Object(int64_t value) { return DAVValueObject(DAVValue::initWithInt64(value)); }

}  // namespace

// time_ is settled here, before any report: a numeric stored load time wins, so a start that
// follows an unreported first open still dates it with the earlier load.
DAVFirstOpen::DAVFirstOpen(std::shared_ptr<dispatch::Queue> workerQueue,
                           std::shared_ptr<DAVPersistedConfig> persistedConfig, const DAVEngineParts& parts,
                           const DAVWipeout& wipeout, Hooks hooks)
    : worker_(std::move(workerQueue)), persistedConfig_(std::move(persistedConfig)), parts_(parts), wipeout_(wipeout),
      hooks_(std::move(hooks)) {
    // The library's first load in this installation is the time of its first open.
    if (auto loaded = persistedConfig_->loadTimestampValue(); loaded && loaded->isNumber()) {
        time_ = loaded->doubleValue();
    } else {
        time_ = DAVAnalytics::loadTimestamp();
        // Stored at once, so a process that ends before the first open is kept hands the same time
        // to the next start. A stored value that is not a number is replaced here too.
        persistedConfig_->setLoadTimestampValue(Value(time_.load()));
    }
}

// Example: 7200001 has remainder 1, so it becomes 7200000 + 3600000 = 10800000, and 7200000 itself
// gives the same. The remainder takes the sign of the argument, so the subtraction moves towards
// zero and cannot overflow; the addition is the step that needs the check.
int64_t DAVFirstOpen::timestampMillisRoundedUpToNextHour(int64_t milliseconds) {
    int64_t rounded = 0;
    // Near the 64-bit maximum the next hour cannot be told: the maximum stands for it.
    if (__builtin_add_overflow(milliseconds - milliseconds % kMillisecondsPerHour, kMillisecondsPerHour, &rounded)) {
        return std::numeric_limits<int64_t>::max();
    }
    return rounded;
}

void DAVFirstOpen::startOver(double loadTimestamp, bool reportNow) {
    worker_.assertCurrent();
    // Memory and the persisted config change together: report() dates its events with time_, while
    // a restart before the report reads the stored value.
    time_ = loadTimestamp;
    persistedConfig_->setLoadTimestampValue(Value(loadTimestamp));
    if (reportNow) {
        report();
    } else {
        // This debt lives in memory alone; the load time stored above is what a restart finds.
        owed_ = true;
    }
}

void DAVFirstOpen::reportOwed() {
    worker_.assertCurrent();
    if (!owed_) return;
    report();
    owed_ = false;
}

// Chooses between two paths by whether "_fot" is stored: tidying up after a first open already
// kept, or reporting one. Without a user attributes table it returns before any persisted value is
// touched.
void DAVFirstOpen::report() {
    worker_.assertCurrent();
    auto userAttributes = parts_.userAttributes();
    if (!userAttributes) return;
    auto monitor = DAVMeasurementMonitor();
    auto remoteConfig = DAVRemoteConfig::current();
    foundation::Error error;
    auto opened = userAttributes->containsUserAttributeWithName(kFirstOpenTimeProperty, &error);
    // Three answers are told apart: no value means the query failed, otherwise it says whether
    // "_fot" is there. A failure must not pass for "not there", or a second first open would be
    // reported.
    if (!opened) {
        monitor->logWithLevel(1, 23019, "Failed to query first open property. Error", DAVErrorObject(error));
        return;
    }
    const std::string appID = foundation::Bundle::mainBundle()->bundleIdentifier().value_or("");
    const auto storedCount =
        DAVKeychainWrapper::keychainValueWithIdentifier(kDAVFirstOpenCountKeychainIdentifier, appID);
    // Read before "_f" is handled, so the count covers earlier first opens and not the one about
    // to be reported. No stored item counts as 0.
    const int64_t count = storedCount ? foundation::longLongValue(*storedCount) : 0;

    if (*opened) {
        // An installation that opened before the counter existed counts one first open.
        if (count <= 0) {
            (void)DAVKeychainWrapper::upsertKeychainValue(Value("1"), kDAVFirstOpenCountKeychainIdentifier, appID);
        }
        // The constructor stores a load time whenever it finds none, so a start after the first
        // open leaves one as well. It is removed here, or the next start would take it for its
        // own. This also finishes the removal when a kill came between the commit and the callback
        // in reportFirstOpen().
        persistedConfig_->setDeferredAnalyticsCollection(std::nullopt);
        persistedConfig_->setLoadTimestampValue(std::nullopt);
        if (remoteConfig->sessionImmediateStartEnabled()) {
            hooks_.reportSessionStart(foundation::Clock::current()->now());
        }
        return;
    }

    // "_fi", "_fot" and the events they stand for under one commit: "_fot" kept alone by a
    // kill would make the next start take the first open for reported.
    const auto database = parts_.database();
    // Without a database, or when beginGroup() answers false, the steps still run, but the commit
    // below is skipped: only a group begun here is committed here.
    const auto store = database ? database->sqliteStore() : nullptr;
    const bool grouped = store && store->beginGroup();
    reportFirstOpen(*userAttributes, count);
    // Reached after an early return of reportFirstOpen() too. A "_fi" kept without "_fot" does no
    // harm to the next report, which looks for "_fot" and goes through the steps again.
    if (grouped) (void)store->commitGroup();
}

void DAVFirstOpen::reportFirstOpen(DAVUserAttributesTable& userAttributes, int64_t count) {
    auto monitor = DAVMeasurementMonitor();
    auto remoteConfig = DAVRemoteConfig::current();
    foundation::Error error;
    // Copied once from the atomic, so the properties, both events and the session start share one
    // time.
    const double initTimestamp = time_;
    // Feeds two opposite flags: a counter of 2 gives "_fi" 1 and "_uwa" 0, whatever the version
    // says.
    const bool firstOpenAfterInstall = count > 0 || DAVParseVersion();
    const int64_t persistedFirstOpen = persistedConfig_->firstOpenTimestampMilliseconds();
    // Stored in milliseconds, with 0 for none: 1500 dates "_fi" at 1.5 s, and 0 dates it at the
    // load time.
    const double firstOpenAfterInstallSetTime =
        persistedFirstOpen != 0 ? static_cast<double>(persistedFirstOpen) / 1000 : initTimestamp;
    hooks_.setUserProperty(DAVUserAttribute::initWithOrigin(kFirstOpenOrigin, kFirstOpenAfterInstallProperty,
                                                            DAVValue::initWithInt64(firstOpenAfterInstall ? 1 : 0),
                                                            firstOpenAfterInstallSetTime));
    // The hook returns nothing, so reading the property back is how a failed set is noticed.
    // Stopping here leaves "_fot" unset, which keeps the first open due.
    auto stored = userAttributes.containsUserAttributeWithName(kFirstOpenAfterInstallProperty, &error);
    if (!stored) {
        monitor->logWithLevel(1, 23161, "Failed to query first open after install property after setting it. Error",
                              DAVErrorObject(error));
        return;
    }
    if (!*stored) {
        monitor->logWithLevel(1, 23162, "Failed to set first open after install property");
        return;
    }

    // The load time comes from the persisted suite: a wild value saturates, never overflows.
    const int64_t firstOpenMillis = DAVMillisecondsFromSeconds(initTimestamp);
    // Only the value of "_fot" is rounded up to the hour; the property's own set time stays the
    // exact load time.
    hooks_.setUserProperty(DAVUserAttribute::initWithOrigin(
        kFirstOpenOrigin, kFirstOpenTimeProperty,
        DAVValue::initWithInt64(timestampMillisRoundedUpToNextHour(firstOpenMillis)), initTimestamp));
    stored = userAttributes.containsUserAttributeWithName(kFirstOpenTimeProperty, &error);
    if (!stored) {
        monitor->logWithLevel(1, 23020, "Failed to query first open property after setting it. Error",
                              DAVErrorObject(error));
        return;
    }
    if (!*stored) {
        monitor->logWithLevel(1, 23021, "Failed to set first open property");
        return;
    }

    // Taken once and added to both "_f" and "_e", so the two events describe the same screen.
    const auto screenParameters = DAVCurrentScreenParameters();
    foundation::Dictionary parameters{
        {"_pfo", int64Object(count < 1 ? 0 : count)},
        {"_uwa", int64Object(firstOpenAfterInstall ? 0 : 1)},
    };
    if (const auto& previous = wipeout_.previousDOZAppID(); previous && !previous->empty()) {
        parameters["_pdoz"] = DAVValueObject(DAVValue::initWithString(*previous));
    }
    // Must be read before the removal registered below, which clears the flag.
    if (auto deferred = persistedConfig_->deferredAnalyticsCollection(); deferred && deferred->boolValue()) {
        parameters["_dac"] = int64Object(1);
    }
    if (remoteConfig->efficientEngagementReportingEnabled()) parameters["_et"] = int64Object(1);
    auto firstOpen =
        DAVEvent::initWithOrigin(Value(kFirstOpenOrigin), false, Value("_f"), initTimestamp, 0, parameters);
    if (firstOpen) {
        (void)firstOpen->addScreenParameters(screenParameters);
        hooks_.handleEvent(firstOpen);
    }
    // Once the rows are kept: a kill before leaves them to the first open of the next start.
    if (auto database = parts_.database()) {
        // The callback holds the persisted config itself and not this object, so it stays valid
        // however late the commit comes.
        database->afterCommit([persistedConfig = persistedConfig_] {
            persistedConfig->setDeferredAnalyticsCollection(std::nullopt);
            persistedConfig->setLoadTimestampValue(std::nullopt);
        });
    }
    if (firstOpen) DAVAnalytics::notifyEventListeners(firstOpen);

    if (remoteConfig->sessionImmediateStartEnabled()) {
        hooks_.reportSessionStart(initTimestamp);
    }
    if (!remoteConfig->redundantEngagementRemovalEnabled()) {
        foundation::Dictionary engagement{{"_et", int64Object(1)}};
        if (remoteConfig->efficientEngagementReportingEnabled()) engagement["_fr"] = int64Object(1);
        if (auto event =
                DAVEvent::initWithOrigin(Value(kFirstOpenOrigin), false, Value("_e"), initTimestamp, 0, engagement)) {
            (void)event->addScreenParameters(screenParameters);
            hooks_.handleEvent(event);
            DAVAnalytics::notifyEventListeners(event);
        }
    }
    // Stored after "_fi" was dated above, so this run does not see its own value; a later first
    // open that finds it dates "_fi" with it. DAVIdentity also reads a value other than 0 as proof
    // that the installation has opened before.
    persistedConfig_->setFirstOpenTimestampMilliseconds(firstOpenMillis);
    // A link kept from the launch counts as clicked just before the first open.
    int64_t clickMillis = 0;
    // The subtraction can overflow only at the 64-bit minimum, where the click then shares the
    // first open's time.
    if (__builtin_sub_overflow(firstOpenMillis, int64_t(1), &clickMillis)) clickMillis = firstOpenMillis;
    hooks_.reportStoredCampaign(clickMillis);
}
