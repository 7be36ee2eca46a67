/*
 * Keeps per-event counters and user properties in the events and user_attributes tables. Reads
 * turn each row into a model object through a row converter, and writes run the reverse converter,
 * which can refuse an object; both are handed as blocks to the generic row operations of
 * DAVDatabase. Counts, existence checks, deletion and the session reset go to the store directly,
 * after openStore has supplied the connection or the error. The name column is the key for single
 * lookups, upserts and deletion in both tables.
 */
#include "measurement/database/DAVDatabase.h"
#include "measurement/foundation/DAVDataTypeValidator.h"
#include "measurement/foundation/DAVInternalNames.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"

namespace {

using foundation::Value;

constexpr const char kNameColumn[] = "name";

// A number column, or the value a NULL (or missing) add-on column reads as.
const Value* numberColumn(const DAVDatabase::Row& row, const char* name) {
    auto found = row.find(name);
    // The pointer refers into the row itself, so it may be used only while that row is alive and
    // unchanged. NULL, text and a missing column all give null.
    return found != row.end() && found->second.isNumber() ? &found->second : nullptr;
}
// The fallback stands in only for a value that is no number; a stored 0 is kept. With fallback 1,
// a NULL column reads as 1 but a stored 0 reads as 0.
int32_t intColumnOr(const DAVDatabase::Row& row, const char* name, int32_t fallback) {
    const Value* value = numberColumn(row, name);
    return value ? value->intValue() : fallback;
}
double doubleColumnOr(const DAVDatabase::Row& row, const char* name, double fallback) {
    const Value* value = numberColumn(row, name);
    return value ? value->doubleValue() : fallback;
}
// Missing, NULL and non-text columns all collapse to an empty string, so callers cannot tell them
// from stored empty text.
std::string textColumn(const DAVDatabase::Row& row, const char* name) {
    auto found = row.find(name);
    return found != row.end() && found->second.isString() ? *found->second.string() : std::string();
}

// Builds the object in two stages: the name, counts and last fire time go through the initializer,
// which may refuse them, and the rest is set afterwards. A null result makes the calling row
// operation skip the row.
std::shared_ptr<DAVEventAggregates> aggregatesFromRow(const DAVDatabase::Row& row) {
    auto aggregates = DAVEventAggregates::initWithName(
        textColumn(row, "name"), intColumnOr(row, "lifetime_count", 0), intColumnOr(row, "current_bundle_count", 0),
        intColumnOr(row, "current_session_count", 0), doubleColumnOr(row, "last_fire_timestamp", 0));
    if (!aggregates) return nullptr;
    aggregates->setLastBundledTimestamp(doubleColumnOr(row, "last_bundled_timestamp", 0));
    aggregates->setLastBundledDay(intColumnOr(row, "last_bundled_day", 0));
    // An absent rate reads as 1, unlike the other numeric columns here, which fall back to 0.
    aggregates->setLastSamplingRate(intColumnOr(row, "last_sampling_rate", 1));
    aggregates->setLastExemptFromSampling(intColumnOr(row, "last_exempt_from_sampling", 0) != 0);
    // The ID is set only when the column holds a number, so an event without one stays distinct
    // from an event whose ID is 0.
    if (const Value* eventID = numberColumn(row, "last_sampled_complex_event_id")) {
        aggregates->setLastSampledComplexEventID(eventID->longLongValue());
    }
    return aggregates;
}

// The inverse of aggregatesFromRow: the column names in both must stay in step. An empty name
// yields no row, because the name is the table's key, and the write then fails.
std::optional<DAVDatabase::Row> rowFromAggregates(const DAVEventAggregates& aggregates) {
    if (aggregates.name().empty()) {
        DAVMeasurementMonitor()->logWithLevel(
            4, 12020, "Received event aggregates object with empty name for getting dictionary representation");
        return std::nullopt;
    }
    auto eventID = aggregates.lastSampledComplexEventID();
    // Every column that aggregatesFromRow reads is listed, since an upsert replaces the stored row
    // whole and a column left out would lose its old value. An unset event ID is written as an
    // empty Value, not as 0, so that reading it back leaves it unset.
    return DAVDatabase::Row{{"name", Value(aggregates.name())},
                            {"lifetime_count", Value(aggregates.lifetimeCount())},
                            {"current_bundle_count", Value(aggregates.currentBundleCount())},
                            {"current_session_count", Value(aggregates.currentSessionCount())},
                            {"last_fire_timestamp", Value(aggregates.lastFireTimestamp())},
                            {"last_bundled_timestamp", Value(aggregates.lastBundledTimestamp())},
                            {"last_sampling_rate", Value(aggregates.lastSamplingRate())},
                            {"last_bundled_day", Value(aggregates.lastBundledDay())},
                            {"last_exempt_from_sampling", Value(int64_t(aggregates.lastExemptFromSampling() ? 1 : 0))},
                            {"last_sampled_complex_event_id", eventID ? Value(*eventID) : Value()}};
}

// The value is converted first, and a row whose value cannot become a DAVValue is dropped before
// the attribute is built. A missing column is treated like an empty Value.
std::shared_ptr<DAVUserAttribute> userAttributeFromRow(const DAVDatabase::Row& row) {
    auto stored = row.find("value");
    auto value = DAVValue::valueFromObject(stored != row.end() ? stored->second : Value());
    if (!value) return nullptr;
    return DAVUserAttribute::initWithOrigin(textColumn(row, "origin"), textColumn(row, "name"), std::move(value),
                                            doubleColumnOr(row, "set_timestamp", 0));
}

// Checks origin, name and value in turn, logs the first that fails and returns no row, so nothing
// is stored for a half-filled attribute.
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
    // Relies on the null check above, as it dereferences the value. Only text can be refused here:
    // a numeric 0 is stored, while an empty string, or a string value that yields no text, is not.
    if (attribute.value()->isString() && attribute.value()->stringValue().value_or("").empty()) {
        monitor->logWithLevel(1, 12024, "Received empty string value for user property");
        return std::nullopt;
    }
    return DAVDatabase::Row{{"origin", Value(attribute.origin())},
                            {"name", Value(attribute.name())},
                            {"value", DAVObjectFromValue(*attribute.value())},
                            {"set_timestamp", Value(attribute.lastSetTimestamp())}};
}

