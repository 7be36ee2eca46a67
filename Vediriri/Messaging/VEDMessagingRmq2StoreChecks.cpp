// What an existing store file is checked for at every open (the store's header, "Shape and
// IDs"), and the rows those checks set aside until the manager gives their messages new IDs.

#include <algorithm>
#include <cctype>
#include <map>
#include <utility>

#include "Vediriri/Messaging/VEDMessagingLogger.h"
#include "Vediriri/Messaging/VEDMessagingRmq2PersistentStore.h"
#include "Vediriri/Messaging/VEDMessagingRmq2StoreTables.h"
#include "Vediriri/Messaging/VEDMessagingRmqIdFloor.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Format.h"
#include "platform/sqlite/WriteAheadLog.h"

namespace {

// How many set-aside rows (or dropped records or triggers) a log line names.
constexpr int kRowsNamed = 10;

enum class Rmq2Affinity { integer, text, blob, real, numeric };

// SQLite's rules, the first that applies: INT; CHAR, CLOB or TEXT; BLOB or no type; REAL, FLOA
// or DOUB; anything else.
Rmq2Affinity rmq2AffinityOf(std::string declared) {
    for (char& c : declared) c = char(std::toupper(static_cast<unsigned char>(c)));
    auto has = [&](const char* part) { return declared.find(part) != std::string::npos; };
    if (has("INT")) return Rmq2Affinity::integer;
    if (has("CHAR") || has("CLOB") || has("TEXT")) return Rmq2Affinity::text;
    if (declared.empty() || has("BLOB")) return Rmq2Affinity::blob;
    if (has("REAL") || has("FLOA") || has("DOUB")) return Rmq2Affinity::real;
    return Rmq2Affinity::numeric;
}

// SQLite's order of names: the same in any case of ASCII letters.
struct Rmq2NameLess {
    bool operator()(const std::string& a, const std::string& b) const {
        return sqlite3_stricmp(a.c_str(), b.c_str()) < 0;
    }
};

struct Rmq2DeclaredColumn {
    std::string type;
    bool rowKey;
    bool mustBeGiven;  // NOT NULL without a default
};

std::string rmq2ColumnText(sqlite3_stmt* statement, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return text ? std::string(text, size_t(sqlite3_column_bytes(statement, column))) : std::string();
}

// The name as an SQL identifier, whatever characters it holds.
std::string rmq2QuotedName(const std::string& name) {
    std::string quoted = "\"";
    for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// The upstream rows whose rmq_id cannot serve as the message's ID, as a condition on "o".
std::string unusableUpstreamRows() {
    return foundation::format(
        "typeof(o.rmq_id) != 'integer' OR o.rmq_id NOT BETWEEN 1 AND %lld OR EXISTS (SELECT 1 FROM %@ AS e WHERE "
        "e.rmq_id = o.rmq_id AND typeof(e.rmq_id) = 'integer' AND e.rowid < o.rowid)",
        kVEDMessagingLargestRmqId, kTableOutgoingRmqMessages);
}

}  // namespace

// ---- Statements ----

bool VEDMessagingRmq2PersistentStore::execute(const std::string& sql) const {
    if (database_ && sqlite3_exec(database_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    logError();
    return false;
}

bool VEDMessagingRmq2PersistentStore::run(const std::string& sql,
                                          const std::function<bool(sqlite3_stmt*)>& bind) const {
    sqlite3_stmt* statement = prepare(sql);
    if (!statement) return false;
    if (!bind(statement) || sqlite3_step(statement) != SQLITE_DONE) {
        logErrorAndFinalizeStatement(statement);
        return false;
    }
    sqlite3_finalize(statement);
    return true;
}

bool VEDMessagingRmq2PersistentStore::inTransaction(const std::function<bool()>& work) const {
    if (!execute("BEGIN IMMEDIATE")) return false;
    if (work() && execute("COMMIT")) return true;
    (void)sqlite3_exec(database_, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}

// ---- Shape ----

bool VEDMessagingRmq2PersistentStore::dropTriggers(const std::string& path) {
    sqlite3_stmt* statement = prepare("SELECT name FROM sqlite_master WHERE type = 'trigger' ORDER BY name");
    if (!statement) return false;
    std::vector<std::string> triggers;
    int result;
    while ((result = sqlite3_step(statement)) == SQLITE_ROW) triggers.push_back(rmq2ColumnText(statement, 0));
    if (result != SQLITE_DONE) {
        logErrorAndFinalizeStatement(statement);
        return false;
    }
    sqlite3_finalize(statement);
    if (triggers.empty()) return true;
    std::string named;
    for (size_t i = 0; i < triggers.size() && i < size_t(kRowsNamed); ++i) {
        named += (i == 0 ? "" : ", ") + rmq2QuotedName(triggers[i].substr(0, 40));
    }
    if (triggers.size() > size_t(kRowsNamed)) {
        named += foundation::format(" and %lld more", static_cast<long long>(triggers.size() - kRowsNamed));
    }
    const bool dropped = inTransaction([&] {
        return std::all_of(triggers.begin(), triggers.end(), [&](const std::string& trigger) {
            return execute("DROP TRIGGER IF EXISTS " + rmq2QuotedName(trigger));
        });
    });
    if (dropped) {
        VEDMessagingSharedLogger()->logFuncWarning(
            __func__, kVEDMessagingMessageCodeRmq2PersistentStore015,
            "RMQ database at path %@: %lld triggers, which the store never makes, were dropped: %@", path,
            static_cast<long long>(triggers.size()), named);
    } else {
        VEDMessagingSharedLogger()->logFuncError(
            __func__, kVEDMessagingMessageCodeRmq2PersistentStore015,
            "RMQ database at path %@: %lld triggers, which the store never makes, could not be dropped (%@): %@", path,
            static_cast<long long>(triggers.size()), lastErrorMessage(), named);
    }
    return dropped;
}

bool VEDMessagingRmq2PersistentStore::rebuildMisshapenTables(const std::string& path) {
    // First: a trigger could stop a rebuild, or undo what it copies.
    bool ran = dropTriggers(path);
    for (const auto& table : VEDMessagingRmqCheckedTables()) {
        // What the file declares; a table it lacks is left to the statements, as is one whose read
        // fails until the checks run again.
        sqlite3_stmt* statement = prepare(foundation::format("PRAGMA table_info(%@)", table.name));
        if (!statement) {
            ran = false;
            continue;
        }
        std::map<std::string, Rmq2DeclaredColumn, Rmq2NameLess> declared;
        int result;
        while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
            declared[rmq2ColumnText(statement, 1)] = {
                rmq2ColumnText(statement, 2), sqlite3_column_int(statement, 5) > 0,
                sqlite3_column_int(statement, 3) != 0 && sqlite3_column_type(statement, 4) == SQLITE_NULL};
        }
        if (result != SQLITE_DONE) {
            logErrorAndFinalizeStatement(statement);
            ran = false;
            continue;
        }
        sqlite3_finalize(statement);
        if (declared.empty()) continue;

        std::optional<std::string> fault;
        // The columns both have, the row key aside (SQLite numbers the rows anew): each read
        // under the name the file declares, written under the store's.
        std::string copied, copiedFrom;
        for (const auto& column : table.columns) {
            auto found = declared.find(column.name);
            if (found == declared.end()) {
                if (!fault) fault = foundation::format("it has no column %s", column.name);
                continue;
            }
            if (!fault && rmq2AffinityOf(found->second.type) != rmq2AffinityOf(column.type)) {
                fault = foundation::format("its column %s is declared \"%@\", not as %s", column.name,
                                           found->second.type, column.type);
            }
            if (!fault && found->second.rowKey != column.rowKey) {
                fault = foundation::format(
                    column.rowKey ? "its column %s is not the row key" : "its column %s is part of the row key",
                    column.name);
            }
            if (!column.rowKey) {
                copied += std::string(copied.empty() ? "" : ", ") + column.name;
                copiedFrom += (copiedFrom.empty() ? "" : ", ") + rmq2QuotedName(found->first);
            }
            declared.erase(found);
        }
        for (const auto& [name, column] : declared) {
            if (!fault && column.mustBeGiven) fault = foundation::format("its column %@ needs a value", name);
        }
        if (!fault) {
            statement = prepare(
                "SELECT count(*) FROM pragma_table_list(?) WHERE schema = 'main' AND type = 'table' AND wr != 0");
            const bool read = statement &&
                              sqlite3_bind_text(statement, 1, table.name, -1, SQLITE_STATIC) == SQLITE_OK &&
                              sqlite3_step(statement) == SQLITE_ROW;
            if (read && sqlite3_column_int(statement, 0) > 0) fault = "it has no rowid";
            if (statement && !read) logError();
            ran = ran && read;
            sqlite3_finalize(statement);
        }
        if (!fault) continue;

        const std::string old = std::string(table.name) + "_misshapen";
        int64_t rows = 0;
        const bool rebuilt = inTransaction([&] {
            if (!execute(foundation::format("ALTER TABLE %s RENAME TO %@", table.name, old)) ||
                !execute(foundation::format(table.createTemplate(), "", table.name))) {
                return false;
            }
            if (!copied.empty() && !execute(foundation::format("INSERT INTO %s (%@) SELECT %@ FROM %@", table.name,
                                                               copied, copiedFrom, old))) {
                return false;
            }
            rows = copied.empty() ? 0 : sqlite3_changes64(database_);
            return execute(foundation::format("DROP TABLE %@", old));
        });
        if (rebuilt) {
            VEDMessagingSharedLogger()->logFuncWarning(
                __func__, kVEDMessagingMessageCodeRmq2PersistentStore015,
                "RMQ database at path %@: table %s was rebuilt as the store makes it, with its %lld rows, because %@",
                path, table.name, static_cast<long long>(rows), *fault);
        } else {
            VEDMessagingSharedLogger()->logFuncError(
                __func__, kVEDMessagingMessageCodeRmq2PersistentStore015,
                "RMQ database at path %@: table %s could not be rebuilt (%@) and is used as it is, although %@", path,
                table.name, lastErrorMessage(), *fault);
            ran = false;
        }
    }
    return ran;
}

// ---- Upstream rows without a usable ID ----

bool VEDMessagingRmq2PersistentStore::setAsideUnusableUpstreamRows(const std::string& path) {
    const std::string unusable = unusableUpstreamRows();
    sqlite3_stmt* statement = prepare(
        foundation::format("SELECT o.rowid, substr(quote(o.rmq_id), 1, 40) FROM %@ AS o WHERE %@ ORDER BY o.rowid",
                           kTableOutgoingRmqMessages, unusable));
    if (!statement) return false;
    int64_t count = 0;
    std::string named;
    int result;
    while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
        if (count < kRowsNamed) {
            named += foundation::format("%@row %lld with rmq_id %@", count == 0 ? "" : ", ",
                                        static_cast<long long>(sqlite3_column_int64(statement, 0)),
                                        rmq2ColumnText(statement, 1));
        }
        ++count;
    }
    if (result != SQLITE_DONE) {
        logErrorAndFinalizeStatement(statement);
        return false;
    }
    sqlite3_finalize(statement);
    if (count == 0) return true;
    if (count > kRowsNamed) named += foundation::format(" and %lld more", static_cast<long long>(count - kRowsNamed));

    // Every row goes, and a message no row kept holds waits for a new ID (kept_as NULL).
    const std::string rows =
        foundation::format("SELECT o.rowid FROM %@ AS o WHERE %@", kTableOutgoingRmqMessages, unusable);
    const bool moved = inTransaction([&] {
        return execute(foundation::format(VEDMessagingRmqTableNamed(kTableDamagedRmqMessages).createTemplate(), "",
                                          kTableDamagedRmqMessages)) &&
               execute(foundation::format("INSERT INTO %@ (rmq_id, type, ts, data) SELECT rmq_id, type, ts, data FROM "
                                          "%@ WHERE rowid IN (%@) ORDER BY rowid",
                                          kTableDamagedRmqMessages, kTableOutgoingRmqMessages, rows)) &&
               execute(foundation::format("DELETE FROM %@ WHERE rowid IN (%@)", kTableOutgoingRmqMessages, rows)) &&
               execute(foundation::format("UPDATE %@ AS d SET kept_as = (SELECT k.rmq_id FROM %@ AS k WHERE k.type IS "
                                          "d.type AND k.data IS d.data LIMIT 1) WHERE kept_as IS NULL",
                                          kTableDamagedRmqMessages, kTableOutgoingRmqMessages));
    });
    if (moved) {
        VEDMessagingSharedLogger()->logFuncError(
            __func__, kVEDMessagingMessageCodeRmq2PersistentStore016,
            "RMQ database at path %@: %lld upstream rows held no ID of their own (a whole number from 1 to %lld "
            "that no earlier row holds) and were moved to %@, each message that no other row holds to be sent "
            "again under a new ID: %@",
            path, static_cast<long long>(count), kVEDMessagingLargestRmqId, kTableDamagedRmqMessages, named);
    } else {
        VEDMessagingSharedLogger()->logFuncError(
            __func__, kVEDMessagingMessageCodeRmq2PersistentStore016,
            "RMQ database at path %@: %lld upstream rows hold no ID of their own and could not be moved aside (%@); "
            "they are never sent: %@",
            path, static_cast<long long>(count), lastErrorMessage(), named);
    }
    return moved;
}

bool VEDMessagingRmq2PersistentStore::dropUnusableLastIds(const std::string& path) {
    sqlite3_stmt* statement = prepare(foundation::format(
        "SELECT typeof(rmq_id) = 'integer', substr(quote(rmq_id), 1, 40), rmq_id FROM %@", kTableLastRmqId));
    if (!statement) return false;
    std::string named;
    int rows = 0, count = 0;
    std::optional<int64_t> highest;
    int result = SQLITE_OK;
    while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
        ++rows;
        if (sqlite3_column_int(statement, 0)) {
            highest = std::max<int64_t>(highest.value_or(INT64_MIN), sqlite3_column_int64(statement, 2));
            continue;
        }
        if (count++ < kRowsNamed) named += (named.empty() ? "" : ", ") + rmq2ColumnText(statement, 1);
    }
    sqlite3_finalize(statement);
    // A failed read says nothing of the record: it is kept as it is.
    if (result != SQLITE_DONE) {
        logError();
        return false;
    }
    // A floor an earlier loss of the log's commits left owed (VEDMessagingRmqIdFloor.h); a record
    // at or above it was raised after the loss, by a start killed before the mark went.
    std::optional<int64_t> owed = VEDMessagingRmqFloorOwed(path);
    if (owed && highest >= *owed) {
        VEDMessagingRmqFloorRaised(path);
        owed.reset();
    }
    // A file the store makes holds a record from the start (0 for a first one): none at all means
    // its rows were deleted, as a record that is no whole number means it was damaged, and the
    // lost commits of its log may have held a higher one than it holds.
    if (count == 0 && rows > 0 && !recordLost_ && !owed) return true;
    // How far IDs went is lost with the record: they go on above the floor no earlier one reached
    // (VEDMessagingRmqIdFloor.h), unless an integer record is higher.
    const int64_t floor = std::max(VEDMessagingRmqIdClockFloor(), owed.value_or(0));
    const bool replaced = inTransaction([&] {
        return execute(foundation::format("DELETE FROM %@ WHERE typeof(rmq_id) != 'integer'", kTableLastRmqId)) &&
               updateLastOutgoingRmqId(floor);
    });
    // Else, once room returned, this start would hand out 2 again.
    if (!replaced) floorNotRecorded_ = floor;
    // The mark goes once the record is in the file, past a power cut and a cut of the log.
    if (replaced && owed && sqlite::checkpoint(database_) == SQLITE_OK) VEDMessagingRmqFloorRaised(path);
    const std::optional<std::string> recordLost = std::exchange(recordLost_, std::nullopt);
    std::string lost = recordLost.value_or(
        owed ? "commits of its write-ahead log were lost at an earlier start, which could not write the floor that "
               "the last upstream ID they may have recorded owes"
             : "it holds no record of the last upstream ID (its rows were deleted, or an older version made the file "
               "and never recorded one)");
    if (count > 0) {
        lost = foundation::format("the last upstream ID recorded was no whole number (%@)%@", named,
                                  replaced ? " and is dropped" : "");
    }
    // A mark that cannot be read here is read again before the first ID (VEDMessagingRmqManager.h).
    const int64_t above = std::max({floor, queryLastRmqId().value_or(floor), queryHighestRmqId().value_or(floor)});
    VEDMessagingSharedLogger()->logFuncError(
        __func__, kVEDMessagingMessageCodeRmq2PersistentStore019,
        "RMQ database at path %@: %@; new IDs continue above %lld, the highest of the stored messages, the records "
        "left and a floor from the clock that no earlier ID of this device can have reached%@",
        path, lost, static_cast<long long>(above),
        replaced ? "" : " (the floor could not be written: it is held until the first record of IDs handed out)");
    return replaced;
}

std::optional<VEDMessagingDamagedRmqRow> VEDMessagingRmq2PersistentStore::damagedRowAwaitingId(
    std::optional<int64_t> after) {
    dispatch::Queue::main()->assertCurrent();
    // Most files never had one: asked first, so that a missing table is no failure to log. A
    // table's name is the same in any case.
    sqlite3_stmt* statement =
        prepare("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE");
    if (!statement) return std::nullopt;
    const bool exists = sqlite3_bind_text(statement, 1, kTableDamagedRmqMessages, -1, SQLITE_STATIC) == SQLITE_OK &&
                        sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_int(statement, 0) > 0;
    sqlite3_finalize(statement);
    if (!exists) return std::nullopt;
    // An integer key only: a walk from key to key goes past every row once, whatever the rows
    // hold (the open's checks make _id the rowid, unless the table could not be rebuilt).
    statement = prepare(
        foundation::format("SELECT _id, type, data FROM %@ WHERE kept_as IS NULL AND typeof(_id) = 'integer' AND (?1 "
                           "IS NULL OR _id > ?1) ORDER BY _id LIMIT 1",
                           kTableDamagedRmqMessages));
    if (!statement) return std::nullopt;
    if ((after ? sqlite3_bind_int64(statement, 1, *after) : sqlite3_bind_null(statement, 1)) != SQLITE_OK) {
        logErrorAndFinalizeStatement(statement);
        return std::nullopt;
    }
    std::optional<VEDMessagingDamagedRmqRow> row;
    if (sqlite3_step(statement) == SQLITE_ROW) {
        const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(statement, 2));
        row = VEDMessagingDamagedRmqRow{
            sqlite3_column_int64(statement, 0), int8_t(sqlite3_column_int(statement, 1)),
            bytes ? foundation::Data(bytes, bytes + sqlite3_column_bytes(statement, 2)) : foundation::Data()};
    }
    sqlite3_finalize(statement);
    return row;
}

