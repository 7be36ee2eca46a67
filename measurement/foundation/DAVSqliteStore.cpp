// The store's life cycle, statement layer, transactions and errors; the record and query
// operations are in DAVSqliteStoreRecords.cpp.

#include "measurement/foundation/DAVSqliteStore.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <functional>

#include "measurement/foundation/DAVError.h"
#include "measurement/foundation/DAVFilePaths.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Text.h"
#include "platform/sqlite/DatabaseFiles.h"
#include "platform/sqlite/FileRefusal.h"
#include "platform/sqlite/Library.h"
#include "platform/sqlite/OpeningOrder.h"
#include "platform/sqlite/OpeningTries.h"
#include "platform/sqlite/WriteAheadLog.h"

namespace {

constexpr int kDAVSqliteOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
static_assert(kDAVSqliteOpenFlags == 0x10006);

bool isDamage(int code) {
    int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// A database file of no bytes beside a log or journal that holds some.
bool isEmptyBesideCompanionsWithData(const std::string& path) {
    std::error_code error;
    if (std::filesystem::file_size(path, error) != 0 || error) return false;
    return std::any_of(sqlite::databaseCompanionSuffixes().begin(), sqlite::databaseCompanionSuffixes().end(),
                       [&](const std::string& suffix) {
                           if (suffix == "-shm") return false;  // an index, no rows
                           std::error_code companionError;
                           const auto size = std::filesystem::file_size(path + suffix, companionError);
                           return !companionError && size > 0;
                       });
}

// Committed frames of the log that SQLite dropped or that went aside with a log that cannot be read.
void reportFramesLost(const std::string& path, int64_t frames) {
    DAVMeasurementMonitor()->logWithLevel(
        4, 34028, "Frames of the database's write-ahead log were damaged or cut off and are lost. Path, frames",
        foundation::Value(path), foundation::Value(static_cast<long long>(frames)));
}

// The log goes aside where its reads keep failing (platform/sqlite/OpeningTries.h): cut to the commits before
// the failing read, or whole, the committed frames the file does not hold lost.
void reportLogAside(const std::string& path, const sqlite::LogAside& aside) {
    const auto frames = foundation::Value(static_cast<long long>(aside.framesLost));
    if (aside.fileHoldsIt) {
        DAVMeasurementMonitor()->logWithLevel(4, 34028,
                                              "Database's write-ahead log cannot be read, but the file holds every "
                                              "commit of it; moved aside whole, nothing lost. Path, frames, read",
                                              foundation::Value(path), frames, foundation::Value(aside.reason));
    } else if (aside.how == sqlite::LogGoes::Whole) {
        DAVMeasurementMonitor()->logWithLevel(4, 34028,
                                              aside.fileMayHoldThem
                                                  ? "Database's write-ahead log cannot be read and is moved aside "
                                                    "whole; its committed frames are lost unless the file holds "
                                                    "them, which neither the log's index nor the file's pages tell. "
                                                    "Path, frames, read"
                                                  : "Database's write-ahead log cannot be read and is moved aside "
                                                    "whole; its committed frames the file does not hold are lost. "
                                                    "Path, frames, read",
                                              foundation::Value(path), frames, foundation::Value(aside.reason));
    } else {
        DAVMeasurementMonitor()->logWithLevel(4, 34028,
                                              aside.fileMayHoldThem
                                                  ? "Database's write-ahead log cannot be read past a point and is "
                                                    "moved aside; the frames past its last readable commit are lost "
                                                    "unless the file holds them, which neither the log's index nor "
                                                    "the file's pages tell. Path, frames, read"
                                                  : "Database's write-ahead log cannot be read past a point and is "
                                                    "moved aside; the frames past its last readable commit are lost. "
                                                    "Path, frames, read",
                                              foundation::Value(path), frames, foundation::Value(aside.reason));
    }
}

// A failure's code with SQLite's text for it: "26 file is not a database".
std::string answerForFailure(int code) { return std::to_string(code) + " " + sqlite3_errstr(code); }

// Whether the integrity check's answer tells of a page it could not read for the moment (the
// disk, no memory): a line "unable to get the page. error code=N" whose code is no damage, or
// "failed to get page N", which it says only of a page whose number it found sound. The pages
// such a page leads to go unchecked and read as never used, so nothing else the answer says
// can be trusted either: a read that failed tells nothing of the file.
bool tellsOfPageNotRead(std::string_view answer) {
    constexpr std::string_view kUnread = "unable to get the page. error code=";
    constexpr std::string_view kNotGot = "failed to get page ";
    for (size_t at = answer.find(kUnread); at != std::string_view::npos; at = answer.find(kUnread, at + 1)) {
        int code = 0;
        const char* digits = answer.data() + at + kUnread.size();
        if (std::from_chars(digits, answer.data() + answer.size(), code).ec == std::errc() && !isDamage(code)) {
            return true;
        }
    }
    return answer.find(kNotGot) != std::string_view::npos;
}

bool containsCaseInsensitive(std::string_view text, std::string_view word) {
    auto lower = [](char c) { return char(std::tolower(static_cast<unsigned char>(c))); };
    if (word.size() > text.size()) return false;
    for (size_t at = 0; at + word.size() <= text.size(); ++at) {
        size_t i = 0;
        while (i < word.size() && lower(text[at + i]) == lower(word[i])) ++i;
        if (i == word.size()) return true;
    }
    return false;
}

// The values bound come as a list of values or of pointers to them.
const foundation::Value& boundValue(const foundation::Value& value) { return value; }
const foundation::Value& boundValue(const foundation::Value* value) { return *value; }

// The transaction statements, prepared once each and kept in the statement cache.
const std::string& kBeginTransaction = *new std::string("BEGIN EXCLUSIVE TRANSACTION");
const std::string& kEndTransaction = *new std::string("END TRANSACTION");
const std::string& kRollbackTransaction = *new std::string("ROLLBACK");
const std::string& kSavepoint = *new std::string("SAVEPOINT grouped");
const std::string& kReleaseSavepoint = *new std::string("RELEASE grouped");
const std::string& kRollbackToSavepoint = *new std::string("ROLLBACK TO grouped");

// Every store of the process counts its tables' changes from a base of its own, so that no
// two stores, a reopened file's included, ever answer the same count.
std::atomic<uint64_t> storesOpened{0};
constexpr int kStoreCountShift = 40;

// floor(log10(free MiB)), "-1" below one MiB.
std::string freeSpaceMagnitude(uint64_t freeBytes) {
    uint64_t mebibytes = freeBytes >> 20;
    if (mebibytes == 0) return "-1";
    int magnitude = 0;
    while (mebibytes >= 10) {
        mebibytes /= 10;
        ++magnitude;
    }
    return std::to_string(magnitude);
}

}  // namespace

DAVSqliteStore::DAVSqliteStore(Passkey, std::string databasePath, sqlite::WaitAllowance* startAllowance)
    : startAllowance_(startAllowance ? *startAllowance : ownStartAllowance_), databasePath_(std::move(databasePath)),
      changeBase_((++storesOpened) << kStoreCountShift) {}

DAVSqliteStore::~DAVSqliteStore() { closeDatabase(); }

std::shared_ptr<DAVSqliteStore> DAVSqliteStore::create(const std::string& databasePath,
                                                       sqlite::WaitAllowance* startAllowance) {
    auto monitor = DAVMeasurementMonitor();
    if (databasePath.empty()) {
        monitor->logWithLevel(4, 34000, "Received empty database path on init");
        return nullptr;
    }
    // SQLite opens a file of no bytes as a new database and drops the log or journal beside
    // it, with every row they hold: such a file goes aside with them, kept for whoever looks,
    // and a new one takes its place. Without a companion that holds anything there is nothing
    // to lose, and it opens as the new database it is.
    if (isEmptyBesideCompanionsWithData(databasePath)) {
        foundation::Error moveError;
        auto aside = sqlite::moveDatabaseAside(databasePath, &moveError);
        if (!aside) {
            monitor->logWithLevel(1, 34027, "Empty database file beside its log cannot be moved aside; kept. Error",
                                  DAVErrorObject(moveError));
            return nullptr;
        }
        monitor->logWithLevel(1, 34026, "Database file is empty beside a log or journal with rows; moved aside. Path",
                              foundation::Value(*aside));
    }
    auto store = std::make_shared<DAVSqliteStore>(Passkey(), databasePath, startAllowance);
    if (foundation::FileManager::fileExistsAtPath(store->unreadablePath())) {
        return store->copyUnreadableFileAgain() ? store : nullptr;
    }
    store->removeUnreadableLeftovers();
    foundation::Error openError;
    std::string damage;
    switch (store->openFile(&openError, &damage)) {
        case OpenOutcome::Opened: return store;
        case OpenOutcome::Failed:
        case OpenOutcome::Busy:
            // Busy, locked, a full disk, a device whose reads all fail: the file may well be sound,
            // so it is kept.
            if (damage.empty()) {
                monitor->logWithLevel(1, 34023, "Failed to open database. Error", DAVErrorObject(openError));
            } else {
                monitor->logWithLevel(1, 34023, "Failed to open database. Error, read", DAVErrorObject(openError),
                                      foundation::Value(damage));
            }
            return nullptr;
        case OpenOutcome::Damaged: break;
        case OpenOutcome::Unreadable: return store->replaceUnreadableFile(damage) ? store : nullptr;
        case OpenOutcome::Refused: return store->replaceRefusedFile(damage) ? store : nullptr;
    }
    // Its rows are about to go: said before they do, with what SQLite found (or which read keeps
    // failing).
    monitor->logWithLevel(1, 34025, "Database failed its integrity check and is deleted. Path, SQLite's answer",
                          foundation::Value(databasePath), foundation::Value(damage));
    if (!store->closeAndDeleteDatabase()) {
        monitor->logWithLevel(1, 34001, "Failed to delete existing database file. Error", DAVErrorObject(openError));
        return nullptr;
    }
    foundation::Error reopenError;
    if (store->openAndValidate(&reopenError) != OpenOutcome::Opened) {
        monitor->logWithLevel(1, 34002, "Failed to recreate database file. Error", DAVErrorObject(reopenError));
        return nullptr;
    }
    return store;
}

bool DAVSqliteStore::replaceRefusedFile(const std::string& refusal) {
    auto monitor = DAVMeasurementMonitor();
    // Its connection is closed (the refusal closed it): nothing holds locks on the files.
    foundation::Error moveError;
    auto aside = sqlite::moveDatabaseAside(databasePath_, &moveError);
    if (!aside) {
        monitor->logWithLevel(
            1, 34032,
            "Database file in a format SQLite refuses to use cannot be moved aside; kept. SQLite's refusal, error",
            foundation::Value(refusal), DAVErrorObject(moveError));
        return false;
    }
    monitor->logWithLevel(1, 34031,
                          "Database file is in a format SQLite refuses to use; moved aside. Path, SQLite's refusal",
                          foundation::Value(*aside), foundation::Value(refusal));
    foundation::Error reopenError;
    if (openAndValidate(&reopenError) != OpenOutcome::Opened) {
        monitor->logWithLevel(1, 34002, "Failed to recreate database file. Error", DAVErrorObject(reopenError));
        return false;
    }
    return true;
}

DAVSqliteStore::OpenOutcome DAVSqliteStore::openFile(foundation::Error* error, std::string* damage) {
    if (!foundation::FileManager::fileExistsAtPath(databasePath_)) return openAndValidate(error, damage);
    // A read that failed once is read again: only the tries together tell what the file is.
    sqlite::OpeningTries tries;
    tries.open = [&] {
        if (damage) damage->clear();
        switch (openAndValidate(error, damage)) {
            case OpenOutcome::Opened: return sqlite::TryVerdict::Opened;
            case OpenOutcome::Damaged: return sqlite::TryVerdict::Damaged;
            case OpenOutcome::Refused: return sqlite::TryVerdict::Refused;
            case OpenOutcome::Busy: return sqlite::TryVerdict::Busy;
            case OpenOutcome::Unreadable:  // only the tries tell that
            case OpenOutcome::Failed: break;
        }
        return sqlite::TryVerdict::Failed;
    };
    tries.logGoesAside = [&](const sqlite::LogAside& aside, foundation::Error*) {
        reportLogAside(databasePath_, aside);
        return true;
    };
    auto outcome = sqlite::openWithTries(databasePath_, tries);
    switch (outcome.decision) {
        case sqlite::OpenDecision::Opened:
        case sqlite::OpenDecision::OpenedWithoutLog: return OpenOutcome::Opened;
        case sqlite::OpenDecision::Refused: return OpenOutcome::Refused;
        case sqlite::OpenDecision::Damaged: return OpenOutcome::Damaged;
        case sqlite::OpenDecision::Unreadable:
            // Kept, it would fail every start for good: what still reads goes to a new file.
            if (damage) *damage = std::move(outcome.reason);
            return OpenOutcome::Unreadable;
        case sqlite::OpenDecision::Failed: break;
    }
    // Why, where a read tells it (no read of the file succeeds, or the log could not go aside).
    if (damage) *damage = std::move(outcome.reason);
    return OpenOutcome::Failed;
}

bool DAVSqliteStore::openAndValidateDatabase(foundation::Error* error) {
    return openAndValidate(error) == OpenOutcome::Opened;
}

DAVSqliteStore::OpenOutcome DAVSqliteStore::openAndValidate(foundation::Error* error, std::string* damage) {
    // The file's immutable attribute has no counterpart here: nothing to clear.
    if (!foundation::FileManager::fileExistsAtPath(databasePath_)) {
        std::string folder = databasePath_.substr(0, databasePath_.find_last_of('/') + 1);
        if (!folder.empty() && !foundation::FileManager::createDirectoryAtPath(folder, true, error)) {
            return OpenOutcome::Failed;
        }
    }
    OpenOutcome outcome = OpenOutcome::Failed;
    sqlite::OpeningSteps steps;
    steps.firstRead = [&](sqlite3* connection) {
        // The check's own read comes first: SQLite answers damage it meets in the schema once
        // only, and later statements meet another error that says nothing of damage.
        outcome = validate(error, damage);
        // Whatever it holds, SQLite will not store in it.
        if (auto refusal = sqlite::refusalOfFile(connection)) {
            if (damage) *damage = std::move(*refusal);
            outcome = OpenOutcome::Refused;
            return false;
        }
        if (outcome != OpenOutcome::Opened) return false;
        foundation::Error backupError;
        if (!DAVExcludeFilePathFromBackup(databasePath_, &backupError)) {
            DAVMeasurementMonitor()->logWithLevel(4, 34017, "Failed to exclude database file from backup",
                                                  DAVErrorObject(backupError));
        }
        return true;
    };
    steps.framesDropped = [&](int64_t dropped) { reportFramesLost(databasePath_, dropped); };
    steps.waiting = [this] { sayWaiting(); };
    steps.allowance = &startAllowance_;
    int result = SQLITE_OK;
    switch (sqlite::openInOrder(databasePath_, kDAVSqliteOpenFlags, &sqliteHandle_, steps, &result)) {
        case sqlite::Opening::Failed:
            setDatabaseError(error, "initialize sqlite handle");
            if (damage) *damage = answerForFailure(result);
            closeDatabase();
            return isDamage(result) ? OpenOutcome::Damaged : OpenOutcome::Failed;
        case sqlite::Opening::Refused: closeDatabase(); return outcome;
        case sqlite::Opening::Busy: closeDatabase(); return OpenOutcome::Busy;
        case sqlite::Opening::Opened: break;
    }
    countChanges();
    if (outcome == OpenOutcome::Opened) {
        startWait_ = std::make_unique<sqlite::OpeningWait>(
            sqliteHandle_, [this] { sayWaiting(); }, &startAllowance_);
    }
    return outcome;
}

void DAVSqliteStore::sayWaiting() const {
    DAVMeasurementMonitor()->logWithLevel(4, 34033,
                                          "Database is held by another process; its opening waits for it, up to "
                                          "seconds. Path, seconds",
                                          foundation::Value(databasePath_),
                                          foundation::Value(sqlite::kOpeningWaitMilliseconds / 1000));
}

void DAVSqliteStore::endStartWait() { startWait_.reset(); }

bool DAVSqliteStore::validateDatabaseWithError(foundation::Error* error) {
    return validate(error) == OpenOutcome::Opened;
}

DAVSqliteStore::OpenOutcome DAVSqliteStore::validate(foundation::Error* error, std::string* damage) {
    if (!DAVAssertNotNull(sqliteHandle_, error, 2, "Validate database failed. Database not open.")) {
        return OpenOutcome::Failed;
    }
    sqlite3_stmt* statement = nullptr;
    int result = sqlite3_prepare_v2(sqliteHandle_, "PRAGMA integrity_check", -1, &statement, nullptr);
    bool valid = false;
    std::string answer;
    if (result == SQLITE_OK) {
        result = sqlite3_step(statement);
        if (result == SQLITE_ROW && sqlite3_column_count(statement) == 1) {
            const unsigned char* text = sqlite3_column_text(statement, 0);
            valid = text && sqlite3_column_bytes(statement, 0) == 2 && std::memcmp(text, "ok", 2) == 0;
            if (text) answer.assign(reinterpret_cast<const char*>(text), size_t(sqlite3_column_bytes(statement, 0)));
        }
    }
    // The row tells of damage, unless a page could not be read; a failed step tells by its code.
    bool damaged = result == SQLITE_ROW ? !valid && !tellsOfPageNotRead(answer) : isDamage(result);
    if (!valid) setDatabaseError(error, "validate database");
    if (damaged && damage) *damage = result == SQLITE_ROW ? answer : answerForFailure(result);
    sqlite3_finalize(statement);
    if (valid) return OpenOutcome::Opened;
    return damaged ? OpenOutcome::Damaged : OpenOutcome::Failed;
}

void DAVSqliteStore::closeDatabase() {
    startWait_.reset();
    if (!sqliteHandle_) return;
    finalizeAndClearStatements();
    // A statement a caller still holds keeps the connection past this store; the hooks must
    // not reach the store when it runs.
    sqlite3_update_hook(sqliteHandle_, nullptr, nullptr);
    sqlite3_commit_hook(sqliteHandle_, nullptr, nullptr);
    sqlite3_rollback_hook(sqliteHandle_, nullptr, nullptr);
    // Closing rolls an open group back: what waited for its END never happens.
    grouping_ = false;
    afterGroupCommit_.clear();
    int result = sqlite3_close(sqliteHandle_);
    if (result != SQLITE_OK) {
        DAVMeasurementMonitor()->logWithLevel(4, 34018, "Failed to close database. Got error code",
                                              foundation::Value(result));
        // Statements a caller still holds keep the connection; it ends with the last of them.
        sqlite3_close_v2(sqliteHandle_);
    }
    sqliteHandle_ = nullptr;
}

void DAVSqliteStore::finalizeAndClearStatements() {
    for (auto& [query, statement] : statementCache_) sqlite3_finalize(statement);
    statementCache_.clear();
}

bool DAVSqliteStore::closeAndDeleteDatabase() {
    closeDatabase();
    // A log or journal left beside the file would be applied to the next file at its path:
    // they go with it.
    const bool existed = foundation::FileManager::fileExistsAtPath(databasePath_);
    foundation::Error error;
    if (!sqlite::removeDatabase(databasePath_, &error) && existed) {
        DAVMeasurementMonitor()->logWithLevel(4, 34019, "Failed to delete database", DAVErrorObject(error));
        return false;
    }
    return true;
}

// ---- Change counting ----

size_t DAVSqliteStore::changeSlot(std::string_view tableName) {
    return std::hash<std::string_view>()(tableName) % kChangeSlots;
}

void DAVSqliteStore::countChanges() {
    sqlite3_update_hook(
        sqliteHandle_,
        [](void* store, int, const char*, const char* table, sqlite3_int64) {
            static_cast<DAVSqliteStore*>(store)->tableChanges_[changeSlot(table)].fetch_add(1);
        },
        this);
    sqlite3_commit_hook(
        sqliteHandle_,
        [](void* store) {
            auto* self = static_cast<DAVSqliteStore*>(store);
            self->transactionsEnded_.fetch_add(1);
            if (self->commitObserver_) self->commitObserver_();
            return 0;  // the commit goes on
        },
        this);
    sqlite3_rollback_hook(
        sqliteHandle_,
        [](void* store) {
            auto* self = static_cast<DAVSqliteStore*>(store);
            self->changesUnseen_.fetch_add(1);
            self->transactionsEnded_.fetch_add(1);
        },
        this);
}

void DAVSqliteStore::setCommitObserver(std::function<void()> observer) { commitObserver_ = std::move(observer); }

uint64_t DAVSqliteStore::changeCountForTable(std::string_view tableName) const {
    return changeBase_ + changesUnseen_.load() + tableChanges_[changeSlot(tableName)].load();
}

std::optional<int64_t> DAVSqliteStore::dataVersion(foundation::Error* error) {
    const bool inTransaction = isTransactionOpen();
    const uint64_t ended = transactionsEnded_.load();
    if (inTransaction && versionInTransaction_ && versionInTransaction_->endedBefore == ended) {
        return versionInTransaction_->version;
    }
    auto version = numberForQuery("PRAGMA data_version", {}, error);
    if (!version) return std::nullopt;
    if (inTransaction) versionInTransaction_ = VersionInTransaction{ended, version->longLongValue()};
    return version->longLongValue();
}

bool DAVSqliteStore::checkpoint() { return sqliteHandle_ && sqlite::checkpoint(sqliteHandle_) == SQLITE_OK; }

// ---- Statements ----

sqlite3_stmt* DAVSqliteStore::statementForQuery(const std::string& query, foundation::Error* error) {
    return statementForQuery(query, {}, error);
}

sqlite3_stmt* DAVSqliteStore::statementForQuery(const std::string& query, const foundation::Array& parameterValues,
                                                foundation::Error* error) {
    return takeStatement(query, parameterValues, error).statement;
}

DAVSqliteStore::StatementInUse DAVSqliteStore::takeStatement(const std::string& query,
                                                             const foundation::Array& parameterValues,
                                                             foundation::Error* error) {
    return takeBoundStatement(query, parameterValues, error);
}

DAVSqliteStore::StatementInUse DAVSqliteStore::takeStatement(const std::string& query,
                                                             const std::vector<const foundation::Value*>& values,
                                                             foundation::Error* error) {
    return takeBoundStatement(query, values, error);
}

template <class Values>
DAVSqliteStore::StatementInUse DAVSqliteStore::takeBoundStatement(const std::string& query, const Values& values,
                                                                  foundation::Error* error) {
    const bool hasPlaceholders = query.find('?') != std::string::npos;
    auto cached = statementCache_.find(query);
    if (cached != statementCache_.end()) {
        // A cached statement with placeholders is never run with the bindings cleared
        // (an UPDATE would write NULL into every row it matches).
        if (hasPlaceholders && !DAVAssertNotZero(int64_t(values.size()), error, 1, "Received empty parameters")) {
            return {};
        }
        if (!values.empty() && !bindSequence(values, cached->second, error)) {
            sqlite3_clear_bindings(cached->second);
            return {};
        }
        return {cached->second, true};
    }
    if (!DAVAssertNotNull(sqliteHandle_, error, 2, "Statement for query failed. Database not open.")) return {};
    bool cacheable = !containsCaseInsensitive(query, "where");
    if (hasPlaceholders) {
        if (!DAVAssertNotZero(int64_t(values.size()), error, 1, "Received empty parameters")) return {};
        cacheable = true;
    }
    sqlite3_stmt* statement = prepareSQL(query, error);
    if (!statement) return {};
    if (cacheable) statementCache_.emplace(query, statement);
    if (!values.empty() && !bindSequence(values, statement, error)) {
        if (cacheable) {
            sqlite3_clear_bindings(statement);
        } else {
            sqlite3_finalize(statement);
        }
        return {};
    }
    return {statement, cacheable};
}

void DAVSqliteStore::handBackStatement(const StatementInUse& inUse) {
    if (!inUse.cached) {
        sqlite3_finalize(inUse.statement);
        return;
    }
    sqlite3_reset(inUse.statement);
    sqlite3_clear_bindings(inUse.statement);
}

void DAVSqliteStore::cleanUpStatement(sqlite3_stmt* statement, const std::string& query) {
    auto cached = statementCache_.find(query);
    if (cached == statementCache_.end()) {
        sqlite3_finalize(statement);
        return;
    }
    if (cached->second != statement) {
        DAVMeasurementMonitor()->logWithLevel(4, 34016, "Statement is not the same one in the cache");
    }
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
}

sqlite3_stmt* DAVSqliteStore::prepareSQL(const std::string& sql, foundation::Error* error) {
    if (!DAVAssertNotZero(int64_t(sql.size()), error, 1, "Received empty SQL string to prepare") ||
        !DAVAssertNotNull(sqliteHandle_, error, 2, "Prepare SQL failed. Database not open.")) {
        return nullptr;
    }
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    // The length counts the terminating NUL, which spares SQLite a copy of the text.
    int result = sqlite3_prepare_v3(sqliteHandle_, sql.c_str(), int(sql.size() + 1), SQLITE_PREPARE_PERSISTENT,
                                    &statement, &tail);
    if (result != SQLITE_OK) {
        setDatabaseError(error, "prepare statement");
        sqlite3_finalize(statement);
        return nullptr;
    }
    if (tail != sql.c_str() + sql.size()) {
        DAVSetError(error, 1, "Query contained more than one SQL statement.");
        sqlite3_finalize(statement);
        return nullptr;
    }
    // A text of comments alone compiles to no statement.
    if (!statement) DAVSetError(error, 1, "Received empty SQL string to prepare");
    return statement;
}

bool DAVSqliteStore::executeSQL(const std::string& sql, foundation::Error* error) {
    if (!DAVAssertNotZero(int64_t(sql.size()), error, 1, "Received empty SQL string to execute") ||
        !DAVAssertNotNull(sqliteHandle_, error, 2, "Execute SQL failed. Database not open.")) {
        return false;
    }
    sqlite3_stmt* statement = prepareSQL(sql, error);
    return statement && executeSQLStatement(statement, error);
}

bool DAVSqliteStore::executeSQLStatement(sqlite3_stmt* statement, foundation::Error* error) {
    if (!DAVAssertNotNull(statement, error, 1, "Execute SQL statement failed. Statement is NULL.")) return false;
    if (!DAVAssertNotNull(sqliteHandle_, error, 2, "Execute SQL statement failed. Database not open.")) {
        sqlite3_finalize(statement);
        return false;
    }
    // Its changes may escape the update hook (a table emptied at once, a table dropped).
    if (!sqlite3_stmt_readonly(statement)) changesUnseen_.fetch_add(1);
    bool done = sqlite3_step(statement) == SQLITE_DONE;
    if (!done) setDatabaseError(error, "execute statement");
    sqlite3_finalize(statement);
    return done;
}

template <class Values>
bool DAVSqliteStore::bindSequence(const Values& values, sqlite3_stmt* statement, foundation::Error* error) {
    if (!DAVAssertNotNull(statement, error, 1, "Failed to bind to NULL statement")) return false;
    sqlite3_clear_bindings(statement);
    // A zero-length blob still needs an address, or SQLite binds NULL.
    static const uint8_t kEmptyBlob = 0;
    bool allBound = true;
    for (size_t index = 0; index < values.size(); ++index) {
        const foundation::Value& value = boundValue(values[index]);
        const int position = int(index + 1);
        int result = SQLITE_MISMATCH;
        if (const auto* bytes = value.data()) {
            result = sqlite3_bind_blob(statement, position, bytes->empty() ? &kEmptyBlob : bytes->data(),
                                       int(bytes->size()), SQLITE_STATIC);
        } else if (value.isReal()) {
            result = sqlite3_bind_double(statement, position, value.doubleValue());
        } else if (value.isNumber()) {
            result = sqlite3_bind_int64(statement, position, value.longLongValue());
        } else if (const auto* text = value.string()) {
            // The whole text, a NUL inside it included.
            result = sqlite3_bind_text(statement, position, text->data(), int(text->size()), SQLITE_TRANSIENT);
        } else if (value.isNull()) {
            result = sqlite3_bind_null(statement, position);
        }
        if (result != SQLITE_OK) {
            setDatabaseError(error, "bind values");
            allBound = false;
        }
    }
    return allBound;
}

bool DAVSqliteStore::bindValues(const foundation::Array& values, sqlite3_stmt* statement, foundation::Error* error) {
    return bindSequence(values, statement, error);
}

std::optional<foundation::Value> DAVSqliteStore::valueAtColumn(int32_t column, sqlite3_stmt* statement) const {
    if (!statement) return std::nullopt;
    switch (sqlite3_column_type(statement, column)) {
        case SQLITE_INTEGER: return foundation::Value(int64_t(sqlite3_column_int64(statement, column)));
        case SQLITE_FLOAT: return foundation::Value(sqlite3_column_double(statement, column));
        case SQLITE_TEXT: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
            if (!text) return std::nullopt;
            std::string_view view(text, size_t(sqlite3_column_bytes(statement, column)));
            // Another program may have written bytes that are no text.
            if (!foundation::isValidUTF8(view)) return std::nullopt;
            return foundation::Value(std::string(view));
        }
        case SQLITE_BLOB: {
            const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(statement, column));
            int size = sqlite3_column_bytes(statement, column);
            if (!bytes || size <= 0) return std::nullopt;
            return foundation::Value(foundation::Data(bytes, bytes + size));
        }
        default: return foundation::Value();
    }
}

