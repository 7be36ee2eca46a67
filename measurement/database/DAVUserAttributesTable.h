#pragma once
// DAVUserAttributesTable: the user properties (user_attributes), at most
// kDAVDatabaseAllUserAttributeMaxCount rows, over the measurement database's connection. A new
// name in a full table is refused (code 2 "Failed to insert data type. Table is full"), a
// stored one replaced whole; public names do not begin with "_". Errors are DAVDatabase's
// (kDAVErrorDomain; code 1 for an empty name or origin where one is asked for, code 2
// "Database not open" after a failed reset).
//
// Threads: the database's (DAVDatabase.h), which must outlive the table; it keeps no state of
// its own.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "measurement/database/DAVDatabase.h"
#include "measurement/foundation/DAVUserAttribute.h"

class DAVUserAttributesTable {
public:
    using Attributes = std::vector<std::shared_ptr<DAVUserAttribute>>;

    explicit DAVUserAttributesTable(DAVDatabase& database) : database_(database) {}

    [[nodiscard]] std::optional<int64_t> publicUserAttributeCount(foundation::Error* error);
    [[nodiscard]] std::optional<int64_t> userAttributeCountForOrigin(const std::string& origin,
                                                                     foundation::Error* error);
    [[nodiscard]] std::optional<bool> containsUserAttributeWithName(const std::string& name, foundation::Error* error);
    // Null without an error when no row has the name.
    std::shared_ptr<DAVUserAttribute> userAttributeWithName(const std::string& name, foundation::Error* error);
    // Names beginning with "_ltv_" (its underscores literal, letters in any case), newest first.
    [[nodiscard]] std::optional<Attributes> allLifetimeValueUserAttributes(foundation::Error* error);
    // Rowid order, at most the table's limit; without the internal ones: no "_" names, no
    // reserved prefixes, none of the internal properties' public names.
    [[nodiscard]] std::optional<Attributes> userAttributesIncludingInternal(bool includingInternal,
                                                                            foundation::Error* error);
    // An empty origin (12022), name (12023) or string value (12024) writes nothing: code 2.
    [[nodiscard]] bool updateUserAttribute(const DAVUserAttribute* attribute, foundation::Error* error);
    [[nodiscard]] bool deleteUserAttributeWithName(const std::string& name, foundation::Error* error);

private:
    DAVDatabase& database_;
};
