// The take-in of the intake log files that earlier processes left (DAVIntakeLog.h), and the
// records' way back into the engine.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>

#include "measurement/engine/DAVIntakeFront.h"
#include "measurement/engine/DAVIntakeUnreadableLogs.h"
#include "measurement/foundation/DAVError.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "measurement/foundation/DAVValue.h"
#include "platform/dispatch/Mutex.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/NeverDestroyed.h"

namespace {

using foundation::Value;

constexpr size_t kMostReplayedRecordsPerCommit = 64;

Value positionText(DAVIntakeLog::Position position) {
    return Value(std::to_string(int64_t(position.generation)) + "," + std::to_string(int64_t(position.offset)));
}

// A link or a pipe under a log's name is no log: reading through it could block the start or take
// any amount of memory. The name goes (a folder stays).
void reportNotARegularFile(const std::string& path) {
    DAVMeasurementMonitor()->logWithLevel(4, 23214, "Intake log file not a regular file; not read. File", Value(path));
    (void)::unlink(path.c_str());
}

// The generations, by name, of the earlier processes' logs still there.
std::set<uint64_t> earlierLogsThere(const DAVIntakeLog& log) {
    std::set<uint64_t> there;
    for (const auto& path : log.earlierFiles()) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) continue;
        if (auto generation = DAVIntakeLogGeneration(std::filesystem::path(path).filename().string())) {
            there.insert(*generation);
        }
    }
    return there;
}

// What a file taken in whole could not give, counted in calls, once per file. `identityLost`:
// the container's identity was made anew, so a file of another's is most likely its own.
void reportLostCalls(const std::string& path, const DAVIntakeLog::Contents& contents, DAVIntakeLog::Position reached,
                     bool identityLost) {
    auto monitor = DAVMeasurementMonitor();
    // The generation its records' positions are of: its header's, which its name may lag (a
    // file numbered above a position, DAVIntakeLog::moveAbove); only its name tells one without
    // a good header.
    const auto generation = contents.hasHeader
                                ? contents.generation
                                : DAVIntakeLogGeneration(std::filesystem::path(path).filename().string()).value_or(0);
    // A file of a generation before the position's was taken in whole before: what it lost
    // then was counted then.
    if (generation < reached.generation) return;
    if (contents.foreign && identityLost) {
        if (contents.droppedRecords == 0) return;  // it held no call to lose
        monitor->logWithLevel(1, 23220,
                              "Data loss. Intake container identity lost (its file gone or damaged); the calls of its "
                              "logs are not taken in. File, calls",
                              Value(path), Value(contents.droppedRecords));
        return;
    }
    if (contents.foreign) {
        monitor->logWithLevel(4, 23216, "Intake log file of another container; its calls are not taken in. File, calls",
                              Value(path), Value(contents.droppedRecords));
        return;
    }
    if (!contents.hasHeader) {
        monitor->logWithLevel(1, 23211,
                              "Data loss. Intake log file emptied or its header damaged; its calls are lost, how many "
                              "is not known. File, bytes",
                              Value(path), Value(contents.droppedBytes));
        return;
    }
    const uint64_t settled = std::max(contents.floor, reached.generation == generation ? reached.offset : 0);
    if (settled > contents.goodEnd) {
        // Cut at or before what the database says was taken in from it: the calls logged
        // after that went with the cut, and nothing in what is left tells how many.
        monitor->logWithLevel(1, 23212,
                              "Data loss. Intake log file cut before what was taken in from it; calls logged past "
                              "that are lost, how many is not known. File, position",
                              Value(path), positionText(reached));
        return;
    }
    // The records of stretches that could not be read were said then (23228). Past damage before the
    // settled point, or a stretch not counted, the count kept tells nothing: the records that lay
    // between were not read.
    const uint64_t accounted = contents.goodRecords + contents.passedUnreadableRecords;
    const uint64_t written = contents.passedOverDamage || contents.passedUncountedUnreadable
                                 ? accounted + contents.droppedRecords
                                 : std::max(contents.recordsKept, accounted + contents.droppedRecords);
    if (written <= accounted) {
        if (contents.zeroedBytes > 0) {
            // Where the file grew before its bytes reached the disk: appended records, whose
            // calls had returned, lost to a power loss, and the count kept lags them.
            monitor->logWithLevel(1, 23222,
                                  "Data loss. Intake log file ends in zeros, as a power loss leaves it; calls logged "
                                  "there may have been lost, how many is not known. File, bytes",
                                  Value(path), Value(contents.zeroedBytes));
        } else if (contents.unframedBytes > 0) {
            // Most often the record a kill cut short, whose call never returned.
            monitor->logWithLevel(4, 23221,
                                  "Intake log file ends in bytes that frame no record; no call counted lost. File, "
                                  "bytes",
                                  Value(path), Value(contents.unframedBytes));
        }
        return;
    }
    // The header keeps the count at each commit: calls logged after the last one may be lost
    // too, unseen.
    monitor->logWithLevel(1, 23203,
                          "Data loss. Intake log file damaged or cut; calls lost, at least (more when calls were "
                          "logged after its count was last kept). File, calls",
                          Value(path), Value(written - accounted));
}

