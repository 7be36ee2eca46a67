/*
 * Keeps one pair of numbers, a generation and an offset, in a table of its own and reads it back.
 * ensureIntakePositionTable has to succeed before the other two methods, whose statements name the
 * table and fail without it. Each method asks openStore for the connection and gives up when there
 * is none.
 */
#include "measurement/database/DAVDatabase.h"
#include "measurement/database/DAVDatabaseSchema.h"

namespace {

using foundation::Value;

// One row at most; none until the engine first writes a position.
constexpr const char kCreate[] =
    "CREATE TABLE IF NOT EXISTS intake_log_position (generation INTEGER NOT NULL, offset INTEGER NOT NULL)";
constexpr const char kRead[] = "SELECT generation, offset FROM intake_log_position LIMIT 1";

}  // namespace

bool DAVDatabase::ensureIntakePositionTable(foundation::Error* error) {
    DAVSqliteStore* store = openStore(error);
    return store && store->executeSQL(kCreate, error);
}

std::optional<DAVDatabase::IntakePosition> DAVDatabase::intakePosition(foundation::Error* error) {
    DAVSqliteStore* store = openStore(error);
    if (!store) return std::nullopt;
    auto rows = store->recordsForQuery(kRead, {}, error);
    if (!rows) return std::nullopt;
    // An empty table is a successful read of a default position; nullopt is kept for a failed open
    // or a failed query.
    if (rows->empty()) return IntakePosition{};
    const auto& row = rows->front();
    auto generation = row.find("generation");
    auto offset = row.find("offset");
    if (generation == row.end() || offset == row.end() || !generation->second.isNumber() ||
        !offset->second.isNumber()) {
        return IntakePosition{};  // a row written by something else: as if nothing was taken in
    }
    // Stored as SQLite's signed integers, bit for bit.
    return IntakePosition{uint64_t(generation->second.longLongValue()), uint64_t(offset->second.longLongValue())};
}

bool DAVDatabase::setIntakePosition(IntakePosition position, foundation::Error* error) {
    DAVSqliteStore* store = openStore(error);
    // The old row goes first because the read takes one row in no stated order. A failed DELETE
    // stops the chain, so no second row joins the old one.
    return store && store->executeSQL("DELETE FROM intake_log_position", error) &&
           store->executeSQL("INSERT INTO intake_log_position (generation, offset) VALUES (" +
                                 std::to_string(int64_t(position.generation)) + ", " +
                                 std::to_string(int64_t(position.offset)) + ")",
                             error);
}
