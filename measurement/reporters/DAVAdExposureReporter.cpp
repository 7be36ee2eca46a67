/*
 * Turns nested begin and end calls into exposure events in two phases: a step on the serial queue
 * reads the clocks and fills a local event list, and the calling thread logs that list once the
 * queue is left. Begin and end change the open counts, while the timer, screen and resign handlers
 * share one cut that reports and then restarts the clocks. adUnitCounts_ decides what is open and
 * adUnitStartTimes_ holds a start for the same IDs, so the two maps have to change together.
 */
#include "measurement/reporters/DAVAdExposureReporter.h"

#include "measurement/engine/DAVMeasurement.h"
#include "measurement/engine/DAVSecondsSinceBoot.h"
#include "measurement/engine/DAVSessionReporter.h"
#include "measurement/foundation/DAVAEU.h"
#include "measurement/foundation/DAVInterop.h"
#include "measurement/foundation/DAVNumericUtil.h"
#include "measurement/foundation/DAVValue.h"
#include "measurement/reporters/DAVScreenViewReporter.h"
#include "measurement/reporters/Testing.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/SharedInstance.h"

using foundation::Value;

namespace {

constexpr const char kAdsOrigin[] = "am";
// Limits distinct open IDs, not nested begins: one ID begun five times takes one slot.
constexpr size_t kMaxOpenAdUnits = 100;
constexpr int64_t kMinExposureMillis = 1000;

foundation::SharedInstance<DAVAdExposureReporter>& sharedAdExposureReporter() {
    static foundation::NeverDestroyed<foundation::SharedInstance<DAVAdExposureReporter>> shared;
    return *shared;
}

// Truncation works against the minimum: 10.0 to 11.75 gives 1750, while a span of 0.9996 s gives
// 999 and is refused as too short.
int64_t exposureMillis(double start, double end) { return DAVTruncatedInt64((end - start) * 1000); }

}  // namespace

// ---- Creation ----

std::shared_ptr<DAVAdExposureReporter> DAVAdExposureReporter::sharedInstance() {
    return sharedAdExposureReporter().get([] {
        // Construction and observing are separate steps because weak_from_this yields an empty
        // pointer until a shared_ptr owns the object. Observing from the constructor would leave
        // the timer handler with nothing to lock.
        auto reporter = std::make_shared<DAVAdExposureReporter>(Passkey());
        reporter->observeEngagementTimer();
        return reporter;
    });
}

// The start time set here is only a placeholder, since the first begin with nothing open
// overwrites it.
DAVAdExposureReporter::DAVAdExposureReporter(Passkey)
    : queue_(dispatch::Queue::create("DAVAdExposureReporter")), adExposureStartTime_(currentTime()) {}

void DAVAdExposureReporter::observeEngagementTimer() {
    // A weak capture keeps the observer block from owning the reporter, which would otherwise stop
    // the destructor from ever running to remove that observer. The lock holds the reporter alive
    // while the handler runs.
    std::weak_ptr<DAVAdExposureReporter> weak = weak_from_this();
    engagementTimerObserver_ = foundation::NotificationCenter::defaultCenter().addObserver(
        kDAVSessionReporterEngagementTimerDidFire, {}, [weak](const foundation::Notification& notification) {
            if (auto self = weak.lock()) self->handleEngagementTimer(notification);
        });
}

DAVAdExposureReporter::~DAVAdExposureReporter() {
    foundation::NotificationCenter::defaultCenter().removeObserver(engagementTimerObserver_);
}

void measurement_reporters::resetAdExposureReporterForTesting() { sharedAdExposureReporter().release(); }

double DAVAdExposureReporter::currentTime() { return DAVSecondsSinceBoot(); }

// ---- Begin and end ----

