// Events logged with array parameters reach bundling as a main event and its pieces
// ("_ep"): the main event waits in the database until its last piece has been evaluated
// under its name.

#include "measurement/audiences/DAVAudienceEvaluator.h"
#include "measurement/foundation/DAVInternalNames.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"

namespace {

using foundation::Value;

constexpr const char kComplexEventIDParameter[] = "_eid";
constexpr const char kPieceCountParameter[] = "_epc";
constexpr const char kPieceEventName[] = "_ep";
constexpr const char kMainEventNameParameter[] = "_en";

std::optional<int64_t> integerParameter(const DAVEvent& event, const char* name) {
    auto found = event.parameters().find(name);
    if (found == event.parameters().end()) return std::nullopt;
    auto value = DAVValueFromObject(found->second);
    if (!value || !value->isInt64()) return std::nullopt;
    return value->int64Value();
}

}  // namespace

bool DAVAudienceEvaluator::evaluateFiltersForEvent(
    const DAVStoredRawEvent& stored, const DAVEventAggregates& eventAggregates,
    DAVSequenceEvaluationTimestamps& cachedSequenceEvaluationTimestamps) {
    // Most events are no piece of a complex event: they need no event object.
    if (!stored.int64Parameter(kComplexEventIDParameter)) {
        return evaluateFiltersForPlainEvent(stored, eventAggregates, cachedSequenceEvaluationTimestamps);
    }
    const auto& event = stored.event();
    if (!event) return true;
    return evaluateFiltersForEvent(*event, std::make_shared<DAVEventAggregates>(eventAggregates),
                                   cachedSequenceEvaluationTimestamps);
}

bool DAVAudienceEvaluator::evaluateFiltersForEvent(
    const DAVEvent& event, const std::shared_ptr<DAVEventAggregates>& aggregates,
    DAVSequenceEvaluationTimestamps& cachedSequenceEvaluationTimestamps) {
    auto monitor = DAVMeasurementMonitor();
    // An ID that is not an integer names no stored main event: the event counts as a plain one.
    const auto eventID = integerParameter(event, kComplexEventIDParameter);
    if (!eventID) {
        return evaluateFiltersForEventName(event.name(), event.parameters(), aggregates, event.timestamp(),
                                           cachedSequenceEvaluationTimestamps);
    }
    const Value formattedName(DAVFormattedEventName(Value(event.name())));
    auto fail = [&](int64_t code, const char* message, const foundation::Error* error) {
        if (error) {
            monitor->logWithLevel(1, code, message, formattedName, DAVErrorObject(*error));
        } else {
            monitor->logWithLevel(1, code, message, formattedName);
        }
        dropStep();
        return false;
    };
    // Deletes the ID's row; a failing deletion fails the step.
    auto deleteRow = [&] {
        foundation::Error deleteError;
        if (!mainEvents_.deleteComplexEventForAudienceEvaluationWithEventID(*eventID, &deleteError)) {
            return fail(6032, "Cannot delete complex event's main event from the database. Event name, error",
                        &deleteError);
        }
        return true;
    };
    const bool isPiece = event.name() == kPieceEventName;
    foundation::Error error;
    bool unusableRow = false;
    auto pair = mainEvents_.mainEventAndChildCountPairWithEventID(*eventID, &error, &unusableRow);
    constexpr const char kQueryFailure[] =
        "Cannot query for the main event for complex event's audience evaluation. Event name, error";
    if (!pair && error && !unusableRow) return fail(6026, kQueryFailure, &error);
    // A stored row that does not decode never reads better: kept, it would fail every later
    // step. It is deleted; a piece has nothing left to be evaluated under and is skipped, a
    // main event goes on as if no row were stored.
    if (unusableRow) {
        monitor->logWithLevel(1, 6026, kQueryFailure, formattedName, DAVErrorObject(error));
        if (!deleteRow()) return false;
        if (isPiece) return true;
        error = foundation::Error();
    }

    if (!isPiece) {
        if (pair) {
            monitor->logWithLevel(4, 6033, "Found complex events that share the same event ID. Event name, event ID",
                                  formattedName, Value(*eventID));
        }
        // Without pieces to follow the row would never go, so only a positive count is stored.
        const auto pieces = integerParameter(event, kPieceCountParameter);
        if (pieces && *pieces > 0 &&
            !mainEvents_.updateComplexEventForAudienceEvaluationWithEventID(*eventID, *pieces, &event, &error)) {
            return fail(6024,
                        "Cannot insert main event data for complex event's audience evaluation. Event name, error",
                        &error);
        }
        return evaluateFiltersForEventName(event.name(), event.parameters(), aggregates, event.timestamp(),
                                           cachedSequenceEvaluationTimestamps);
    }

    // A piece without the main event's name is not one this system made: it is skipped and
    // the step goes on.
    auto mainName = event.parameters().find(kMainEventNameParameter);
    auto mainNameValue = mainName == event.parameters().end() ? nullptr : DAVValueFromObject(mainName->second);
    auto mainNameText = mainNameValue ? mainNameValue->stringValue() : std::nullopt;
    if (!mainNameText || mainNameText->empty()) {
        monitor->logWithLevel(1, 6025, "Extra parameter event doesn't have the main event name.");
        return true;
    }
    if (!pair) {
        monitor->logWithLevel(4, 6031,
                              "Cannot evaluate the audience for an extra parameter event. Complex event's main event "
                              "pair doesn't exist in the database.");
        return deleteRow();
    }
    if (!pair->mainEvent) {
        monitor->logWithLevel(1, 6027, "Complex event's main event is nil for audience evaluation. Event name",
                              formattedName);
        return deleteRow();
    }
    const DAVEvent& mainEvent = *pair->mainEvent;

    foundation::Dictionary parameters = mainEvent.parameters();
    for (const auto& [key, value] : event.parameters()) parameters[key] = value;

    if (pair->childrenToProcess > 1) {
        if (!mainEvents_.updateComplexEventForAudienceEvaluationWithEventID(*eventID, pair->childrenToProcess - 1,
                                                                            &mainEvent, &error)) {
            return fail(6030, "Cannot update the remaining children to process of a complex event. Event name, error",
                        &error);
        }
    } else if (!mainEvents_.deleteComplexEventForAudienceEvaluationWithEventID(*eventID, &error)) {
        return fail(6029, "Cannot delete complex event's main event from the database. Event name, error", &error);
    }

    auto mainAggregates = eventAggregates_.eventAggregatesWithName(mainEvent.name(), &error);
    if (!mainAggregates && error) {
        monitor->logWithLevel(1, 6034, "Failed to query event aggregates. Name, error",
                              Value(DAVFormattedEventName(Value(mainEvent.name()))), DAVErrorObject(error));
        dropStep();
        return false;
    }
    return evaluateFiltersForEventName(mainEvent.name(), parameters, mainAggregates, event.timestamp(),
                                       cachedSequenceEvaluationTimestamps);
}