// ---- Transactions ----

bool DAVSqliteStore::performTransaction(const std::function<bool()>& block, foundation::Error* error) {
    auto monitor = DAVMeasurementMonitor();
    if (!block) {
        monitor->logWithLevel(1, 34006, "Received nil transaction block");
        return false;
    }
    if (!sqliteHandle_) {
        monitor->logWithLevel(1, 34007, "Perform transaction failed. Database not open");
        return false;
    }
    // Within a group the transaction is a savepoint of the group's; SQLite would take a
    // savepoint begun inside another's block, so that nesting is refused here.
    const bool nested = grouping_;
    if (nested ? inTransactionBlock_ || !beginSavepoint() : !beginTransaction(error)) {
        monitor->logWithLevel(1, 34008, "Failed to begin transaction");
        return false;
    }
    auto rollback = [&] { return nested ? rollbackToSavepoint() : rollbackTransaction(); };
    bool succeeded = false;
    inTransactionBlock_ = true;
    try {
        succeeded = block();
    } catch (...) {
        inTransactionBlock_ = false;
        if (!rollback()) monitor->logWithLevel(1, 34009, "Failed to rollback transaction after exception");
        throw;
    }
    inTransactionBlock_ = false;
    if (succeeded) {
        if (nested ? releaseSavepoint(error) : endTransaction(error)) {
            if (nested) ++transactionsInGroup_;
            return true;
        }
        monitor->logWithLevel(1, 34012, "Failed to end transaction");
        // Left open, the transaction would keep its exclusive lock and every later one
        // would fail to begin.
        if ((nested || isTransactionOpen()) && !rollback()) {
            monitor->logWithLevel(1, 34011, "Failed to rollback transaction");
        }
        return false;
    }
    monitor->logWithLevel(0, 34010, "Transaction failed");
    if (!rollback()) monitor->logWithLevel(1, 34011, "Failed to rollback transaction");
    return false;
}

