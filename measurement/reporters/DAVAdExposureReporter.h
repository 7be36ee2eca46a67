#pragma once
// DAVAdExposureReporter: measures how long ad units are on screen and reports it as two
// automatic events of origin "am": "_xu" per ad unit ("_ai" its ID, "_xt" milliseconds) and
// "_xa" for the time during which at least one ad unit was exposed ("_xt"), each with the
// parameters of the screen on which the time was spent. One per process (sharedInstance).
//
// - beginAdUnitExposure (an ads library, any thread): an empty ID logs 1000. Queued: with
//   100 ad units open, 1002 and nothing changes (for an open ID too); the first open unit
//   starts the overall clock, a unit not open yet its own; its count grows by one (begins
//   and ends nest).
// - endAdUnitExposure (any thread, waits): an empty ID logs 1003, one not open 1004. The
//   end that brings the count to 0 reports the unit up to now and closes it; with no unit
//   left open it reports the overall exposure up to now and restarts the overall clock.
// - A cut reports every open unit and then the overall exposure up to now and restarts all
//   clocks there, even when the events were refused (the time is dropped, not carried
//   over). Cuts happen at a screen change (with the parameters of the screen left, nothing
//   without one), at each engagement timer (kDAVSessionReporterEngagementTimerDidFire, with
//   the current screen's parameters) and when the app resigns active (with the given
//   screen's parameters, else the current screen's). Becoming active restarts the clocks,
//   so time spent inactive is never counted.
// - A unit's event is refused with reporting off (1007), an empty ID (1008), the app
//   inactive (1011) or below 1000 ms (1009); the overall one with reporting off (1005), the
//   app inactive (1010) or below 1000 ms (1006). Milliseconds are the uptime difference
//   (DAVSecondsSinceBoot) × 1000, truncated.
//
// Threads and order: the counts and start times live on the serial queue
// "DAVAdExposureReporter"; begin is queued, everything else waits for it. The screen
// parameters are read before the queue is entered, and the events are logged after it is
// left, so this queue never waits on another: the screen-view reporter's queue may wait on
// it (screen changes), never the reverse. Reporting is on from creation; its switch is atomic.

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "measurement/engine/DAVScreen.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/NotificationCenter.h"

// The test reset (Testing.h) makes the next sharedInstance a new reporter.
class DAVAdExposureReporter : public std::enable_shared_from_this<DAVAdExposureReporter> {
public:
    static std::shared_ptr<DAVAdExposureReporter> sharedInstance();
    ~DAVAdExposureReporter();
    DAVAdExposureReporter(const DAVAdExposureReporter&) = delete;
    DAVAdExposureReporter& operator=(const DAVAdExposureReporter&) = delete;

    void beginAdUnitExposure(const std::string& adUnitID);
    void endAdUnitExposure(const std::string& adUnitID);

    // The screen-view reporter's: the screen change from inside its queue, the activity
    // handlers on the main thread (resignation while the app still counts as active).
    void handleScreenDidChangeFromScreen(const std::shared_ptr<DAVScreen>& from, const std::shared_ptr<DAVScreen>& to);
    void handleAppDidBecomeActive();
    void handleAppWillResignActiveWithScreen(const std::shared_ptr<DAVScreen>& screen);
    // The engagement timer's notification (main queue).
    void handleEngagementTimer(const foundation::Notification& notification);

    bool isReportingEnabled() const { return reportingEnabled_.load(); }
    void setReportingEnabled(bool enabled) { reportingEnabled_ = enabled; }

    // Seconds since boot.
    static double currentTime();

    struct Passkey {
        explicit Passkey() = default;
    };
    explicit DAVAdExposureReporter(Passkey);

private:
    struct ExposureEvent {
        std::string name;
        foundation::Dictionary parameters;
    };
    using ExposureEvents = std::vector<ExposureEvent>;

    void observeEngagementTimer();
    // Cuts at the time now, then logs what the cut reported.
    void logExposureEventsWithScreenParameters(const foundation::Dictionary& screenParameters);
    // Queue-side steps; the events to log are added to `events`.
    void logExposureEventsOnSerialQueueWithEndTime(double endTime, const foundation::Dictionary& screenParameters,
                                                   ExposureEvents& events);
    void logAdUnitExposureEventOnSerialQueueWithID(const std::string& adUnitID, double endTime,
                                                   const foundation::Dictionary& screenParameters,
                                                   ExposureEvents& events);
    void logAdExposureEventOnSerialQueueWithEndTime(double endTime, const foundation::Dictionary& screenParameters,
                                                    ExposureEvents& events);
    void updateStartTimesOnSerialQueue(double time);
    static void logEvents(ExposureEvents events);

    const std::shared_ptr<dispatch::Queue> queue_;
    std::atomic<bool> reportingEnabled_{true};
    // On queue_:
    std::map<std::string, int64_t> adUnitCounts_;
    std::map<std::string, double> adUnitStartTimes_;
    double adExposureStartTime_;
    foundation::NotificationCenter::ObserverToken engagementTimerObserver_ = 0;  // set once, at creation
};