// A public user property: not "_"-named, no reserved prefix, not an internal property's public name.
bool isPublicUserAttribute(const DAVUserAttribute& attribute) {
    // The emptiness test must come first, since name[0] is read right after it.
    const std::string& name = attribute.name();
    return !name.empty() && name[0] != '_' && !DAVDataTypeValidator::hasReservedPrefixes(name) &&
           !DAVInternalUserPropertyNames().count(name);
}

// `text` as a LIKE pattern matching itself, "!" escaping.
std::string likeLiteral(std::string_view text) {
    std::string escaped;
    for (char c : text) {
        // The escape character itself is escaped too, otherwise a "!" in the text would change the
        // meaning of the character after it. "_ltv_" becomes "!_ltv!_", and "a!b" becomes "a!!b".
        if (c == '_' || c == '%' || c == '!') escaped += '!';
        escaped += c;
    }
    return escaped;
}

}  // namespace

// ---- Event aggregates ----

std::optional<int64_t> DAVDatabase::publicEventCount(foundation::Error* error) {
    DAVSqliteStore* store = openStore(error);
    if (!store) return std::nullopt;
    // The "!" makes the underscore literal; bare, it would match any one character and exclude
    // every non-empty name. So "_ab" is left out and "ab" is counted.
    auto count = store->numberForQuery("SELECT count(1) FROM events WHERE name NOT LIKE '!_%' ESCAPE '!'", {}, error);
    if (!count) return std::nullopt;
    return count->longLongValue();
}

std::optional<std::vector<std::shared_ptr<DAVEventAggregates>>> DAVDatabase::allEventAggregates(
    foundation::Error* error) {
    // The limit applies to rows in rowid order before conversion, so rows the converter rejects
    // still use up part of the 1000.
    return allDataTypesFromTableWithName<DAVEventAggregates>(kDAVEventsTableName, kDAVDatabaseAllEventMaxCount, error,
                                                             aggregatesFromRow);
}

std::shared_ptr<DAVEventAggregates> DAVDatabase::eventAggregatesWithName(const std::string& name,
                                                                         foundation::Error* error) {
    auto found = dataTypesFromTableWithName<DAVEventAggregates>(kDAVEventsTableName, kNameColumn, Value(name), error,
                                                                aggregatesFromRow);
    // Null means either no such event or a failed read. Only the failed read writes the error, so
    // a caller that must tell them apart has to look at it.
    if (!found || found->empty()) return nullptr;
    return found->front();
}

bool DAVDatabase::updateEventAggregates(const DAVEventAggregates* aggregates, foundation::Error* error) {
    // The key is computed before upsertDataType can check for null, hence the guard; a null object
    // then fails there with code 1. With 1000 events stored, a new name is refused while an
    // existing one can still be rewritten.
    return upsertDataType<DAVEventAggregates>(aggregates, kDAVEventsTableName, kNameColumn,
                                              Value(aggregates ? aggregates->name() : std::string()),
                                              kDAVDatabaseAllEventMaxCount, error, rowFromAggregates);
}

bool DAVDatabase::clearCurrentSessionCounts(foundation::Error* error) {
    DAVSqliteStore* store = openStore(error);
    // Without an open store the && stops here, and openStore has already filled in the error.
    return store &&
           store->updateAllRecordsInTableWithName(kDAVEventsTableName, "current_session_count", Value(0), error);
}