bool DAVSqliteStore::beginGroup() {
    if (!sqliteHandle_ || grouping_ || isTransactionOpen()) return false;
    if (!beginTransaction()) {
        DAVMeasurementMonitor()->logWithLevel(1, 34008, "Failed to begin transaction");
        return false;
    }
    grouping_ = true;
    transactionsInGroup_ = 0;
    return true;
}

bool DAVSqliteStore::commitGroup(foundation::Error* error) {
    if (!grouping_) return false;
    grouping_ = false;
    auto hooks = std::move(afterGroupCommit_);
    afterGroupCommit_.clear();
    if (endTransaction(error)) {
        for (auto& hook : hooks) hook();
        return true;
    }
    auto monitor = DAVMeasurementMonitor();
    monitor->logWithLevel(1, 34012, "Failed to end transaction");
    // Each of them was reported kept to its caller, which learns only now that it is not: the
    // caller, which knows what they held, says what is lost (the intake counts its calls).
    if (transactionsInGroup_ > 0) {
        monitor->logWithLevel(0, 34030, "Transactions of a group whose commit failed; rolled back. Count",
                              foundation::Value(static_cast<long long>(transactionsInGroup_)));
    }
    if (isTransactionOpen() && !rollbackTransaction())
        monitor->logWithLevel(1, 34011, "Failed to rollback transaction");
    // SQLite may have rolled the group back on its own, which no hook reports.
    changesUnseen_.fetch_add(1);
    return false;
}