// The calls of the files a wipe-out under way keeps for another app ID, or for an app its mark no
// longer tells (`markUnreadable`): counted lost, once per file, before they go.
void reportAnotherAppsLogs(const std::vector<std::string>& paths, const DAVIntakeLog::Owner& owner,
                           bool markUnreadable) {
    for (const auto& path : paths) {
        auto file = DAVIntakeLog::EarlierFile::open(path, owner, {}, nullptr, nullptr);
        if (!file) continue;
        uint64_t calls = 0;
        for (auto records = file->next(kMostReplayedRecordsPerCommit); !records.empty();
             records = file->next(kMostReplayedRecordsPerCommit)) {
            calls += records.size();
        }
        calls += file->contents().droppedRecords;
        if (calls == 0) continue;
        if (markUnreadable) {
            DAVMeasurementMonitor()->logWithLevel(1, 23230,
                                                  "Data loss. Intake wipe-out mark unreadable, so which app ID an "
                                                  "earlier log was logged for is not known; its calls are not taken "
                                                  "in. File, calls",
                                                  Value(path), Value(calls));
            continue;
        }
        DAVMeasurementMonitor()->logWithLevel(
            1, 23223, "Data loss. Intake log file logged for another app ID; its calls are not taken in. File, calls",
            Value(path), Value(calls));
    }
}

// The position written again, in a commit of its own: read from its copy, or none where both of its
// rows were lost, it is then kept in both.
bool writePositionAgain(DAVSqliteStore& store, DAVIntakePositionTable& table, DAVIntakeLog::Position position) {
    if (!store.beginGroup()) return false;
    foundation::Error error;
    if (!table.setPosition({position.generation, position.offset}, &error)) {
        DAVMeasurementMonitor()->logWithLevel(
            1, 23204, "Failed to record the intake log position; the run is rolled back. Error", DAVErrorObject(error));
        store.rollbackGroup();
        return false;
    }
    return store.commitGroup();
}

// Both rows of the position lost (a bad sector under each): what the earlier logs held may be
// stored already, and nothing tells which of their calls were. They are counted lost rather than
// stored twice, each file said before it goes (a kill between says it again).
void dropLogsInDoubt(const DAVIntakeLog& log) {
    for (const auto& path : log.earlierFiles()) {
        uint64_t calls = 0;
        if (auto file = DAVIntakeLog::EarlierFile::open(path, log.owner(), {}, nullptr, nullptr)) {
            for (auto records = file->next(kMostReplayedRecordsPerCommit); !records.empty();
                 records = file->next(kMostReplayedRecordsPerCommit)) {
                calls += records.size();
            }
            calls += file->contents().droppedRecords;
        }
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) continue;  // gone, taken in by an earlier try
        DAVMeasurementMonitor()->logWithLevel(1, 23232,
                                              "Data loss. Intake log position and its copy both unreadable; the calls "
                                              "of an earlier log may be stored already, so they are not taken in "
                                              "again, at least. File, calls",
                                              Value(path), Value(calls));
        (void)::unlink(path.c_str());
    }
}

// A position of a log whose writer's file is gone: not the take-in's doing (it removes only
// the files before its own, once taken in, and a process ends by starting a new file before
// it removes its consumed one), so removed from outside after a kill, with whatever it held
// past the position.
void reportMissingLastLog(const DAVIntakeLog& log, DAVIntakeLog::Position stored) {
    if (stored == DAVIntakeLog::Position{} || log.writerLeftFile(stored.generation)) return;
    DAVMeasurementMonitor()->logWithLevel(1, 23217,
                                          "Data loss. Intake log of the last process missing; calls it logged past "
                                          "the position are lost, how many is not known. Position",
                                          positionText(stored));
}