// ---- User properties ----

std::optional<int64_t> DAVDatabase::publicUserAttributeCount(foundation::Error* error) {
    DAVSqliteStore* store = openStore(error);
    if (!store) return std::nullopt;
    auto count =
        store->numberForQuery("SELECT count(1) FROM user_attributes WHERE name NOT LIKE '!_%' ESCAPE '!'", {}, error);
    if (!count) return std::nullopt;
    return count->longLongValue();
}

std::optional<int64_t> DAVDatabase::userAttributeCountForOrigin(const std::string& origin, foundation::Error* error) {
    // An empty origin is an argument error, not a count of 0, and is reported before the store is
    // touched.
    if (origin.empty()) {
        DAVSetError(error, 1, "Received empty user property origin for count query");
        return std::nullopt;
    }
    DAVSqliteStore* store = openStore(error);
    if (!store) return std::nullopt;
    auto count = store->numberForQuery("SELECT count(1) FROM user_attributes WHERE origin = ?", {Value(origin)}, error);
    if (!count) return std::nullopt;
    return count->longLongValue();
}

std::optional<bool> DAVDatabase::containsUserAttributeWithName(const std::string& name, foundation::Error* error) {
    if (name.empty()) {
        DAVSetError(error, 1, "Received empty user property name for exists query");
        return std::nullopt;
    }
    DAVSqliteStore* store = openStore(error);
    if (!store) return std::nullopt;
    auto found = store->numberForQuery("SELECT EXISTS (SELECT 1 FROM user_attributes WHERE name = ? LIMIT 1)",
                                       {Value(name)}, error);
    // EXISTS answers one row holding 0 or 1 whether or not the name is there, so no number at all
    // means the query failed, not that the property is absent.
    if (!found) return std::nullopt;
    return found->longLongValue() != 0;
}

std::shared_ptr<DAVUserAttribute> DAVDatabase::userAttributeWithName(const std::string& name,
                                                                     foundation::Error* error) {
    auto found = dataTypesFromTableWithName<DAVUserAttribute>(kDAVUserAttributesTableName, kNameColumn, Value(name),
                                                              error, userAttributeFromRow);
    if (!found || found->empty()) return nullptr;
    return found->front();
}

std::optional<std::vector<std::shared_ptr<DAVUserAttribute>>> DAVDatabase::allLifetimeValueUserAttributes(
    foundation::Error* error) {
    // The prefix's underscores are literal: under a bare "_ltv_" a public "altv_count" would
    // match, and the lifetime-value recorder evicts what matches.
    auto rows =
        rowsFromTable("SELECT * FROM user_attributes WHERE name LIKE ? || '%' ESCAPE '!' ORDER BY set_timestamp DESC",
                      {Value(likeLiteral(kDAVMeasurementUserAttributeNamePrefixLifetimeValue))}, error);
    if (!rows) return std::nullopt;
    std::vector<std::shared_ptr<DAVUserAttribute>> attributes;
    // Rows come newest first by set_timestamp, and that order is kept. Unreadable ones are skipped
    // without an error, so even a table of nothing but unreadable matches gives an empty list,
    // unlike a lookup through dataTypesFromTableWithName.
    for (const auto& row : *rows) {
        if (auto attribute = userAttributeFromRow(row)) attributes.push_back(std::move(attribute));
    }
    return attributes;
}

std::optional<std::vector<std::shared_ptr<DAVUserAttribute>>> DAVDatabase::userAttributesIncludingInternal(
    bool includingInternal, foundation::Error* error) {
    auto all = allDataTypesFromTableWithName<DAVUserAttribute>(
        kDAVUserAttributesTableName, kDAVDatabaseAllUserAttributeMaxCount, error, userAttributeFromRow);
    // A failed read also leaves here, before the list is dereferenced below.
    if (!all || includingInternal) return all;
    // Filtering happens after the 1000-row limit, so internal properties count towards it: 1000
    // rows read with 30 internal ones return 970.
    std::erase_if(*all, [](const auto& attribute) { return !isPublicUserAttribute(*attribute); });
    return all;
}

bool DAVDatabase::updateUserAttribute(const DAVUserAttribute* attribute, foundation::Error* error) {
    // The name alone is the key, so setting a property under another origin replaces the row and
    // its origin, rather than adding a second one.
    return upsertDataType<DAVUserAttribute>(attribute, kDAVUserAttributesTableName, kNameColumn,
                                            Value(attribute ? attribute->name() : std::string()),
                                            kDAVDatabaseAllUserAttributeMaxCount, error, rowFromUserAttribute);
}

bool DAVDatabase::deleteUserAttributeWithName(const std::string& name, foundation::Error* error) {
    DAVSqliteStore* store = openStore(error);
    return store && store->deleteRecordFromTableWithName(kDAVUserAttributesTableName, kNameColumn, Value(name), error);
}