void DAVSqliteStore::rollbackGroup() {
    if (!grouping_) return;
    grouping_ = false;
    afterGroupCommit_.clear();
    if (isTransactionOpen() && !rollbackTransaction())
        DAVMeasurementMonitor()->logWithLevel(1, 34011, "Failed to rollback transaction");
    changesUnseen_.fetch_add(1);
}

void DAVSqliteStore::afterCommit(std::function<void()> hook) {
    if (!hook) return;
    if (grouping_) {
        afterGroupCommit_.push_back(std::move(hook));
    } else {
        hook();
    }
}

bool DAVSqliteStore::foldLogIntoFile() {
    if (!sqliteHandle_) return false;
    if (grouping_) {
        afterCommit([this] { (void)foldLogIntoFile(); });
        return true;
    }
    int framesInLog = 0;
    int framesFolded = 0;
    // Truncated too: frames left in a log already folded would be taken up again after a kill, and
    // a log cut short then would lay older pages over the file's.
    const int result =
        sqlite3_wal_checkpoint_v2(sqliteHandle_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &framesInLog, &framesFolded);
    if (result == SQLITE_OK && framesFolded == framesInLog) return true;
    DAVMeasurementMonitor()->logWithLevel(
        4, 34036, "Database's log could not be folded into its file; its last commits wait in the log. Error",
        foundation::Value(answerForFailure(result == SQLITE_OK ? SQLITE_BUSY : result)));
    return false;
}

