#include "measurement/database/DAVIntakePositionTable.h"

#include <string>

#include "measurement/foundation/DAVMeasurementMonitor.h"

namespace {

constexpr const char kRead[] = "SELECT generation, offset FROM intake_log_position LIMIT 1";
// Every object of the schema under the table's name or attached to it (SQLite's names ignore
// letter case), and whether the one there is the table as made.
constexpr const char kObjects[] =
    "SELECT type, name, sql IS ? AND type = 'table' AS made FROM sqlite_master WHERE lower(name) = "
    "'intake_log_position' "
    "OR lower(tbl_name) = 'intake_log_position'";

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

bool insertPosition(DAVSqliteStore& store, DAVIntakePositionTable::Position position, foundation::Error* error) {
    return store.executeSQL("INSERT INTO intake_log_position (generation, offset) VALUES (" +
                                std::to_string(int64_t(position.generation)) + ", " +
                                std::to_string(int64_t(position.offset)) + ")",
                            error);
}

}  // namespace

bool DAVIntakePositionTable::ensureTable(DAVSqliteStore& store, foundation::Error* error) {
    auto objects = store.recordsForQuery(kObjects, {foundation::Value(kDAVIntakePositionTableCreate)}, error);
    if (!objects) return false;
    if (objects->empty()) return store.executeSQL(kDAVIntakePositionTableCreate, error);
    auto isTheTable = [](const DAVSqliteStore::Record& object) {
        auto found = object.find("made");
        return found != object.end() && found->second.longLongValue() == 1;
    };
    if (objects->size() == 1 && isTheTable(objects->front())) return true;
    // Read before anything goes. What cannot be read for a cause of the file's own (a view over
    // nothing) keeps no row; a read that failed for the moment (the disk, a busy file) tells
    // nothing of the row, so the open fails instead, the file kept for the next one to read it.
    foundation::Error readError;
    auto rows = store.recordsForQuery(kRead, {}, &readError);
    // SQLite answers a read the disk failed once (EIO) as damage: read again, it tells.
    if (!rows && DAVIsDamageSqliteFailure(readError)) rows = store.recordsForQuery(kRead, {}, &readError);
    if (!rows && DAVIsPassingSqliteFailure(readError)) {
        if (error) *error = readError;
        return false;
    }
    const Position kept = rows ? positionOfRows(*rows).value_or(Position{}) : Position{};
    DAVMeasurementMonitor()->logWithLevel(
        4, 12058, "Intake log position table not as made; rebuilt. Position kept",
        foundation::Value(std::to_string(int64_t(kept.generation)) + "," + std::to_string(int64_t(kept.offset))));
    return store.performTransaction(
        [&] {
            // The table (or view) under the name takes what is attached to it along; anything
            // else of the name goes by its own kind.
            for (const auto& object : *objects) {
                auto type = object.find("type");
                auto name = object.find("name");
                if (type == object.end() || name == object.end() || !type->second.string() || !name->second.string()) {
                    continue;
                }
                const std::string& kind = *type->second.string();
                if (kind != "table" && kind != "view" && kind != "index" && kind != "trigger") continue;
                // Gone already when it went with its table.
                if (!store.executeSQL("DROP " + kind + " IF EXISTS " + quoted(*name->second.string()), error)) {
                    return false;
                }
            }
            if (!store.executeSQL(kDAVIntakePositionTableCreate, error)) return false;
            return (kept.generation == 0 && kept.offset == 0) || insertPosition(store, kept, error);
        },
        error);
}

std::optional<DAVIntakePositionTable::Position> DAVIntakePositionTable::position(foundation::Error* error,
                                                                                 bool* notTwoNumbers) {
    database_.queueChecker().assertCurrent();
    if (notTwoNumbers) *notTwoNumbers = false;
    DAVSqliteStore* store = database_.openStore(error);
    if (!store) return std::nullopt;
    auto rows = store->recordsForQuery(kRead, {}, error);
    if (!rows) return std::nullopt;
    const auto read = positionOfRows(*rows);
    if (!read && notTwoNumbers) *notTwoNumbers = true;
    return read.value_or(Position{});
}

bool DAVIntakePositionTable::setPosition(Position position, foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    DAVSqliteStore* store = database_.openStore(error);
    return store && store->executeSQL("DELETE FROM intake_log_position", error) &&
           insertPosition(*store, position, error);
}
