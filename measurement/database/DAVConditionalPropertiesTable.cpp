// The conditional user properties: one row per name, found by name, by time condition or
// by name prefix and origin.

#include "measurement/database/DAVConditionalPropertiesTable.h"
#include "measurement/database/DAVDatabaseColumns.h"
#include "measurement/database/DAVDatabaseRows.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "platform/time/Clock.h"

namespace {

using foundation::Value;
using Row = foundation::Dictionary;

// One event column: the event it holds, or the record's refusal with the column's code.
struct EventColumn {
    // The key in the row dictionary, used both for writing and for reading back.
    const char* column;
    // Pointers to members, so that writing and reading can share one loop over the three events; a
    // fourth event column would need only another entry here and its own code.
    const std::shared_ptr<DAVEvent>& (DAVConditionalUserProperty::*get)() const;
    void (DAVConditionalUserProperty::*set)(const std::shared_ptr<const DAVEvent>&);
    // Logged when the column's bytes make no event, so the log tells which of the three was bad.
    int64_t code;
    const char* message;
};

// In the order the events are read back from a row.
constexpr EventColumn kEventColumns[] = {
    {"triggered_event", &DAVConditionalUserProperty::triggeredEvent, &DAVConditionalUserProperty::setTriggeredEvent,
     12036, "Cannot create conditional user property from database. Triggered event data is invalid. Name, error"},
    {"timed_out_event", &DAVConditionalUserProperty::timedOutEvent, &DAVConditionalUserProperty::setTimedOutEvent,
     12037, "Cannot create conditional user property from database. Timed out event data is invalid. Name, error"},
    {"expired_event", &DAVConditionalUserProperty::expiredEvent, &DAVConditionalUserProperty::setExpiredEvent, 12038,
     "Cannot create conditional user property from database. Expired event data is invalid. Name, error"},
};

// Bound as a "?" of the time conditions, which subtract stored timestamps from it; it must
// therefore be in their unit, seconds since 1970. Each call reads the clock again, so two queries
// in a row may compare with slightly different times.
Value conditionalPropertiesNow() { return Value(foundation::Clock::current()->now()); }

}  // namespace

// Makes the row that updateConditionalUserProperty writes. The checks run in order and the first
// that fails is the one logged; the caller gets nothing, which DAVDatabase::writeRow turns into an
// error of code 2. Null is accepted as an argument and refused here.
std::optional<Row> DAVDictionaryFromConditionalUserProperty(const DAVConditionalUserProperty* property) {
    auto monitor = DAVMeasurementMonitor();
    if (!property) {
        monitor->logWithLevel(1, 12039,
                              "Received empty conditional user property for getting dictionary representation");
        return std::nullopt;
    }
    if (property->name().empty()) {
        monitor->logWithLevel(
            1, 12040, "Received conditional user property with empty name for getting dictionary representation");
        return std::nullopt;
    }
    if (property->origin().empty()) {
        monitor->logWithLevel(
            1, 12041, "Received conditional user property with empty origin for getting dictionary representation");
        return std::nullopt;
    }
    // A request may carry a nil value to mean "remove", but a stored row must have one, so such a
    // record never becomes a row.
    if (!property->value()) {
        monitor->logWithLevel(
            1, 12042, "Received conditional user property with nil value for getting dictionary representation");
        return std::nullopt;
    }
    // "active" is written as exactly 1 or 0 because the conditions below compare with those
    // numbers. An empty trigger event name becomes null, which no "trigger_event_name=?" matches
    // in SQL, so a record that waits for no event is not found by event name.
    Row row{
        {"name", Value(property->name())},
        {"origin", Value(property->origin())},
        {"value", DAVObjectFromValue(*property->value())},
        {"creation_timestamp", Value(property->creationTimestamp())},
        {"triggered_timestamp", Value(property->triggeredTimestamp())},
        {"active", Value(property->isActive() ? 1 : 0)},
        {"trigger_timeout", Value(property->triggerTimeout())},
        {"time_to_live", Value(property->timeToLive())},
        {"trigger_event_name", property->triggerEventName().empty() ? Value() : Value(property->triggerEventName())}};
    for (const auto& eventColumn : kEventColumns) {
        const auto& event = ((*property).*eventColumn.get)();
        if (!event) {
            // An absent event still gets its key, with a null value, so a finished row has the
            // same twelve keys whichever events the record carries.
            row.emplace(eventColumn.column, Value());
            continue;
        }
        auto bytes = DAVNSDataFromEvent(*event);
        // One event that cannot be encoded refuses the whole row; storing it without the event
        // would silently lose what should be logged later.
        if (!bytes) return std::nullopt;
        row.emplace(eventColumn.column, Value(std::move(*bytes)));
    }
    return row;
}