bool DAVSqliteStore::beginSavepoint() {
    // A group whose transaction SQLite rolled back (a full disk, an I/O error) takes nothing
    // more: a savepoint outside a transaction would commit on its own at its release.
    return isTransactionOpen() && stepCachedStatement(kSavepoint, foundation::Array(), "begin transaction", nullptr);
}

bool DAVSqliteStore::releaseSavepoint(foundation::Error* error) {
    return stepCachedStatement(kReleaseSavepoint, foundation::Array(), "end transaction", error);
}

bool DAVSqliteStore::rollbackToSavepoint() {
    // A rollback to a savepoint leaves the transaction open, and SQLite's hook tells of
    // whole transactions only.
    changesUnseen_.fetch_add(1);
    return stepCachedStatement(kRollbackToSavepoint, foundation::Array(), "rollback transaction", nullptr) &&
           stepCachedStatement(kReleaseSavepoint, foundation::Array(), "rollback transaction", nullptr);
}

bool DAVSqliteStore::isTransactionOpen() const { return sqliteHandle_ && sqlite3_get_autocommit(sqliteHandle_) == 0; }

bool DAVSqliteStore::beginTransaction(foundation::Error* error) {
    if (!sqliteHandle_) {
        DAVMeasurementMonitor()->logWithLevel(1, 34013, "Begin transaction failed. Database not open");
        return false;
    }
    return stepCachedStatement(kBeginTransaction, foundation::Array(), "begin transaction", error);
}

