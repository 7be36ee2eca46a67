// How the store keeps the rows of a file whose reads keep failing at one place (the store's header,
// "Reads"): they are copied into a new file beside it, which then takes its place, and only what
// could not be read is lost.

#include "Vediriri/Messaging/VEDMessagingLogger.h"
#include "Vediriri/Messaging/VEDMessagingRmq2PersistentStore.h"
#include "Vediriri/Messaging/VEDMessagingRmq2StoreTables.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Format.h"
#include "platform/sqlite/DatabaseFiles.h"
#include "platform/sqlite/Library.h"
#include "platform/sqlite/ReadableRows.h"

namespace {

// Runs the statement text on the connection; its failure as "<code> - <text>".
std::string failureOf(sqlite3* connection, const std::string& sql) {
    if (sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) return "";
    return foundation::format("%@ (%s)", VEDMessagingStringFromSQLiteResult(sqlite3_extended_errcode(connection)),
                              sqlite3_errmsg(connection));
}

// Whether the last-ID record may have been among what could not be read: then it is lost, as a
// record that could be behind the IDs handed out must not be taken for the last one.
bool recordMayBeUnread(const sqlite::DatabaseCopy& copy) {
    if (!copy.schemaRead) return true;
    for (const auto& table : copy.tables) {
        if (sqlite3_stricmp(table.table.c_str(), kTableLastRmqId) != 0) continue;
        return !table.readAtAll || !table.unread.empty();
    }
    return false;  // no such table: the open makes it, and finds no record there
}

struct ReadableRows {
    sqlite::DatabaseCopy copy;
    bool recordLost = false;
    std::string failure;  // the copy was not made
};

// Makes the file at `copyPath` anew with every row of the file at `path` that reads and the store's
// tables it lacks (without the last-ID record where it may be unread), in one transaction whose
// commit waits for the disk, without a log (the file alone holds it when it moves). A copy not made
// is removed.
ReadableRows copyReadableRows(const std::string& path, const std::string& copyPath) {
    ReadableRows rows;
    sqlite::prepareLibrary();
    (void)sqlite::removeDatabase(copyPath);
    sqlite3* source = nullptr;
    sqlite3* target = nullptr;
    // Opened as each try opened it, and closed without folding its log into it: it goes aside as
    // it was. The open reads the file's header: where that cannot be read, no row can.
    const int opened = sqlite3_open_v2(path.c_str(), &source, SQLITE_OPEN_READWRITE, nullptr);
    const int primary = opened & 0xff;
    rows.copy.schemaRead = opened == SQLITE_OK;
    if (opened == SQLITE_OK) {
        (void)sqlite3_db_config(source, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    } else if (primary != SQLITE_IOERR && primary != SQLITE_CORRUPT && primary != SQLITE_NOTADB) {
        rows.failure = VEDMessagingStringFromSQLiteResult(opened);
    }
    if (rows.failure.empty()) {
        const int result =
            sqlite3_open_v2(copyPath.c_str(), &target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        rows.failure = result == SQLITE_OK ? failureOf(target, "PRAGMA synchronous = FULL; BEGIN IMMEDIATE")
                                           : VEDMessagingStringFromSQLiteResult(result);
    }
    if (rows.failure.empty() && rows.copy.schemaRead) {
        rows.copy = sqlite::copyReadableDatabase(source, target);
        rows.failure = rows.copy.failure;
    }
    sqlite3_close(source);  // the verdict reads the files through descriptors of its own
    if (rows.failure.empty() && !sqlite::isVerdictOnFile(rows.copy, path)) {
        // As a kill while it was made: the file stays, and a later start copies it again.
        rows.failure = "its reads came and went while it was copied (" + sqlite::describeCopy(rows.copy) + ")";
    }
    for (const auto& table : VEDMessagingRmqTables()) {
        if (!rows.failure.empty()) break;
        rows.failure = failureOf(target, foundation::format(table.createTemplate(), "", table.name));
    }
    // The open raises a lost record to the floor; a copy holding none gets there too should a kill
    // come first (where a trigger the open drops refuses the deletion, only the open does).
    rows.recordLost = rows.failure.empty() && recordMayBeUnread(rows.copy);
    if (rows.recordLost) (void)failureOf(target, foundation::format("DELETE FROM %@", kTableLastRmqId));
    if (rows.failure.empty()) rows.failure = failureOf(target, "COMMIT");
    if (!rows.failure.empty() && target) (void)sqlite3_exec(target, "ROLLBACK", nullptr, nullptr, nullptr);
    if (sqlite3_close(target) != SQLITE_OK && rows.failure.empty()) rows.failure = "the copy could not be closed";
    if (!rows.failure.empty()) (void)sqlite::removeDatabase(copyPath);
    return rows;
}

}  // namespace

std::string VEDMessagingRmq2PersistentStore::readableRowsPath(const std::string& path) { return path + ".readable"; }

bool VEDMessagingRmq2PersistentStore::keepReadableRows(const std::string& path, const std::string& reason) {
    const std::string copyPath = readableRowsPath(path);
    const ReadableRows rows = copyReadableRows(path, copyPath);
    const std::string what =
        foundation::format("RMQ database at path %@ cannot be read (its reads keep failing: %@)", path, reason);
    if (!rows.failure.empty()) {
        // As a kill while it was made: the file stays, and the next start copies it again.
        VEDMessagingSharedLogger()->logFuncError(__func__, kVEDMessagingMessageCodeRmq2PersistentStore011,
                                                 "%@, and the rows that still read could not be copied: %@; it is "
                                                 "left as it is, and they are copied at the next start",
                                                 what, rows.failure);
        return false;
    }
    // Said, and out of the process, before the file goes: a kill after it leaves the copy to take its
    // place at the next start.
    VEDMessagingSharedLogger()->logFuncError(
        __func__, kVEDMessagingMessageCodeRmq2PersistentStore011,
        "%@: what could not be read is lost (%@)%@; the rows that still read are kept in a new file in its place, "
        "and it is moved aside",
        what, sqlite::describeCopy(rows.copy), rows.recordLost ? ", the record of the last upstream ID among it" : "");
    VEDLoggerFlush();
    foundation::Error error;
    const auto aside = sqlite::moveDatabaseAside(path, &error);
    if (!aside) {
        VEDMessagingSharedLogger()->logFuncError(__func__, kVEDMessagingMessageCodeRmq2PersistentStore011,
                                                 "RMQ database at path %@ could not be moved aside: %@; it is left as "
                                                 "it is, and its rows that read are copied again at the next start",
                                                 path, error);
        (void)sqlite::removeDatabase(copyPath);
        return false;
    }
    if (rows.recordLost) {
        recordLost_ = "the record of the last upstream ID could not be read in the file whose reads kept failing";
    }
    return moveReadableRowsInPlace(path);
}

bool VEDMessagingRmq2PersistentStore::moveReadableRowsInPlace(const std::string& path) {
    foundation::Error error;
    if (sqlite::moveDatabase(readableRowsPath(path), path, &error)) return true;
    VEDMessagingSharedLogger()->logFuncError(__func__, kVEDMessagingMessageCodeRmq2PersistentStore026,
                                             "RMQ database at path %@: the copy of the rows that read of the file "
                                             "set aside there could not take its place: %@; it is kept as %@, and "
                                             "takes it at the next start",
                                             path, error, readableRowsPath(path));
    return false;
}

bool VEDMessagingRmq2PersistentStore::finishKeepingReadableRows(const std::string& path) {
    const std::string copyPath = readableRowsPath(path);
    if (!foundation::FileManager::fileExistsAtPath(copyPath)) return true;
    // The file it was copied from is still there: the copy was cut short, and is made again if
    // the file still cannot be read.
    if (foundation::FileManager::fileExistsAtPath(path)) {
        (void)sqlite::removeDatabase(copyPath);
        return true;
    }
    if (!moveReadableRowsInPlace(path)) return false;
    VEDMessagingSharedLogger()->logFuncWarning(__func__, kVEDMessagingMessageCodeRmq2PersistentStore026,
                                               "RMQ database at path %@: the copy of the rows that read of the file "
                                               "set aside there, which an earlier start made, takes its place",
                                               path);
    return true;
}
