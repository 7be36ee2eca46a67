// The audiences of a downloaded configuration become the stored filters.
//
// updateAudiences: more audiences than maxAudienceCount leave everything as it was (6008,
// YES). Otherwise each audience that passes isValidAudienceProto (else 6009 and it is
// skipped) has its event, parameter and property names mapped to their internal short
// names and becomes one row per filter; stale results are deleted (below), then the stored
// filters are replaced by the new rows (6010-6013 on failure, NO). An empty list leaves no
// filters.
//
// maybeDeleteStaleFilterResults: only with more results than maxFilterResultCount (6016),
// the results of audiences neither stored now nor in the new configuration are deleted
// (6015, 6017, 6018 on failure, NO).

#include <algorithm>

#include "measurement/audiences/DAVAudienceEvaluator.h"
#include "measurement/audiences/DAVAudienceNumberFilter.h"
#include "measurement/audiences/DAVAudienceStringFilter.h"
#include "measurement/engine/DAVMeasurement.h"
#include "measurement/foundation/DAVInternalNames.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "measurement/wire/DAVPBFilter.h"
#include "measurement/wire/DAVPBNumberFilter.h"

namespace {

using foundation::Value;

// The code put into the error by DAVSetError tells which level refused the audience: the audience
// message itself, one of its event filters, or one of its property filters.
constexpr long kAudienceErrorCode = 9;
constexpr long kEventFilterErrorCode = 10;
constexpr long kPropertyFilterErrorCode = 11;

// Unpacks a repeated message field into a vector. An absent array gives an empty vector, so
// callers loop over the result or take its size without a presence check of their own.
std::vector<NANOMessage> elementsOf(const NANOMessage& message, int32_t field, const NANOMessageClass& elementClass) {
    std::vector<NANOMessage> elements;
    for (const auto& value : NANOGetArray(message, field, &elementClass).value_or(foundation::Array{})) {
        elements.push_back(NANOMessageFromValue(value));
    }
    return elements;
}

// True only for a field that is both set and non-empty. updateAudiences later dereferences the
// event, parameter and property names without a check, and the uses of this test in the two filter
// validators are what allow that.
bool hasText(const NANOMessage& message, int32_t field) {
    if (!NANOHasField(message, field)) return false;
    auto text = NANOGetString(message, field);
    return text && !text->empty();
}

// A filter ID's checks, shared by both kinds of filter; false after setting the error.
bool isValidFilterID(const NANOMessage& filter, int32_t field, std::set<int32_t>& usedFilterIDs, int32_t maxFilters,
                     long code, const char* missing, const char* outOfRange, const char* duplicate,
                     foundation::Error* error) {
    // Presence is tested before the value is read, so an unset ID gets its own message instead of
    // being judged by whatever the getter returns for an unset field.
    if (!NANOHasField(filter, field)) {
        DAVSetError(error, code, missing);
        return false;
    }
    const int32_t filterID = NANOGetInt32(filter, field);
    // The upper bound is exclusive: with a maximum of 50, IDs 0 to 49 pass and 50 is refused. The
    // ID later selects a bit in the audience's result words, word ID / 64 and bit ID % 64, so ID
    // 70 is bit 6 of word 1. The range therefore also bounds how long those word lists need to be.
    if (filterID < 0 || filterID >= maxFilters) {
        DAVSetError(error, code, outOfRange);
        return false;
    }
    // insert reports false in `second` when the ID was already there, so one call both tests and
    // records it. The ID stays recorded even if a later check refuses the filter, which has no
    // effect because the whole audience is then refused and the set goes with it.
    if (!usedFilterIDs.insert(filterID).second) {
        DAVSetError(error, code, duplicate);
        return false;
    }
    return true;
}

// Exactly one of the number and string filters, and that one valid.
bool isValidValueFilter(const NANOMessage& filter, long code, const char* notExactlyOne, const char* invalidNumber,
                        const char* invalidString, foundation::Error* error) {
    const bool hasNumber = NANOHasField(filter, DAVPBFilter::number_filter);
    const bool hasString = NANOHasField(filter, DAVPBFilter::string_filter);
    // Equal flags mean both filters are set or neither is, and one comparison refuses both cases.
    // Past this point exactly one of the two checks below applies.
    if (hasNumber == hasString) {
        DAVSetError(error, code, notExactlyOne);
        return false;
    }
    if (hasNumber &&
        !DAVAudienceIsValidNumberFilter(NANOGetMessage<DAVPBNumberFilter>(filter, DAVPBFilter::number_filter))) {
        DAVSetError(error, code, invalidNumber);
        return false;
    }
    if (hasString &&
        !DAVAudienceIsValidStringFilter(NANOGetMessage<DAVPBStringFilter>(filter, DAVPBFilter::string_filter))) {
        DAVSetError(error, code, invalidString);
        return false;
    }
    return true;
}

// Checks one event filter in a fixed order: name, ID, count filter, flag combination, parameter
// filters. The first failure ends the check, so the error describes only that one. `usedFilterIDs`
// is carried from filter to filter by the caller.
bool isValidEventFilter(const NANOMessage& filter, std::set<int32_t>& usedFilterIDs, const DAVRemoteConfig& config,
                        foundation::Error* error) {
    if (!hasText(filter, DAVPBEventFilter::event_name)) {
        DAVSetError(error, kEventFilterErrorCode, "Event filter missing event name");
        return false;
    }
    if (!isValidFilterID(filter, DAVPBEventFilter::filter_id, usedFilterIDs, config.maxFiltersPerAudience(),
                         kEventFilterErrorCode, "Missing event filter ID", "Event filter ID is out of range",
                         "Duplicate event filter ID", error)) {
        return false;
    }
    // The count filter is optional, and its checks run only when it is set. Matching as float is
    // refused first, with its own message, before the general number filter rules are applied.
    if (NANOHasField(filter, DAVPBEventFilter::event_count_filter)) {
        auto countFilter = NANOGetMessage<DAVPBNumberFilter>(filter, DAVPBEventFilter::event_count_filter);
        if (NANOGetBool(countFilter, DAVPBNumberFilter::match_as_float)) {
            DAVSetError(error, kEventFilterErrorCode, "Event filter has float event count filter");
            return false;
        }
        if (!DAVAudienceIsValidNumberFilter(countFilter)) {
            DAVSetError(error, kEventFilterErrorCode, "Event filter has invalid event count filter");
            return false;
        }
    }
    if (config.isAudienceFilterTypeValidationEnabled()) {
        const bool dynamic = NANOGetBool(filter, DAVPBEventFilter::is_dynamic);
        const bool sequence = NANOGetBool(filter, DAVPBEventFilter::is_sequence);
        const bool scoped = NANOGetBool(filter, DAVPBEventFilter::is_session_scoped);
        // Dynamic and session-scoped exclude each other, and a sequence filter needs one of the
        // two. Sequence with dynamic passes, and so does sequence with session scope; sequence
        // alone fails, as does any filter that is both dynamic and session-scoped. With the
        // validation switched off in the remote config, every combination is accepted.
        if ((dynamic && scoped) || (sequence && !dynamic && !scoped)) return false;
    }
    const auto parameterFilters = elementsOf(filter, DAVPBEventFilter::filters, DAVPBFilter::messageClass());
    // A count equal to the limit still passes. A filter without parameter filters passes too,
    // since the loop below then has nothing to check.
    if (int64_t(parameterFilters.size()) > config.maxParametersPerFilter()) {
        DAVSetError(error, kEventFilterErrorCode, "Event filter parameters filters count out of range");
        return false;
    }
    for (const auto& parameterFilter : parameterFilters) {
        if (!hasText(parameterFilter, DAVPBFilter::param_name)) {
            DAVSetError(error, kEventFilterErrorCode, "Event filter missing parameter name");
            return false;
        }
        if (!isValidValueFilter(
                parameterFilter, kEventFilterErrorCode, "Event filter must have exactly one of number or string filter",
                "Event filter has invalid number filter", "Event filter has invalid string filter", error)) {
            return false;
        }
    }
    return true;
}

// The counterpart of isValidEventFilter for user properties. It holds a single value filter
// instead of a list, and its ID goes into the same set as the event filters' IDs.
bool isValidPropertyFilter(const NANOMessage& filter, std::set<int32_t>& usedFilterIDs, const DAVRemoteConfig& config,
                           foundation::Error* error) {
    if (!hasText(filter, DAVPBPropertyFilter::property_name)) {
        DAVSetError(error, kPropertyFilterErrorCode, "Property filter missing property name");
        return false;
    }
    if (!isValidFilterID(filter, DAVPBPropertyFilter::filter_id, usedFilterIDs, config.maxFiltersPerAudience(),
                         kPropertyFilterErrorCode, "Missing property filter ID", "Property filter ID is out of range",
                         "Duplicate property filter ID", error)) {
        return false;
    }
    // The nested filter is required here, unlike an event's parameter filters. It is tested for
    // null before isValidValueFilter reads its fields.
    auto valueFilter = NANOGetMessage<DAVPBFilter>(filter, DAVPBPropertyFilter::filter);
    if (!valueFilter) {
        DAVSetError(error, kPropertyFilterErrorCode, "Property filter has no filter");
        return false;
    }
    if (!isValidValueFilter(
            valueFilter, kPropertyFilterErrorCode, "Property filter must have exactly one of number or string filter",
            "Property filter has invalid number filter", "Property filter has invalid string filter", error)) {
        return false;
    }
    if (config.isAudienceFilterTypeValidationEnabled()) {
        const bool dynamic = NANOGetBool(filter, DAVPBPropertyFilter::is_dynamic);
        // For properties a dynamic filter may be neither a sequence nor session-scoped. This
        // differs from event filters, where dynamic and sequence may go together, and here a
        // sequence filter that is not dynamic is accepted without session scope.
        if (dynamic && (NANOGetBool(filter, DAVPBPropertyFilter::is_sequence) ||
                        NANOGetBool(filter, DAVPBPropertyFilter::is_session_scoped))) {
            return false;
        }
    }
    return true;
}

// The internal short name of a public name the table knows, else the name itself.
std::string internalName(const std::string& name, const foundation::Dictionary& table) {
    // An entry whose value is not a string counts as unknown, so the public name is kept in that
    // case as well.
    auto found = table.find(name);
    return found != table.end() && found->second.isString() ? found->second.stringOr() : name;
}

}  // namespace

