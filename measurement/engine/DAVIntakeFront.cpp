#include "measurement/engine/DAVIntakeFront.h"

#include "measurement/engine/DAVConditionalUserPropertyController.h"
#include "measurement/engine/DAVIntakeFeed.h"
#include "measurement/engine/DAVRemoteConfig.h"
#include "measurement/foundation/DAVAEU.h"
#include "measurement/foundation/DAVError.h"
#include "measurement/foundation/DAVInternalNames.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "measurement/foundation/DAVPackedEvent.h"
#include "measurement/foundation/DAVValue.h"
#include "platform/foundation/Container.h"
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

DAVIntakeFront::DAVIntakeFront(std::shared_ptr<DAVScheduler> scheduler, const DAVEngineParts& parts,
                               DAVEventIntake& intake, runtime::Object& owner, EngineSteps steps)
    : scheduler_(std::move(scheduler)), worker_(scheduler_->workerQueue()), parts_(parts), intake_(intake),
      owner_(owner), steps_(std::move(steps)) {}

void DAVIntakeFront::queueLoggedWork(const char* blockID, double seconds, std::function<void()> block) {
    std::weak_ptr<runtime::Object> weakOwner = owner_.shared_from_this();
    auto whileOwned = [weakOwner, block = std::move(block)] {
        if (auto owner = weakOwner.lock()) block();
    };
    if (seconds <= 0) {
        scheduler_->scheduleOnWorkerQueueBlockID(blockID, kLoggedEventKind, std::move(whileOwned));
        return;
    }
    scheduler_->workerQueue()->after(seconds, [scheduler = scheduler_, blockID, whileOwned = std::move(whileOwned)] {
        scheduler->scheduleOnWorkerQueueBlockID(blockID, kLoggedEventKind, whileOwned);
    });
}

void DAVIntakeFront::logEvents(std::vector<std::shared_ptr<DAVEvent>> events, std::optional<Position> position) {
    // Logged events wait here for as long as the worker queue is busy storing earlier ones:
    // packed, each takes a fraction of the memory.
    std::vector<DAVPackedEvent> packed;
    for (auto& event : events) {
        if (event) {
            packed.emplace_back(std::move(event));
        } else {
            DAVMeasurementMonitor()->logWithLevel(4, 23048, "Attempted to log nil event");
        }
    }
    if (packed.empty()) {
        if (position) skipRecord(*position);
        return;
    }
    queueLoggedWork("DAVMeasurement:2128", 0, [this, packed = std::move(packed), position] {
        std::vector<std::shared_ptr<DAVEvent>> unpacked;
        for (const auto& each : packed) unpacked.push_back(each.unpack());
        handleLoggedCall(std::move(unpacked), position);
    });
}

void DAVIntakeFront::logUserProperty(std::shared_ptr<DAVUserAttribute> attribute, bool removes) {
    queueLoggedWork(removes ? "DAVMeasurement:2724" : "DAVMeasurement:2768", 0,
                    [this, change = PropertyChange{std::move(attribute), removes}] {
                        handleLoggedCall({}, std::nullopt, DAVIntakeSkip::NoEvent, change);
                    });
}

void DAVIntakeFront::skipRecord(Position position, DAVIntakeSkip why) {
    // Of the logged events' kind: a run of them takes it in, and its commit writes it.
    queueLoggedWork(why == DAVIntakeSkip::Unreadable ? "DAVMeasurement:unreadable" : "DAVMeasurement:skip", 0,
                    [this, position, why] { handleLoggedCall({}, position, why); });
}

