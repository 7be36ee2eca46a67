// How the store opens a file that is already there (the store's header, "Damage" and
// "Failures"): the tries of sqlite::openWithTries, each judged by the store's first read, and
// what becomes of the file they decide on.

#include "Vediriri/Messaging/VEDMessagingLogger.h"
#include "Vediriri/Messaging/VEDMessagingRmq2PersistentStore.h"
#include "Vediriri/Messaging/VEDMessagingRmqIdFloor.h"
#include "platform/sqlite/FileRefusal.h"
#include "platform/sqlite/Library.h"
#include "platform/sqlite/OpeningOrder.h"
#include "platform/sqlite/OpeningTries.h"

bool VEDMessagingRmq2PersistentStore::openExistingFile(const std::string& path, bool keepRowsThatRead) {
    std::optional<std::string> damage;
    std::optional<std::string> refusal;
    bool readThrough = false;
    sqlite::OpeningSteps steps;
    // The log is taken up only once the file proved sound: switching to it writes a header,
    // which would change a damaged (or empty) file before it is moved aside. The store's own
    // read comes first: the refusal check reads the schema too, and SQLite answers damage it met
    // there once only (later statements meet another error).
    steps.firstRead = [&](sqlite3* connection) {
        damage = damageOfOpenFile(&readThrough);
        refusal = sqlite::refusalOfFile(connection);
        return !damage && !refusal;
    };
    steps.framesDropped = [&path, function = __func__](int64_t dropped) {
        VEDMessagingSharedLogger()->logFuncWarning(function, kVEDMessagingMessageCodeRmq2PersistentStore014,
                                                   "RMQ database at path %@: %lld frames of its write-ahead log were "
                                                   "damaged or cut off and are lost",
                                                   path, static_cast<long long>(dropped));
    };
    steps.waiting = [&path, function = __func__] {
        VEDMessagingSharedLogger()->logFuncWarning(function, kVEDMessagingMessageCodeRmq2PersistentStore025,
                                                   "RMQ database at path %@ is held by another process; its opening "
                                                   "waits for it, up to %d s",
                                                   path, sqlite::kOpeningWaitMilliseconds / 1000);
    };
    sqlite::OpeningTries tries;
    tries.open = [&] {
        // Judged by what this try met alone.
        damage.reset();
        refusal.reset();
        readThrough = false;
        int result = SQLITE_OK;
        const sqlite::Opening opening = sqlite::openInOrder(path, kOpenFlags, &database_, steps, &result);
        if (opening == sqlite::Opening::Opened && readThrough) return sqlite::TryVerdict::Opened;
        // Closed between tries, folding nothing into the file: the next try finds the log as this
        // one did, and a file set aside goes with its log as it was.
        if (database_) (void)sqlite3_db_config(database_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        sqlite3_close(database_);
        database_ = nullptr;
        if (opening == sqlite::Opening::Busy) return sqlite::TryVerdict::Busy;
        if (refusal) return sqlite::TryVerdict::Refused;
        return damage ? sqlite::TryVerdict::Damaged : sqlite::TryVerdict::Failed;
    };
    tries.logGoesAside = [&](const sqlite::LogAside& aside, foundation::Error* error) {
        // Where no committed frame went, no recorded ID went with them. Where some did, the floor
        // they owe is marked before they go: this start may not be able to write it.
        if (aside.framesLost > 0 && !VEDMessagingMarkRmqFloorOwed(path, error)) return false;
        const auto frames = static_cast<long long>(aside.framesLost);
        if (aside.fileHoldsIt) {
            VEDMessagingSharedLogger()->logFuncWarning(
                __func__, kVEDMessagingMessageCodeRmq2PersistentStore014,
                "RMQ database at path %@: its write-ahead log cannot be read (%@), but the file holds every commit "
                "of it: it is moved aside whole, and nothing is lost",
                path, aside.reason);
        } else if (aside.how == sqlite::LogGoes::Whole) {
            VEDMessagingSharedLogger()->logFuncWarning(
                __func__, kVEDMessagingMessageCodeRmq2PersistentStore014,
                aside.fileMayHoldThem
                    ? "RMQ database at path %@: its write-ahead log cannot be read (%@): it is moved aside whole, and "
                      "its %lld committed frames are lost unless the file holds them, which neither the log's index "
                      "nor the file's pages tell"
                    : "RMQ database at path %@: its write-ahead log cannot be read (%@): it is moved aside whole, and "
                      "its %lld committed frames the file does not hold are lost",
                path, aside.reason, frames);
        } else {
            VEDMessagingSharedLogger()->logFuncWarning(
                __func__, kVEDMessagingMessageCodeRmq2PersistentStore014,
                aside.fileMayHoldThem
                    ? "RMQ database at path %@: its write-ahead log cannot be read (%@): it is moved aside, its "
                      "readable commits kept, and the %lld frames past them are lost unless the file holds them, "
                      "which neither the log's index nor the file's pages tell"
                    : "RMQ database at path %@: its write-ahead log cannot be read (%@): it is moved aside, its "
                      "readable commits kept, and the %lld frames past them are lost",
                path, aside.reason, frames);
        }
        if (aside.framesLost > 0) {
            recordLost_ =
                "commits of its write-ahead log, which could not be read, were lost, and the last upstream "
                "ID may have been recorded in them";
        }
        return true;
    };
    const sqlite::TriesOutcome outcome = sqlite::openWithTries(path, tries);
    std::optional<std::string> why;  // the file goes aside
    switch (outcome.decision) {
        case sqlite::OpenDecision::Opened:
        case sqlite::OpenDecision::OpenedWithoutLog: checksOwed_ = !checkExistingFile(path); return false;
        // Its rows cannot all be read, and kept it would fail every start: dealt with as damage.
        case sqlite::OpenDecision::Unreadable:
            // What still reads is kept in a copy that takes its place (VEDMessagingRmq2StoreReadableRows.cpp),
            // opened as the file would have been, once.
            if (keepRowsThatRead) return keepReadableRows(path, outcome.reason) && openExistingFile(path, false);
            why = "its reads keep failing: " + outcome.reason;
            break;
        case sqlite::OpenDecision::Refused:
        case sqlite::OpenDecision::Damaged: break;
        // Nothing said against the file: it is opened as it is, its first read's failure taken
        // for a passing one (room may come back), and its statements fail until then.
        case sqlite::OpenDecision::Failed:
            // With a reason: no read of the file (or of its log) succeeded, a failing device; or the log
            // that cannot be read could not go aside, and holds its commits.
            if (!outcome.reason.empty()) {
                // A log that could not go aside kept its commits; one cut before this failure did not.
                if (!outcome.logWentAside) recordLost_.reset();
                VEDMessagingSharedLogger()->logFuncError(__func__, kVEDMessagingMessageCodeRmq2PersistentStore008,
                                                         "Could not open existing RMQ database at path %@, error: %@",
                                                         path, outcome.reason);
            }
            if (!openConnection(path, true, steps)) return false;
            if (!damage && !refusal) {
                checksOwed_ = !checkExistingFile(path);
                return false;
            }
            break;
    }
    // Each way here says why: its reads, else the last opening's refusal or damage.
    const bool refused = !why && refusal;
    if (!why) why = refused ? refusal : damage;
    return setFileAside(path, *why, refused) && openConnection(path, false, {});
}