void DAVAdExposureReporter::beginAdUnitExposure(const std::string& adUnitID) {
    if (adUnitID.empty()) {
        DAVMeasurement::monitor()->logWithLevel(4, 1000,
                                                "Ignoring call to begin ad unit exposure. Received empty ad unit ID");
        return;
    }
    // Read before queueing, so time the block spends waiting still counts as exposure.
    const double now = currentTime();
    // The block owns a reference to the reporter and its own copy of the ID, because both must
    // outlive this call.
    queue_->async([self = shared_from_this(), adUnitID, now] {
        if (self->adUnitCounts_.size() >= kMaxOpenAdUnits) {
            DAVMeasurement::monitor()->logWithLevel(4, 1002, "Reached limit on ad units. Ignoring ad unit with ID",
                                                    Value(adUnitID));
            return;
        }
        // Both tests need the state from before the count grows; after the increment the map is
        // never empty and the ID is always present. Begin A at 5 s, B at 8 s and A at 9 s leaves
        // the overall clock and A at 5, B at 8, and counts of 2 and 1.
        if (self->adUnitCounts_.empty()) self->adExposureStartTime_ = now;
        if (!self->adUnitCounts_.count(adUnitID)) self->adUnitStartTimes_[adUnitID] = now;
        ++self->adUnitCounts_[adUnitID];
    });
}

void DAVAdExposureReporter::endAdUnitExposure(const std::string& adUnitID) {
    if (adUnitID.empty()) {
        DAVMeasurement::monitor()->logWithLevel(4, 1003,
                                                "Ignoring call to end ad unit exposure. Received empty ad unit ID");
        return;
    }
    // Taken before the screen parameters are fetched, so neither that call nor the wait for the
    // queue lengthens the exposure.
    const double now = currentTime();
    const foundation::Dictionary screenParameters = DAVScreenViewReporter::sharedInstance()->screenParameters();
    ExposureEvents events;
    // Capturing locals by reference relies on sync returning only after the block has run; an
    // async call would leave them dangling. A return inside leaves just the block, and logEvents
    // then gets an empty list.
    queue_->sync([&] {
        auto open = adUnitCounts_.find(adUnitID);
        if (open == adUnitCounts_.end()) {
            DAVMeasurement::monitor()->logWithLevel(4, 1004, "Unknown ad unit. Ignoring ad unit with ID",
                                                    Value(adUnitID));
            return;
        }
        if (open->second >= 2) {
            --open->second;
            return;
        }
        // Must come before the erasures: the step looks the start up with operator[], which for an
        // erased ID would insert 0 and measure from boot. The unit is closed even when its event
        // is refused.
        logAdUnitExposureEventOnSerialQueueWithID(adUnitID, now, screenParameters, events);
        adUnitCounts_.erase(open);
        adUnitStartTimes_.erase(adUnitID);
        if (adUnitCounts_.empty()) {
            logAdExposureEventOnSerialQueueWithEndTime(now, screenParameters, events);
            adExposureStartTime_ = now;
        }
    });
    logEvents(std::move(events));
}

// ---- Triggers ----

void DAVAdExposureReporter::handleScreenDidChangeFromScreen(const std::shared_ptr<DAVScreen>& from,
                                                            const std::shared_ptr<DAVScreen>&) {
    // The time belongs to the screen on which it was spent.
    if (from) logExposureEventsWithScreenParameters(DAVScreenParameters(*from));
}

void DAVAdExposureReporter::handleEngagementTimer(const foundation::Notification&) {
    logExposureEventsWithScreenParameters(DAVScreenViewReporter::sharedInstance()->screenParameters());
}

void DAVAdExposureReporter::handleAppDidBecomeActive() {
    const double now = currentTime();
    queue_->sync([&] { updateStartTimesOnSerialQueue(now); });
}

void DAVAdExposureReporter::handleAppWillResignActiveWithScreen(const std::shared_ptr<DAVScreen>& screen) {
    foundation::Dictionary screenParameters;
    if (screen) screenParameters = DAVScreenParameters(*screen);
    // Covers a screen that yields no parameters as well as a missing screen.
    if (screenParameters.empty()) screenParameters = DAVScreenViewReporter::sharedInstance()->screenParameters();
    logExposureEventsWithScreenParameters(screenParameters);
}

// ---- Queue-side steps ----

void DAVAdExposureReporter::logExposureEventsWithScreenParameters(const foundation::Dictionary& screenParameters) {
    const double now = currentTime();
    ExposureEvents events;
    queue_->sync([&] { logExposureEventsOnSerialQueueWithEndTime(now, screenParameters, events); });
    logEvents(std::move(events));
}

