#pragma once
// DAVWipeout: the wipe-out of the analytics data, when the app IDs change and when the app
// resets its data; afterwards the installation looks like a new one to the service. It keeps
// what a wipe-out leaves for the steps after it: the DOZ app ID before it (the next first
// open's "_pdoz") and whether the set-up must empty a database file it could not delete.
//
// What a kill keeps: a wipe-out is several steps on disk (the database file, the intake logs
// of before it, the persisted state, then the caller's new identity), so it writes a mark
// first, "<database>.wipe-out.mark" beside the database, and removes it only once every step
// is durable and every store it empties is empty (finish). The mark holds, as text, the DOZ app
// ID before the wipe-out and, on a second line, the generation below which the intake logs'
// files are of before it (DAVIntakeLog::removeEarlierFiles), when it takes them; every log made
// later is numbered above it, whatever the clock says (DAVIntakeLog.h), but above one an earlier version wrote past
// 2^63, which no log can be: once the logs below such a one went, it names this process's log instead. A process
// killed in between leaves the mark,
// and the next set-up wipes out again before it opens the database (isUnfinished), with the app ID and the logs the
// mark keeps. A mark that cannot be written at first (a full disk) is written again once the database file is gone,
// which freed room; only one that still cannot be (23181) leaves the wipe-out without its record. The order of the
// steps keeps the trigger of the set-up's own wipe-out (the old app IDs in the persisted state) until the database file
// is gone too, so a mark that cannot be written costs only where the file cannot be deleted.
//
// Threads: the worker queue only (asserted), the one the engine runs it on.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "measurement/database/DAVDatabase.h"
#include "measurement/engine/DAVEngineParts.h"
#include "measurement/foundation/DAVPersistedConfig.h"
#include "platform/dispatch/QueueChecker.h"

// What a wipe-out's mark beside the database is named by: the database's path and this.
inline constexpr char kDAVWipeoutMarkSuffix[] = ".wipe-out.mark";
// The generation below which the intake logs are of before the wipe-out the mark at `path`
// stands for, if it is there and names one: DAVIntakeLog numbers a new file above it.
std::optional<uint64_t> DAVWipeoutMarkedLogsBelow(const std::string& path);

class DAVWipeout {
public:
    // The engine's parts (DAVEngineParts.h) outlive the wipe-out; it replaces their session
    // reporter.
    DAVWipeout(std::shared_ptr<dispatch::Queue> workerQueue, std::string databaseName,
               std::shared_ptr<DAVPersistedConfig> persistedConfig, DAVEngineParts& parts);

    // Whether an earlier process left a wipe-out unfinished: its mark is on disk (one that
    // cannot be read counts too: 23183, and the app ID before it is not known, nor the logs it
    // named: every earlier process's log is then taken for one of before it, but where the
    // intake's mark of a wipe-out for a new app ID tells that app's apart). A wipe-out of
    // this process finishes it. The set-up asks before anything reads the database.
    bool isUnfinished();
    // 23171; the mark written, with the persisted DOZ app ID kept (previousDOZAppID; an
    // unfinished wipe-out's mark keeps the one before it). With a database: the database reset
    // (a new, empty file, or none where it cannot be made again: DAVDatabase::reset), then the
    // intake logs' files named below `logsBelow` removed (none given: those an unfinished
    // wipe-out's mark names, if any), then the persisted state cleared (the enabled state in
    // the standard defaults and the keychain's "_pfo" stay) and the monitor's health data, the
    // remote configuration and the session reporter (a new one, reporting as the old did) start
    // over. Without one (the set-up, before it opens it): the database file is deleted (23014),
    // the logs removed as above, then the persisted state and the health data cleared; a file
    // or a log that stays is emptied or removed by finish. A mark that could not be written
    // before the database went is tried again after it (23181 when that fails too: the
    // wipe-out goes on).
    void wipe(std::optional<uint64_t> logsBelow = std::nullopt);
    // A wipe-out of this process waits for finish: its mark is on disk, or a store it empties
    // is not yet empty.
    bool isPending();
    // Whether the stored data belong to other app IDs than the current ones (a set ID is a
    // non-empty one; the first matching rule decides). Any thread.
    static bool shouldWipeDataWithAppID(const std::optional<std::string>& appID,
                                        const std::optional<std::string>& appIDFromDOZ,
                                        const std::optional<std::string>& appIDFromDiRud,
                                        const std::optional<std::string>& persistedAppIDFromDOZ,
                                        const std::optional<std::string>& persistedAppIDFromDiRud);
    // The DOZ app ID before the last wipe-out; nothing before the first.
    const std::optional<std::string>& previousDOZAppID() const;
    // The caller kept what follows the wipe-out (the new identity on disk) and holds the
    // database: a file the wipe-out could not delete (or reset) is emptied, every table, the
    // intake logs it could not remove are removed (23184 when one still stays, once per
    // wipe-out), then the mark goes. Nothing to do without a wipe-out. False when a step fails
    // (23182 for the mark, once per wipe-out); the mark then stays, so the set-up fails and its
    // next run tries again, a reset waits for a later try (DAVMeasurement), and a later start
    // finishes the wipe-out.
    [[nodiscard]] bool finish(DAVDatabase& database);
    // finish's first step alone, for a set-up that must read the database before the identity
    // is on disk: a file the wipe-out could not delete emptied. False when it cannot be.
    [[nodiscard]] bool emptyDatabaseLeftOver(DAVDatabase& database);

