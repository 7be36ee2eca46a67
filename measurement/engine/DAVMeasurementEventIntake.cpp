// The engine's side of the event intake (DAVEventIntake.h): when an event comes in, and the
// sessions, conditional user properties and upload schedule around its write.

#include "measurement/engine/DAVConditionalUserPropertyController.h"
#include "measurement/engine/DAVMeasurement.h"
#include "measurement/foundation/DAVAEU.h"
#include "measurement/foundation/DAVInternalNames.h"
#include "measurement/foundation/DAVPackedEvent.h"
#include "measurement/foundation/DAVValue.h"
#include "platform/time/Clock.h"

namespace {

using foundation::Value;

// Marks the worker queue's blocks that each bring one logged event.
constexpr char kLoggedEventKind = 0;
// The most logged events one commit takes in: it bounds how long the first of them waits
// to be kept for good, and so to be reported stored.
constexpr int kMostLoggedEventsPerCommit = 64;

}  // namespace

void DAVMeasurement::logEvent(std::shared_ptr<DAVEvent> event) {
    if (!event) {
        monitor()->logWithLevel(4, 23048, "Attempted to log nil event");
        return;
    }
    std::weak_ptr<DAVMeasurement> weakSelf = std::static_pointer_cast<DAVMeasurement>(shared_from_this());
    // Logged events wait here for as long as the worker queue is busy storing earlier ones:
    // packed, each takes a fraction of the memory.
    scheduler_->scheduleOnWorkerQueueBlockID("DAVMeasurement:2128", &kLoggedEventKind,
                                             [weakSelf, packed = DAVPackedEvent(event)] {
                                                 if (auto self = weakSelf.lock())
                                                     self->handleLoggedEvent(packed.unpack());
                                             });
}

void DAVMeasurement::handleLoggedEvent(std::shared_ptr<DAVEvent> event) {
    if (storingLoggedEvents_) {  // taken in by the run's first event, below
        handleEventOnWorkerQueue(std::move(event));
        return;
    }
    auto database = parts_.database();
    auto store = database ? database->sqliteStore() : nullptr;
    if (!enabled_ || !store || !store->beginGroup()) {
        handleEventOnWorkerQueue(std::move(event));
        return;
    }
    // Each commit writes the log once, whatever it holds: the events queued right behind this
    // one share its commit. Any other block queued behind them ends the run, so it finds them
    // stored, as it always has.
    storingLoggedEvents_ = true;
    scheduleUpdateOwed_ = false;
    // The run's console lines (a full store logs one per event) are written together at its end.
    const DAVMonitor::ConsoleHold consoleHold(monitor());
    try {
        handleEventOnWorkerQueue(std::move(event));
        for (int taken = 1;
             taken < kMostLoggedEventsPerCommit && scheduler_->runNextOnWorkerQueueOfKind(&kLoggedEventKind); ++taken) {
        }
        storingLoggedEvents_ = false;
        // The schedule reads what the run stored before its END: inside the group's transaction
        // its questions cost no read transaction (two file locks each) of their own. Should the
        // END fail, the rollback tells the schedule's kept answers to ask again, and an upload
        // scheduled for the lost events finds less to send.
        if (scheduleUpdateOwed_) updateSchedule();
    } catch (...) {
        storingLoggedEvents_ = false;
        (void)store->commitGroup();
        throw;
    }
    (void)store->commitGroup();
}

void DAVMeasurement::handleEventOnWorkerQueue(std::shared_ptr<DAVEvent> event) {
    (void)DAVScheduler::checkOnBackgroundThreadWithMethodName("handleEventOnWorkerQueue:");
    auto monitor = DAVMeasurement::monitor();
    if (!enabled_) {
        monitor->logWithLevel(7, 23049, "Analytics is disabled. Event not logged");
        return;
    }
    event = eventIntake_.admit(std::move(event));
    if (!event) return;
    if (remoteConfig()->sessionBackgroundEnabled() && !DAVIsAppActive()) {
        auto extendParameter = event->parameters().find("extend_session");
        if (extendParameter != event->parameters().end()) {
            auto value = DAVValueFromObject(extendParameter->second);
            if (value && value->isInt64() && value->int64Value() == 1) {
                if (isSessionExpired()) {
                    reportSessionStartOnWorkerQueueWithTimestamp(foundation::Clock::current()->now(), true);
                } else {
                    extendSession();
                }
            } else {
                monitor->logWithLevel(3, 23179,
                                      "extend_session is a reserved parameter. To extend or start a session in the "
                                      "background, set an event parameter {@'extend_session': @1}");
            }
        }
    }
    if (isSessionExpired() && !DAVIsAppActive()) eventIntake_.removeSessionProperties();

    auto triggered = DAVConditionalUserPropertyController::sharedInstance()->processEventOnWorkerQueue(event);
    if (!triggered) {
        monitor->logWithLevel(4, 23050, "Unable to process conditional user property. Event name, origin",
                              Value(DAVFormattedEventName(Value(event->name()))), Value(event->origin()));
    }
    writeEventOnWorkerQueue(event);
    for (const auto& triggeredEvent : triggered.value_or(std::vector<std::shared_ptr<DAVEvent>>())) {
        if (triggeredEvent) writeEventOnWorkerQueue(triggeredEvent);
    }
    if (storingLoggedEvents_) {
        scheduleUpdateOwed_ = true;  // once the run is stored
    } else {
        updateSchedule();
    }
}

void DAVMeasurement::writeEventOnWorkerQueue(const std::shared_ptr<DAVEvent>& event) { eventIntake_.write(event); }

void DAVMeasurement::maybeAddDebugAndRealtimeParameters(DAVEvent& event) {
    DAVEventIntake::maybeAddDebugAndRealtimeParameters(event);
}
