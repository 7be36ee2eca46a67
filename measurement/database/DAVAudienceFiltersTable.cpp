// The audience filters of both filter tables and the audiences' results.

#include <algorithm>

#include "measurement/database/DAVAudienceFiltersTable.h"
#include "measurement/database/DAVDatabaseColumns.h"
#include "measurement/database/DAVDatabaseRows.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"

namespace {

using foundation::Value;
using Row = foundation::Dictionary;

// Used for both filter tables and for the results table, in rows written, rows read and one
// deletion condition. The SELECT statements and anyOfFilters spell the column out themselves, so a
// rename has to reach those strings too.
constexpr const char kAudienceIDColumn[] = "audience_id";

// The texts of one kind of object's writes and deletions.
struct AudienceRowTexts {
    const char* emptyUpdate;
    // The elements are typed pointers, so a null one is the only "unknown" element that leads to
    // this text or to unknownDelete.
    const char* unknownUpdate;
    const char* emptyDelete;
    const char* unknownDelete;
};

// The update methods use emptyUpdate themselves and hand unknownUpdate to writeEach; both deletion
// texts go to checkDeletedObjects.
constexpr AudienceRowTexts kEventFilterTexts{
    "Received empty event filters to update", "Received unknown data type to update event filter",
    "Received empty event filters to delete", "Received unknown type to delete event filter"};
constexpr AudienceRowTexts kPropertyFilterTexts{
    "Received empty property filters to update", "Received unknown data type to update property filter",
    "Received empty property filters to delete", "Received unknown type to delete property filter"};
constexpr AudienceRowTexts kFilterResultTexts{
    "Received empty filter results to update", "Received unknown data type to update filter result",
    "Received empty filter results to delete", "Received unknown type to delete filter result"};

// Code 1 for an empty list or a null element, with the texts of the deletion.
template <class T>
bool checkDeletedObjects(const std::vector<std::shared_ptr<T>>& objects, const char* emptyText, const char* unknownText,
                         foundation::Error* error) {
    // Must come before a condition is built: an empty list would give "audience_id IN ()" or, from
    // anyOfFilters, an empty string.
    if (!DAVAssertNotZero(int64_t(objects.size()), error, 1, emptyText)) return false;
    // The whole list is looked at before anything is deleted, so one null element leaves every row
    // in place, unlike writeEach, which stops midway. The deletions dereference the elements
    // afterwards without checking again.
    const bool allPresent =
        std::all_of(objects.begin(), objects.end(), [](const auto& object) { return bool(object); });
    return DAVAssertTrue(allPresent, error, 1, unknownText);
}

// One upsert per object in order; a null element fails with code 1, an object that makes
// no row is written as an empty record, which the store refuses. The first failure ends
// the writing; what went before it stays.
template <class T>
bool writeEach(DAVSqliteStore* store, const std::vector<std::shared_ptr<T>>& objects, const char* unknownText,
               const std::string& tableName, std::optional<Row> (*toRow)(const T*), foundation::Error* error) {
    for (const auto& object : objects) {
        // The converters also accept null, but they only log it; checking here puts the kind's own
        // text into the error.
        if (!DAVAssertNotNil(object, error, 1, unknownText)) return false;
        // The converter has no error parameter and merely logs why it made no row. Passing an
        // empty record on is what turns that into an error for the caller.
        if (!store->upsertRecord(toRow(object.get()).value_or(Row{}), tableName, error)) return false;
    }
    return true;
}

// Builds the row both filter tables share; only the name column differs. Nothing is checked here,
// so the callers must have refused an empty name and empty data already.
Row filterRow(const DAVAudienceFilterRow& filter, const char* nameColumn, const std::string& name) {
    return {{kAudienceIDColumn, Value(filter.audienceID())},
            {"filter_id", Value(filter.filterID())},
            {nameColumn, Value(name)},
            {"data", Value(filter.data())},
            {"session_scoped", Value(filter.isSessionScoped() ? 1 : 0)}};
}

// True tells the converter to return null; the message has been logged by then, under the code the
// converter passed.
bool isEmptyRow(const Row& row, int64_t code, const char* message) {
    if (!row.empty()) return false;
    DAVMeasurementMonitor()->logWithLevel(4, code, message);
    return true;
}

// The filter's columns, read by its own constructor.
template <class Filter>
std::shared_ptr<Filter> filterFromRow(const Row& row, const char* nameColumn) {
    // Reading is more lenient than writing: a missing name becomes "" and missing data becomes
    // empty data, and the filter is still built. Such a filter can't be written back, since the
    // dictionary functions refuse both. The argument order is that of the filter constructors:
    // audience, filter, name, data, scope.
    return std::make_shared<Filter>(DAVIntColumn(row, kAudienceIDColumn), DAVIntColumn(row, "filter_id"),
                                    DAVStringColumn(row, nameColumn).value_or(""),
                                    DAVDataColumn(row, "data").value_or(foundation::Data{}),
                                    DAVInt64Column(row, "session_scoped") != 0);
}

}  // namespace

