#include "Vediriri/Messaging/VEDMessagingRmqIdFloor.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "Vediriri/Messaging/VEDMessagingRmq2PersistentStore.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Format.h"
#include "platform/sqlite/Library.h"
#include "platform/time/Date.h"

namespace {

// SQLite's virtual-machine steps a copy's reading may take (a progress check every 1,000 of
// them): far more than two reads of small tables need, far less than a second of work.
constexpr int kStepsPerCheck = 1000;
constexpr int kChecksAllowed = 10000;

// The copy as a URI of SQLite's, with the characters its parser reads as syntax escaped.
std::string uriOf(const std::string& path, const char* parameter) {
    std::string uri = "file:";
    for (const char c : path) {
        if (c == '%' || c == '?' || c == '#') {
            uri += foundation::format("%%%02X", unsigned(static_cast<unsigned char>(c)));
        } else {
            uri += c;
        }
    }
    return uri + "?" + parameter;
}

// The largest ID in the column, as an ID that can be handed out, 0 when it holds none; nothing
// when the statement fails: a read that failed is no empty column.
std::optional<int64_t> largestId(sqlite3* connection, const char* table) {
    const std::string sql =
        foundation::format("SELECT max(rmq_id) FROM %@ WHERE typeof(rmq_id) = 'integer' AND rmq_id BETWEEN 1 AND %lld",
                           table, static_cast<long long>(kVEDMessagingLargestRmqId - 1));
    sqlite3_stmt* statement = nullptr;
    std::optional<int64_t> largest;
    if (sqlite3_prepare_v2(connection, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        largest = sqlite3_column_type(statement, 0) == SQLITE_INTEGER ? sqlite3_column_int64(statement, 0) : 0;
        // A statement that ends in a failure answered no settled row.
        if (sqlite3_step(statement) != SQLITE_DONE) largest.reset();
    }
    sqlite3_finalize(statement);
    return largest;
}

std::optional<int64_t> lastIdThrough(const std::string& uri) {
    sqlite3* connection = nullptr;
    std::optional<int64_t> last;
    if (sqlite3_open_v2(uri.c_str(), &connection, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK) {
        int checks = 0;
        sqlite3_progress_handler(
            connection, kStepsPerCheck,
            [](void* count) -> int { return ++*static_cast<int*>(count) > kChecksAllowed ? 1 : 0; }, &checks);
        // The record is ahead of every ID handed out; a message stored under a higher one was
        // written by a version that kept no record ahead. Both must be read: without a record
        // nothing is known, and a failed reading of the messages may hide a higher one.
        const auto record = largestId(connection, kTableLastRmqId);
        const auto stored = record && *record > 0 ? largestId(connection, kTableOutgoingRmqMessages) : std::nullopt;
        if (stored) last = std::max(*record, *stored);
    }
    sqlite3_close(connection);
    return last;
}

// Nanoseconds since 1970 as a floor: a time before 1970, or past 2255, is kept in range (a double
// holds 9e18 exactly).
int64_t floorAt(double nanoseconds) {
    constexpr double kHighestFloor = 9e18;
    static_assert(kHighestFloor < double(kVEDMessagingLargestRmqId));
    return int64_t(std::clamp(nanoseconds, 0.0, kHighestFloor));
}

}  // namespace

std::optional<int64_t> VEDMessagingLastRmqIdOfSetAsideCopy(const std::string& path) {
    sqlite::prepareLibrary();
    // A read-only connection of a copy in log mode makes the log's index, and an empty log where
    // none is there, beside it and leaves them at its close: they go again once it is closed
    // (no other connection has a copy open).
    const std::string log = path + "-wal";
    const std::string index = path + "-shm";
    const bool hadLog = foundation::FileManager::fileExistsAtPath(log);
    const bool hadIndex = foundation::FileManager::fileExistsAtPath(index);
    // With its log; a log a read-only connection cannot take up (no index beside it) leaves the
    // file alone, whose record the store copies into it as soon as it is made.
    auto last = lastIdThrough(uriOf(path, "mode=ro"));
    if (!hadIndex) (void)foundation::FileManager::removeItemAtPath(index);
    if (!hadLog) (void)foundation::FileManager::removeItemAtPath(log);
    if (last) return last;
    return lastIdThrough(uriOf(path, "immutable=1"));
}

int64_t VEDMessagingRmqIdClockFloor() {
    return floorAt(std::floor(foundation::Date::now().timeIntervalSince1970() * 1e9));
}

std::string VEDMessagingRmqFloorOwedMarkPath(const std::string& path) { return path + ".floor-owed"; }

bool VEDMessagingMarkRmqFloorOwed(const std::string& path, foundation::Error* error) {
    // Empty: no block of data to take, and nothing to read back but its time.
    return foundation::FileManager::writeAtomically(VEDMessagingRmqFloorOwedMarkPath(path), std::string_view(), error,
                                                    0600);
}

std::optional<int64_t> VEDMessagingRmqFloorOwed(const std::string& path) {
    struct stat mark {};
    if (::stat(VEDMessagingRmqFloorOwedMarkPath(path).c_str(), &mark) != 0 || !S_ISREG(mark.st_mode)) {
        return std::nullopt;
    }
    return floorAt(double(mark.st_mtim.tv_sec) * 1e9 + double(mark.st_mtim.tv_nsec));
}

void VEDMessagingRmqFloorRaised(const std::string& path) {
    (void)foundation::FileManager::removeItemAtPath(VEDMessagingRmqFloorOwedMarkPath(path));
}

std::optional<VEDMessagingRmqIdStart> VEDMessagingRmqIdStartBesideSetAsideCopies(const std::string& path) {
    std::optional<VEDMessagingRmqIdStart> start;
    std::string unread;
    for (const std::string& copy : foundation::FileManager::damagedCopyNames(path)) {
        if (!foundation::FileManager::fileExistsAtPath(copy)) continue;
        if (!start) start = VEDMessagingRmqIdStart{0, ""};
        const auto last = VEDMessagingLastRmqIdOfSetAsideCopy(copy);
        if (!last) {
            unread = copy;
        } else if (*last > start->above || start->reason.empty()) {
            start->above = std::max(start->above, *last);
            start->reason = foundation::format("the last ID the set-aside copy %@ shows handed out", copy);
        }
    }
    if (start && !unread.empty()) {
        const int64_t floor = VEDMessagingRmqIdClockFloor();
        if (floor >= start->above) {
            start->above = floor;
            start->reason = foundation::format(
                "a floor from the clock, its nanoseconds since 1970, which no earlier ID of this device can have "
                "reached: the last ID of the set-aside copy %@ cannot be read",
                unread);
        }
    }
    return start;
}
