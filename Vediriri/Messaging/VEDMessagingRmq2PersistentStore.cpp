/*
 * Keeps upstream messages, unacknowledged downstream IDs and duplicate-suppression records in one
 * SQLite file. Construction chooses the directory, then opens the file or makes a new one;
 * database_ is the connection the rest shares, and it is null where no file could be opened or
 * made. The row methods run on the main queue and mostly follow one path: prepare (which logs its
 * own failure), bind, step, finalize. Without a connection they fail with SQLITE_CANTOPEN and do
 * not crash. Checks that an opening could not complete stay noted in checksOwed_ until
 * finishOpeningChecks gets them through.
 */
#include "Vediriri/Messaging/VEDMessagingRmq2PersistentStore.h"

#include <stdio.h>

#include <algorithm>
#include <iterator>

#include "Vediriri/Messaging/VEDMessagingErrors.h"
#include "Vediriri/Messaging/VEDMessagingLogger.h"
#include "Vediriri/Messaging/VEDMessagingRmq2StoreTables.h"
#include "Vediriri/Messaging/VEDMessagingRmqIdFloor.h"
#include "Vediriri/Messaging/VEDMessagingUtilities.h"
#include "platform/dispatch/ProgrammingCheck.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/sqlite/DatabaseFiles.h"
#include "platform/sqlite/FileRefusal.h"
#include "platform/sqlite/OpeningOrder.h"
#include "platform/sqlite/WriteAheadLog.h"
#include "platform/uikit/UIApplication.h"