// Checks the pointer, then the name, then the data, and logs a separate code for the first that
// fails. The empty answer reaches updateEventFilters as an empty record through writeEach, so the
// log holds the precise reason while the error holds only the store's.
std::optional<Row> DAVDictionaryFromEventFilter(const DAVEventFilter* filter) {
    auto monitor = DAVMeasurementMonitor();
    if (!filter) {
        monitor->logWithLevel(4, 12026, "Received empty event filter for getting dictionary representation");
        return std::nullopt;
    }
    if (filter->eventName().empty()) {
        monitor->logWithLevel(4, 12027,
                              "Received event filter with empty event name for getting dictionary representation");
        return std::nullopt;
    }
    if (filter->data().empty()) {
        monitor->logWithLevel(4, 12028, "Received event filter with empty data for getting dictionary representation");
        return std::nullopt;
    }
    return filterRow(*filter, "event_name", filter->eventName());
}

// Follows the same order of checks as the event filter, with its own codes and with the name going
// to property_name.
std::optional<Row> DAVDictionaryFromPropertyFilter(const DAVPropertyFilter* filter) {
    auto monitor = DAVMeasurementMonitor();
    if (!filter) {
        monitor->logWithLevel(4, 12030, "Received empty property filter for getting dictionary representation");
        return std::nullopt;
    }
    if (filter->propertyName().empty()) {
        monitor->logWithLevel(
            4, 12031, "Received property filter with empty property name for getting dictionary representation");
        return std::nullopt;
    }
    if (filter->data().empty()) {
        monitor->logWithLevel(4, 12032,
                              "Received property filter with empty data for getting dictionary representation");
        return std::nullopt;
    }
    return filterRow(*filter, "property_name", filter->propertyName());
}

// The row has no filter ID: results are kept per audience. Current results are required, previous
// ones are optional.
std::optional<Row> DAVDictionaryFromFilterResult(const DAVFilterResult* result) {
    auto monitor = DAVMeasurementMonitor();
    if (!result) {
        monitor->logWithLevel(4, 12034, "Received empty filter result for getting dictionary representation");
        return std::nullopt;
    }
    // Absent and empty current results are refused alike; the presence test has to come first
    // because the second test dereferences.
    if (!result->currentResults() || result->currentResults()->empty()) {
        monitor->logWithLevel(4, 12035, "Received filter result with empty data for getting dictionary representation");
        return std::nullopt;
    }
    // Absent and empty previous results both become a blank value. The column is named in the row
    // either way, so the two cases can't be told apart once stored.
    const auto& previous = result->previousResults();
    return Row{{kAudienceIDColumn, Value(result->audienceID())},
               {"current_results", Value(*result->currentResults())},
               {"previous_results", previous && !previous->empty() ? Value(*previous) : Value()}};
}

