#pragma once
// DAVAudienceFiltersTable: the audiences' filters (event_filters, property_filters) and their
// results (audience_filter_values), over the measurement database's connection.
//
// Writes go one by one in array order (a filter with a stored audience and filter ID replaces
// it); the first failure ends the call, what was written before it stands unless the caller's
// transaction rolls back. An empty array, or a null element, fails with code 1; an element that
// makes no row (DAVDatabaseRows.h) with the store's code 1 "Received empty record for upsert".
// Reads by name: code 1 for an empty name, an empty array when nothing matches. Errors are
// DAVDatabase's (kDAVErrorDomain; code 2 "Database not open" after a failed reset).
//
// Threads: the database's (DAVDatabase.h), which must outlive the table; it keeps no state of
// its own.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "measurement/database/DAVDatabase.h"
#include "measurement/foundation/DAVAudienceFilterRows.h"

class DAVAudienceFiltersTable {
public:
    explicit DAVAudienceFiltersTable(DAVDatabase& database) : database_(database) {}

    std::optional<std::map<int32_t, std::shared_ptr<DAVFilterResult>>> allFilterResults(foundation::Error* error);
    // The distinct audience IDs of both filter tables; a row without a numeric ID fails whole.
    std::optional<std::vector<int32_t>> allAudienceIDs(foundation::Error* error);
    std::optional<std::vector<std::shared_ptr<DAVEventFilter>>> eventFiltersForEventName(const std::string& eventName,
                                                                                         foundation::Error* error);
    std::optional<std::vector<std::shared_ptr<DAVPropertyFilter>>> propertyFiltersForPropertyName(
        const std::string& propertyName, foundation::Error* error);
    // Null without an error when the audience has no row.
    std::shared_ptr<DAVFilterResult> filterResultForAudienceID(int32_t audienceID, foundation::Error* error);
    // Audience ID → the filter IDs of its session-scoped filters of both tables, in row order.
    std::optional<std::map<int32_t, std::vector<int32_t>>> allSessionScopedFilters(foundation::Error* error);
    [[nodiscard]] bool updateEventFilters(const std::vector<std::shared_ptr<DAVEventFilter>>& filters,
                                          foundation::Error* error);
    [[nodiscard]] bool updatePropertyFilters(const std::vector<std::shared_ptr<DAVPropertyFilter>>& filters,
                                             foundation::Error* error);
    [[nodiscard]] bool updateFilterResults(const std::vector<std::shared_ptr<DAVFilterResult>>& results,
                                           foundation::Error* error);
    // Deletes the rows of the results' audience IDs (each ID once).
    [[nodiscard]] bool deleteFilterResults(const std::vector<std::shared_ptr<DAVFilterResult>>& results,
                                           foundation::Error* error);
    // One statement whose condition ORs one term per filter: a list beyond SQLite's
    // expression depth fails with the store's error.
    [[nodiscard]] bool deleteEventFiltersForTesting(const std::vector<std::shared_ptr<DAVEventFilter>>& filters,
                                                    foundation::Error* error);
    [[nodiscard]] bool deletePropertyFiltersForTesting(const std::vector<std::shared_ptr<DAVPropertyFilter>>& filters,
                                                       foundation::Error* error);
    [[nodiscard]] bool deleteAllEventFilters(foundation::Error* error);
    [[nodiscard]] bool deleteAllPropertyFilters(foundation::Error* error);

private:
    DAVDatabase& database_;
};