void DAVIntakeFront::handleLoggedCall(std::vector<std::shared_ptr<DAVEvent>> events, std::optional<Position> position,
                                      DAVIntakeSkip why, std::optional<PropertyChange> property) {
    worker_.assertCurrent();
    const bool unreadable = why == DAVIntakeSkip::Unreadable;
    progress_.handed(position);
    if (events.empty() && position) progress_.skipped(why == DAVIntakeSkip::PassedOver);
    // Held in memory alone (the log did not take it): a run that does not commit loses it.
    const bool inMemoryOnly = (!events.empty() || property) && !position;
    // While records are owed again, a logged call is taken from the log, in its order.
    if (position && progress_.owesRetry()) events.clear();
    auto handleEvents = [&] {
        for (auto& event : events) handleEvent(std::move(event));
        if (property) changeProperty(*property);
    };
    if (storingLoggedEvents_) {  // taken in by the run's first call, below
        unloggedCallsInRun_ += inMemoryOnly ? 1 : 0;
        unreadableCallsInRun_ += unreadable ? 1 : 0;
        handleEvents();
        return;
    }
    auto database = parts_.database();
    auto positionTable = parts_.intakePosition();
    if (steps_.setUpFailed()) {
        // No choice to collect nothing (the disable it queued may not have run yet): what the log
        // took stays in it, owed; a call it did not take (a full disk) waits in memory for a set-up
        // that succeeds, or is counted at the end (processEnds).
        waitsFor_ = Wait::Database;
        if (inMemoryOnly) holdCall(events, property);
        progress_.committed(false);
        return;
    }
    if (!steps_.isEnabled() || !database || !positionTable) {
        handleEvents();
        if (position) progress_.droppedWithoutStorage();
        if (unreadable) reportUnreadableCalls(1);
        return;
    }
    // The log takes calls again after some it could not take (a full disk with room again): the
    // database and the wipe-out are tried at once, not a second after their last try.
    if (std::exchange(lastCallInMemoryOnly_, inMemoryOnly) && position) {
        nextReopen_.reset();
        nextKeepTry_.reset();
    }
    auto store = storeOf(*database);
    // The earlier processes' calls go first: while they are owed, each run tries them again. A
    // reset among them replaces the store.
    if (store && progress_.earlierLogsOwed()) {
        takeInEarlierLogs();
        if (!progress_.earlierLogsOwed()) steps_.updateSchedule();  // what they stored, as at the set-up
        store = database->sqliteStore();
    }
    const bool wipeOutKept = store && keepWipeOut();
    if (!wipeOutKept || !store->beginGroup()) {
        // Nothing can be stored now (another connection is writing, no database since a reset
        // on a full disk, a wipe-out not yet kept): the logged records stay in the log, owed as
        // after a failed commit, and are taken from it again later; a call held in memory alone
        // waits in memory for the run that can commit, where a failed commit counts it (stored
        // on its own, its commit could fail uncounted, and before the wipe-out is kept, a later
        // start that finishes the wipe-out would remove it, uncounted).
        waitsFor_ = !store ? Wait::Database : !wipeOutKept ? Wait::WipeOut : Wait::Nothing;
        if (inMemoryOnly) holdCall(events, property);
        if (unreadable) reportUnreadableCalls(1);  // passed over when the rest is taken again
        progress_.committed(false);
        if (progress_.owesRetry() || !heldCalls_.empty()) scheduleRetry(kIntakeRetrySeconds);
        return;
    }
    // Each commit writes the log once, whatever it holds: the events queued right behind this
    // one share its commit. Any other block queued behind them ends the run, so it finds them
    // stored, as it always has.
    storingLoggedEvents_ = true;
    scheduleUpdateOwed_ = false;
    waitsFor_ = Wait::Nothing;
    unloggedCallsInRun_ = (inMemoryOnly ? 1 : 0) + int64_t(heldCalls_.size());
    unreadableCallsInRun_ = unreadable ? 1 : 0;
    auto monitor = DAVMeasurementMonitor();
    // The run's console lines (a full store logs one per event) are written together at its end.
    const DAVMonitor::ConsoleHold consoleHold(monitor);
    std::optional<Position> retried;
    int64_t unreadableRetried = 0;  // met again by a retry that fails, so counted once it is kept
    auto endGroup = [&] {
        worker_.assertCurrent();
        // The position of the run's last record goes in with its events, or neither does.
        foundation::Error error;
        const bool written = retried ? progress_.writeReached(*positionTable, *retried, &error)
                                     : progress_.writeIfMoved(*positionTable, &error);
        bool kept = false;
        if (written) {
            kept = store->commitGroup();
        } else {
            // Stored without their position, the records would be taken in again at every launch.
            monitor->logWithLevel(1, 23204, "Failed to record the intake log position; the run is rolled back. Error",
                                  DAVErrorObject(error));
            store->rollbackGroup();
        }
        if (!kept && unloggedCallsInRun_ > 0) reportCallsLostInMemory(unloggedCallsInRun_);
        // Handed on unreadable, a record is passed over by every retry: lost whatever the commit.
        reportUnreadableCalls(unreadableCallsInRun_ + (kept ? unreadableRetried : 0));
        progress_.committed(kept);
        if (progress_.owesRetry()) scheduleRetry(kept && !progress_.earlierLogsOwed() ? 0 : kIntakeRetrySeconds);
    };
    try {
        takeInHeldCalls();  // made before the owed records that follow them were handed, most often
        // Past the earlier processes' calls only: their position is below those of this log.
        if (progress_.owesRetry() && !progress_.earlierLogsOwed()) retried = takeInOwedRecords(unreadableRetried);
        handleEvents();
        for (int taken = 1;
             taken < kMostLoggedEventsPerCommit && scheduler_->runNextOnWorkerQueueOfKind(kLoggedEventKind); ++taken) {
        }
        storingLoggedEvents_ = false;
        // The schedule reads what the run stored before its END: inside the group's transaction
        // its questions cost no read transaction (two file locks each) of their own. Should the
        // END fail, the rollback tells the schedule's kept answers to ask again, and an upload
        // scheduled for the lost events finds less to send.
        if (scheduleUpdateOwed_) steps_.updateSchedule();
    } catch (...) {
        storingLoggedEvents_ = false;
        endGroup();
        throw;
    }
    endGroup();
}