// Only a row without any columns gives null. A row that merely lacks some of them still gives a
// filter, with the defaults of filterFromRow.
std::shared_ptr<DAVEventFilter> DAVEventFilterFromDictionary(const Row& row) {
    if (isEmptyRow(row, 12025, "Received empty dictionary for getting event filter")) return nullptr;
    return filterFromRow<DAVEventFilter>(row, "event_name");
}

std::shared_ptr<DAVPropertyFilter> DAVPropertyFilterFromDictionary(const Row& row) {
    if (isEmptyRow(row, 12029, "Received empty dictionary for getting property filter")) return nullptr;
    return filterFromRow<DAVPropertyFilter>(row, "property_name");
}

// The two data columns are passed on as they were read, without the empty-data default that
// filterFromRow applies, so a missing column reaches the constructor as missing.
std::shared_ptr<DAVFilterResult> DAVFilterResultFromDictionary(const Row& row) {
    if (isEmptyRow(row, 12033, "Received empty dictionary for getting filter result")) return nullptr;
    return std::make_shared<DAVFilterResult>(DAVIntColumn(row, kAudienceIDColumn),
                                             DAVDataColumn(row, "current_results"),
                                             DAVDataColumn(row, "previous_results"));
}

std::optional<std::map<int32_t, std::shared_ptr<DAVFilterResult>>> DAVAudienceFiltersTable::allFilterResults(
    foundation::Error* error) {
    // Every method of the class makes this check first, before it looks at its arguments or
    // touches the database.
    database_.queueChecker().assertCurrent();
    auto results = database_.allDataTypesFromTableWithName<DAVFilterResult>(kDAVAudienceFilterValuesTableName, -1,
                                                                            error, DAVFilterResultFromDictionary);
    if (!results) return std::nullopt;
    std::map<int32_t, std::shared_ptr<DAVFilterResult>> byAudience;
    // Keyed by audience, so if two rows carried the same audience ID the later one would replace
    // the earlier.
    for (auto& result : *results) byAudience[result->audienceID()] = std::move(result);
    return byAudience;
}

std::optional<std::vector<int32_t>> DAVAudienceFiltersTable::allAudienceIDs(foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    // UNION drops duplicates within each table as well as between them: audiences 1, 1, 2 in
    // event_filters and 2, 3 in property_filters give 1, 2, 3 once each. There is no ORDER BY, so
    // callers shouldn't count on an order.
    auto rows = database_.rowsFromTable(
        "SELECT audience_id FROM event_filters UNION SELECT audience_id FROM property_filters", {}, error);
    if (!rows) return std::nullopt;
    std::vector<int32_t> audienceIDs;
    for (const auto& row : *rows) {
        auto audienceID = DAVNumberColumn(row, kAudienceIDColumn);
        // One unreadable ID discards the whole answer, including the IDs collected so far;
        // allSessionScopedFilters skips such a row instead.
        if (!DAVAssertNotNil(audienceID, error, 1, "Received nil audience ID for querying all audience IDs")) {
            return std::nullopt;
        }
        audienceIDs.push_back(audienceID->intValue());
    }
    return audienceIDs;
}

// An empty optional means failure and an empty vector means that no filter has this name, so
// callers need to test both.
std::optional<std::vector<std::shared_ptr<DAVEventFilter>>> DAVAudienceFiltersTable::eventFiltersForEventName(
    const std::string& eventName, foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    if (!DAVAssertNotZero(int64_t(eventName.size()), error, 1, "Received empty event name for getting event filters")) {
        return std::nullopt;
    }
    return database_.dataTypesFromTableWithName<DAVEventFilter>(kDAVEventFiltersTableName, "event_name",
                                                                Value(eventName), error, DAVEventFilterFromDictionary);
}