// The reverse of DAVDictionaryFromConditionalUserProperty, but more lenient: a missing name or
// origin reads as empty and a missing value as null. Only event data that cannot be decoded
// refuses the row. A record read this way can thus be one that the writing side would refuse.
std::shared_ptr<DAVConditionalUserProperty> DAVConditionalUserPropertyFromDictionary(const Row& row) {
    auto property = std::make_shared<DAVConditionalUserProperty>();
    property->setName(DAVStringColumn(row, "name").value_or(""));
    property->setOrigin(DAVStringColumn(row, "origin").value_or(""));
    auto value = row.find("value");
    property->setValue(value == row.end() ? nullptr : DAVValue::valueFromObject(value->second));
    property->setCreationTimestamp(DAVDoubleColumn(row, "creation_timestamp"));
    property->setTriggeredTimestamp(DAVDoubleColumn(row, "triggered_timestamp"));
    property->setActive(DAVInt64Column(row, "active") != 0);
    property->setTriggerTimeout(DAVDoubleColumn(row, "trigger_timeout"));
    property->setTimeToLive(DAVDoubleColumn(row, "time_to_live"));
    // Without a string in the column the name keeps its empty default, which undoes the null
    // written for an empty name.
    if (auto triggerEventName = DAVStringColumn(row, "trigger_event_name")) {
        property->setTriggerEventName(*triggerEventName);
    }
    for (const auto& eventColumn : kEventColumns) {
        auto blob = row.find(eventColumn.column);
        // An absent or null column means that the record has no such event, which is no failure;
        // the field stays null.
        if (blob == row.end() || blob->second.isNull()) continue;
        foundation::Error error;
        auto event = DAVEventFromNSData(blob->second, &error);
        if (!event) {
            DAVMeasurementMonitor()->logWithLevel(1, eventColumn.code, eventColumn.message, Value(property->name()),
                                                  DAVErrorObject(error));
            // The first bad event ends the reading, so a row with both a bad triggered and a bad
            // expired event logs 12036 only.
            return nullptr;
        }
        ((*property).*eventColumn.set)(event);
    }
    return property;
}

std::shared_ptr<DAVConditionalUserProperty> DAVConditionalPropertiesTable::conditionalUserPropertyWithName(
    const std::string& name, foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    auto properties = database_.dataTypesFromTableWithName<DAVConditionalUserProperty>(
        kDAVConditionalPropertiesTableName, "name", Value(name), error, DAVConditionalUserPropertyFromDictionary);
    // A failed query and an unknown name both give null here; the caller can tell them apart only
    // by the error.
    if (!properties || properties->empty()) return nullptr;
    return properties->front();
}

bool DAVConditionalPropertiesTable::updateConditionalUserProperty(const DAVConditionalUserProperty* property,
                                                                  foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    // The key is built before the record is converted, so a null property needs the empty string
    // here to avoid being dereferenced. The lambda is there because the conversion takes a
    // pointer.
    return database_.upsertDataType<DAVConditionalUserProperty>(
        property, kDAVConditionalPropertiesTableName, "name", Value(property ? property->name() : std::string()),
        kDAVDatabaseConditionalUserPropertyMaxCount, error,
        [](const DAVConditionalUserProperty& written) { return DAVDictionaryFromConditionalUserProperty(&written); });
}

bool DAVConditionalPropertiesTable::deleteConditionalUserPropertyWithName(const std::string& name,
                                                                          foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    DAVSqliteStore* store = database_.openStore(error);
    // With no open store the deletion is not tried, and openStore has already set the error.
    return store &&
           store->deleteRecordFromTableWithName(kDAVConditionalPropertiesTableName, "name", Value(name), error);
}

std::optional<bool> DAVConditionalPropertiesTable::hasConditionalUserProperties(foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    DAVSqliteStore* store = database_.openStore(error);
    if (!store) return std::nullopt;
    // EXISTS gives a single 1 or 0 and can stop at the first row, where a count would go through
    // them all.
    auto any = store->numberForQuery(
        std::string("SELECT EXISTS (SELECT 1 FROM ") + kDAVConditionalPropertiesTableName + ")", {}, error);
    // Nothing, rather than false, so that a failed query is not taken for an empty table.
    if (!any) return std::nullopt;
    return any->longLongValue() != 0;
}