void DAVAdExposureReporter::logExposureEventsOnSerialQueueWithEndTime(double endTime,
                                                                      const foundation::Dictionary& screenParameters,
                                                                      ExposureEvents& events) {
    queue_->assertCurrent();
    for (const auto& [adUnitID, count] : adUnitCounts_) {
        logAdUnitExposureEventOnSerialQueueWithID(adUnitID, endTime, screenParameters, events);
    }
    // With nothing open, adExposureStartTime_ is just a leftover and measures no exposure.
    if (!adUnitCounts_.empty()) logAdExposureEventOnSerialQueueWithEndTime(endTime, screenParameters, events);
    // Comes after the reports because they read the starts it overwrites. A unit opened at 4 s and
    // cut at 10 s and 25 s reports 6000 and then 15000 ms.
    updateStartTimesOnSerialQueue(endTime);
}

void DAVAdExposureReporter::logAdUnitExposureEventOnSerialQueueWithID(const std::string& adUnitID, double endTime,
                                                                      const foundation::Dictionary& screenParameters,
                                                                      ExposureEvents& events) {
    queue_->assertCurrent();
    auto monitor = DAVMeasurement::monitor();
    // The first check that fails is the only one logged. A refusal adds no event but doesn't stop
    // the caller from closing the unit or restarting its clock.
    if (!isReportingEnabled()) {
        monitor->logWithLevel(4, 1007, "Ad unit exposure not logged. Reporting is disabled.");
        return;
    }
    if (adUnitID.empty()) {
        monitor->logWithLevel(4, 1008, "Ad unit exposure not logged. Received empty ad unit ID");
        return;
    }
    if (!DAVIsAppActive()) {
        monitor->logWithLevel(7, 1011, "Ad unit exposure not logged. App is not active.");
        return;
    }
    const int64_t millis = exposureMillis(adUnitStartTimes_[adUnitID], endTime);
    if (millis < kMinExposureMillis) {
        monitor->logWithLevel(7, 1009, "Ad unit exposure not logged. Exposure time was less than 1 sec");
        return;
    }
    // Copied because the same screen parameters serve every event of a cut; the keys set below
    // replace equal ones from the screen.
    foundation::Dictionary parameters = screenParameters;
    parameters["_ai"] = DAVValueObject(DAVValue::initWithString(adUnitID));
    parameters["_xt"] = DAVValueObject(DAVValue::initWithInt64(millis));
    events.push_back({"_xu", std::move(parameters)});
}

void DAVAdExposureReporter::logAdExposureEventOnSerialQueueWithEndTime(double endTime,
                                                                       const foundation::Dictionary& screenParameters,
                                                                       ExposureEvents& events) {
    queue_->assertCurrent();
    auto monitor = DAVMeasurement::monitor();
    if (!isReportingEnabled()) {
        monitor->logWithLevel(4, 1005, "Ad exposure not logged. Reporting is disabled.");
        return;
    }
    if (!DAVIsAppActive()) {
        monitor->logWithLevel(7, 1010, "Ad exposure not logged. App is not active.");
        return;
    }
    // The overall span is not the sum of the units. Without a cut, A from 0 to 0.6 s and B from
    // 0.5 to 1.2 s are each too short to report, yet the overall exposure is 1200 ms.
    const int64_t millis = exposureMillis(adExposureStartTime_, endTime);
    if (millis < kMinExposureMillis) {
        monitor->logWithLevel(7, 1006, "Ad exposure not logged. Exposure time was less than 1 sec");
        return;
    }
    foundation::Dictionary parameters = screenParameters;
    parameters["_xt"] = DAVValueObject(DAVValue::initWithInt64(millis));
    events.push_back({"_xa", std::move(parameters)});
}

void DAVAdExposureReporter::updateStartTimesOnSerialQueue(double time) {
    queue_->assertCurrent();
    // The next begin sets both clocks itself when nothing is open.
    if (adUnitCounts_.empty()) return;
    for (auto& [adUnitID, start] : adUnitStartTimes_) start = time;
    adExposureStartTime_ = time;
}

void DAVAdExposureReporter::logEvents(ExposureEvents events) {
    // Keeps the order of the list, in which unit events precede the overall one.
    for (auto& event : events) DAVLogInternalEvent(kAdsOrigin, event.name, std::move(event.parameters));
}