    // Tests: `observer` is called on the worker queue as a wipe-out reaches each of its steps,
    // with the step's name: "marked", "database wiped", "logs removed" (the intake logs of
    // before it), "values cleared", "finishing" (finish called), "finished" (the mark
    // removed). A kill there leaves what the steps before it did. Any thread.
    static void observeStepsForTesting(std::function<void(std::string_view step)> observer);
    static constexpr std::array<std::string_view, 6> kStepsForTesting = {
        "marked", "database wiped", "logs removed", "values cleared", "finishing", "finished"};

private:
    static void reached(std::string_view step);
    // The mark's path beside the database file (empty when there is no such folder).
    std::string markPath() const;
    // The mark as an earlier process left it, read once a process.
    void lookForMark() REQUIRES(worker_);
    // False when it could not be written; 23181 then, when `last` (no later try).
    bool writeMark(bool last) REQUIRES(worker_);
    // The intake logs the wipe-out takes, removed; false (23184, once per wipe-out) when one stays.
    bool removeLogs() REQUIRES(worker_);
    // Once the logs below a mark an earlier version wrote past 2^63 went: the mark names this
    // process's log file instead (`own`, or just above the files there without one), which a mark
    // past 2^63 would take for one of before it at a later start (DAVIntakeLog.h).
    void bringMarkIntoRange(std::optional<uint64_t> own) REQUIRES(worker_);

    const dispatch::QueueChecker worker_;
    const std::string databaseName_;
    const std::shared_ptr<DAVPersistedConfig> persistedConfig_;
    DAVEngineParts& parts_;
    std::optional<std::string> previousDOZAppID_ GUARDED_BY(worker_);
    bool lookedForMark_ GUARDED_BY(worker_) = false;
    bool unfinished_ GUARDED_BY(worker_) = false;                    // an earlier process's, not yet wiped out again
    bool marked_ GUARDED_BY(worker_) = false;                        // the mark is on disk
    std::optional<std::string> markedDOZAppID_ GUARDED_BY(worker_);  // what it holds
    std::optional<uint64_t> markedLogsBelow_ GUARDED_BY(worker_);    // the logs it takes: named below
    std::optional<uint64_t> logsBelow_ GUARDED_BY(worker_);          // the logs this wipe-out takes
    bool databaseLeftOver_ GUARDED_BY(worker_) = false;              // the file may still hold rows of before
    bool logsLeftOver_ GUARDED_BY(worker_) = false;                  // a log of before may still be there
    bool saidLogsLeftOver_ GUARDED_BY(worker_) = false;              // 23184, once per wipe-out
    bool saidMarkStays_ GUARDED_BY(worker_) = false;                 // 23182, once per wipe-out
};
