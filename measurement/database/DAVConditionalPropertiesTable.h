#pragma once
// DAVConditionalPropertiesTable: the conditional user properties (conditional_properties), at
// most kDAVDatabaseConditionalUserPropertyMaxCount rows, over the measurement database's
// connection.
//
// Reads keep the rows that become records (DAVDatabaseRows.h), in the store's order. Errors are
// DAVDatabase's (kDAVErrorDomain; code 2 "Database not open" after a failed reset).
//
// Threads: the database's (DAVDatabase.h), which must outlive the table; it keeps no state of
// its own.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "measurement/database/DAVConditionalUserProperty.h"
#include "measurement/database/DAVDatabase.h"

class DAVConditionalPropertiesTable {
public:
    using Properties = std::vector<std::shared_ptr<DAVConditionalUserProperty>>;

    explicit DAVConditionalPropertiesTable(DAVDatabase& database) : database_(database) {}

    // Null without an error when no row has the name; code 2 when its row is no record.
    std::shared_ptr<DAVConditionalUserProperty> conditionalUserPropertyWithName(const std::string& name,
                                                                                foundation::Error* error);
    // Replaces the row of the same name; a new name in a full table is refused.
    [[nodiscard]] bool updateConditionalUserProperty(const DAVConditionalUserProperty* property,
                                                     foundation::Error* error);
    [[nodiscard]] bool deleteConditionalUserPropertyWithName(const std::string& name, foundation::Error* error);
    // Whether any row is stored; nothing when the query failed.
    [[nodiscard]] std::optional<bool> hasConditionalUserProperties(foundation::Error* error);
    // Distances from now are absolute, so a clock set back also times out and expires.
    // Inactive, |now - creation| > trigger time-out.
    std::optional<Properties> timedOutConditionalUserPropertiesWithError(foundation::Error* error);
    // Active, |now - triggered| > time to live.
    std::optional<Properties> expiredConditionalUserPropertiesWithError(foundation::Error* error);
    // Inactive, waiting for the event name, |now - creation| <= trigger time-out.
    std::optional<Properties> triggeredConditionalUserPropertiesWithEventName(const std::string& eventName,
                                                                              foundation::Error* error);
    // SQLite's LIKE on the origin and on the name's start (ASCII letters in any case, "_"
    // and "%" in the given texts are wildcards); every record with neither.
    std::optional<Properties> conditionalUserPropertiesWithPrefix(const std::optional<std::string>& prefix,
                                                                  const std::optional<std::string>& origin,
                                                                  foundation::Error* error);
    // "SELECT rowid, * FROM conditional_properties WHERE <condition>" with the values bound.
    std::optional<Properties> conditionalUserPropertiesWithCondition(const std::string& condition,
                                                                     const foundation::Array& parameterValues,
                                                                     foundation::Error* error);

private:
    DAVDatabase& database_;
};