// Never destroyed: the analytics layer registers at load, and a set-up may run while the process exits.
struct RegisteredRecordEvents {
    dispatch::Mutex mutex;
    DAVIntakeRecordEvents events GUARDED_BY(mutex);
};
RegisteredRecordEvents& registeredRecordEvents() {
    static foundation::NeverDestroyed<RegisteredRecordEvents> registered;
    return *registered;
}

DAVIntakeRecordEvents recordEvents() {
    auto& registered = registeredRecordEvents();
    dispatch::MutexLock lock(registered.mutex);
    return registered.events;
}

}  // namespace

DAVIntakeRecordEvents DAVRegisterIntakeRecordEvents(DAVIntakeRecordEvents events) {
    auto& registered = registeredRecordEvents();
    dispatch::MutexLock lock(registered.mutex);
    return std::exchange(registered.events, std::move(events));
}

bool DAVIntakeFront::discardEarlierLogs(bool appIDChanged, const DAVIntakeLog::AppIDs& appIDs,
                                        const std::function<bool(const DAVIntakeLog::AppIDs&)>& ofAnotherApp) {
    worker_.assertCurrent();
    const std::string root = foundation::Container::rootPath();
    auto monitor = DAVMeasurementMonitor();
    std::string error;
    std::optional<DAVIntakeLog::WipeOutMark> mark;
    bool markUnreadable = false;
    if (!DAVIntakeLog::wipeOutMark(root, mark, markUnreadable, &error)) {
        // Taken for none, it would let the files it keeps go with those of before it.
        monitor->logWithLevel(1, 23184,
                              "Unable to remove an intake log of before the wipe-out; the wipe-out is finished again "
                              "later. Error",
                              Value(error));
        return false;
    }
    if (!appIDChanged && !mark && !markUnreadable) return true;
    auto log = DAVIntakeLog::shared();
    const auto own = log ? std::optional(log->namedGeneration()) : std::nullopt;
    // A mark that cannot be read may be any app's: none of the files it may keep is this app's.
    const bool anotherApps = markUnreadable || (mark && mark->appIDs && ofAnotherApp(*mark->appIDs));
    // Said before they go: a kill between says them again rather than never.
    if (anotherApps) {
        reportAnotherAppsLogs(DAVIntakeLog::filesFrom(root, mark ? mark->generation : 0, own),
                              log ? log->owner() : DAVIntakeLog::Owner(), markUnreadable);
    }
    bool removed = true;
    if (!appIDChanged && !anotherApps && !(log && mark->generation >= DAVIntakeLog::kGenerationLimit)) {
        // This app's wipe-out under way: what lies below its mark is of before it.
        removed = DAVIntakeLog::removeEarlierFiles(root, mark->generation, own, &error);
    } else if (log) {
        // A new app ID's wipe-out, or another app's mark; or this app's mark, where an earlier
        // version wrote it past 2^63, above this process's file: the mark put in its place once
        // the files below it went keeps what it kept and this file too.
        if (!log->discardForWipeOut(appIDs, !anotherApps, appIDChanged, &error, &removed)) {
            monitor->logWithLevel(
                4, 23218, "Unable to mark the wipe-out in the intake log; a kill before it is kept loses calls. Error",
                Value(error));
        }
    } else {
        // No log of this process's (a full disk, say), so no file of its own to keep: every
        // earlier file goes by its name, but those a wipe-out killed before it marked as the
        // new app's.
        removed = DAVIntakeLog::removeEarlierFiles(root, mark && !anotherApps ? mark->generation : UINT64_MAX,
                                                   std::nullopt, &error);
        if (removed && anotherApps) DAVIntakeLog::removeWipeOutMark(root);
    }
    if (!removed) {
        monitor->logWithLevel(1, 23184,
                              "Unable to remove an intake log of before the wipe-out; the wipe-out is finished again "
                              "later. Error",
                              Value(error));
    }
    return removed;
}

void DAVIntakeFront::wipeOutKept() {
    worker_.assertCurrent();
    if (auto log = DAVIntakeLog::shared()) log->wipeOutKept();
}

void DAVIntakeFront::markWipeOutAgain() {
    worker_.assertCurrent();
    if (auto log = DAVIntakeLog::shared()) (void)log->markWipeOutAgain();
}