// Decides on an audience as a whole: one bad filter refuses all of it, so no audience is stored
// with part of its filters. It reads `usedAudienceIDs` but does not add to it; the caller records
// the ID after acceptance.
bool DAVAudienceEvaluator::isValidAudienceProto(const std::shared_ptr<DAVPBAudience>& audience,
                                                const std::set<int32_t>& usedAudienceIDs, foundation::Error* error) {
    auto config = DAVMeasurement::remoteConfig();
    if (!NANOHasField(audience, DAVPBAudience::audience_id)) {
        DAVSetError(error, kAudienceErrorCode, "Missing audience ID");
        return false;
    }
    const int32_t audienceID = NANOGetInt32(audience, DAVPBAudience::audience_id);
    if (audienceID < 0) {
        DAVSetError(error, kAudienceErrorCode, "Audience ID is negative");
        return false;
    }
    if (usedAudienceIDs.count(audienceID)) {
        DAVSetError(error, kAudienceErrorCode, "Duplicate audience ID");
        return false;
    }
    // One of the two arrays is enough. An array that is present but empty gets past this test and
    // is caught by the count check below.
    if (!NANOHasField(audience, DAVPBAudience::event_filters) &&
        !NANOHasField(audience, DAVPBAudience::property_filters)) {
        DAVSetError(error, kAudienceErrorCode, "Audience missing filters arrays");
        return false;
    }
    const auto eventFilters = elementsOf(audience, DAVPBAudience::event_filters, DAVPBEventFilter::messageClass());
    const auto propertyFilters =
        elementsOf(audience, DAVPBAudience::property_filters, DAVPBPropertyFilter::messageClass());
    // The limit applies to both kinds together: with a maximum of 50, 30 event filters and 21
    // property filters make 51 and the audience is refused.
    const int64_t filterCount = int64_t(eventFilters.size() + propertyFilters.size());
    if (filterCount < 1 || filterCount > config->maxFiltersPerAudience()) {
        DAVSetError(error, kAudienceErrorCode, "Audience filter count out of range");
        return false;
    }
    // One set serves both loops, so an event filter and a property filter of the same audience
    // cannot share an ID. Results are kept per audience with one bit per filter ID, whatever the
    // filter's kind, and a shared ID would make two filters use the same bit. Another audience may
    // reuse the IDs, as the set is made anew for each call.
    std::set<int32_t> usedFilterIDs;
    for (const auto& filter : eventFilters) {
        if (!isValidEventFilter(filter, usedFilterIDs, *config, error)) return false;
    }
    for (const auto& filter : propertyFilters) {
        if (!isValidPropertyFilter(filter, usedFilterIDs, *config, error)) return false;
    }
    return true;
}