bool DAVSqliteStore::endTransaction(foundation::Error* error) {
    if (!sqliteHandle_) {
        DAVMeasurementMonitor()->logWithLevel(1, 34014, "End transaction failed. Database not open");
        return false;
    }
    return stepCachedStatement(kEndTransaction, foundation::Array(), "end transaction", error);
}

bool DAVSqliteStore::rollbackTransaction() {
    if (!sqliteHandle_) {
        DAVMeasurementMonitor()->logWithLevel(1, 34015, "Rollback transaction failed. Database not open");
        return false;
    }
    return stepCachedStatement(kRollbackTransaction, foundation::Array(), "rollback transaction", nullptr);
}

// ---- Errors ----

std::optional<std::string> DAVSqliteStore::lastErrorMessage() const {
    if (!sqliteHandle_) {
        DAVMeasurementMonitor()->logWithLevel(1, 34022, "Failed to get last error message. Database not open");
        return std::nullopt;
    }
    return std::string(sqlite3_errmsg(sqliteHandle_));
}

std::optional<std::string> DAVSqliteStore::errorDescriptionForDatabaseOperation(std::string_view operation) const {
    auto message = lastErrorMessage();
    if (!message) return std::nullopt;
    return "Database operation \"" + std::string(operation) + "\" failed with sqlite code " +
           std::to_string(sqlite3_errcode(sqliteHandle_)) + " and error message \"" + *message + "\"";
}

