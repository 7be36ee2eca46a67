#pragma once
// DAVEventAggregatesTable: the counts kept per event name (events), at most
// kDAVDatabaseAllEventMaxCount rows, over the measurement database's connection. A new name in
// a full table is refused (code 2 "Failed to insert data type. Table is full"), a stored one
// replaced whole; public names do not begin with "_". Errors are DAVDatabase's
// (kDAVErrorDomain; code 2 "Database not open" after a failed reset).
//
// Threads: the database's (DAVDatabase.h), which must outlive the table; it keeps no state of
// its own.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "measurement/database/DAVDatabase.h"
#include "measurement/foundation/DAVEventAggregates.h"

class DAVEventAggregatesTable {
public:
    explicit DAVEventAggregatesTable(DAVDatabase& database) : database_(database) {}

    [[nodiscard]] std::optional<int64_t> publicEventCount(foundation::Error* error);
    [[nodiscard]] std::optional<std::vector<std::shared_ptr<DAVEventAggregates>>> allEventAggregates(
        foundation::Error* error);
    // Null without an error when no row has the name.
    std::shared_ptr<DAVEventAggregates> eventAggregatesWithName(const std::string& name, foundation::Error* error);
    // An empty name (12020) writes nothing: code 2.
    [[nodiscard]] bool updateEventAggregates(const DAVEventAggregates* aggregates, foundation::Error* error);
    // Every row's current_session_count becomes 0.
    [[nodiscard]] bool clearCurrentSessionCounts(foundation::Error* error);

private:
    DAVDatabase& database_;
};