bool DAVIntakeFront::takeInEarlierFiles() {
    worker_.assertCurrent();
    auto log = DAVIntakeLog::shared();
    auto database = parts_.database();
    auto positionTable = parts_.intakePosition();
    if (!log || !database || !database->sqliteStore() || !positionTable) return true;  // none can be stored
    // A log whose reads still failed: no later try of this start reads it again.
    if (earlierLogsWaitForALaterStart_) return false;
    auto monitor = DAVMeasurementMonitor();
    foundation::Error error;
    bool notTwoNumbers = false;
    auto found = DAVIntakePositionTable::Found::InTable;
    auto stored = positionTable->position(&error, &notTwoNumbers, &found);
    if (!stored) {
        monitor->logWithLevel(1, 23205, "Unable to read the intake log position; earlier logs wait. Error",
                              DAVErrorObject(error));
        return false;
    }
    Position reached{stored->generation, stored->offset};
    if (found == DAVIntakePositionTable::Found::InCopy) {
        monitor->logWithLevel(4, 23231, "Intake log position unreadable; its copy taken in its place. Position",
                              positionText(reached));
        if (!writePositionAgain(*database->sqliteStore(), *positionTable, reached)) return false;
    } else if (found == DAVIntakePositionTable::Found::Lost) {
        dropLogsInDoubt(*log);
        // Kept as none: a kill from here on leaves this process's calls to be taken in, not in doubt.
        if (!writePositionAgain(*database->sqliteStore(), *positionTable, {})) return false;
    }
    // Files an earlier version numbered out of range come into range first, once no wipe-out's
    // mark stands that would take them, renumbered, for files of before it.
    bool storedSettles = false;
    if (!bringIntoRange(*log, reached, storedSettles)) return false;
    // Taken as none, as the next commit replaces it; where no earlier file is there, nothing can
    // be taken in twice.
    if (notTwoNumbers && !log->earlierFiles().empty()) {
        monitor->logWithLevel(
            4, 23225,
            "Intake log position not two numbers; taken as none, so calls of earlier logs may be stored again");
    }
    if (!DAVIntakeLog::canHold(reached)) {
        // Taken as "everything taken in", it would drop every earlier file unread. Where it named
        // a file brought into range, what was taken in from it is settled in the file, and where
        // every file lies above it, none was; else nothing tells what was.
        if (!storedSettles) {
            monitor->logWithLevel(4, 23213,
                                  "Intake log position no log can hold; taken as none, so calls of earlier logs may be "
                                  "stored again. Position",
                                  positionText(reached));
        }
        reached = {};
    }
    // Before this log's own file is numbered above the position, which would make it the file
    // left; once, as a later try finds the same position.
    if (!std::exchange(lastLogChecked_, true)) {
        reportMissingLastLog(*log, reached);
        if (log->earlierCallsInMemoryOnly()) {
            // Said before the mark goes: a kill between says it again rather than never.
            monitor->logWithLevel(1, 23229,
                                  "Data loss. An earlier process held calls in memory only (its intake log off or "
                                  "full) and did not end normally; the calls it had not stored then are lost, how many "
                                  "is not known");
            log->forgetEarlierCallsInMemoryOnly();
        }
    }
    // This process's own records must read as not yet taken in, whatever a kill leaves. Where
    // they cannot, the take-in goes on all the same: the first commit of this process's own
    // position replaces the one above them, and no record reads as taken in after it, so holding
    // commits back would only keep them at risk for longer.
    if (!log->moveAbove(reached.generation)) {
        monitor->logWithLevel(4, 23219,
                              "Unable to number the intake log file above the intake log position; a kill before "
                              "this process's first commit may lose calls. Position",
                              positionText(reached));
    }
    for (const auto& path : log->earlierFiles()) {
        auto refusal = DAVIntakeLog::EarlierFile::Refusal::None;
        std::string reason;
        auto file = DAVIntakeLog::EarlierFile::open(path, log->owner(), reached, &refusal, &reason);
        if (!file && refusal == DAVIntakeLog::EarlierFile::Refusal::Unreadable) {
            if (log->showsTakenIn(path, reached)) {
                // Every call it held was stored, or it held none: it costs nothing, unread.
                (void)::unlink(path.c_str());
                continue;
            }
            if (!goesOnPastUnreadable(*log, path, reason)) return false;
            continue;
        }
        if (!file) {
            // Gone (an earlier set-up took it in), or no regular file.
            if (refusal == DAVIntakeLog::EarlierFile::Refusal::NotARegularFile) reportNotARegularFile(path);
            continue;
        }
        const auto& contents = file->contents();
        for (;;) {
            int64_t unreadableCalls = 0;
            const bool whole = takeInEarlierFile(*file, reached, *positionTable, unreadableCalls);
            // Past the position committed, they are not met again: said now, whole or not.
            reportUnreadableCalls(unreadableCalls, &path);
            if (!whole) return false;
            // What lies past a failed read is not known to be damage: the file waits, as one that
            // cannot be read does, but for one wholly before the position, whose calls were taken
            // in, or counted, before: it costs none, and goes.
            const int failure = file->readError();
            if (!failure || (contents.hasHeader && contents.generation < reached.generation)) break;
            const std::string reason =
                std::string(std::strerror(failure)) + " from byte " + std::to_string(contents.unreadableFrom) + " on";
            if (!goesOnPastUnreadable(*log, path, reason, &contents)) return false;
            // Counted lost: the reading goes on at the record past the stretch, where one is.
            if (!file->readOnPastUnreadable()) break;
        }
        // Nothing read past a stretch counted lost: the file stays until this process's position
        // shows it taken in.
        if (file->readError() && !(contents.hasHeader && contents.generation < reached.generation)) continue;
        if (!file->readError()) reportLostCalls(path, contents, reached, log->identityLost());
        (void)::unlink(path.c_str());
    }
    forgetUnreadableLogsGone(*log);
    return true;
}

