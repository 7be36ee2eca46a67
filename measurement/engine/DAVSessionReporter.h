#pragma once
// DAVSessionReporter: decides when a measurement session starts and measures how long the
// user engages with the app, reporting "_s" (session start), "_e" (engagement) and "_ab"
// (app backgrounded) with the origin "auto" through the analytics layer, and keeping the
// internal user properties "_sid" and "_sno". It keeps no session object: a session is the
// time since the last "_s" for as long as activity keeps arriving within the time-out.
// What must survive a relaunch (the pending start, the banked engagement, the last
// activity's clock time and the session number) lives in the engine's DAVPersistedConfig.
//
// Two clocks: clock time (seconds since 1970, may be set back by the user) decides expiry;
// uptime (DAVSecondsSinceBoot, -1 when unknown) measures engagement. A negative measured
// engagement is reported as 0 (33004). Milliseconds are seconds × 1000 truncated and held
// within the 64-bit range.
//
// Callers and threads:
// - The engine, on its worker queue: creation, setReportingEnabled, setTimeoutSessionInterval,
//   isSessionExpired, extendSession, updatePropertiesForNewSessionStart and the two
//   property factories.
// - The screen-view reporter: the activity handlers on the main thread, the screen change
//   and the freeride cut on its own serial queue.
// - The two alarms ("Session timer", "Engagement timer") fire on the main queue; their
//   blocks hold the reporter weakly, so a reporter gone by then does nothing. Releasing the
//   reporter cancels both.
// The reporter's own fields are guarded by one lock that is never held while an event is
// logged or an alarm armed, so any of these threads may call in at the same time.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "measurement/engine/DAVAlarm.h"
#include "measurement/engine/DAVScreen.h"
#include "measurement/foundation/DAVEvent.h"
#include "measurement/foundation/DAVPersistedConfig.h"
#include "measurement/foundation/DAVUserAttribute.h"
#include "platform/dispatch/Mutex.h"

// Posted (object none, no user info) on the default centre each time the engagement timer
// fires, before its "_e" is logged.
inline constexpr const char kDAVSessionReporterEngagementTimerDidFire[] = "kDAVSessionReporterEngagementTimerDidFire";

class DAVSessionReporter : public std::enable_shared_from_this<DAVSessionReporter> {
public:
    // Intervals from the session settings, both engagement clocks started now, the pending
    // flag persisted as shouldStartNewSession with an empty bank, both alarms idle on the
    // main queue and reporting off. Worker queue.
    static std::shared_ptr<DAVSessionReporter> initWithPersistedConfig(std::shared_ptr<DAVPersistedConfig> config);
    ~DAVSessionReporter();
    DAVSessionReporter(const DAVSessionReporter&) = delete;
    DAVSessionReporter& operator=(const DAVSessionReporter&) = delete;

    // ---- Engine side (worker queue) ----
    // NO cancels both alarms. YES arms the session timer when a start is pending and it is
    // idle, then the engagement timer when the app is active and it is idle.
    void setReportingEnabled(bool enabled);
    bool isReportingEnabled() const;
    // A negative interval becomes 0 (33000 / 33001). A new minimum re-arms a session timer
    // that waits for a pending start.
    void setMinimumSessionIntervalForTesting(double seconds);
    void setTimeoutSessionInterval(double seconds);
    double minimumSessionInterval() const;
    double timeoutSessionInterval() const;
    // |clock time − last activity| strictly above the time-out; a clock set back counts like
    // one set forward, and a last activity never stored (0) is expired.
    bool isSessionExpired() const;
    // The app is active and the session has expired.
    bool shouldStartNewSession() const;
    // With background sessions on and the session live: the last activity becomes now, YES.
    // Otherwise NO and nothing changes.
    bool extendSession();
    // The persisted side of a start: the session number + 1 (when numbered), no start
    // pending, the last activity now.
    void updatePropertiesForNewSessionStart();
    // "_sid" (the time truncated to whole seconds, set at it) and "_sno" (the persisted
    // number, set now), origin "auto".
    std::shared_ptr<DAVUserAttribute> sessionIDPropertyWithTimestamp(double timestamp) const;
    std::shared_ptr<DAVUserAttribute> sessionNumberProperty() const;