bool DAVAudienceEvaluator::updateAudiences(const foundation::Array& audiences) {
    auto monitor = DAVMeasurementMonitor();
    // Comes before the count check, so it also happens when too many audiences leave the stored
    // filters unchanged.
    dropStep();
    auto config = DAVMeasurement::remoteConfig();
    // The count is taken before validation, so invalid audiences count towards the limit too. A
    // count equal to the limit is accepted.
    if (int64_t(audiences.size()) > config->maxAudienceCount()) {
        monitor->logWithLevel(1, 6008,
                              "Configuration contains too many audiences. Audiences will not be saved. Audience count",
                              Value(int64_t(audiences.size())));
        return true;
    }
    // Rows are first collected in memory for all audiences, and the stored filters are touched
    // only after the loop. IDs enter the set only on acceptance: of two valid audiences with the
    // same ID the first is kept, while a refused audience does not block a later valid one with
    // its ID.
    std::set<int32_t> acceptedIDs;
    std::vector<std::shared_ptr<DAVEventFilter>> eventRows;
    std::vector<std::shared_ptr<DAVPropertyFilter>> propertyRows;
    for (const auto& element : audiences) {
        auto audience = std::dynamic_pointer_cast<DAVPBAudience>(NANOMessageFromValue(element));
        // Made anew for each element, so the log for one refused audience cannot carry the message
        // of an earlier one. An element of another type gives a null `audience`, which is logged
        // as an empty value.
        foundation::Error error;
        if (!audience || !isValidAudienceProto(audience, acceptedIDs, &error)) {
            monitor->logWithLevel(1, 6009,
                                  "Audience definition is invalid. Audience will not be saved. Audience, error",
                                  audience ? NANOMessageValue(audience) : Value(), DAVErrorObject(error));
            continue;
        }
        const int32_t audienceID = NANOGetInt32(audience, DAVPBAudience::audience_id);
        acceptedIDs.insert(audienceID);
        for (const auto& filter :
             elementsOf(audience, DAVPBAudience::event_filters, DAVPBEventFilter::messageClass())) {
            // The dereference relies on isValidAudienceProto having required a non-empty event
            // name. Mapping must come before protoBuffer below, because the row carries the name
            // twice, as its own value and inside the encoded filter, and both have to be the
            // internal one.
            const std::string name =
                internalName(*NANOGetString(filter, DAVPBEventFilter::event_name), DAVInternalEventNames());
            NANOSetString(filter, DAVPBEventFilter::event_name, Value(name));
            auto parameterFilters = elementsOf(filter, DAVPBEventFilter::filters, DAVPBFilter::messageClass());
            if (!parameterFilters.empty()) {
                // The parameter filters are rebuilt into a new array and set back on the event
                // filter, so the renamed parameters are part of the bytes encoded for the row.
                // Order and number stay the same.
                foundation::Array rewritten;
                for (const auto& parameterFilter : parameterFilters) {
                    NANOSetString(parameterFilter, DAVPBFilter::param_name,
                                  Value(internalName(*NANOGetString(parameterFilter, DAVPBFilter::param_name),
                                                     DAVInternalParameterNames())));
                    rewritten.push_back(NANOMessageValue(parameterFilter));
                }
                NANOSetArray(filter, DAVPBEventFilter::filters, rewritten);
            }
            // The ID, name and session-scoped flag are handed over beside the encoded filter,
            // which repeats them. If encoding yields nothing, the row is still made, with empty
            // bytes.
            eventRows.push_back(
                std::make_shared<DAVEventFilter>(audienceID, NANOGetInt32(filter, DAVPBEventFilter::filter_id), name,
                                                 filter->protoBuffer().value_or(foundation::Data{}),
                                                 NANOGetBool(filter, DAVPBEventFilter::is_session_scoped)));
        }
        for (const auto& filter :
             elementsOf(audience, DAVPBAudience::property_filters, DAVPBPropertyFilter::messageClass())) {
            // Property names are mapped through their own table, and again before encoding, so
            // that the row's name and its bytes agree.
            const std::string name = internalName(*NANOGetString(filter, DAVPBPropertyFilter::property_name),
                                                  DAVInternalUserPropertyNames());
            NANOSetString(filter, DAVPBPropertyFilter::property_name, Value(name));
            propertyRows.push_back(
                std::make_shared<DAVPropertyFilter>(audienceID, NANOGetInt32(filter, DAVPBPropertyFilter::filter_id),
                                                    name, filter->protoBuffer().value_or(foundation::Data{}),
                                                    NANOGetBool(filter, DAVPBPropertyFilter::is_session_scoped)));
        }
    }
    // Must run before the deletions below: it asks the store which audiences have filters now, and
    // after deleteAllEventFilters and deleteAllPropertyFilters that answer would no longer include
    // the outgoing audiences. A failure here returns with the stored filters not yet touched.
    if (!maybeDeleteStaleFilterResults(acceptedIDs)) return false;
    foundation::Error error;
    if (!filters_.deleteAllEventFilters(&error)) {
        monitor->logWithLevel(1, 6010,
                              "Unable to delete existing Audience event filters. Audiences will not be saved. Error",
                              DAVErrorObject(error));
        return false;
    }
    if (!filters_.deleteAllPropertyFilters(&error)) {
        monitor->logWithLevel(1, 6011,
                              "Unable to delete existing Audience user property filters. Audiences will not be saved. "
                              "Error",
                              DAVErrorObject(error));
        return false;
    }
    // With no rows of a kind the write is skipped, and the deletion above has already left that
    // kind empty.
    if (!eventRows.empty() && !filters_.updateEventFilters(eventRows, &error)) {
        monitor->logWithLevel(1, 6012, "Unable to save Audience event filters. Audiences will not be saved. Error",
                              DAVErrorObject(error));
        return false;
    }
    if (!propertyRows.empty() && !filters_.updatePropertyFilters(propertyRows, &error)) {
        monitor->logWithLevel(1, 6013,
                              "Unable to save Audience user property filters. Audiences will not be saved. Error",
                              DAVErrorObject(error));
        return false;
    }
    return true;
}

