// The engine's side of the event intake (DAVEventIntake.h): when an event comes in, and the
// sessions, conditional user properties and upload schedule around its write.

#include "measurement/engine/DAVConditionalUserPropertyController.h"
#include "measurement/engine/DAVIntakeFeed.h"
#include "measurement/engine/DAVMeasurement.h"
#include "measurement/foundation/DAVAEU.h"
#include "measurement/foundation/DAVError.h"
#include "measurement/foundation/DAVInternalNames.h"
#include "measurement/foundation/DAVPackedEvent.h"
#include "measurement/foundation/DAVValue.h"
#include "platform/time/Clock.h"

namespace {

using foundation::Value;

// The worker queue's blocks that bring logged work (each logged event, the intake feed's
// reports) are marked kDAVLoggedWorkKind: a run takes them into its commit.
constexpr const char* kLoggedEventKind = &kDAVLoggedWorkKind;
// The most logged events one commit takes in: it bounds how long the first of them waits
// to be kept for good, and so to be reported stored.
constexpr int kMostLoggedEventsPerCommit = 64;
// How long a run owing records waits after a failed commit (a full disk) before it tries again.
constexpr double kIntakeRetrySeconds = 1;

}  // namespace

void DAVMeasurement::logEvent(std::shared_ptr<DAVEvent> event, std::optional<DAVIntakeLog::Position> position) {
    if (!event) {
        monitor()->logWithLevel(4, 23048, "Attempted to log nil event");
        if (position) skipIntakeRecord(*position);
        return;
    }
    std::weak_ptr<DAVMeasurement> weakSelf = std::static_pointer_cast<DAVMeasurement>(shared_from_this());
    // Logged events wait here for as long as the worker queue is busy storing earlier ones:
    // packed, each takes a fraction of the memory.
    scheduler_->scheduleOnWorkerQueueBlockID("DAVMeasurement:2128", kLoggedEventKind,
                                             [weakSelf, packed = DAVPackedEvent(event), position] {
                                                 if (auto self = weakSelf.lock())
                                                     self->handleLoggedEvent(packed.unpack(), position);
                                             });
}

void DAVMeasurement::skipIntakeRecord(DAVIntakeLog::Position position) {
    std::weak_ptr<DAVMeasurement> weakSelf = std::static_pointer_cast<DAVMeasurement>(shared_from_this());
    // Of the logged events' kind: a run of them takes it in, and its commit writes it.
    scheduler_->scheduleOnWorkerQueueBlockID("DAVMeasurement:skip", kLoggedEventKind, [weakSelf, position] {
        if (auto self = weakSelf.lock()) self->handleLoggedEvent(nullptr, position);
    });
}

void DAVMeasurement::handleLoggedEvent(std::shared_ptr<DAVEvent> event,
                                       std::optional<DAVIntakeLog::Position> position) {
    intakeProgress_.handed(position);
    if (!event && position) intakeProgress_.skipped();
    // While records are owed again, a logged one is taken from the log, in its order.
    if (position && intakeProgress_.owesRetry()) event = nullptr;
    if (storingLoggedEvents_) {  // taken in by the run's first event, below
        if (event) handleEventOnWorkerQueue(std::move(event));
        return;
    }
    auto database = parts_.database();
    auto store = database ? database->sqliteStore() : nullptr;
    if (!enabled_ || !store || !store->beginGroup()) {
        if (event) handleEventOnWorkerQueue(std::move(event));
        if (position) intakeProgress_.droppedWithoutStorage();
        return;
    }
    // Each commit writes the log once, whatever it holds: the events queued right behind this
    // one share its commit. Any other block queued behind them ends the run, so it finds them
    // stored, as it always has.
    storingLoggedEvents_ = true;
    scheduleUpdateOwed_ = false;
    // The run's console lines (a full store logs one per event) are written together at its end.
    const DAVMonitor::ConsoleHold consoleHold(monitor());
    std::optional<DAVIntakeLog::Position> retried;
    auto endGroup = [&] {
        // The position of the run's last record goes in with its events, or neither does.
        foundation::Error error;
        auto positionTable = parts_.intakePosition();
        const bool written = retried ? intakeProgress_.writeReached(*positionTable, *retried, &error)
                                     : intakeProgress_.writeIfMoved(*positionTable, &error);
        if (!written) {
            monitor()->logWithLevel(1, 23204, "Failed to record the intake log position. Error", DAVErrorObject(error));
        }
        const bool kept = store->commitGroup();
        intakeProgress_.committed(kept);
        if (intakeProgress_.owesRetry()) scheduleIntakeRetry(kept ? 0 : kIntakeRetrySeconds);
    };
    try {
        if (intakeProgress_.owesRetry()) retried = takeInOwedIntakeRecords();
        if (event) handleEventOnWorkerQueue(std::move(event));
        for (int taken = 1;
             taken < kMostLoggedEventsPerCommit && scheduler_->runNextOnWorkerQueueOfKind(kLoggedEventKind); ++taken) {
        }
        storingLoggedEvents_ = false;
        // The schedule reads what the run stored before its END: inside the group's transaction
        // its questions cost no read transaction (two file locks each) of their own. Should the
        // END fail, the rollback tells the schedule's kept answers to ask again, and an upload
        // scheduled for the lost events finds less to send.
        if (scheduleUpdateOwed_) uploader_.updateSchedule();
    } catch (...) {
        storingLoggedEvents_ = false;
        endGroup();
        throw;
    }
    endGroup();
}

std::optional<DAVIntakeLog::Position> DAVMeasurement::takeInOwedIntakeRecords() {
    auto log = DAVIntakeLog::shared();
    if (!log) return std::nullopt;
    const auto records = log->recordsAfter(intakeProgress_.durable(), kMostLoggedEventsPerCommit);
    for (const auto& record : records) {
        if (!intakeProgress_.wasSkipped(record.end)) takeInIntakeRecord(record);
    }
    if (records.empty()) return std::nullopt;
    return records.back().end;
}

void DAVMeasurement::scheduleIntakeRetry(double seconds) {
    if (intakeRetryScheduled_) return;
    intakeRetryScheduled_ = true;
    std::weak_ptr<DAVMeasurement> weakSelf = std::static_pointer_cast<DAVMeasurement>(shared_from_this());
    auto retry = [weakSelf] {
        auto self = weakSelf.lock();
        if (!self) return;
        self->intakeRetryScheduled_ = false;
        if (self->intakeProgress_.owesRetry()) self->handleLoggedEvent(nullptr, std::nullopt);
    };
    if (seconds <= 0) {
        scheduler_->scheduleOnWorkerQueueBlockID("DAVMeasurement:retry", kLoggedEventKind, retry);
    } else {
        scheduler_->workerQueue()->after(seconds, [scheduler = scheduler_, retry] {
            scheduler->scheduleOnWorkerQueueBlockID("DAVMeasurement:retry", kLoggedEventKind, retry);
        });
    }
}

void DAVMeasurement::handleEventOnWorkerQueue(std::shared_ptr<DAVEvent> event) {
    worker_.assertCurrent();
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
        uploader_.updateSchedule();
    }
}

void DAVMeasurement::writeEventOnWorkerQueue(const std::shared_ptr<DAVEvent>& event) { eventIntake_.write(event); }
