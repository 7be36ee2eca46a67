// The user properties: one row per name.

#include "measurement/database/DAVUserAttributesTable.h"

#include "measurement/database/DAVDatabaseColumns.h"
#include "measurement/foundation/DAVDataTypeValidator.h"
#include "measurement/foundation/DAVInternalNames.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"

namespace {

using foundation::Value;

constexpr const char kUserAttributeNameColumn[] = "name";

// Gives null when the stored value cannot be turned into a DAVValue. A missing origin or name is
// passed on as an empty string and a missing time as 0, leaving the verdict on them to
// initWithOrigin.
std::shared_ptr<DAVUserAttribute> userAttributeFromRow(const DAVDatabase::Row& row) {
    auto stored = row.find("value");
    auto value = DAVValue::valueFromObject(stored != row.end() ? stored->second : Value());
    if (!value) return nullptr;
    return DAVUserAttribute::initWithOrigin(DAVStringColumn(row, "origin").value_or(""),
                                            DAVStringColumn(row, "name").value_or(""), std::move(value),
                                            DAVDoubleColumn(row, "set_timestamp", 0));
}

// Turns an attribute into the row to store, or nothing when it may not be stored. The reason goes
// only to the log, and the first check that fails decides which line is written.
std::optional<DAVDatabase::Row> rowFromUserAttribute(const DAVUserAttribute& attribute) {
    auto monitor = DAVMeasurementMonitor();
    if (attribute.origin().empty()) {
        monitor->logWithLevel(1, 12022,
                              "Received user property with empty origin for getting dictionary representation");
        return std::nullopt;
    }
    if (attribute.name().empty()) {
        monitor->logWithLevel(4, 12023, "Received user property with empty name for getting dictionary representation");
        return std::nullopt;
    }
    if (!attribute.value()) {
        monitor->logWithLevel(4, 12021, "Received empty user property for getting dictionary representation");
        return std::nullopt;
    }
    // Only strings are tested for emptiness, so a numeric value of 0 is still stored.
    if (attribute.value()->isString() && attribute.value()->stringValue().value_or("").empty()) {
        monitor->logWithLevel(1, 12024, "Received empty string value for user property");
        return std::nullopt;
    }
    // The keys are the column names userAttributeFromRow reads back, so a change to one belongs in
    // the other as well.
    return DAVDatabase::Row{{"origin", Value(attribute.origin())},
                            {"name", Value(attribute.name())},
                            {"value", DAVObjectFromValue(*attribute.value())},
                            {"set_timestamp", Value(attribute.lastSetTimestamp())}};
}

// A public user property: not "_"-named, no reserved prefix, not an internal property's public name.
bool isPublicUserAttribute(const DAVUserAttribute& attribute) {
    const std::string& name = attribute.name();
    return !name.empty() && name[0] != '_' && !DAVDataTypeValidator::hasReservedPrefixes(name) &&
           !DAVInternalUserPropertyNames().count(name);
}

// `text` as a LIKE pattern matching itself, "!" escaping.
std::string likeLiteral(std::string_view text) {
    std::string escaped;
    for (char c : text) {
        // "!" is escaped too, or it would act on the character after it. "_ltv_" becomes
        // "!_ltv!_", which works only in a query that says ESCAPE '!'.
        if (c == '_' || c == '%' || c == '!') escaped += '!';
        escaped += c;
    }
    return escaped;
}

}  // namespace

std::optional<int64_t> DAVUserAttributesTable::publicUserAttributeCount(foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    DAVSqliteStore* store = database_.openStore(error);
    if (!store) return std::nullopt;
    // The escaped underscore is literal; a bare "_%" would match every name of at least one
    // character and leave almost nothing to count. Only the first character is judged here, while
    // isPublicUserAttribute also refuses reserved prefixes and some listed names, so this count
    // can be higher than the filtered list is long.
    auto count =
        store->numberForQuery("SELECT count(1) FROM user_attributes WHERE name NOT LIKE '!_%' ESCAPE '!'", {}, error);
    if (!count) return std::nullopt;
    return count->longLongValue();
}

std::optional<int64_t> DAVUserAttributesTable::userAttributeCountForOrigin(const std::string& origin,
                                                                           foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    // An empty origin is an error, found before the store is opened, and not a count of 0.
    if (origin.empty()) {
        DAVSetError(error, 1, "Received empty user property origin for count query");
        return std::nullopt;
    }
    DAVSqliteStore* store = database_.openStore(error);
    if (!store) return std::nullopt;
    auto count = store->numberForQuery("SELECT count(1) FROM user_attributes WHERE origin = ?", {Value(origin)}, error);
    if (!count) return std::nullopt;
    return count->longLongValue();
}