// Works as eventFiltersForEventName does, on the property table and its name column.
std::optional<std::vector<std::shared_ptr<DAVPropertyFilter>>> DAVAudienceFiltersTable::propertyFiltersForPropertyName(
    const std::string& propertyName, foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    if (!DAVAssertNotZero(int64_t(propertyName.size()), error, 1,
                          "Received empty property name for getting property filters")) {
        return std::nullopt;
    }
    return database_.dataTypesFromTableWithName<DAVPropertyFilter>(
        kDAVPropertyFiltersTableName, "property_name", Value(propertyName), error, DAVPropertyFilterFromDictionary);
}

std::shared_ptr<DAVFilterResult> DAVAudienceFiltersTable::filterResultForAudienceID(int32_t audienceID,
                                                                                    foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    auto results = database_.dataTypesFromTableWithName<DAVFilterResult>(
        kDAVAudienceFilterValuesTableName, kAudienceIDColumn, Value(audienceID), error, DAVFilterResultFromDictionary);
    // Null stands for a failed read and for an audience without a row alike; only the error tells
    // them apart.
    if (!results || results->empty()) return nullptr;
    return results->front();
}

std::optional<std::map<int32_t, std::vector<int32_t>>> DAVAudienceFiltersTable::allSessionScopedFilters(
    foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    // UNION compares whole pairs, so an event filter and a property filter with the same two IDs
    // come out as one. Event filters (7,1), (7,2) and property filters (7,2), (7,3) give audience
    // 7 the IDs 1, 2, 3. The table a filter came from is not part of the answer.
    auto rows = database_.rowsFromTable(
        "SELECT audience_id, filter_id FROM event_filters WHERE session_scoped = 1 UNION "
        "SELECT audience_id, filter_id FROM property_filters WHERE session_scoped = 1",
        {}, error);
    if (!rows) return std::nullopt;
    std::map<int32_t, std::vector<int32_t>> filterIDsByAudience;
    for (const auto& row : *rows) {
        auto audienceID = DAVNumberColumn(row, kAudienceIDColumn);
        auto filterID = DAVNumberColumn(row, "filter_id");
        // A key that is no number (a file written by something else) names no filter.
        if (!audienceID || !filterID) continue;
        // The first filter of an audience creates its entry, so an audience without session-scoped
        // filters is absent from the map rather than present with an empty list.
        filterIDsByAudience[audienceID->intValue()].push_back(filterID->intValue());
    }
    return filterIDsByAudience;
}

// The list is checked before the store is opened, so an empty list is reported as such even if the
// database can't be opened. No transaction is started here; a caller that needs all or nothing has
// to hold one around the call.
bool DAVAudienceFiltersTable::updateEventFilters(const std::vector<std::shared_ptr<DAVEventFilter>>& filters,
                                                 foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    if (!DAVAssertNotZero(int64_t(filters.size()), error, 1, kEventFilterTexts.emptyUpdate)) return false;
    DAVSqliteStore* store = database_.openStore(error);
    return store && writeEach(store, filters, kEventFilterTexts.unknownUpdate, kDAVEventFiltersTableName,
                              DAVDictionaryFromEventFilter, error);
}

bool DAVAudienceFiltersTable::updatePropertyFilters(const std::vector<std::shared_ptr<DAVPropertyFilter>>& filters,
                                                    foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    if (!DAVAssertNotZero(int64_t(filters.size()), error, 1, kPropertyFilterTexts.emptyUpdate)) return false;
    DAVSqliteStore* store = database_.openStore(error);
    return store && writeEach(store, filters, kPropertyFilterTexts.unknownUpdate, kDAVPropertyFiltersTableName,
                              DAVDictionaryFromPropertyFilter, error);
}

// Goes the same way as the filters, but each result is one row for its audience.
bool DAVAudienceFiltersTable::updateFilterResults(const std::vector<std::shared_ptr<DAVFilterResult>>& results,
                                                  foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    if (!DAVAssertNotZero(int64_t(results.size()), error, 1, kFilterResultTexts.emptyUpdate)) return false;
    DAVSqliteStore* store = database_.openStore(error);
    return store && writeEach(store, results, kFilterResultTexts.unknownUpdate, kDAVAudienceFilterValuesTableName,
                              DAVDictionaryFromFilterResult, error);
}