bool DAVIntakeFront::goesOnPastUnreadable(const DAVIntakeLog& log, const std::string& path, const std::string& reason,
                                          const DAVIntakeLog::Contents* read) {
    constexpr uint64_t kStartsBeforeLoss = DAVIntakeUnreadableLogs::kStartsBeforeLoss;
    const uint64_t generation = DAVIntakeLogGeneration(std::filesystem::path(path).filename().string()).value_or(0);
    if (!unreadableStarts_) unreadableStarts_ = DAVIntakeUnreadableLogs::read(log.folder());
    auto& starts = *unreadableStarts_;
    // A stretch the reading goes on past is said each time it is met, before any position past it is
    // committed: a kill between says it again rather than never.
    const bool readsOn = read && read->hasHeader && read->unreadableFrom > 0 && read->recordPastUnreadable;
    // Counted lost at an earlier start, or at an earlier try of this one, and said then.
    if (starts[generation] >= kStartsBeforeLoss) {
        if (readsOn) reportUnreadableStretch(path, *read);
        return true;
    }
    const uint64_t count = ++starts[generation];
    const auto there = earlierLogsThere(log);
    std::erase_if(starts, [&](const auto& entry) { return entry.first != generation && !there.contains(entry.first); });
    auto monitor = DAVMeasurementMonitor();
    const bool lost = count >= kStartsBeforeLoss;
    if (lost && readsOn) {
        reportUnreadableStretch(path, *read);
    } else if (lost && read && read->hasHeader && read->unreadableFrom > 0) {
        // Read as if cut where its reads fail, no record found past them: what was before was taken
        // in, at this start or an earlier one. The header's count lags the appends since the last
        // commit, so it is a floor as the record the unreadable bytes cut is.
        const uint64_t counted = read->droppedRecords + read->unreadableRecords;
        const uint64_t accounted = read->goodRecords + read->passedUnreadableRecords;
        const uint64_t kept =
            read->passedOverDamage || read->passedUncountedUnreadable || read->recordsKept <= accounted
                ? 0
                : read->recordsKept - accounted;
        monitor->logWithLevel(1, 23228,
                              "Data loss. Intake log file unreadable from a byte on; the calls it logged there and "
                              "after are lost once this process stores its own, at least. File, byte, calls",
                              Value(path), Value(read->unreadableFrom), Value(std::max(counted, kept)));
    } else if (lost) {
        // Said before it is recorded: a kill between says it again at the next start, rather than never.
        monitor->logWithLevel(1, 23215,
                              "Data loss. Intake log file unreadable; its calls are lost once this process stores its "
                              "own, how many is not known. File, reason",
                              Value(path), Value(reason));
    }
    std::string error;
    if (!DAVIntakeUnreadableLogs::write(log.folder(), starts, &error)) {
        monitor->logWithLevel(
            4, 23227, "Unable to record a start that found an intake log file unreadable; not counted. File, error",
            Value(path), Value(error));
    }
    if (lost) return true;
    monitor->logWithLevel(4, 23226,
                          "Intake log file unreadable at this start; kept, and the earlier logs wait for a later start "
                          "(its calls are counted lost only at the last of the starts that may find it so). File, "
                          "reason, starts",
                          Value(path), Value(reason),
                          Value(std::to_string(count) + " of " + std::to_string(kStartsBeforeLoss)));
    earlierLogsWaitForALaterStart_ = true;
    return false;
}