std::optional<bool> DAVUserAttributesTable::containsUserAttributeWithName(const std::string& name,
                                                                          foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    if (name.empty()) {
        DAVSetError(error, 1, "Received empty user property name for exists query");
        return std::nullopt;
    }
    DAVSqliteStore* store = database_.openStore(error);
    if (!store) return std::nullopt;
    // EXISTS always yields one row holding 0 or 1, so a missing number means the query failed and
    // not that the name is absent.
    auto found = store->numberForQuery("SELECT EXISTS (SELECT 1 FROM user_attributes WHERE name = ? LIMIT 1)",
                                       {Value(name)}, error);
    if (!found) return std::nullopt;
    return found->longLongValue() != 0;
}

std::shared_ptr<DAVUserAttribute> DAVUserAttributesTable::userAttributeWithName(const std::string& name,
                                                                                foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    auto found = database_.dataTypesFromTableWithName<DAVUserAttribute>(
        kDAVUserAttributesTableName, kUserAttributeNameColumn, Value(name), error, userAttributeFromRow);
    // Null stands for both a failed read and a name with no row; only `error` can tell a caller
    // which it was.
    if (!found || found->empty()) return nullptr;
    return found->front();
}

// Newest first by set_timestamp. The "%" is joined on in SQL, after likeLiteral has run, so it
// stays a wildcard while the prefix is matched as written.
std::optional<std::vector<std::shared_ptr<DAVUserAttribute>>> DAVUserAttributesTable::allLifetimeValueUserAttributes(
    foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    // The prefix's underscores are literal: under a bare "_ltv_" a public "altv_count" would
    // match, and the lifetime-value recorder evicts what matches.
    auto rows = database_.rowsFromTable(
        "SELECT * FROM user_attributes WHERE name LIKE ? || '%' ESCAPE '!' ORDER BY set_timestamp DESC",
        {Value(likeLiteral(kDAVMeasurementUserAttributeNamePrefixLifetimeValue))}, error);
    if (!rows) return std::nullopt;
    std::vector<std::shared_ptr<DAVUserAttribute>> attributes;
    for (const auto& row : *rows) {
        // A row whose value cannot be read is skipped without failing the call, so the list can be
        // shorter than the rows found.
        if (auto attribute = userAttributeFromRow(row)) attributes.push_back(std::move(attribute));
    }
    return attributes;
}

std::optional<std::vector<std::shared_ptr<DAVUserAttribute>>> DAVUserAttributesTable::userAttributesIncludingInternal(
    bool includingInternal, foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    // The maximum applies to the read, before internal properties are taken out, so a caller that
    // asks for public ones may get fewer even when more are stored.
    auto all = database_.allDataTypesFromTableWithName<DAVUserAttribute>(
        kDAVUserAttributesTableName, kDAVDatabaseAllUserAttributeMaxCount, error, userAttributeFromRow);
    // A failed read leaves here as well, which is why the filter below can use `all` without
    // another test.
    if (!all || includingInternal) return all;
    std::erase_if(*all, [](const auto& attribute) { return !isPublicUserAttribute(*attribute); });
    return all;
}

bool DAVUserAttributesTable::updateUserAttribute(const DAVUserAttribute* attribute, foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    // A null attribute is passed on as it is, with an empty name as its key so that nothing is
    // read through the pointer here. rowFromUserAttribute supplies the row, so its refusals apply
    // to updates.
    return database_.upsertDataType<DAVUserAttribute>(attribute, kDAVUserAttributesTableName, kUserAttributeNameColumn,
                                                      Value(attribute ? attribute->name() : std::string()),
                                                      kDAVDatabaseAllUserAttributeMaxCount, error,
                                                      rowFromUserAttribute);
}

bool DAVUserAttributesTable::deleteUserAttributeWithName(const std::string& name, foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    DAVSqliteStore* store = database_.openStore(error);
    // When the store does not open, the delete is not tried and the answer is false. An empty name
    // is not refused here, unlike in containsUserAttributeWithName; it is used as the key like any
    // other.
    return store && store->deleteRecordFromTableWithName(kDAVUserAttributesTableName, kUserAttributeNameColumn,
                                                         Value(name), error);
}
