#pragma once
// Model objects of the audience, conditional-property and main-event tables as rows
// (column name → value) and back, and events as the bytes those tables keep. Rows read
// back may come from a file written by anything: what cannot become an object is
// reported and gives nothing, never a half-made object. Pure apart from the monitor's
// reports; safe from any thread.

#include <memory>
#include <optional>

#include "measurement/database/DAVConditionalUserProperty.h"
#include "measurement/foundation/DAVAudienceFilterRows.h"
#include "measurement/foundation/DAVEvent.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

// ---- Filters and results (level 4 reports) ----
// Rows: audience_id, filter_id, event_name or property_name, data, session_scoped (1 or
// 0); audience_id, current_results, previous_results (NULL when absent or empty).
// Nothing for a null object (12026, 12030, 12034), an empty name (12027, 12031), empty
// data (12028, 12032) or a result without current data (12035).
std::optional<foundation::Dictionary> DAVDictionaryFromEventFilter(const DAVEventFilter* filter);
std::optional<foundation::Dictionary> DAVDictionaryFromPropertyFilter(const DAVPropertyFilter* filter);
std::optional<foundation::Dictionary> DAVDictionaryFromFilterResult(const DAVFilterResult* result);
// Null for an empty row (12025, 12029, 12033). A column of another kind reads as 0, "" or
// nothing; session_scoped that is no number (NULL in rows older than the column) as NO.
std::shared_ptr<DAVEventFilter> DAVEventFilterFromDictionary(const foundation::Dictionary& row);
std::shared_ptr<DAVPropertyFilter> DAVPropertyFilterFromDictionary(const foundation::Dictionary& row);
std::shared_ptr<DAVFilterResult> DAVFilterResultFromDictionary(const foundation::Dictionary& row);

// ---- Conditional user properties ----
// The row of every field: value in its own storage class (DAVObjectFromValue),
// trigger_event_name only when not empty, each event's bytes (DAVNSDataFromEvent), NULL
// for each event missing. Nothing (level 1) for a null record (12039), an empty name
// (12040), an empty origin (12041), no value (12042), or an event whose bytes cannot be
// made (that event would otherwise be lost without a word).
std::optional<foundation::Dictionary> DAVDictionaryFromConditionalUserProperty(
    const DAVConditionalUserProperty* property);
// A record through its setters; a value that is no text or number leaves it without one.
// The event blobs that are not NULL are read in the order triggered, timed-out, expired;
// the first that gives no event gives no record, with 12036, 12037 or 12038 (level 1,
// the name and the error as contexts).
std::shared_ptr<DAVConditionalUserProperty> DAVConditionalUserPropertyFromDictionary(const foundation::Dictionary& row);

// ---- Events as bytes ----
// The event of an Event message's bytes; null with code 2 for a value that is no data
// ("... Data must be a NSData instance"), bytes that do not parse ("Failed to parse event
// from data") or a message that makes no event ("Failed to initialize event from proto data").
std::shared_ptr<DAVEvent> DAVEventFromNSData(const foundation::Value& data, foundation::Error* error);
// The bytes of the event's upload message; nothing when that message cannot be made.
std::optional<foundation::Data> DAVNSDataFromEvent(const DAVEvent& event);
