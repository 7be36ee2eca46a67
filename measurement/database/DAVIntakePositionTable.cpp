#include "measurement/database/DAVIntakePositionTable.h"

#include <string>

namespace {

constexpr const char kRead[] = "SELECT generation, offset FROM intake_log_position LIMIT 1";

}  // namespace

std::optional<DAVIntakePositionTable::Position> DAVIntakePositionTable::position(foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    DAVSqliteStore* store = database_.openStore(error);
    if (!store) return std::nullopt;
    auto rows = store->recordsForQuery(kRead, {}, error);
    if (!rows) return std::nullopt;
    if (rows->empty()) return Position{};
    const auto& row = rows->front();
    auto generation = row.find("generation");
    auto offset = row.find("offset");
    if (generation == row.end() || offset == row.end() || !generation->second.isNumber() ||
        !offset->second.isNumber()) {
        return Position{};
    }
    return Position{uint64_t(generation->second.longLongValue()), uint64_t(offset->second.longLongValue())};
}

bool DAVIntakePositionTable::setPosition(Position position, foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    DAVSqliteStore* store = database_.openStore(error);
    return store && store->executeSQL("DELETE FROM intake_log_position", error) &&
           store->executeSQL("INSERT INTO intake_log_position (generation, offset) VALUES (" +
                                 std::to_string(int64_t(position.generation)) + ", " +
                                 std::to_string(int64_t(position.offset)) + ")",
                             error);
}
