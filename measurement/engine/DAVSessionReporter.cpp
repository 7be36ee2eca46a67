/*
 * Turns app activity and two alarms into session-start, engagement and background events. Becoming
 * active or switching reporting on can arm the session timer, which ends in logSessionStartEvent.
 * Each engagement event logged while the app is active arms the engagement timer again, so that
 * timer keeps a repeating chain going. The pending-start flag in the persisted config links these
 * paths: it is set when an expired session is found and cleared only when a start goes through or
 * a new reporter is made. Calls to the config, the alarms and the analytics layer are made with
 * the lock released.
 */
#include "measurement/engine/DAVSessionReporter.h"

#include <cmath>
#include <limits>

#include "measurement/analytics/DAVAnalytics.h"
#include "measurement/engine/DAVRemoteConfig.h"
#include "measurement/engine/DAVSecondsSinceBoot.h"
#include "measurement/foundation/DAVAEU.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "measurement/foundation/DAVValue.h"
#include "platform/dispatch/Mutex.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/time/Clock.h"

using foundation::Value;

namespace {

constexpr const char kAutoOrigin[] = "auto";

// Whole units toward zero, held within the 64-bit range (not a number: 0), so a clock or
// setting far out of range can never make an undefined conversion.
int64_t truncatedInt64(double value) {
    // Not a number fails both comparisons below and would reach the cast, which is undefined for
    // it.
    if (std::isnan(value)) return 0;
    // 2^63 is exact as a double, while the largest int64_t is not and would round up to it. The
    // upper test therefore includes the limit, and the lower one is strict because -2^63 itself
    // still fits.
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    if (value >= kLimit) return std::numeric_limits<int64_t>::max();
    if (value < -kLimit) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

// The multiplication happens before the truncation, so the fraction counts: 1.2345 s gives 1234
// ms, not 1000.
int64_t millisFromSeconds(double seconds) { return truncatedInt64(seconds * 1000); }

Value sessionInt64Object(int64_t value) { return DAVValueObject(DAVValue::initWithInt64(value)); }

}  // namespace

std::shared_ptr<DAVSessionReporter> DAVSessionReporter::initWithPersistedConfig(
    std::shared_ptr<DAVPersistedConfig> config) {
    auto reporter = std::make_shared<DAVSessionReporter>(Passkey(), std::move(config));
    // This needs the time-out the constructor has loaded. A reporter made while the app is
    // inactive stores false here, and handleAppDidBecomeActive tests for expiry again later.
    reporter->persistedConfig_->setStartNewSession(reporter->shouldStartNewSession());
    reporter->persistedConfig_->setEngagementTimeBeforeSessionStart(0);
    return reporter;
}

DAVSessionReporter::DAVSessionReporter(Passkey, std::shared_ptr<DAVPersistedConfig> config)
    : persistedConfig_(std::move(config)),
      sessionStartTimer_(DAVAlarm::create(dispatch::Queue::main(), "Session timer")),
      userEngagementTimer_(DAVAlarm::create(dispatch::Queue::main(), "Engagement timer")) {
    // The two intervals are read once. A later change of the settings reaches this reporter only
    // through the setters, unlike the switches, which the methods read from the current config on
    // each call.
    auto remoteConfig = DAVRemoteConfig::current();
    minimumSessionInterval_ = remoteConfig->sessionDefaultMinimumInterval();
    timeoutSessionInterval_ = remoteConfig->sessionDefaultTimeoutInterval();
    // One reading starts both clocks, so they agree until a redundant engagement event or a
    // freeride cut restarts just one of them.
    engagementStartUptime_ = freerideEngagementStartUptime_ = currentUptime();
}

DAVSessionReporter::~DAVSessionReporter() {
    sessionStartTimer_->cancel();
    userEngagementTimer_->cancel();
}

// ---- Clocks ----

double DAVSessionReporter::currentUptime() { return DAVSecondsSinceBoot(); }

double DAVSessionReporter::currentClockTime() { return foundation::Clock::current()->now(); }

double DAVSessionReporter::incurredEngagementTime() {
    const bool efficient = DAVRemoteConfig::current()->efficientEngagementReportingEnabled();
    double start;
    {
        dispatch::MutexLock lock(mutex_);
        // With efficient reporting the freeride clock counts, and a redundant "_e" does not
        // restart it. Otherwise the count runs from the last engagement event or activation.
        start = efficient ? freerideEngagementStartUptime_ : engagementStartUptime_;
    }
    const double incurred = currentUptime() - start;
    // An unknown boot time can lead here: an uptime of -1 against a start of 50 gives -51, which
    // becomes 0.
    if (incurred < 0) {
        DAVMeasurementMonitor()->logWithLevel(4, 33004, "Incurred engagement time is negative. Setting to 0.0 instead");
        return 0;
    }
    return incurred;
}

// ---- Engine side ----

void DAVSessionReporter::setReportingEnabled(bool enabled) {
    {
        dispatch::MutexLock lock(mutex_);
        reportingEnabled_ = enabled;
    }
    if (!enabled) {
        sessionStartTimer_->cancel();
        userEngagementTimer_->cancel();
        return;
    }
    // An alarm that already has a timestamp is left alone, so switching reporting on twice does
    // not put off a start that is already being waited for.
    if (persistedConfig_->startNewSession() && !sessionStartTimer_->scheduledTimestamp()) {
        rescheduleSessionStartTimer();
    }
    if (DAVIsAppActive() && !userEngagementTimer_->scheduledTimestamp()) rescheduleUserEngagementTimer();
}

bool DAVSessionReporter::isReportingEnabled() const {
    dispatch::MutexLock lock(mutex_);
    return reportingEnabled_;
}

void DAVSessionReporter::setMinimumSessionIntervalForTesting(double seconds) {
    if (seconds < 0) {
        DAVMeasurementMonitor()->logWithLevel(4, 33000,
                                              "Received negative minimum session duration. Setting to 0.0 instead.");
        seconds = 0;
    }
    {
        dispatch::MutexLock lock(mutex_);
        minimumSessionInterval_ = seconds;
    }
    // The new minimum is stored first because the rescheduling reads it back. An idle timer stays
    // idle and picks the value up when it is next armed.
    if (persistedConfig_->startNewSession() && sessionStartTimer_->scheduledTimestamp()) {
        rescheduleSessionStartTimer();
    }
}

void DAVSessionReporter::setTimeoutSessionInterval(double seconds) {
    if (seconds < 0) {
        DAVMeasurementMonitor()->logWithLevel(4, 33001,
                                              "Received negative timeout session duration. Setting to 0.0 instead.");
        seconds = 0;
    }
    // No alarm depends on the time-out, so nothing is re-armed: the next isSessionExpired simply
    // compares with the new value.
    dispatch::MutexLock lock(mutex_);
    timeoutSessionInterval_ = seconds;
}

double DAVSessionReporter::minimumSessionInterval() const {
    dispatch::MutexLock lock(mutex_);
    return minimumSessionInterval_;
}

double DAVSessionReporter::timeoutSessionInterval() const {
    dispatch::MutexLock lock(mutex_);
    return timeoutSessionInterval_;
}

// With a time-out of 1800 and the last activity at 10000, the session is live at 11800 and expired
// at 11801. A clock set back to 8000 is 2000 away and expires it too.
bool DAVSessionReporter::isSessionExpired() const {
    const double sinceActivity = std::fabs(currentClockTime() - persistedConfig_->lastSessionActivityClockTime());
    return sinceActivity > timeoutSessionInterval();
}

bool DAVSessionReporter::shouldStartNewSession() const { return DAVIsAppActive() && isSessionExpired(); }

bool DAVSessionReporter::extendSession() {
    // Expiry is tested before the activity time is stored; the other way round, an expired session
    // would come back to life.
    if (!DAVRemoteConfig::current()->sessionBackgroundEnabled() || isSessionExpired()) return false;
    persistedConfig_->setLastSessionActivityClockTime(currentClockTime());
    return true;
}

void DAVSessionReporter::updatePropertiesForNewSessionStart() {
    if (DAVRemoteConfig::current()->sessionNumberEnabled()) {
        const int64_t number = persistedConfig_->sessionNumber();
        // The largest number stays: wrapping would give a negative session number.
        if (number < std::numeric_limits<int64_t>::max()) persistedConfig_->setSessionNumber(number + 1);
    }
    // With the flag cleared, switching reporting on no longer arms the session timer, and becoming
    // active starts another session only after the time-out has passed.
    persistedConfig_->setStartNewSession(false);
    persistedConfig_->setLastSessionActivityClockTime(currentClockTime());
}

std::shared_ptr<DAVUserAttribute> DAVSessionReporter::sessionIDPropertyWithTimestamp(double timestamp) const {
    // A timestamp of 1700000000.9 gives the ID 1700000000, while the attribute is still set at the
    // unrounded time.
    return DAVUserAttribute::initWithOrigin(kAutoOrigin, "_sid", DAVValue::initWithInt64(truncatedInt64(timestamp)),
                                            timestamp);
}

std::shared_ptr<DAVUserAttribute> DAVSessionReporter::sessionNumberProperty() const {
    return DAVUserAttribute::initWithOrigin(
        kAutoOrigin, "_sno", DAVValue::initWithInt64(persistedConfig_->sessionNumber()), currentClockTime());
}

// ---- Screen-view reporter side ----

void DAVSessionReporter::handleAppDidBecomeActive() {
    {
        const double uptime = currentUptime();
        dispatch::MutexLock lock(mutex_);
        // Time spent in the background must not count as engagement, so both clocks start afresh.
        engagementStartUptime_ = freerideEngagementStartUptime_ = uptime;
    }
    rescheduleUserEngagementTimer();
    // When the session has not expired, a start still pending from an earlier visit is kept
    // together with its bank.
    if (shouldStartNewSession()) {
        persistedConfig_->setStartNewSession(true);
        persistedConfig_->setEngagementTimeBeforeSessionStart(0);
    }
    // With reporting off the flag stays set, which lets setReportingEnabled arm the session timer
    // later.
    if (!persistedConfig_->startNewSession() || !isReportingEnabled()) return;
    // The previous session's values are removed now, so they do not stand while the new start
    // waits for its timer.
    setSessionID(std::nullopt, std::nullopt);
    if (DAVRemoteConfig::current()->sessionImmediateStartEnabled()) {
        logSessionStartEvent();
    } else {
        rescheduleSessionStartTimer();
    }
}

// The app must still count as active during this call, because both the engagement and the
// background event are refused once it is inactive.
void DAVSessionReporter::handleAppWillResignActiveWithScreen(const std::shared_ptr<DAVScreen>& screen) {
    auto remoteConfig = DAVRemoteConfig::current();
    int64_t engagementMillis;
    if (remoteConfig->appBackgroundedEventEnabled() && remoteConfig->lifecycleEngagementEnabled()) {
        // With redundant removal on there is no "_e" here, and the time cut goes out on "_ab"
        // alone. With it off, a redundant "_e" is logged first and its milliseconds are passed on
        // to "_ab".
        engagementMillis = remoteConfig->redundantEngagementRemovalEnabled()
                               ? cutFreerideEngagementTimeMillis()
                               : logEngagementEventAndReturnTimeWithScreen(screen, true);
    } else {
        engagementMillis = logEngagementEventAndReturnTimeWithScreen(screen, false);
    }
    logAppBackgroundEvent(engagementMillis);
    // This has to follow the logging above, since an engagement event arms this timer again.
    userEngagementTimer_->cancel();
    // Only the timer is cancelled. The start itself stays pending, so becoming active again can
    // resume it.
    if (persistedConfig_->startNewSession()) {
        sessionStartTimer_->cancel();
        persistedConfig_->setEngagementTimeBeforeSessionStart(persistedConfig_->engagementTimeBeforeSessionStart() +
                                                              incurredEngagementTime());
    }
}

void DAVSessionReporter::handleScreenDidChangeFromScreen(const std::shared_ptr<DAVScreen>& from,
                                                         const std::shared_ptr<DAVScreen>&) {
    // A screen left too early does not restart the clocks, so short visits add up: 0.4 s on one
    // screen and 0.7 s on the next log 1.1 s for the second.
    if (!from || incurredEngagementTime() < 1) return;
    auto remoteConfig = DAVRemoteConfig::current();
    if (!remoteConfig->efficientEngagementReportingEnabled()) {
        (void)logEngagementEventAndReturnTimeWithScreen(from, false);
    } else if (!remoteConfig->redundantEngagementRemovalEnabled()) {
        (void)logEngagementEventAndReturnTimeWithScreen(from, true);
    }
}

int64_t DAVSessionReporter::cutFreerideEngagementTimeMillis() {
    if (!DAVRemoteConfig::current()->efficientEngagementReportingEnabled()) {
        DAVMeasurementMonitor()->logWithLevel(
            5, 33007, "Returning zero engagement time. Efficient engagement reporting is disabled.");
        return 0;
    }
    const double incurred = incurredEngagementTime();
    const double uptime = currentUptime();
    {
        dispatch::MutexLock lock(mutex_);
        // Successive cuts share out the time without overlap: from a start at 100, a cut at 102.5
        // gives 2500 and one at 103 gives 500. Unlike an engagement event, a cut stores no
        // activity time and leaves the engagement timer as it is.
        freerideEngagementStartUptime_ = uptime;
    }
    return millisFromSeconds(incurred);
}

// ---- Steps ----

void DAVSessionReporter::logSessionStartEvent() {
    // Both early returns come before the persisted state is touched, so a start refused here
    // remains pending.
    if (!DAVIsAppActive()) {
        DAVMeasurementMonitor()->logWithLevel(7, 33005, "Session start event not logged. Application is not active");
        return;
    }
    if (!isReportingEnabled()) return;
    // The number is raised before it is read below: a stored 4 becomes 5, and both the event and
    // the user property carry 5.
    updatePropertiesForNewSessionStart();
    auto remoteConfig = DAVRemoteConfig::current();
    std::optional<int64_t> sessionID;
    std::optional<int64_t> sessionNumber;
    foundation::Dictionary parameters;
    if (remoteConfig->sessionIDEnabled()) {
        sessionID = truncatedInt64(currentClockTime());
        parameters["_sid"] = sessionInt64Object(*sessionID);
    }
    if (remoteConfig->sessionNumberEnabled()) {
        sessionNumber = persistedConfig_->sessionNumber();
        parameters["_sno"] = sessionInt64Object(*sessionNumber);
    }
    // The user properties are in place before "_s" is logged. When a setting is off its value is
    // empty here, and that property is removed.
    setSessionID(sessionID, sessionNumber);
    DAVAnalytics::logInternalEventWithOrigin(kAutoOrigin, "_s", parameters);
}

// Not being redundant, this event also restarts the freeride clock when efficient reporting is on.
void DAVSessionReporter::logUserEngagementEvent() { (void)logEngagementEventAndReturnTimeWithScreen(nullptr, false); }

int64_t DAVSessionReporter::logEngagementEventAndReturnTimeWithScreen(const std::shared_ptr<DAVScreen>& screen,
                                                                      bool isRedundant) {
    if (!DAVIsAppActive()) {
        DAVMeasurementMonitor()->logWithLevel(7, 33006, "User engagement event not logged. Application is not active");
        return 0;
    }
    const bool efficient = DAVRemoteConfig::current()->efficientEngagementReportingEnabled();
    int64_t engagementMillis = 0;
    if (isReportingEnabled()) {
        // The time must be taken before the clocks restart below, or it would come out near zero.
        engagementMillis = millisFromSeconds(incurredEngagementTime());
        foundation::Dictionary parameters;
        if (screen) parameters = DAVScreenParameters(*screen);
        // The screen parameters replace the whole dictionary, so this entry has to be added after
        // them.
        parameters["_et"] = sessionInt64Object(engagementMillis);
        if (efficient && isRedundant) parameters["_fr"] = sessionInt64Object(1);
        DAVAnalytics::logInternalEventWithOrigin(kAutoOrigin, "_e", parameters);
    }
    {
        const double uptime = currentUptime();
        dispatch::MutexLock lock(mutex_);
        engagementStartUptime_ = uptime;
        // A redundant "_e" leaves the freeride clock running: its time still belongs to
        // the next screen view or cut.
        if (efficient && !isRedundant) freerideEngagementStartUptime_ = uptime;
    }
    // Each engagement event pushes the expiry out, even with reporting off, so a session does not
    // expire while the timer keeps firing within the time-out.
    persistedConfig_->setLastSessionActivityClockTime(currentClockTime());
    // This closes the chain: the timer fires, the event is handled, the timer is armed again. The
    // return for an inactive app above is where it ends.
    rescheduleUserEngagementTimer();
    return engagementMillis;
}

void DAVSessionReporter::logAppBackgroundEvent(int64_t engagementMillis) {
    auto remoteConfig = DAVRemoteConfig::current();
    if (!isReportingEnabled() || !remoteConfig->appBackgroundedEventEnabled()) return;
    if (!DAVIsAppActive()) {
        DAVMeasurementMonitor()->logWithLevel(7, 33008, "App backgrounded event not logged. Application is not active");
        return;
    }
    foundation::Dictionary parameters;
    // Without the lifecycle setting the time has already gone out on a plain "_e", so it is not
    // repeated here. A time of 0 leaves "_et" out altogether.
    if (remoteConfig->efficientEngagementReportingEnabled() && remoteConfig->lifecycleEngagementEnabled() &&
        engagementMillis > 0) {
        parameters["_et"] = sessionInt64Object(engagementMillis);
    }
    DAVAnalytics::logInternalEventWithOrigin(kAutoOrigin, "_ab", parameters);
}

void DAVSessionReporter::rescheduleSessionStartTimer() {
    DAVMeasurementMonitor()->logWithLevel(7, 33002, "Scheduling session start timer");
    // Engagement already banked shortens the wait: a minimum of 10 s with 4 s banked leaves 6 s.
    const double delay = minimumSessionInterval() - persistedConfig_->engagementTimeBeforeSessionStart();
    std::weak_ptr<DAVSessionReporter> weakSelf = weak_from_this();
    sessionStartTimer_->runAfterDelay(delay, [weakSelf] {
        if (auto self = weakSelf.lock()) self->logSessionStartEvent();
    });
}

void DAVSessionReporter::rescheduleUserEngagementTimer() {
    DAVMeasurementMonitor()->logWithLevel(7, 33003, "Scheduling user engagement timer");
    // The interval is read at each arming, so a changed setting applies from the next round.
    const double interval = DAVRemoteConfig::current()->sessionEventUserEngagementInterval();
    std::weak_ptr<DAVSessionReporter> weakSelf = weak_from_this();
    userEngagementTimer_->runAfterDelay(interval, [weakSelf] {
        // The strong reference lasts for the whole block, so an observer that drops the reporter
        // during the post cannot destroy it before the event is logged.
        auto self = weakSelf.lock();
        if (!self) return;
        foundation::NotificationCenter::defaultCenter().post(kDAVSessionReporterEngagementTimerDidFire);
        self->logUserEngagementEvent();
    });
}

void DAVSessionReporter::setSessionID(std::optional<int64_t> sessionID, std::optional<int64_t> sessionNumber) {
    auto analytics = DAVAnalytics::sharedInstance();
    analytics->setInternalUserProperty(sessionID ? Value(*sessionID) : Value(), "_sid", kAutoOrigin);
    analytics->setInternalUserProperty(sessionNumber ? Value(*sessionNumber) : Value(), "_sno", kAutoOrigin);
}

// This only builds the event. Unlike logSessionStartEvent it changes neither the persisted state
// nor the user properties, which remain the caller's task.
std::shared_ptr<DAVEvent> DAVCreateSessionStartEvent(std::optional<int64_t> sessionNumber, bool appInBackground,
                                                     double timestamp) {
    foundation::Dictionary parameters;
    if (DAVRemoteConfig::current()->sessionIDEnabled()) {
        // The ID comes from the event's own time, so it equals the one
        // sessionIDPropertyWithTimestamp gives for the same timestamp.
        parameters["_sid"] = sessionInt64Object(truncatedInt64(timestamp));
    }
    if (sessionNumber) parameters["_sno"] = sessionInt64Object(*sessionNumber);
    if (appInBackground) parameters["_aib"] = sessionInt64Object(1);
    return DAVEvent::initWithOrigin(Value(kAutoOrigin), false, Value("_s"), timestamp, 0, parameters);
}
