#pragma once
// Decomposition of an event whose parameters hold arrays of dictionaries (a list of
// items) into flat events: the main event keeps the numbers and strings and, per array,
// the number of child events made from it; each array element becomes a child event
// "_ep" with the element's parameters and the links back: "_eid" the shared event ID,
// "_gn" the array's key, "_en" the main event's name, "_i" its index and "_ll" the number
// of children of its array. "_epc" (the total) and "_eid" go on the main event only when
// children were made. Every error of the decomposition lands on the main event.
//
// DAVDecomposeEvent: the main event first, then the children, arrays in the "en_US"
// order of their keys (foundation::Locale::compare); null when the main event cannot be
// made (18013 at level 1). Keys are walked in that order (DAVSortedParamKeysFromEvent):
// a refused key records its error (DAVEvent::isValidParameterKey); a value that is no
// number, string or array is logged (18005) and recorded as "_err" 4 with the key.
// An array (DAVExtractChildEventsFromParamValue) of more than
// kDAVMeasurementMaxExtraParamEventsCountPerParam elements makes no child and records 17
// (18008); an element that is no dictionary stops the walk, keeps the children before
// it and records 4 (18009); an empty dictionary is skipped without using an index; an
// element that normalises to nothing, or a child that cannot be made (18011 at level 2),
// drops every child of the array and records 4 (18010). Codes at level 1 unless said.
// Runs on the caller's thread; keeps no state.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "measurement/foundation/DAVEvent.h"
#include "platform/foundation/Value.h"

inline constexpr size_t kDAVMeasurementMaxExtraParamEventsCountPerParam = 1000;
// A child event's name and its links back to the main event (sampling reads them too).
inline constexpr const char kDAVExtraParamEventName[] = "_ep";
inline constexpr const char kDAVExtraParamEventIDParameter[] = "_eid";
inline constexpr const char kDAVExtraParamMainEventNameParameter[] = "_en";

using DAVEvents = std::vector<std::shared_ptr<DAVEvent>>;

bool DAVHasArrayParameters(const foundation::Dictionary& parameters);
std::optional<DAVEvents> DAVDecomposeEvent(int64_t eventID, const foundation::Value& name,
                                           const foundation::Value& origin, const foundation::Dictionary& parameters,
                                           bool isPublic, double timestamp);
std::optional<std::vector<std::string>> DAVSortedParamKeysFromEvent(const foundation::Dictionary& parameters,
                                                                    bool isPublic,
                                                                    foundation::Dictionary& errorParameters);
std::optional<DAVEvents> DAVExtractChildEventsFromParamValue(const foundation::Array& values,
                                                             const foundation::Value& origin, bool isPublic,
                                                             const std::string& mainEventName,
                                                             const std::string& groupName, int64_t eventID,
                                                             double timestamp, foundation::Dictionary& errorParameters);
std::shared_ptr<DAVEvent> DAVValidatedMainEvent(const std::shared_ptr<DAVEvent>& mainEvent, int64_t eventID,
                                                const foundation::Dictionary& childCounts,
                                                const foundation::Dictionary& errorParameters);
