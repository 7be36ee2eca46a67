// A database file whose reads keep failing at one place (a bad sector) costs the rows under the
// bad bytes, not the file: its rows that read go to a new file at its path.
//
// The steps on disk, each whole or made again at the next start:
//   1. the old file goes aside with its log ("<path>.unreadable": one rename each), which is the
//      mark that the copy is owed: a start that finds it takes whatever lies at the path for a
//      copy cut short, removes it and makes the copy again;
//   2. a new file at the path; the old file's tables made in it and the rows that read copied,
//      one transaction, then folded into the file and synced (a checkpoint), so that the copy
//      stands before the old file goes, a power cut included;
//   3. 34025 says what could not be read, and the start waits until the line is written and out
//      of the process (said again where a kill comes before step 4, never lost with the mark);
//   4. the old file is removed, then its log and index: the mark is gone with it (a start removes
//      the two where a kill left them without it).
// A step that fails (a full disk, the old file cannot go) gives no store and leaves what a kill
// there leaves (34035): the next start makes the copy again. So does a copy that is no verdict on
// the file (sqlite::isVerdictOnFile: it lost rows while the file's reads came and went): the old
// file is kept, and a later start copies it again.

#include <sqlite3.h>

#include "measurement/foundation/DAVError.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "measurement/foundation/DAVSqliteStore.h"
#include "platform/foundation/FileManager.h"
#include "platform/sqlite/DatabaseFiles.h"
#include "platform/sqlite/ReadableRows.h"

namespace {

void reportCopyOwed(const std::string& path, const foundation::Value& why) {
    DAVMeasurementMonitor()->logWithLevel(
        1, 34035, "Database file whose reads kept failing cannot be copied yet; kept for the next start. Path, error",
        foundation::Value(path), why);
}

// Why a copy that is no verdict on the file does not take its place.
std::string noVerdict(const sqlite::DatabaseCopy& copy) {
    return "its reads came and went while it was copied (" + sqlite::describeCopy(copy) + ")";
}

struct Closer {
    void operator()(sqlite3* connection) const { sqlite3_close_v2(connection); }
};

// The old file's rows that read, copied into `target` in one transaction; `failure` says why the
// copy could not be written or is no verdict on the file (nothing of it then stands).
std::optional<sqlite::DatabaseCopy> copyReadableRows(const std::string& from, sqlite3* target, std::string* failure) {
    sqlite3* opened = nullptr;
    // Read-write without create, so that a log beside it is read with it; nothing is written to it
    // (query_only), and its close folds nothing into it.
    const int result = sqlite3_open_v2(from.c_str(), &opened, SQLITE_OPEN_READWRITE, nullptr);
    std::unique_ptr<sqlite3, Closer> source(opened);
    sqlite::DatabaseCopy copy;
    if (result != SQLITE_OK) {
        const int primary = result & 0xff;
        if (primary != SQLITE_IOERR && primary != SQLITE_CORRUPT && primary != SQLITE_NOTADB) {
            *failure = "open " + std::to_string(result) + " " + sqlite3_errstr(result);
            return std::nullopt;
        }
        copy.schemaRead = false;
        source.reset();
        if (sqlite::isVerdictOnFile(copy, from)) return copy;
        *failure = noVerdict(copy);
        return std::nullopt;
    }
    sqlite3_db_config(source.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_exec(source.get(), "PRAGMA query_only = 1", nullptr, nullptr, nullptr);
    auto execute = [&](const char* sql) {
        char* message = nullptr;
        const int code = sqlite3_exec(target, sql, nullptr, nullptr, &message);
        if (code != SQLITE_OK)
            *failure = std::string(sql) + " " + std::to_string(code) + " " + (message ? message : "");
        sqlite3_free(message);
        return code == SQLITE_OK;
    };
    if (!execute("BEGIN IMMEDIATE")) return std::nullopt;
    copy = sqlite::copyReadableDatabase(source.get(), target);
    source.reset();  // the verdict reads the files through descriptors of its own
    if (copy.failure.empty() && !sqlite::isVerdictOnFile(copy, from)) {
        copy.failure = noVerdict(copy);
    }
    if (!copy.failure.empty()) {
        *failure = copy.failure;
        sqlite3_exec(target, "ROLLBACK", nullptr, nullptr, nullptr);
        return std::nullopt;
    }
    if (!execute("COMMIT")) {
        sqlite3_exec(target, "ROLLBACK", nullptr, nullptr, nullptr);
        return std::nullopt;
    }
    return copy;
}

}  // namespace

std::string DAVSqliteStore::unreadablePath() const { return databasePath_ + ".unreadable"; }

bool DAVSqliteStore::replaceUnreadableFile(const std::string& failingRead) {
    // Its connection is closed (the tries closed it): nothing holds locks on the files.
    foundation::Error moveError;
    if (!sqlite::moveDatabase(databasePath_, unreadablePath(), &moveError)) {
        reportCopyOwed(databasePath_, DAVErrorObject(moveError));
        return false;
    }
    return salvageUnreadableFile(failingRead);
}

bool DAVSqliteStore::copyUnreadableFileAgain() {
    DAVMeasurementMonitor()->logWithLevel(
        4, 34034, "Copy of a database file whose reads kept failing was cut short; made again. Path",
        foundation::Value(databasePath_));
    foundation::Error removeError;
    if (foundation::FileManager::fileExistsAtPath(databasePath_) &&
        !sqlite::removeDatabase(databasePath_, &removeError)) {
        reportCopyOwed(databasePath_, DAVErrorObject(removeError));
        return false;
    }
    return salvageUnreadableFile("an earlier start's read of it kept failing");
}

void DAVSqliteStore::removeUnreadableLeftovers() {
    for (const std::string& companion : sqlite::databaseCompanionPaths(unreadablePath())) {
        if (foundation::FileManager::fileExistsAtPath(companion))
            (void)foundation::FileManager::removeItemAtPath(companion);
    }
}

bool DAVSqliteStore::salvageUnreadableFile(const std::string& failingRead) {
    auto monitor = DAVMeasurementMonitor();
    foundation::Error openError;
    if (openAndValidate(&openError) != OpenOutcome::Opened) {
        monitor->logWithLevel(1, 34002, "Failed to recreate database file. Error", DAVErrorObject(openError));
        return false;
    }
    std::string failure;
    auto copy = copyReadableRows(unreadablePath(), sqliteHandle_, &failure);
    // The copy lies in the file, synced, before the old file goes.
    int result = SQLITE_OK;
    if (copy) {
        result = sqlite3_wal_checkpoint_v2(sqliteHandle_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        if (result != SQLITE_OK) failure = "checkpoint " + std::to_string(result) + " " + sqlite3_errstr(result);
    }
    if (!copy || result != SQLITE_OK) {
        closeDatabase();
        reportCopyOwed(databasePath_, foundation::Value(failure));
        return false;
    }
    // What could not be read is lost once the old file goes: said, and out of the process, before
    // it does.
    monitor->logWithLevel(copy->lostAny() ? 1 : 4, 34025,
                          "Database file's reads keep failing; the rows that read are copied into a new file and the "
                          "rest deleted with it. Path, the failing read, what could not be read",
                          foundation::Value(databasePath_), foundation::Value(failingRead),
                          foundation::Value(sqlite::describeCopy(*copy)));
    monitor->waitForConsole();
    foundation::Error removeError;
    if (!sqlite::removeDatabase(unreadablePath(), &removeError)) {
        // Kept, the mark would have the next start copy again over what this one writes.
        closeDatabase();
        reportCopyOwed(databasePath_, DAVErrorObject(removeError));
        return false;
    }
    return true;
}