void DAVIntakeFront::reportUnreadableStretch(const std::string& path, const DAVIntakeLog::Contents& read) {
    auto monitor = DAVMeasurementMonitor();
    if (read.unreadableCounted) {
        monitor->logWithLevel(1, 23228,
                              "Data loss. Intake log file unreadable in a stretch; the calls logged in it are lost, "
                              "and the reading goes on past it. File, byte, calls",
                              Value(path), Value(read.unreadableFrom), Value(read.unreadableRecords));
        return;
    }
    // A file of records without numbers: the bytes tell where calls went, not how many.
    monitor->logWithLevel(1, 23228,
                          "Data loss. Intake log file unreadable in a stretch; the calls logged in it are lost, how "
                          "many is not known (one at least), and the reading goes on past it. File, byte, bytes",
                          Value(path), Value(read.unreadableFrom), Value(read.unreadableBytes));
}

void DAVIntakeFront::forgetUnreadableLogsGone(const DAVIntakeLog& log) {
    if (!unreadableStarts_) unreadableStarts_ = DAVIntakeUnreadableLogs::read(log.folder());
    const auto there = earlierLogsThere(log);
    // A failed write is no matter: the next start forgets them.
    if (std::erase_if(*unreadableStarts_, [&](const auto& entry) { return !there.contains(entry.first); }) > 0) {
        (void)DAVIntakeUnreadableLogs::write(log.folder(), *unreadableStarts_, nullptr);
    }
}

bool DAVIntakeFront::bringIntoRange(DAVIntakeLog& log, Position stored, bool& storedSettles) {
    if (log.hasFilesOutOfRange() && !keepWipeOut()) return false;
    std::vector<DAVIntakeLog::Renumbering> done;
    std::string error;
    const bool whole = log.bringIntoRange(stored, &done, &storedSettles, &error);
    auto monitor = DAVMeasurementMonitor();
    for (const auto& step : done) {
        monitor->logWithLevel(4, 23224,
                              "Intake log file numbered past what a position can hold; brought into range. File, now",
                              Value(step.from), Value(step.to.empty() ? "removed, taken in whole" : step.to));
    }
    if (!whole) {
        monitor->logWithLevel(4, 23224,
                              "Unable to bring an intake log file numbered past what a position can hold into range; "
                              "earlier logs wait. Error",
                              Value(error));
    }
    return whole;
}

bool DAVIntakeFront::takeInEarlierFile(DAVIntakeLog::EarlierFile& file, Position& reached,
                                       DAVIntakePositionTable& positionTable, int64_t& unreadableCalls) {
    worker_.assertCurrent();
    auto database = parts_.database();
    auto monitor = DAVMeasurementMonitor();
    foundation::Error error;
    // Records at or before the position are in the tables already; a file of a later
    // generation than the position's was never reached at all. Read ahead a run at most.
    std::vector<DAVIntakeLog::Record> owed;
    bool read = false;
    for (;;) {
        while (!read && owed.size() < kMostReplayedRecordsPerCommit) {
            auto records = file.next(kMostReplayedRecordsPerCommit);
            read = records.empty();
            for (auto& record : records) {
                if (record.end > reached) owed.push_back(std::move(record));
            }
        }
        if (owed.empty()) return true;
        if (owed.front().kind == DAVIntakeRecordKind::Reset) {
            // Taken in again by the next try when its commit fails.
            if (!takeInReset(owed.front(), positionTable, unreadableCalls)) return false;
            reached = owed.front().end;
            owed.erase(owed.begin());
            continue;
        }
        // A reset replaces the store: asked for again at each commit. One not yet kept for good
        // holds what follows it, as a later start would wipe it out again.
        auto store = database ? database->sqliteStore() : nullptr;
        if (!store || !keepWipeOut() || !store->beginGroup()) return false;
        const auto end =
            std::find_if(owed.begin(), owed.begin() + ptrdiff_t(std::min(owed.size(), kMostReplayedRecordsPerCommit)),
                         [](const auto& record) { return record.kind == DAVIntakeRecordKind::Reset; });
        bool positionWritten = false;
        int64_t unreadableInRun = 0;  // a run that does not commit is read again by the next try
        {
            const DAVMonitor::ConsoleHold consoleHold(monitor);
            storingLoggedEvents_ = true;
            try {
                for (auto at = owed.begin(); at != end; ++at) unreadableInRun += takeInRecord(*at) ? 0 : 1;
            } catch (...) {
                storingLoggedEvents_ = false;
                store->rollbackGroup();
                throw;
            }
            storingLoggedEvents_ = false;
            const auto last = (end - 1)->end;
            positionWritten = positionTable.setPosition({last.generation, last.offset}, &error);
        }
        if (!positionWritten) {
            // Stored without their position, the records would be taken in again at every launch.
            monitor->logWithLevel(1, 23204, "Failed to record the intake log position; the run is rolled back. Error",
                                  DAVErrorObject(error));
            store->rollbackGroup();
            return false;  // the rest waits for the next try
        }
        if (!store->commitGroup()) return false;
        reached = (end - 1)->end;
        unreadableCalls += unreadableInRun;
        owed.erase(owed.begin(), end);
    }
}

