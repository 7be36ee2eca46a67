#include "measurement/database/DAVIntakePositionTable.h"

#include <functional>
#include <string>

#include "measurement/foundation/DAVMeasurementMonitor.h"

namespace {

constexpr const char kRead[] = "SELECT generation, offset FROM intake_log_position LIMIT 1";
constexpr const char kReadCopy[] = "SELECT generation, offset FROM intake_log_position_copy WHERE rowid = 1";
// Every object of the schema under the table's name or attached to it (SQLite's names ignore
// letter case), and whether the one there is the table as made.
constexpr const char kObjects[] =
    "SELECT type, name, sql IS ? AND type = 'table' AS made FROM sqlite_master WHERE lower(name) = ? "
    "OR lower(tbl_name) = ?";

// A row read as a position: {0, 0} for none; nothing for one that is not two numbers.
std::optional<DAVIntakePositionTable::Position> positionOfRows(const std::vector<DAVSqliteStore::Record>& rows) {
    if (rows.empty()) return DAVIntakePositionTable::Position{};
    const auto& row = rows.front();
    auto generation = row.find("generation");
    auto offset = row.find("offset");
    if (generation == row.end() || offset == row.end() || !generation->second.isNumber() ||
        !offset->second.isNumber()) {
        return std::nullopt;
    }
    return DAVIntakePositionTable::Position{uint64_t(generation->second.longLongValue()),
                                            uint64_t(offset->second.longLongValue())};
}

std::string quoted(const std::string& name) {
    std::string out = "\"";
    for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

std::string valuesOf(DAVIntakePositionTable::Position position) {
    return std::to_string(int64_t(position.generation)) + ", " + std::to_string(int64_t(position.offset));
}

bool insertPosition(DAVSqliteStore& store, DAVIntakePositionTable::Position position, foundation::Error* error) {
    return store.executeSQL("INSERT INTO intake_log_position (generation, offset) VALUES (" + valuesOf(position) + ")",
                            error);
}

// The copy's one row, whatever it held.
bool replaceCopy(DAVSqliteStore& store, DAVIntakePositionTable::Position position, foundation::Error* error) {
    return store.executeSQL("INSERT OR REPLACE INTO intake_log_position_copy (rowid, generation, offset) VALUES (1, " +
                                valuesOf(position) + ")",
                            error);
}

// The row of the position table as ensureTable keeps it: what it reads as (none where it is not a
// position, or cannot be read for a cause of the file's own); nothing, with the store's error,
// where its read failed for the moment.
std::optional<DAVIntakePositionTable::Position> keptRow(DAVSqliteStore& store, foundation::Error* error) {
    foundation::Error readError;
    auto rows = store.recordsForQuery(kRead, {}, &readError);
    // SQLite answers a read the disk failed once (EIO) as damage: read again, it tells.
    if (!rows && DAVIsDamageSqliteFailure(readError)) rows = store.recordsForQuery(kRead, {}, &readError);
    if (!rows && DAVIsPassingSqliteFailure(readError)) {
        if (error) *error = readError;
        return std::nullopt;
    }
    return rows ? positionOfRows(*rows).value_or(DAVIntakePositionTable::Position{})
                : DAVIntakePositionTable::Position{};
}

// The table of that name made exactly by `create`, with nothing attached to it (above); where
// anything else is there, made anew by `remake`.
bool ensureMade(DAVSqliteStore& store, const std::string& name, const char* create,
                const std::function<bool(const std::vector<DAVSqliteStore::Record>& objects)>& remake,
                foundation::Error* error) {
    auto objects = store.recordsForQuery(
        kObjects, {foundation::Value(create), foundation::Value(name), foundation::Value(name)}, error);
    if (!objects) return false;
    auto isTheTable = [](const DAVSqliteStore::Record& object) {
        auto found = object.find("made");
        return found != object.end() && found->second.longLongValue() == 1;
    };
    if (objects->size() == 1 && isTheTable(objects->front())) return true;
    return remake(*objects);
}

// The table (or view) under the name takes what is attached to it along; anything else of the
// name goes by its own kind.
bool dropObjects(DAVSqliteStore& store, const std::vector<DAVSqliteStore::Record>& objects, foundation::Error* error) {
    for (const auto& object : objects) {
        auto type = object.find("type");
        auto name = object.find("name");
        if (type == object.end() || name == object.end() || !type->second.string() || !name->second.string()) {
            continue;
        }
        const std::string& kind = *type->second.string();
        if (kind != "table" && kind != "view" && kind != "index" && kind != "trigger") continue;
        // Gone already when it went with its table.
        if (!store.executeSQL("DROP " + kind + " IF EXISTS " + quoted(*name->second.string()), error)) return false;
    }
    return true;
}

}  // namespace

bool DAVIntakePositionTable::ensureTable(DAVSqliteStore& store, foundation::Error* error) {
    const auto remakeTable = [&](const std::vector<DAVSqliteStore::Record>& objects) {
        if (objects.empty()) return store.executeSQL(kDAVIntakePositionTableCreate, error);
        // Read before anything goes. What cannot be read for a cause of the file's own (a view
        // over nothing) keeps no row; a read that failed for the moment (the disk, a busy file)
        // tells nothing of the row, so the open fails instead, the file kept for the next one.
        const auto kept = keptRow(store, error);
        if (!kept) return false;
        DAVMeasurementMonitor()->logWithLevel(4, 12058, "Intake log position table not as made; rebuilt. Position kept",
                                              foundation::Value(valuesOf(*kept)));
        return store.performTransaction(
            [&] {
                // The copy goes with it, to be made again with the row kept.
                if (!dropObjects(store, objects, error) || !store.executeSQL(kDAVIntakePositionTableCreate, error) ||
                    !store.executeSQL("DROP TABLE IF EXISTS intake_log_position_copy", error)) {
                    return false;
                }
                return (kept->generation == 0 && kept->offset == 0) || insertPosition(store, *kept, error);
            },
            error);
    };
    // The copy holds what the table holds where it is missing (an older file) or not as made.
    const auto remakeCopy = [&](const std::vector<DAVSqliteStore::Record>& objects) {
        const auto kept = keptRow(store, error);
        if (!kept) return false;
        return store.performTransaction(
            [&] {
                return dropObjects(store, objects, error) &&
                       store.executeSQL(kDAVIntakePositionCopyTableCreate, error) && replaceCopy(store, *kept, error);
            },
            error);
    };
    return ensureMade(store, kDAVIntakePositionTableName, kDAVIntakePositionTableCreate, remakeTable, error) &&
           ensureMade(store, kDAVIntakePositionCopyTableName, kDAVIntakePositionCopyTableCreate, remakeCopy, error);
}

std::optional<DAVIntakePositionTable::Position> DAVIntakePositionTable::position(foundation::Error* error,
                                                                                 bool* notTwoNumbers, Found* found) {
    database_.queueChecker().assertCurrent();
    if (notTwoNumbers) *notTwoNumbers = false;
    if (found) *found = Found::InTable;
    DAVSqliteStore* store = database_.openStore(error);
    if (!store) return std::nullopt;
    auto rows = store->recordsForQuery(kRead, {}, error);
    if (!rows) return std::nullopt;
    if (rows->empty()) {
        // No row: none was written (the copy says none too), or a copy of the file's readable rows
        // could not read it. The copy's row tells.
        rows = store->recordsForQuery(kReadCopy, {}, error);
        if (!rows) return std::nullopt;
        const auto copied = positionOfRows(*rows);
        const bool none = !rows->empty() && copied && copied->generation == 0 && copied->offset == 0;
        if (found) *found = rows->empty() ? Found::Lost : none ? Found::InTable : Found::InCopy;
    }
    const auto read = positionOfRows(*rows);
    if (!read && notTwoNumbers) *notTwoNumbers = true;
    return read.value_or(Position{});
}

bool DAVIntakePositionTable::setPosition(Position position, foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    DAVSqliteStore* store = database_.openStore(error);
    return store && store->executeSQL("DELETE FROM intake_log_position", error) &&
           insertPosition(*store, position, error) && replaceCopy(*store, position, error);
}