std::optional<DAVConditionalPropertiesTable::Properties>
DAVConditionalPropertiesTable::timedOutConditionalUserPropertiesWithError(foundation::Error* error) {
    // Created at 1000 with a time-out of 60, a row is not timed out at 1060 (60 > 60 is false) but
    // is at 1061. With the clock set back to 900 the distance is 100, so it is timed out as well.
    return conditionalUserPropertiesWithCondition("active=0 and abs(? - creation_timestamp) > trigger_timeout",
                                                  {conditionalPropertiesNow()}, error);
}

std::optional<DAVConditionalPropertiesTable::Properties>
DAVConditionalPropertiesTable::expiredConditionalUserPropertiesWithError(foundation::Error* error) {
    // Counted from the triggering, not the creation: triggered at 5000 with 1800 to live, a row
    // expires after 6800. Whoever sets a record active must set its triggered timestamp too; left
    // at 0, the distance is counted from 1970.
    return conditionalUserPropertiesWithCondition("active=1 and abs(? - triggered_timestamp) > time_to_live",
                                                  {conditionalPropertiesNow()}, error);
}

std::optional<DAVConditionalPropertiesTable::Properties>
DAVConditionalPropertiesTable::triggeredConditionalUserPropertiesWithEventName(const std::string& eventName,
                                                                               foundation::Error* error) {
    if (!DAVAssertNotZero(int64_t(eventName.size()), error, 1,
                          "Received nil/empty event name for querying triggered conditional user properties")) {
        return std::nullopt;
    }
    // The "<=" is the exact counterpart of the ">" for timed-out rows, so at one given time an
    // inactive row is either still triggerable or timed out, not both. The values must stand in
    // the order of the question marks: event name, then now.
    return conditionalUserPropertiesWithCondition(
        "active=0 and trigger_event_name=? and abs(? - creation_timestamp) <= trigger_timeout",
        {Value(eventName), conditionalPropertiesNow()}, error);
}

std::optional<DAVConditionalPropertiesTable::Properties>
DAVConditionalPropertiesTable::conditionalUserPropertiesWithPrefix(const std::optional<std::string>& prefix,
                                                                   const std::optional<std::string>& origin,
                                                                   foundation::Error* error) {
    // Condition and values grow together, one value for each "?". Origin "app" and prefix "ab"
    // give "origin LIKE ? AND name LIKE ? || '%'" with "app" and "ab"; "||" binds tighter than
    // LIKE, so the name pattern is "ab%".
    std::string condition;
    foundation::Array values;
    if (origin) {
        condition = "origin LIKE ?";
        values.push_back(Value(*origin));
    }
    // A prefix that is given but empty makes the pattern "%", which matches every name, whereas an
    // empty origin matches only an empty origin.
    if (prefix) {
        condition += std::string(condition.empty() ? "" : " AND ") + "name LIKE ? || '%'";
        values.push_back(Value(*prefix));
    }
    // The shared query refuses an empty condition, so "no filter" has to be written as one that
    // holds for every row.
    if (condition.empty()) condition = "1 == 1";
    return conditionalUserPropertiesWithCondition(condition, values, error);
}

// All the list queries end here. The condition becomes part of the SQL text as it stands, so
// outside text belongs in the parameter values, never in the condition.
std::optional<DAVConditionalPropertiesTable::Properties>
DAVConditionalPropertiesTable::conditionalUserPropertiesWithCondition(const std::string& condition,
                                                                      const foundation::Array& parameterValues,
                                                                      foundation::Error* error) {
    if (!DAVAssertNotZero(int64_t(condition.size()), error, 1,
                          "Received empty condition for querying a conditional user property")) {
        return std::nullopt;
    }
    // The extra rowid does no harm, since the conversion looks columns up by name. The queue check
    // for this path is made in rowsFromTable.
    auto rows = database_.rowsFromTable(
        std::string("SELECT rowid, * FROM ") + kDAVConditionalPropertiesTableName + " WHERE " + condition,
        parameterValues, error);
    if (!rows) return std::nullopt;
    Properties properties;
    for (const auto& row : *rows) {
        // A row that makes no record is skipped and the others are kept, so the result may be
        // shorter than the rows read, or empty, without an error.
        if (auto property = DAVConditionalUserPropertyFromDictionary(row)) properties.push_back(std::move(property));
    }
    return properties;
}