bool DAVIntakeFront::takeInReset(const DAVIntakeLog::Record& record, DAVIntakePositionTable& positionTable,
                                 int64_t& unreadableCalls) {
    auto decoded = DAVDecodeIntakeRecord(record.kind, record.bytes);
    if (decoded) steps_.resetAnalyticsData(std::get<DAVIntakeResetRecord>(*decoded).timestamp);
    // Its own commit, in the database the reset made: a kill before it takes the reset in again.
    auto database = parts_.database();
    auto store = database ? database->sqliteStore() : nullptr;
    if (!store || !store->beginGroup()) return false;
    foundation::Error error;
    if (!positionTable.setPosition({record.end.generation, record.end.offset}, &error)) {
        DAVMeasurementMonitor()->logWithLevel(
            1, 23204, "Failed to record the intake log position; the run is rolled back. Error", DAVErrorObject(error));
        store->rollbackGroup();
        return false;
    }
    if (!store->commitGroup()) return false;
    unreadableCalls += decoded ? 0 : 1;
    return true;
}

bool DAVIntakeFront::takeInRecord(const DAVIntakeLog::Record& record) {
    auto decoded = DAVDecodeIntakeRecord(record.kind, record.bytes);
    auto eventsOf = recordEvents();
    // Framed and checked, yet not a record this engine wrote: another version's, or made.
    if (!decoded || (std::holds_alternative<DAVIntakeEventRecord>(*decoded) && !eventsOf)) return false;
    if (auto* event = std::get_if<DAVIntakeEventRecord>(&*decoded)) {
        auto events = eventsOf(std::move(*event));
        for (const auto& each : events.value_or(std::vector<std::shared_ptr<DAVEvent>>())) handleEvent(each);
        return true;
    }
    // A reset of the live file settles its own record once it is kept, before any later
    // record is handed: a retry, which reads past the settled position, never meets one.
    if (std::holds_alternative<DAVIntakeResetRecord>(*decoded)) return true;
    const auto& property = std::get<DAVIntakeUserPropertyRecord>(*decoded);
    if (property.value.isNull()) {
        steps_.removeUserProperty(DAVUserAttribute("", property.name, DAVValue::initWithDouble(0), property.timestamp));
        return true;
    }
    // Checked again: the file may say anything.
    auto attribute = DAVUserAttribute::initWithOrigin(property.origin, property.name,
                                                      DAVValueFromObject(property.value), property.timestamp);
    if (attribute) steps_.setUserProperty(attribute);
    return true;
}

void DAVIntakeFront::reportUnreadableCalls(int64_t calls, const std::string* file) {
    if (calls <= 0) return;
    auto monitor = DAVMeasurementMonitor();
    if (file) {
        monitor->logWithLevel(1, 23206,
                              "Data loss. Intake log records unreadable; their calls are dropped. File, calls",
                              Value(*file), Value(calls));
    } else {
        monitor->logWithLevel(1, 23206, "Data loss. Intake log records unreadable; their calls are dropped. Calls",
                              Value(calls));
    }
}