// Matches rows by audience ID alone; the contents of the results passed in play no part.
bool DAVAudienceFiltersTable::deleteFilterResults(const std::vector<std::shared_ptr<DAVFilterResult>>& results,
                                                  foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    if (!checkDeletedObjects(results, kFilterResultTexts.emptyDelete, kFilterResultTexts.unknownDelete, error))
        return false;
    std::vector<int32_t> audienceIDs;
    std::string list;
    for (const auto& result : results) {
        // Skips an audience already listed. The search is linear for each result, which makes a
        // very long list costly.
        if (std::find(audienceIDs.begin(), audienceIDs.end(), result->audienceID()) != audienceIDs.end()) continue;
        audienceIDs.push_back(result->audienceID());
        // Results for audiences 5, 7, 5 give "5,7", and so the condition "audience_id IN (5,7)".
        // The values are 32-bit integers turned into digits, so they can stand in the SQL text
        // without being bound.
        list += (list.empty() ? "" : ",") + std::to_string(result->audienceID());
    }
    DAVSqliteStore* store = database_.openStore(error);
    return store &&
           store->deleteRecordsFromTableWithName(kDAVAudienceFilterValuesTableName,
                                                 std::string(kAudienceIDColumn) + " IN (" + list + ")", {}, error);
}

namespace {

// Both IDs are needed to name a filter, so each contributes a pair: (3,1) and (3,2) give
// "(audience_id=3 AND filter_id=1) OR (audience_id=3 AND filter_id=2)". A repeated filter just
// repeats its term. The list must have passed checkDeletedObjects, because null elements are
// dereferenced and an empty list gives an empty condition.
template <class Filter>
std::string anyOfFilters(const std::vector<std::shared_ptr<Filter>>& filters) {
    std::string condition;
    for (const auto& filter : filters) {
        if (!condition.empty()) condition += " OR ";
        condition += "(audience_id=" + std::to_string(filter->audienceID()) +
                     " AND filter_id=" + std::to_string(filter->filterID()) + ")";
    }
    return condition;
}

}  // namespace

// Names and data of the filters passed in are ignored: a stored row goes when its two IDs match,
// even if the rest differs.
bool DAVAudienceFiltersTable::deleteEventFiltersForTesting(const std::vector<std::shared_ptr<DAVEventFilter>>& filters,
                                                           foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    if (!checkDeletedObjects(filters, kEventFilterTexts.emptyDelete, kEventFilterTexts.unknownDelete, error))
        return false;
    DAVSqliteStore* store = database_.openStore(error);
    return store && store->deleteRecordsFromTableWithName(kDAVEventFiltersTableName, anyOfFilters(filters), {}, error);
}

bool DAVAudienceFiltersTable::deletePropertyFiltersForTesting(
    const std::vector<std::shared_ptr<DAVPropertyFilter>>& filters, foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    if (!checkDeletedObjects(filters, kPropertyFilterTexts.emptyDelete, kPropertyFilterTexts.unknownDelete, error)) {
        return false;
    }
    DAVSqliteStore* store = database_.openStore(error);
    return store &&
           store->deleteRecordsFromTableWithName(kDAVPropertyFiltersTableName, anyOfFilters(filters), {}, error);
}

// Clears event_filters only; property filters and the stored results of the audiences stay.
bool DAVAudienceFiltersTable::deleteAllEventFilters(foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    DAVSqliteStore* store = database_.openStore(error);
    return store && store->deleteAllRecordsFromTableWithName(kDAVEventFiltersTableName, error);
}

// The counterpart for property_filters, which likewise leaves the other two tables alone.
bool DAVAudienceFiltersTable::deleteAllPropertyFilters(foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    DAVSqliteStore* store = database_.openStore(error);
    return store && store->deleteAllRecordsFromTableWithName(kDAVPropertyFiltersTableName, error);
}