void DAVIntakeFront::takeInEarlierLogs() {
    worker_.assertCurrent();
    // Owed from the start: a user property the take-in sets writes no position of this
    // process's file meanwhile.
    progress_.setEarlierLogsOwed(true);
    takingInEarlierLogs_ = true;
    bool whole = false;
    try {
        whole = takeInEarlierFiles();
    } catch (...) {
        takingInEarlierLogs_ = false;
        throw;
    }
    takingInEarlierLogs_ = false;
    if (whole) {
        progress_.setEarlierLogsOwed(false);
    } else {
        scheduleRetry(kIntakeRetrySeconds);
    }
}

void DAVIntakeFront::processEnds() {
    worker_.assertCurrent();
    // The last try, whatever the waits between tries: the database made again, the wipe-out kept,
    // and what is owed stored (the calls held first).
    nextReopen_.reset();
    nextKeepTry_.reset();
    if (progress_.owesRetry() || !heldCalls_.empty()) handleLoggedCall({}, std::nullopt);
    if (!heldCalls_.empty()) reportCallsLostInMemory(int64_t(std::exchange(heldCalls_, {}).size()));
    // Whatever waited in memory only is stored or counted now: no kill can lose it.
    DAVIntakeLog::endsWithNoCallInMemory();
}

void DAVIntakeFront::reportCallsLostInMemory(int64_t calls) {
    DAVMeasurementMonitor()->logWithLevel(1, 23210, "Data loss. Calls held in memory only whose commit failed. Count",
                                          Value(calls));
}

DAVIntakeFront::Wait DAVIntakeFront::waitsFor() const {
    worker_.assertCurrent();
    return progress_.owesRetry() || !heldCalls_.empty() ? waitsFor_ : Wait::Nothing;
}

std::optional<uint64_t> DAVIntakeFront::cut() {
    worker_.assertCurrent();
    // An earlier process's reset, taken in: everything this process was handed came after it.
    if (takingInEarlierLogs_) return std::nullopt;
    progress_.cut();
    heldCalls_.clear();
    // The earlier processes' calls, taken in or still owed, came before this wipe-out: their files
    // go with the data it removes, by their names, whether or not this process has a log (the
    // wipe-out's mark names them, so a kill before they are gone removes them at the next start).
    progress_.setEarlierLogsOwed(false);
    earlierLogsWaitForALaterStart_ = false;
    if (auto log = DAVIntakeLog::shared()) return log->namedGeneration();
    return DAVIntakeLog::generationAboveFiles(foundation::Container::rootPath());
}

std::shared_ptr<DAVSqliteStore> DAVIntakeFront::storeOf(DAVDatabase& database) {
    if (const auto& store = database.sqliteStore()) return store;
    const double now = foundation::Clock::current()->now();
    if (nextReopen_ && now < *nextReopen_) return nullptr;
    nextReopen_ = now + kIntakeRetrySeconds;
    (void)database.reopen();
    return database.sqliteStore();
}

bool DAVIntakeFront::keepWipeOut() {
    const double now = foundation::Clock::current()->now();
    if (nextKeepTry_ && now < *nextKeepTry_) return false;  // not kept at the last try, a moment ago
    if (steps_.keepWipeOut()) {
        nextKeepTry_.reset();
        return true;
    }
    nextKeepTry_ = now + kIntakeRetrySeconds;
    return false;
}

void DAVIntakeFront::holdCall(std::vector<std::shared_ptr<DAVEvent>>& events, std::optional<PropertyChange>& property) {
    if (heldCalls_.size() >= kMostCallsHeldWithoutDatabase) {
        reportCallsLostInMemory(1);
        return;
    }
    auto& held = heldCalls_.emplace_back();
    for (auto& event : events) held.events.emplace_back(std::move(event));
    held.property = std::move(property);
}