    // ---- Screen-view reporter side ----
    // Main thread, after the app was marked active: restarts both engagement clocks, arms
    // the engagement timer (whatever the switch), makes a start pending (empty bank) when
    // the session has expired, and with a start pending and reporting on removes "_sid" and
    // "_sno" and then logs "_s" at once (immediate start) or arms the session timer.
    void handleAppDidBecomeActive();
    // Main thread, before the app is marked inactive: the engagement ("_e", or the freeride
    // cut when both lifecycle settings and redundant removal are on), "_ab", the engagement
    // timer cancelled, and with a start pending the session timer cancelled and the time
    // since the engagement clock's start banked.
    void handleAppWillResignActiveWithScreen(const std::shared_ptr<DAVScreen>& screen);
    // The screen-view reporter's queue: "_e" for the screen left once at least 1 s of
    // engagement is incurred (marked redundant with efficient reporting on, none at all when
    // redundant removal is on too). The screen entered is not used.
    void handleScreenDidChangeFromScreen(const std::shared_ptr<DAVScreen>& from, const std::shared_ptr<DAVScreen>& to);
    // With efficient reporting on: the milliseconds since the last cut, restarting the
    // freeride clock. Otherwise 0 (33007).
    int64_t cutFreerideEngagementTimeMillis();

    // ---- The steps above, also offered alone ----
    // "_s": not while inactive (33005) or with reporting off.
    void logSessionStartEvent();
    void logUserEngagementEvent();
    // "_e" with "_et" (even 0), the screen's parameters and "_fr" 1 when efficient and
    // redundant; restarts the clock(s), stores the last activity and re-arms the engagement
    // timer. Inactive: 0 and nothing changes (33006). Reporting off: 0, nothing logged, the
    // clocks and the timer still restarted. Answers the milliseconds.
    int64_t logEngagementEventAndReturnTimeWithScreen(const std::shared_ptr<DAVScreen>& screen, bool isRedundant);
    // "_ab" with reporting and app-backgrounded tracking on; not while inactive (33008).
    void logAppBackgroundEvent(int64_t engagementMillis);
    void rescheduleSessionStartTimer();
    void rescheduleUserEngagementTimer();
    // Sets or (none) removes "_sid" and "_sno" through the analytics layer.
    void setSessionID(std::optional<int64_t> sessionID, std::optional<int64_t> sessionNumber);
    static double currentUptime();
    static double currentClockTime();
    double incurredEngagementTime();
    const std::shared_ptr<DAVAlarm>& sessionStartTimerForTesting() const { return sessionStartTimer_; }
    const std::shared_ptr<DAVAlarm>& userEngagementTimerForTesting() const { return userEngagementTimer_; }

    struct Passkey {
        explicit Passkey() = default;
    };
    DAVSessionReporter(Passkey, std::shared_ptr<DAVPersistedConfig> config);

private:
    const std::shared_ptr<DAVPersistedConfig> persistedConfig_;
    const std::shared_ptr<DAVAlarm> sessionStartTimer_;
    const std::shared_ptr<DAVAlarm> userEngagementTimer_;
    mutable dispatch::Mutex mutex_;
    double engagementStartUptime_ GUARDED_BY(mutex_) = 0;
    double freerideEngagementStartUptime_ GUARDED_BY(mutex_) = 0;
    bool reportingEnabled_ GUARDED_BY(mutex_) = false;
    double minimumSessionInterval_ GUARDED_BY(mutex_) = 0;
    double timeoutSessionInterval_ GUARDED_BY(mutex_) = 0;
};

// The session-start event's name.
constexpr char kSessionStartEventName[] = "_s";

// The "_s" an engine makes for a session that starts without the screen-view reporter
// (origin "auto", not public, previous time 0): "_sid" (the time truncated to whole
// seconds) when session IDs are on, "_sno" when a number is given, "_aib" 1 when the app
// is in the background. Any thread.
std::shared_ptr<DAVEvent> DAVCreateSessionStartEvent(std::optional<int64_t> sessionNumber, bool appInBackground,
                                                     double timestamp);