std::string DAVSqliteStore::monitorContextForDatabaseOperation(std::string_view operation) const {
    std::string context = operation.empty() ? "Unknown operation" : std::string(operation);
    context += "," + std::to_string(sqlite3_errcode(sqliteHandle_));
    context += foundation::FileManager::isWritableFileAtPath(databasePath_) ? ",A," : ",NA,";
    if (auto attributes = foundation::FileManager::attributesOfFileSystemForPath(databasePath_)) {
        auto freeSize = attributes->find(foundation::NSFileSystemFreeSize);
        if (freeSize != attributes->end()) context += freeSpaceMagnitude(freeSize->second.unsignedLongLongValue());
    }
    return context;
}

namespace {

// SQLite's code of a failure of the store (code 3), read from its monitor context.
std::optional<int> sqliteCodeOfFailure(const foundation::Error& error) {
    if (error.domain != kDAVErrorDomain || error.code != 3) return std::nullopt;
    auto context = error.userInfo.find(kDAVMonitorContextKey);
    if (context == error.userInfo.end() || !context->second.string()) return std::nullopt;
    // "<operation>,<code>,<A|NA>,<magnitude>": the code is the third field from the end,
    // whatever the operation's name holds.
    std::string_view text = *context->second.string();
    for (int trailing = 0; trailing < 2; ++trailing) {  // the magnitude, then A or NA
        const size_t comma = text.rfind(',');
        if (comma == std::string_view::npos) return std::nullopt;
        text = text.substr(0, comma);
    }
    const size_t comma = text.rfind(',');
    if (comma == std::string_view::npos) return std::nullopt;
    text.remove_prefix(comma + 1);
    int code = 0;
    const char* end = text.data() + text.size();
    if (text.empty() || std::from_chars(text.data(), end, code).ptr != end) return std::nullopt;
    return code;
}

}  // namespace

bool DAVIsPassingSqliteFailure(const foundation::Error& error) {
    const auto code = sqliteCodeOfFailure(error);
    if (!code) return false;
    switch (*code & 0xff) {
        case SQLITE_PERM:
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_NOMEM:
        case SQLITE_READONLY:
        case SQLITE_INTERRUPT:
        case SQLITE_IOERR:
        case SQLITE_FULL:
        case SQLITE_CANTOPEN:
        case SQLITE_PROTOCOL:
        case SQLITE_NOLFS: return true;
        default: return false;
    }
}

bool DAVIsDamageSqliteFailure(const foundation::Error& error) {
    const auto code = sqliteCodeOfFailure(error);
    return code && isDamage(*code);
}

void DAVSqliteStore::setDatabaseError(foundation::Error* error, std::string_view operation) const {
    if (!error) return;
    DAVSetErrorWithMonitorContext(error, 3, errorDescriptionForDatabaseOperation(operation).value_or(""),
                                  monitorContextForDatabaseOperation(operation));
}