namespace {

// Dropped by updateDbWithStringRmqID when an existing file is checked; its rows are not copied to
// the table made there.
constexpr const char kOlderS2DRmqIdsTable[] = "s2dRmqIds";
constexpr const char kStoreLogPrefix[] = "VEDMessagingRmqStore:";
constexpr const char kColumnRmqId[] = "rmq_id";
// Bounds the length and the number of placeholders of one statement, for the lookup by IDs as well
// as for deletion: 250 IDs run as statements of 100, 100 and 50.
constexpr size_t kMaxIdsPerDelete = 100;

std::shared_ptr<VEDMessagingLogger> logger() { return VEDMessagingSharedLogger(); }

std::string directoryPath(foundation::SearchPathDirectory directory) {
    auto paths = foundation::NSSearchPathForDirectoriesInDomains(directory);
    return paths.empty() ? std::string() : paths.back();
}

// The file is damaged or no database at all (not a failure to reach it).
bool isDamage(int result) {
    // An extended result code carries its primary code in the low eight bits: 267
    // (SQLITE_CORRUPT_VTAB) & 0xff is 11, SQLITE_CORRUPT. Comparing the whole value would miss the
    // extended forms.
    const int primary = result & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the string need not outlive it.
// The length is passed explicitly, so a zero byte inside the text does not cut it short.
bool bindText(sqlite3_stmt* statement, int index, const std::string& text) {
    return sqlite3_bind_text(statement, index, text.data(), int(text.size()), SQLITE_TRANSIENT) == SQLITE_OK;
}

}  // namespace

// The text comes from the code alone, so this works without a connection and whatever calls came
// in between: 11 gives "11 - database disk image is malformed".
std::string VEDMessagingStringFromSQLiteResult(int result) {
    return foundation::format("%d - %s", result, sqlite3_errstr(result));
}

// ---- Location and opening ----

VEDMessagingRmq2PersistentStore::VEDMessagingRmq2PersistentStore(std::string databaseName)
    : databaseName_(std::move(databaseName)) {
    dispatch::Queue::main()->assertCurrent();
    // Must come before the opening: every later path of the open file is built from
    // currentDirectory_, and the move below works on files that no connection of this store holds
    // yet.
    currentDirectory_ = moveToApplicationSupportSubDirectory(kVEDMessagingSubDirectoryName)
                            ? VEDMessagingRmqDirectoryApplicationSupport
                            : VEDMessagingRmqDirectoryDocuments;
    // This may return with database_ null. The observer is registered all the same, as foldLog
    // does nothing then.
    openDatabase(databaseName_);
    // The process ends after this notification: the log is folded into the file, so that the
    // file alone holds every kept message. The connection stays open for the last moments'
    // writes, which still go to the log and survive the process.
    terminationObserver_ = foundation::NotificationCenter::defaultCenter().addObserver(
        uikit::UIApplicationWillTerminateNotification, {}, [this](const foundation::Notification&) { foldLog(); });
}

VEDMessagingRmq2PersistentStore::~VEDMessagingRmq2PersistentStore() {
    // The observer's callback captures this object, so it goes before the connection and the
    // fields do.
    foundation::NotificationCenter::defaultCenter().removeObserver(terminationObserver_);
    // The last connection's close folds the log in and removes it.
    if (database_) sqlite3_close(database_);
}

// A failure is only logged: the commits that were not copied stay in the log beside the file,
// where the next connection finds them.
void VEDMessagingRmq2PersistentStore::foldLog() {
    dispatch::Queue::main()->assertCurrent();
    if (!database_) return;
    const int result = sqlite::checkpoint(database_);
    if (result == SQLITE_OK) return;
    logger()->logFuncError(__func__, kVEDMessagingMessageCodeRmq2PersistentStore013,
                           "%@ could not fold the log into the file: %@", kStoreLogPrefix,
                           VEDMessagingStringFromSQLiteResult(result));
}

// Only builds the path; neither the file nor its directory need exist. The application-support
// form lies one level deeper, in messaging's own subdirectory, which
// moveToApplicationSupportSubDirectory requires before it chooses that place.
std::string VEDMessagingRmq2PersistentStore::pathForDatabase(const std::string& databaseName,
                                                             VEDMessagingRmqDirectory directory) {
    const std::string file = foundation::format("%@.sqlite", databaseName);
    switch (directory) {
        case VEDMessagingRmqDirectoryDocuments: return directoryPath(foundation::NSDocumentDirectory) + "/" + file;
        case VEDMessagingRmqDirectoryApplicationSupport:
            return directoryPath(VEDMessagingSupportedDirectory()) + "/" + kVEDMessagingSubDirectoryName + "/" + file;
    }
    // Reached only by a value outside the enumeration, as both cases above return.
    logger()->logFuncError(__func__, kVEDMessagingMessageCodeRmq2PersistentStore009, "Invalid directory type %lu",
                           uint64_t(directory));
    return "";
}

// Clears both directories, since a file may be in either one depending on whether the move out of
// Documents succeeded. In each, the copy of readable rows goes first: a stop between the two
// removals then cannot leave that copy alone to bring the rows back.
void VEDMessagingRmq2PersistentStore::removeDatabase(const std::string& databaseName) {
    // Either file may be absent; nothing to report then.
    for (const auto directory : {VEDMessagingRmqDirectoryDocuments, VEDMessagingRmqDirectoryApplicationSupport}) {
        const std::string path = pathForDatabase(databaseName, directory);
        // A copy of readable rows left there would take the file's place at the next start.
        (void)sqlite::removeDatabase(readableRowsPath(path));
        (void)sqlite::removeDatabase(path);
    }
}

bool VEDMessagingRmq2PersistentStore::doesFileExistInDirectory(VEDMessagingRmqDirectory directory) const {
    return foundation::FileManager::fileExistsAtPath(pathForDatabase(databaseName_, directory));
}

// The answer says which directory to use, not whether a file was moved. True means application
// support: nothing was in Documents, a file was already in the new place, or the move succeeded.
// False means Documents: the subdirectory is absent, or the move failed and the file is still in
// its old place.
bool VEDMessagingRmq2PersistentStore::moveToApplicationSupportSubDirectory(const std::string& subDirectoryName) {
    bool isDirectory = false;
    const std::string subDirectory = directoryPath(VEDMessagingSupportedDirectory()) + "/" + subDirectoryName;
    // A plain file with the subdirectory's name counts as no subdirectory, since the database
    // could not be put below it.
    if (!foundation::FileManager::fileExistsAtPath(subDirectory, &isDirectory) || !isDirectory) return false;
    if (!doesFileExistInDirectory(VEDMessagingRmqDirectoryDocuments)) return true;
    const std::string documentsPath = pathForDatabase(databaseName_, VEDMessagingRmqDirectoryDocuments);
    const std::string supportPath = pathForDatabase(databaseName_, VEDMessagingRmqDirectoryApplicationSupport);
    foundation::Error error;
    // A floor the Documents file owes is owed by the IDs of the one used from now on.
    const auto takeFloorOwed = [&] {
        // The mark is a file beside the database, so handing the debt over is a rename, which
        // replaces a mark already at the target. Where the rename fails, the mark stays beside the
        // Documents path.
        const std::string mark = VEDMessagingRmqFloorOwedMarkPath(documentsPath);
        if (VEDMessagingRmqFloorOwed(documentsPath)) {
            (void)::rename(mark.c_str(), VEDMessagingRmqFloorOwedMarkPath(supportPath).c_str());
        }
    };
    // With a file in both places the application-support one wins and the Documents one is
    // deleted, without its rows being merged.
    if (doesFileExistInDirectory(VEDMessagingRmqDirectoryApplicationSupport)) {
        // Taken before the old file is deleted, so that a stop in between leaves the debt with the
        // file that stays in use.
        takeFloorOwed();
        if (!sqlite::removeDatabase(documentsPath, &error)) {
            logger()->logFuncError(__func__, kVEDMessagingMessageCodeRmq2PersistentStore000,
                                   "Failed to delete old copy of %@.sqlite in Documents %@", databaseName_, error);
        }
        // Still true when the deletion failed: the leftover is not opened, and the next start
        // finds both files and tries to delete it again.
        return true;
    }
    if (!sqlite::moveDatabase(documentsPath, supportPath, &error)) {
        logger()->logFuncError(__func__, kVEDMessagingMessageCodeRmq2PersistentStore001,
                               "Failed to move file %@ from %@ to %@. Error: %@", databaseName_, documentsPath,
                               supportPath, error);
        // The constructor then opens the file in Documents, so its rows stay in use, and the next
        // start tries the move again.
        return false;
    }
    // Only after a successful move: had the move failed, the Documents file would go on being used
    // and must keep its own mark.
    takeFloorOwed();
    return true;
}

// A file already there is handled by openExistingFile, and false from it ends the opening. When it
// returns true, or when there was no file and a fresh connection was opened, the code goes on to
// fill a new file: tables and last-ID record in one transaction, then the index.
void VEDMessagingRmq2PersistentStore::openDatabase(const std::string& databaseName) {
    const std::string path = pathForDatabase(databaseName, currentDirectory_);
    // Comes before the test for an existing file, because kept rows can take the file's place: a
    // path tested first could change its answer.
    if (!finishKeepingReadableRows(path)) return;
    if (foundation::FileManager::fileExistsAtPath(path)) {
        if (!openExistingFile(path)) return;
    } else if (!openConnection(path, false, {})) {
        return;
    }
    // Where an earlier file was set aside, the service may have seen IDs up to its last one.
    const auto start = VEDMessagingRmqIdStartBesideSetAsideCopies(path);
    // One transaction: a kill leaves the whole file or one without tables, which the next start
    // sets aside and makes again, above the same copies. The record is there from the start (0
    // where no copy is: the first ID is 2), so that a later open tells a file whose rows were
    // deleted from one that never handed out an ID.
    const bool made = inTransaction([&] {
        for (const auto& table : VEDMessagingRmqTables()) {
            if (!createTableWithName(table.name, table.createTemplate())) return false;
        }
        // With a set-aside copy whose IDs may reach 500, start->above is 500 and that is recorded,
        // so that new IDs do not repeat ones the service may have seen.
        return updateLastOutgoingRmqId(start ? start->above : 0);
    });
    if (!made) {
        // It holds nothing yet: it goes, with its connection closed first, and the next start
        // makes a new one.
        sqlite3_close(database_);
        // Left null, the store stays without a connection for the rest of its life: later calls
        // fail through prepare and log it.
        database_ = nullptr;
        removeDatabase();
        return;
    }
    if (start) {
        logger()->logFuncWarning(__func__, kVEDMessagingMessageCodeRmq2PersistentStore023,
                                 "RMQ database at path %@ is new beside a set-aside one: upstream message IDs start "
                                 "above %lld, %@",
                                 path, static_cast<long long>(start->above), start->reason);
    }
    (void)indexUpstreamIds();
    // The file it replaces lost commits of its log at a start that could not write the floor they owe.
    if (VEDMessagingRmqFloorOwed(path)) checksOwed_ = !dropUnusableLastIds(path);
}

// The results are gathered in an array because a braced list evaluates its elements from left to
// right and runs them all; joined by && the first failure would skip the rest.
bool VEDMessagingRmq2PersistentStore::checkExistingFile(const std::string& path) {
    // Every step runs, in this order, whatever became of the one before: each finds on its own what
    // it has to do, and on a file already checked finds nothing.
    const bool ran[] = {
        createTableWithName(kTableLastRmqId, VEDMessagingRmqTableNamed(kTableLastRmqId).createTemplate()),
        updateDbWithStringRmqID(),
        createTableWithName(kTableSyncMessages, VEDMessagingRmqTableNamed(kTableSyncMessages).createTemplate()),
        rebuildMisshapenTables(path),
        setAsideUnusableUpstreamRows(path),
        dropUnusableLastIds(path),
        indexUpstreamIds(),
    };
    // One failed step makes the whole answer false, and finishOpeningChecks then keeps the checks
    // owed.
    return std::all_of(std::begin(ran), std::end(ran), [](bool each) { return each; });
}

void VEDMessagingRmq2PersistentStore::finishOpeningChecks() {
    dispatch::Queue::main()->assertCurrent();
    // Does nothing unless the opening left checks owed. A failure keeps the flag set, so the next
    // call runs the whole sequence again, including the steps that succeeded before.
    if (checksOwed_) checksOwed_ = !checkExistingFile(pathForDatabase(databaseName_, currentDirectory_));
}

bool VEDMessagingRmq2PersistentStore::indexUpstreamIds() {
    // Without it every acknowledgement, lookup and removal by ID reads the whole table. A file
    // without it is still whole: the same statements work, only slower.
    const std::string sql = foundation::format("CREATE INDEX IF NOT EXISTS %@_%@ ON %@ (%@)", kTableOutgoingRmqMessages,
                                               kColumnRmqId, kTableOutgoingRmqMessages, kColumnRmqId);
    // A null connection skips the statement and goes to logError, which then reports
    // SQLITE_CANTOPEN. On a file that has the index already, IF NOT EXISTS makes this a success
    // without work.
    if (database_ && sqlite3_exec(database_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    logError();
    return false;
}

// The parameter "existing" chooses only the message and its code; the opening itself is the same
// for a new file and an old one.
bool VEDMessagingRmq2PersistentStore::openConnection(const std::string& path, bool existing,
                                                     const sqlite::OpeningSteps& steps) {
    int result = SQLITE_OK;
    // Anything but Failed counts as open, so a caller that needs to tell the other outcomes apart
    // cannot learn them from this answer.
    if (sqlite::openInOrder(path, kOpenFlags, &database_, steps, &result) != sqlite::Opening::Failed) return true;
    if (existing) {
        logger()->logFuncError(__func__, kVEDMessagingMessageCodeRmq2PersistentStore008,
                               "Could not open existing RMQ database at path %@, error: %@", path,
                               VEDMessagingStringFromSQLiteResult(result));
    } else {
        logger()->logFuncError(__func__, kVEDMessagingMessageCodeRmq2PersistentStore007,
                               "Could not create RMQ database at path %@, error: %@", path,
                               VEDMessagingStringFromSQLiteResult(result));
    }
    return false;
}

// Look at the returned text first: when there is one, the file is damaged, whatever readThrough
// says. With no text, readThrough true means the file was read to the end and has the expected
// table, and false means that nothing can be said of it, so it should not be treated as damaged.
std::optional<std::string> VEDMessagingRmq2PersistentStore::damageOfOpenFile(bool* readThrough) {
    // The whole file is read (it holds a few rows at most). A failure that says nothing of
    // the file (busy, I/O, memory) is no verdict.
    *readThrough = false;
    sqlite3_stmt* statement = nullptr;
    int result = sqlite3_prepare_v2(database_, "PRAGMA quick_check", -1, &statement, nullptr);
    if (result == SQLITE_OK) result = sqlite3_step(statement);
    std::optional<std::string> damage;
    if (result == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        if (!text || std::string_view(text) != "ok") damage = foundation::format("%s", text ? text : "no answer");
    } else if (isDamage(result)) {
        damage = VEDMessagingStringFromSQLiteResult(result);
    }
    sqlite3_finalize(statement);
    if (damage) return damage;
    // Reached with neither an answer nor a sign of damage, for example when the file is busy: no
    // verdict, with readThrough still false.
    if (result != SQLITE_ROW) return std::nullopt;
    // Every version of the store made the upstream table with these columns: a file without
    // them was never one of its files, or lost its schema.
    statement = prepare(foundation::format("PRAGMA table_info(%@)", kTableOutgoingRmqMessages));
    if (!statement) return std::nullopt;
    // The names found are struck off this list. A table that has only RMQ_ID and type leaves
    // "data", and the reason returned names that column.
    std::vector<std::string> missing = {kColumnRmqId, "type", "data"};
    bool tableFound = false;
    // table_info gives one row for each column, with the name at index 1, and no row at all for a
    // table that does not exist. So tableFound tells a lost table from one that lacks columns.
    while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
        tableFound = true;
        const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
        // A column's name is the same in any case.
        if (name)
            std::erase_if(missing,
                          [&](const std::string& column) { return sqlite3_stricmp(column.c_str(), name) == 0; });
    }
    *readThrough = result == SQLITE_DONE;
    sqlite3_finalize(statement);
    // The loop may also have ended on an error. The names still on the list then prove nothing, so
    // that case gives no verdict.
    if (!*readThrough || missing.empty()) return std::nullopt;
    if (!tableFound) return foundation::format("no table %@", kTableOutgoingRmqMessages);
    return foundation::format("table %@ lacks the column %@", kTableOutgoingRmqMessages, missing.front());
}

// True means the path is free for a new file. False means the old file could not be moved and
// nothing may be made in its place. Either way the old connection is closed and database_ is null,
// so the caller has to open another before using the store.
bool VEDMessagingRmq2PersistentStore::setFileAside(const std::string& path, const std::string& reason, bool refused) {
    // Closed before the move: an open connection would go on working with the moved file and its
    // journals.
    sqlite3_close(database_);
    database_ = nullptr;
    // Its journals go with it: applied to the new file they would damage that one too.
    foundation::Error error;
    auto aside = sqlite::moveDatabaseAside(path, &error);
    const std::string what = refused ? "is in a format SQLite refuses to use" : "cannot be read";
    if (!aside) {
        logger()->logFuncError(
            __func__,
            refused ? kVEDMessagingMessageCodeRmq2PersistentStore022 : kVEDMessagingMessageCodeRmq2PersistentStore011,
            "RMQ database at path %@ %@ (%@) and could not be moved aside: %@; it is left as it is", path, what, reason,
            error);
        return false;
    }
    logger()->logFuncError(
        __func__,
        refused ? kVEDMessagingMessageCodeRmq2PersistentStore021 : kVEDMessagingMessageCodeRmq2PersistentStore011,
        "RMQ database at path %@ %@ (%@); it was moved to %@ and a new one is made", path, what, reason, *aside);
    return true;
}

// The command is a format with two places: the first is filled with an empty string, the second
// with the table's name.
bool VEDMessagingRmq2PersistentStore::createTableWithName(const std::string& tableName, const std::string& command) {
    const std::string sql = foundation::format(command, "", tableName);
    char* message = nullptr;
    int result = database_ ? sqlite3_exec(database_, sql.c_str(), nullptr, nullptr, &message) : SQLITE_CANTOPEN;
    // The message that sqlite3_exec allocates belongs to the caller and is freed on every path;
    // freeing null is harmless. The log line takes its text from the connection instead, which
    // also covers the case without one.
    sqlite3_free(message);
    if (result == SQLITE_OK) return true;
    logger()->logFuncError(__func__, kVEDMessagingMessageCodeRmq2PersistentStore010, "Couldn't create table: %@ %@",
                           command, lastErrorMessage());
    return false;
}

// A table that is not there counts as removed, so this can run again on a file already brought up
// to date.
bool VEDMessagingRmq2PersistentStore::dropTableWithName(const std::string& tableName) {
    const std::string sql = foundation::format("drop TABLE if exists %@%@", "", tableName);
    if (database_ && sqlite3_exec(database_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    logger()->logFuncError(__func__, kVEDMessagingMessageCodeRmq2PersistentStore002, "Failed to remove table %@",
                           tableName);
    return false;
}

bool VEDMessagingRmq2PersistentStore::updateDbWithStringRmqID() {
    const bool made = createTableWithName(kTableS2DRmqIds, VEDMessagingRmqTableNamed(kTableS2DRmqIds).createTemplate());
    // The drop stands to the left of &&, so it runs even where the new table could not be made.
    // True needs both.
    return dropTableWithName(kOlderS2DRmqIdsTable) && made;
}

void VEDMessagingRmq2PersistentStore::removeDatabase() {
    (void)sqlite::removeDatabase(pathForDatabase(databaseName_, currentDirectory_));  // if any
}

// ---- Errors ----

std::string VEDMessagingRmq2PersistentStore::lastErrorMessage() const {
    dispatch::Queue::main()->assertCurrent();
    // Without a connection there is no last error to ask for, so the text of SQLITE_CANTOPEN
    // stands in; lastErrorCode answers with the matching code.
    return foundation::format("%s", database_ ? sqlite3_errmsg(database_) : sqlite3_errstr(SQLITE_CANTOPEN));
}

int VEDMessagingRmq2PersistentStore::lastErrorCode() const {
    dispatch::Queue::main()->assertCurrent();
    return database_ ? sqlite3_errcode(database_) : SQLITE_CANTOPEN;
}

// Reads the connection's most recent error, so it has to be called before any other SQLite call on
// the connection replaces it.
void VEDMessagingRmq2PersistentStore::logError() const {
    logger()->logFuncError(__func__, kVEDMessagingMessageCodeRmq2PersistentStore006, "%@ error: code (%d) message: %@",
                           kStoreLogPrefix, lastErrorCode(), lastErrorMessage());
}

void VEDMessagingRmq2PersistentStore::logErrorAndFinalizeStatement(sqlite3_stmt* statement) const {
    // Logged before the statement is finalized, while the connection still reports the step or
    // binding that failed.
    logError();
    sqlite3_finalize(statement);
}

// Returns a statement that the caller must finalize, or null once the failure is logged, so
// callers need not log it again. A statement left open would also make the sqlite3_close of the
// destructor fail as busy.
sqlite3_stmt* VEDMessagingRmq2PersistentStore::prepare(const std::string& sql) const {
    sqlite3_stmt* statement = nullptr;
    if (!database_ || sqlite3_prepare_v2(database_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        logError();
        sqlite3_finalize(statement);
        return nullptr;
    }
    return statement;
}

// ---- Upstream messages ----

bool VEDMessagingRmq2PersistentStore::saveMessageWithRmqId(int64_t rmqId, int8_t tag, const foundation::Data& data,
                                                           foundation::Error* error) {
    dispatch::Queue::main()->assertCurrent();
    const std::string sql = foundation::format("INSERT INTO %@ (%@, %@, %@) VALUES (?, ?, ?)",
                                               kTableOutgoingRmqMessages, kColumnRmqId, "type", "data");
    sqlite3_stmt* statement = prepare(sql);
    if (!statement) {
        if (error) *error = foundation::Error(lastErrorMessage(), lastErrorCode());
        return false;
    }
    // Placeholders are numbered from 1. The chain stops at the first failure, so the insert is
    // stepped only when all three values are bound. An insert returns no rows, so SQLITE_DONE is
    // its success.
    if (sqlite3_bind_int64(statement, 1, rmqId) != SQLITE_OK || sqlite3_bind_int(statement, 2, tag) != SQLITE_OK ||
        sqlite3_bind_blob(statement, 3, data.data(), int(data.size()), SQLITE_TRANSIENT) != SQLITE_OK ||
        sqlite3_step(statement) != SQLITE_DONE) {
        logErrorAndFinalizeStatement(statement);
        return false;
    }
    sqlite3_finalize(statement);
    return true;
}

void VEDMessagingRmq2PersistentStore::scanOutgoingRmqMessagesWithHandler(
    const std::function<void(int64_t, int8_t, const foundation::Data&)>& handler) {
    dispatch::Queue::main()->assertCurrent();
    // Rows whose ID is text, a blob, NULL or 0 are left out, since they have no usable number. The
    // others reach the handler in ascending order of ID.
    const std::string sql =
        foundation::format("SELECT %@ FROM %@ WHERE typeof(%@) = 'integer' AND %@ != 0 ORDER BY %@ ASC",
                           "rmq_id, type, data", kTableOutgoingRmqMessages, kColumnRmqId, kColumnRmqId, kColumnRmqId);
    sqlite3_stmt* statement = prepare(sql);
    if (!statement) return;
    readOutgoingRows(statement, handler);
    sqlite3_finalize(statement);
}

void VEDMessagingRmq2PersistentStore::scanOutgoingRmqMessagesWithIds(
    const std::vector<int64_t>& rmqIds, const std::function<void(int64_t, int8_t, const foundation::Data&)>& handler) {
    dispatch::Queue::main()->assertCurrent();
    // A sorted copy without repeats: {5, 0, 3, 5} becomes {3, 5}. std::unique removes only
    // neighbours, so the sort must come first. Without it, an ID repeated in two batches would
    // reach the handler twice. Zero is dropped to agree with the full scan, which skips it too.
    std::vector<int64_t> ids(rmqIds);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::erase(ids, 0);
    // Batches in ascending order, each read in ascending order: the whole answer is.
    for (size_t start = 0; start < ids.size(); start += kMaxIdsPerDelete) {
        const size_t end = std::min(ids.size(), start + kMaxIdsPerDelete);
        std::string placeholders;
        // Three IDs give "?, ?, ?"; only placeholders enter the SQL text, and the values are bound
        // below.
        for (size_t i = start; i < end; ++i) placeholders += i == start ? "?" : ", ?";
        sqlite3_stmt* statement =
            prepare(foundation::format("SELECT %@ FROM %@ WHERE %@ IN (%@) ORDER BY %@ ASC", "rmq_id, type, data",
                                       kTableOutgoingRmqMessages, kColumnRmqId, placeholders, kColumnRmqId));
        if (!statement) return;
        // Numbering starts again at 1 in each batch: in the second one, i = 100 and start = 100
        // give placeholder 1.
        for (size_t i = start; i < end; ++i) sqlite3_bind_int64(statement, int(i - start + 1), ids[i]);
        readOutgoingRows(statement, handler);
        sqlite3_finalize(statement);
    }
}

void VEDMessagingRmq2PersistentStore::readOutgoingRows(
    sqlite3_stmt* statement, const std::function<void(int64_t, int8_t, const foundation::Data&)>& handler) {
    // Relies on the callers' column order: ID at 0, type at 1, data at 2. The handler runs while
    // the statement is still open, and the caller finalizes it afterwards.
    while (sqlite3_step(statement) == SQLITE_ROW) {
        const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(statement, 2));
        const int length = sqlite3_column_bytes(statement, 2);
        // The bytes are copied because SQLite's pointer is valid only until the next step. An
        // empty blob or NULL comes back as a null pointer and becomes empty data.
        foundation::Data data = bytes ? foundation::Data(bytes, bytes + length) : foundation::Data();
        handler(sqlite3_column_int64(statement, 0), int8_t(sqlite3_column_int(statement, 1)), data);
    }
}

// Keeps "could not be read" apart from "nothing there": none after a failure, which is logged, and
// 0 when the query gives no row. A caller that took a failure for 0 could hand out used IDs again.
std::optional<int64_t> VEDMessagingRmq2PersistentStore::readFirstInteger(const std::string& sql) const {
    sqlite3_stmt* statement = prepare(sql);
    if (!statement) return std::nullopt;
    const int result = sqlite3_step(statement);
    if (result != SQLITE_ROW && result != SQLITE_DONE) {
        logErrorAndFinalizeStatement(statement);
        return std::nullopt;
    }
    const int64_t value = result == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : 0;
    sqlite3_finalize(statement);
    return value;
}

// Only integers: text and blobs sort above every number, and read as one they are 0.
std::optional<int64_t> VEDMessagingRmq2PersistentStore::queryHighestRmqId() {
    dispatch::Queue::main()->assertCurrent();
    return readFirstInteger(
        foundation::format("SELECT %@ FROM %@ WHERE typeof(%@) = 'integer' ORDER BY %@ DESC LIMIT %d", kColumnRmqId,
                           kTableOutgoingRmqMessages, kColumnRmqId, kColumnRmqId, 1));
}

std::optional<int64_t> VEDMessagingRmq2PersistentStore::queryLastRmqId() {
    dispatch::Queue::main()->assertCurrent();
    const auto recorded =
        readFirstInteger(foundation::format("SELECT %@ FROM %@ WHERE typeof(%@) = 'integer' ORDER BY %@ DESC LIMIT %d",
                                            kColumnRmqId, kTableLastRmqId, kColumnRmqId, kColumnRmqId, 1));
    if (!recorded) return std::nullopt;
    // The larger of the floor held in memory and the one in the file: with 700 in memory and 650
    // recorded the answer is 700. A failed read has returned above, so the floor does not hide it.
    return std::max(floorNotRecorded_, *recorded);
}

bool VEDMessagingRmq2PersistentStore::updateLastOutgoingRmqId(int64_t rmqId) {
    // The record never goes down: with 40 in the file, a call with 30 writes 40 and a call with 50
    // writes 50. In an empty table max() gives NULL, and coalesce puts the given ID in its place.
    // The record goes to the row whose _id is 1.
    dispatch::Queue::main()->assertCurrent();
    // The larger of the two is taken by the statement, from what the file holds as it writes.
    if (!run(foundation::format("INSERT OR REPLACE INTO %@ (_id, %@) SELECT 1, max(?1, coalesce((SELECT max(%@) "
                                "FROM %@ WHERE typeof(%@) = 'integer'), ?1))",
                                kTableLastRmqId, kColumnRmqId, kColumnRmqId, kTableLastRmqId, kColumnRmqId),
             [&](sqlite3_stmt* statement) { return sqlite3_bind_int64(statement, 1, rmqId) == SQLITE_OK; })) {
        return false;
    }
    // A trigger that ignores the insert (one the open could not drop, or one added since) ends
    // the statement as if it wrote: a record reported written that is not would repeat IDs.
    if (sqlite3_changes64(database_) > 0) return true;
    logger()->logFuncError(__func__, kVEDMessagingMessageCodeRmq2PersistentStore006,
                           "%@ error: the last upstream ID %lld was not recorded: the write changed no row",
                           kStoreLogPrefix, static_cast<long long>(rmqId));
    return false;
}

// Raises the sync level for one commit, puts it back, then folds the log into the file. True means
// that the record was committed; the fold's own result does not change the answer.
bool VEDMessagingRmq2PersistentStore::recordLastRmqIdDurably(int64_t rmqId, bool replacingUsedUpMark) {
    dispatch::Queue::main()->assertCurrent();
    // The write-ahead log is synced only when it is copied into the file (WriteAheadLog.h):
    // this one commit waits for the disk. The level read first comes back after it, as a
    // connection without the log keeps a full sync of its own.
    sqlite3_stmt* statement = prepare("PRAGMA synchronous");
    if (!statement) return false;
    const bool read = sqlite3_step(statement) == SQLITE_ROW;
    const int level = read ? sqlite3_column_int(statement, 0) : 0;
    sqlite3_finalize(statement);
    if (!read) {
        logError();
        return false;
    }
    // SQLite's levels are 0 off, 1 normal, 2 full and 3 extra. A connection at 1 is raised to 2
    // for this commit; one at 2 or 3 is left alone, as raising must not lower it.
    constexpr int kFull = 2;
    const bool raise = level < kFull;
    // Done outside the transaction, as SQLite does not allow the level to change inside one.
    if (raise && !execute(foundation::format("PRAGMA synchronous = %d", kFull))) return false;
    const bool recorded = inTransaction([&] {
        // updateLastOutgoingRmqId keeps the larger value, so a recorded number at or above the
        // largest ID would win over any new one. It is deleted first, in the same transaction, so
        // that a kill between the two steps does not leave the table without its record.
        return (!replacingUsedUpMark ||
                execute(foundation::format("DELETE FROM %@ WHERE typeof(%@) = 'integer' AND %@ >= %lld",
                                           kTableLastRmqId, kColumnRmqId, kColumnRmqId,
                                           static_cast<long long>(kVEDMessagingLargestRmqId)))) &&
               updateLastOutgoingRmqId(rmqId);
    });
    // Put back before the result is looked at, so that a failed record does not leave later
    // commits waiting for the disk.
    if (raise) (void)execute(foundation::format("PRAGMA synchronous = %d", level));
    if (!recorded) return false;
    // In the file, the record is out of reach of a cut of the log that later commits grow.
    (void)sqlite::checkpoint(database_);
    return true;
}

// ---- Downstream IDs ----

bool VEDMessagingRmq2PersistentStore::saveUnackedS2dMessageWithRmqId(const std::string& rmqId) {
    dispatch::Queue::main()->assertCurrent();
    // These IDs are text, unlike the integer IDs of the upstream table, so they are bound with
    // bindText.
    sqlite3_stmt* statement =
        prepare(foundation::format("INSERT INTO %@ (%@) VALUES (?)", kTableS2DRmqIds, kColumnRmqId));
    if (!statement) return false;
    if (!bindText(statement, 1, rmqId) || sqlite3_step(statement) != SQLITE_DONE) {
        logErrorAndFinalizeStatement(statement);
        return false;
    }
    sqlite3_finalize(statement);
    return true;
}

std::vector<std::string> VEDMessagingRmq2PersistentStore::unackedS2dRmqIds() {
    dispatch::Queue::main()->assertCurrent();
    std::vector<std::string> ids;
    const std::string sql =
        foundation::format("SELECT %@ FROM %@ ORDER BY %@ ASC", kColumnRmqId, kTableS2DRmqIds, kColumnRmqId);
    sqlite3_stmt* statement = nullptr;
    // Prepares the statement itself, not through prepare(), so that the debug line comes before
    // the error. The statement is null after a failed preparation, and finalizing null does
    // nothing.
    if (!database_ || sqlite3_prepare_v2(database_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        logger()->logFuncDebug(__func__, kVEDMessagingMessageCodeRmq2PersistentStore005, "%@: Could not find s2d ids",
                               kStoreLogPrefix);
        logErrorAndFinalizeStatement(statement);
        return ids;
    }
    int result;
    while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(statement, 0);
        // The length is asked for after the text, since reading the text may convert the value and
        // change its size. NULL becomes an empty string.
        ids.emplace_back(text ? reinterpret_cast<const char*>(text) : "",
                         size_t(text ? sqlite3_column_bytes(statement, 0) : 0));
    }
    // An error in mid-read is logged, and the IDs read up to then are still returned.
    if (result != SQLITE_DONE) logError();
    sqlite3_finalize(statement);
    return ids;
}

int VEDMessagingRmq2PersistentStore::deleteMessagesFromTable(const std::string& tableName,
                                                             const std::vector<std::string>& rmqIds) {
    dispatch::Queue::main()->assertCurrent();
    // The upstream table stores integers, and its rows are deleted through
    // deleteOutgoingRmqMessagesWithIds, which binds them as such.
    VED_PROGRAMMING_CHECK(tableName == kTableS2DRmqIds || tableName == kTableSyncMessages,
                          "deleteMessagesFromTable deletes by text IDs only, not from " + tableName);
    return deleteRowsWithIds(tableName, rmqIds.size(), [&](sqlite3_stmt* statement, int placeholder, size_t index) {
        const bool bound = bindText(statement, placeholder, rmqIds[index]);
        if (!bound) {
            logger()->logFuncDebug(__func__, kVEDMessagingMessageCodeRmq2PersistentStore003, "Failed to bind rmqID %@",
                                   rmqIds[index]);
        }
        return bound;
    });
}

int VEDMessagingRmq2PersistentStore::deleteOutgoingRmqMessagesWithIds(const std::vector<int64_t>& rmqIds) {
    dispatch::Queue::main()->assertCurrent();
    return deleteRowsWithIds(kTableOutgoingRmqMessages, rmqIds.size(),
                             [&](sqlite3_stmt* statement, int placeholder, size_t index) {
                                 return sqlite3_bind_int64(statement, placeholder, rmqIds[index]) == SQLITE_OK;
                             });
}

// Shared by the text and the integer deletions: the caller supplies only the binding, which gets
// the placeholder to fill and the index of the ID in its own list. The result counts deleted rows,
// not IDs, so an ID without a row adds nothing.
int VEDMessagingRmq2PersistentStore::deleteRowsWithIds(
    const std::string& tableName, size_t count,
    const std::function<bool(sqlite3_stmt*, int placeholder, size_t index)>& bind) {
    if (count == 0) return 0;
    int deleted = 0;
    for (size_t start = 0; start < count; start += kMaxIdsPerDelete) {
        const size_t end = std::min(count, start + kMaxIdsPerDelete);
        std::string condition;
        for (size_t i = start; i < end; ++i) condition += foundation::format("%@ = ? OR ", kColumnRmqId);
        // Cuts the last " OR ", four characters: two IDs leave "rmq_id = ? OR rmq_id = ?". The
        // batch is never empty here, so there is always one to cut.
        condition.resize(condition.size() - 4);
        const std::string sql =
            foundation::format("%@ %@", foundation::format("DELETE FROM %@ WHERE ", tableName), condition);
        sqlite3_stmt* statement = prepare(sql);
        if (!statement) return 0;
        // Moves on only after a successful binding, so the next ID takes the place of a failed
        // one. With three IDs of which the second fails, the first goes to 1, the third to 2, and
        // 3 stays NULL.
        int placeholder = 1;
        for (size_t i = start; i < end; ++i) {
            // An ID that cannot be bound leaves its placeholder unbound (NULL), which matches no row.
            if (bind(statement, placeholder, i)) ++placeholder;
        }
        if (sqlite3_step(statement) != SQLITE_DONE) {
            logErrorAndFinalizeStatement(statement);
            // Batches that ran before this one have deleted their rows, and the count returned is
            // theirs.
            return deleted;
        }
        // sqlite3_changes speaks only of the latest statement, so it is added up after each batch,
        // before another one runs.
        deleted += sqlite3_changes(database_);
        sqlite3_finalize(statement);
    }
    logger()->logFuncDebug(__func__, kVEDMessagingMessageCodeRmq2PersistentStore004,
                           "%@ Trying to delete %d s2D ID's, successfully deleted %d", kStoreLogPrefix, int(count),
                           deleted);
    return deleted;
}

// ---- Duplicate-suppression records ----

std::optional<VEDMessagingPersistentSyncMessage> VEDMessagingRmq2PersistentStore::querySyncMessageWithRmqID(
    const std::string& rmqID) {
    dispatch::Queue::main()->assertCurrent();
    // The loop below reads these columns by position, so a change of their order has to be made in
    // both places.
    sqlite3_stmt* statement =
        prepare(foundation::format("SELECT %@ FROM %@ WHERE %@ = ?", "rmq_id, expiration_ts, apns_recv, mcs_recv",
                                   kTableSyncMessages, kColumnRmqId));
    if (!statement) return std::nullopt;
    // Stays empty when no row matches, which the caller cannot tell from a failed query except by
    // the log. Should several rows match, the last one read is returned.
    std::optional<VEDMessagingPersistentSyncMessage> found;
    if (!bindText(statement, 1, rmqID)) {
        logErrorAndFinalizeStatement(statement);
        return std::nullopt;
    }
    int result;
    while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(statement, 0);
        VEDMessagingPersistentSyncMessage record(
            std::string(text ? reinterpret_cast<const char*>(text) : "", size_t(sqlite3_column_bytes(statement, 0))),
            sqlite3_column_int64(statement, 1));
        record.setApnsReceived(sqlite3_column_int(statement, 2) != 0);
        record.setMcsReceived(sqlite3_column_int(statement, 3) != 0);
        found = std::move(record);
    }
    if (result != SQLITE_DONE) logError();
    sqlite3_finalize(statement);
    return found;
}

bool VEDMessagingRmq2PersistentStore::deleteSyncMessageWithRmqID(const std::string& rmqID) {
    dispatch::Queue::main()->assertCurrent();
    // True only when a row was deleted. False covers both an ID that was not there and a deletion
    // that failed.
    return deleteMessagesFromTable(kTableSyncMessages, {rmqID}) > 0;
}

int VEDMessagingRmq2PersistentStore::deleteExpiredOrFinishedSyncMessages(foundation::Error* error) {
    dispatch::Queue::main()->assertCurrent();
    // Two kinds of record go: those past their time, and those seen on both routes, whose
    // duplicate can no longer be awaited. The comparison is strict: at second 1000 a record
    // expiring at 999 is deleted and one expiring at 1000 stays until the next second.
    const std::string sql =
        foundation::format("DELETE FROM %@ WHERE %@ < %lld OR (%@ = 1 AND %@ = 1)", kTableSyncMessages, "expiration_ts",
                           VEDMessagingCurrentTimestampInSeconds(), "apns_recv", "mcs_recv");
    // Reads the connection's last error, so it has to be called straight after the failing call,
    // before the statement is finalized. As 0 is also the answer when nothing was due, the error
    // is what tells a failure apart.
    auto fail = [&] {
        if (error) {
            *error = raz_errorWithCode(
                lastErrorCode(),
                {{"error", foundation::Value("Failed to save delete expired sync messages from store.")}});
        }
    };
    sqlite3_stmt* statement = prepare(sql);
    if (!statement) {
        fail();
        return 0;
    }
    if (sqlite3_step(statement) != SQLITE_DONE) {
        fail();
        logErrorAndFinalizeStatement(statement);
        return 0;
    }
    int deleted = sqlite3_changes(database_);
    sqlite3_finalize(statement);
    return deleted;
}

bool VEDMessagingRmq2PersistentStore::saveSyncMessageWithRmqID(const std::string& rmqID, int64_t expirationTime,
                                                               bool apnsReceived, bool mcsReceived,
                                                               foundation::Error* error) {
    dispatch::Queue::main()->assertCurrent();
    sqlite3_stmt* statement =
        prepare(foundation::format("INSERT INTO %@ (%@, %@, %@, %@) VALUES (?, ?, ?, ?)", kTableSyncMessages,
                                   kColumnRmqId, "expiration_ts", "apns_recv", "mcs_recv"));
    if (!statement) {
        if (error) {
            *error = raz_errorWithCode(lastErrorCode(),
                                       {{"error", foundation::Value("Failed to save sync message to store.")}});
        }
        return false;
    }
    // The flags are stored as 0 or 1. The deletion of finished records compares with 1, so no
    // other value may be written for true.
    if (!bindText(statement, 1, rmqID) || sqlite3_bind_int64(statement, 2, expirationTime) != SQLITE_OK ||
        sqlite3_bind_int(statement, 3, apnsReceived ? 1 : 0) != SQLITE_OK ||
        sqlite3_bind_int(statement, 4, mcsReceived ? 1 : 0) != SQLITE_OK || sqlite3_step(statement) != SQLITE_DONE) {
        logErrorAndFinalizeStatement(statement);
        return false;
    }
    sqlite3_finalize(statement);
    return true;
}

bool VEDMessagingRmq2PersistentStore::updateSyncMessageViaAPNSWithRmqID(const std::string& rmqID,
                                                                        foundation::Error* error) {
    dispatch::Queue::main()->assertCurrent();
    // Sets only this route's column and leaves the other as it was. Once both columns are 1,
    // deleteExpiredOrFinishedSyncMessages removes the record whatever its expiration.
    return updateSyncMessageWithRmqID(rmqID, "apns_recv", true, error);
}

bool VEDMessagingRmq2PersistentStore::updateSyncMessageViaMCSWithRmqID(const std::string& rmqID,
                                                                       foundation::Error* error) {
    dispatch::Queue::main()->assertCurrent();
    return updateSyncMessageWithRmqID(rmqID, "mcs_recv", true, error);
}

bool VEDMessagingRmq2PersistentStore::updateSyncMessageWithRmqID(const std::string& rmqID, const std::string& column,
                                                                 bool value, foundation::Error* error) {
    dispatch::Queue::main()->assertCurrent();
    // A column's name cannot be bound, so it is put into the SQL text; the two callers above pass
    // fixed names. The ID is bound as a value.
    sqlite3_stmt* statement = prepare(foundation::format("UPDATE %@ SET %@ = %d WHERE %@ = ?", kTableSyncMessages,
                                                         column, value ? 1 : 0, kColumnRmqId));
    if (!statement) {
        if (error)
            *error =
                raz_errorWithCode(lastErrorCode(), {{"error", foundation::Value("Failed to update sync message")}});
        return false;
    }
    // An update that matches no row also ends with SQLITE_DONE, so true says that the statement
    // ran, not that a record with this ID exists.
    if (!bindText(statement, 1, rmqID) || sqlite3_step(statement) != SQLITE_DONE) {
        logErrorAndFinalizeStatement(statement);
        return false;
    }
    sqlite3_finalize(statement);
    return true;
}