void DAVIntakeFront::takeInHeldCalls() {
    for (auto& call : std::exchange(heldCalls_, {})) {
        for (const auto& event : call.events) handleEvent(event.unpack());
        if (call.property) changeProperty(*call.property);
    }
}

void DAVIntakeFront::changeProperty(const PropertyChange& change) {
    if (change.removes) {
        steps_.removeUserProperty(*change.attribute);
    } else {
        steps_.setUserProperty(change.attribute);
    }
}

std::optional<DAVIntakeFront::Position> DAVIntakeFront::takeInOwedRecords(int64_t& unreadableCalls) {
    auto log = DAVIntakeLog::shared();
    if (!log) return std::nullopt;
    // Only records handed already: one still on its way is taken in when it comes (a record
    // read ahead of it would be stored again then, or counted twice).
    const auto records = log->recordsAfter(progress_.durable(), kMostLoggedEventsPerCommit, progress_.handedLast());
    for (const auto& record : records) {
        if (!progress_.wasSkipped(record.end) && !takeInRecord(record)) ++unreadableCalls;
    }
    const Position read = records.empty() ? progress_.durable() : records.back().end;
    if (records.size() < size_t(kMostLoggedEventsPerCommit) && read < progress_.handedLast()) {
        // Stopped short of what was handed: at the stretch the layer could not read back, which
        // it counted then; every try would stop there again.
        if (auto end = progress_.passedOverAfter(read)) return end;
    }
    if (records.empty()) return std::nullopt;
    return records.back().end;
}

void DAVIntakeFront::scheduleRetry(double seconds) {
    worker_.assertCurrent();
    // One due now goes ahead of one due later (a take-in that failed a moment ago): the records
    // handed since wait for neither.
    const bool now = seconds <= 0;
    bool& scheduled = now ? retryScheduledNow_ : retryScheduled_;
    if (scheduled) return;
    scheduled = true;
    queueLoggedWork("DAVMeasurement:retry", seconds, [this, now] {
        worker_.assertCurrent();
        (now ? retryScheduledNow_ : retryScheduled_) = false;
        if (progress_.owesRetry() || !heldCalls_.empty()) handleLoggedCall({}, std::nullopt);
    });
}

void DAVIntakeFront::handleEvent(std::shared_ptr<DAVEvent> event) {
    worker_.assertCurrent();
    auto monitor = DAVMeasurementMonitor();
    if (!steps_.isEnabled()) {
        monitor->logWithLevel(7, 23049, "Analytics is disabled. Event not logged");
        return;
    }
    event = intake_.admit(std::move(event));
    if (!event) return;
    auto sessionExpired = [this] {
        auto reporter = parts_.sessionReporter();
        return reporter && reporter->isSessionExpired();
    };
    if (DAVRemoteConfig::current()->sessionBackgroundEnabled() && !DAVIsAppActive()) {
        auto extendParameter = event->parameters().find("extend_session");
        if (extendParameter != event->parameters().end()) {
            auto value = DAVValueFromObject(extendParameter->second);
            if (value && value->isInt64() && value->int64Value() == 1) {
                if (sessionExpired()) {
                    steps_.startSessionInBackground(foundation::Clock::current()->now());
                } else if (auto reporter = parts_.sessionReporter()) {
                    (void)reporter->extendSession();
                }
            } else {
                monitor->logWithLevel(3, 23179,
                                      "extend_session is a reserved parameter. To extend or start a session in the "
                                      "background, set an event parameter {@'extend_session': @1}");
            }
        }
    }
    if (sessionExpired() && !DAVIsAppActive()) intake_.removeSessionProperties();

    auto triggered = DAVConditionalUserPropertyController::sharedInstance()->processEventOnWorkerQueue(event);
    if (!triggered) {
        monitor->logWithLevel(4, 23050, "Unable to process conditional user property. Event name, origin",
                              Value(DAVFormattedEventName(Value(event->name()))), Value(event->origin()));
    }
    intake_.write(event);
    for (const auto& triggeredEvent : triggered.value_or(std::vector<std::shared_ptr<DAVEvent>>())) {
        if (triggeredEvent) intake_.write(triggeredEvent);
    }
    if (storingLoggedEvents_) {
        scheduleUpdateOwed_ = true;  // once the run is stored
    } else {
        steps_.updateSchedule();
    }
}