bool VEDMessagingRmq2PersistentStore::keepDamagedRow(int64_t row, int64_t rmqId, int8_t tag,
                                                     const foundation::Data& data) {
    dispatch::Queue::main()->assertCurrent();
    return inTransaction([&] {
        return saveMessageWithRmqId(rmqId, tag, data, nullptr) &&
               run(foundation::format("UPDATE %@ AS d SET kept_as = ?1 WHERE kept_as IS NULL AND (_id = ?2 OR EXISTS "
                                      "(SELECT 1 FROM %@ AS w WHERE w._id = ?2 AND w.type IS d.type AND w.data IS "
                                      "d.data))",
                                      kTableDamagedRmqMessages, kTableDamagedRmqMessages),
                   [&](sqlite3_stmt* statement) {
                       return sqlite3_bind_int64(statement, 1, rmqId) == SQLITE_OK &&
                              sqlite3_bind_int64(statement, 2, row) == SQLITE_OK;
                   }) &&
               sqlite3_changes64(database_) > 0;  // none noted: undone, so that no message is stored twice
    });
}

bool VEDMessagingRmq2PersistentStore::keepDamagedRowAsideOnly(int64_t row) {
    dispatch::Queue::main()->assertCurrent();
    return run(foundation::format("UPDATE %@ SET kept_as = 0 WHERE _id = ?", kTableDamagedRmqMessages),
               [&](sqlite3_stmt* statement) { return sqlite3_bind_int64(statement, 1, row) == SQLITE_OK; }) &&
           sqlite3_changes64(database_) > 0;
}