// Trims results only under pressure and only for audiences unknown on both sides. It does not
// force the count down to the limit: if every result belongs to a stored or new audience, all of
// them stay and the answer is still true.
bool DAVAudienceEvaluator::maybeDeleteStaleFilterResults(const std::set<int32_t>& newAudienceIDs) {
    auto monitor = DAVMeasurementMonitor();
    foundation::Error error;
    auto stored = filters_.allFilterResults(&error);
    if (!stored) {
        monitor->logWithLevel(1, 6015, "Unable to query Audience filter results. Audiences will not be saved. Error",
                              DAVErrorObject(error));
        return false;
    }
    const int32_t limit = DAVMeasurement::remoteConfig()->maxFilterResultCount();
    // Exactly at the limit nothing is deleted, and the query for audience IDs is not made.
    if (int64_t(stored->size()) <= limit) return true;
    monitor->logWithLevel(3, 6016,
                          "Too many Audience filter results. Deleting filter results for deleted Audiences. Filter "
                          "result count, max filter result count",
                          Value(int64_t(stored->size())), Value(int64_t(limit)));
    auto storedIDs = filters_.allAudienceIDs(&error);
    if (!storedIDs) {
        monitor->logWithLevel(1, 6017, "Unable to query current Audience IDs. Audiences will not be saved. Error",
                              DAVErrorObject(error));
        return false;
    }
    std::vector<std::shared_ptr<DAVFilterResult>> stale;
    for (const auto& [audienceID, result] : *stored) {
        const bool inStored = std::find(storedIDs->begin(), storedIDs->end(), audienceID) != storedIDs->end();
        // With results for audiences 1 to 4, a limit of 3, filters stored for 1 and 2, and a new
        // configuration of 2 and 3, only the result of 4 is stale. Audience 1 is on its way out
        // but still stored, so its result is kept this time; it can become stale at a later
        // update, once its filters are gone.
        if (!inStored && !newAudienceIDs.count(audienceID)) stale.push_back(result);
    }
    if (stale.empty()) return true;
    if (!filters_.deleteFilterResults(stale, &error)) {
        monitor->logWithLevel(1, 6018,
                              "Unable to delete stale Audience filter results. Audiences will not be saved. Error",
                              DAVErrorObject(error));
        return false;
    }
    return true;
}
