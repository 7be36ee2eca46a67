#pragma once
// The public names of measurement events, parameters and user properties and the short
// internal names that stand for them ("session_start" → "_s"), the names of the error
// codes, and the formatting of names and parameter lists for log lines.
//
// - The tables (public name → internal name) and the code names are built once and the
//   same object is answered on every call. Several public names may share one internal
//   name ("_cmp", "_c", "_o", ...).
// - DAVEventUtilIsPublicName: a non-empty string whose first character is not "_"; a
//   non-string logs 18002 "Unable to check the name. Name is not a string", an empty
//   string 18003 "Unable to check the name. Name is empty" (level 1); both answer NO.
// - DAVFormattedName: an internal name ("_s") shows its public name too ("session_start
//   (_s)"), only in debug mode and when the public interface ("ZOROzaredide") is present;
//   otherwise the name itself; a non-string its description. A user-property name
//   beginning with "_exp_" is always shown as "experiment_id (<name>)".
// - DAVFormattedParametersDescription: in debug mode a dictionary is shown one entry a
//   line ("    <formatted name> = <value>;"), the "_err" code with its name
//   ("InvalidEventName (2)"), lines sorted ignoring case, between "{\n" and "}"; anything
//   else, or outside debug mode, is its description.
// Safe from any thread.

#include <cstdint>
#include <map>
#include <string>

#include "platform/foundation/Value.h"

enum DAVErrorEventCode : int64_t {
    DAVErrorEventCodeNoError = 0,
    DAVErrorEventCodeInvalidDOZAppID = 1,
    DAVErrorEventCodeInvalidEventName = 2,
    DAVErrorEventCodeInvalidParameterName = 3,
    DAVErrorEventCodeInvalidParameterValue = 4,
    DAVErrorEventCodeParameterLimitReached = 5,
    DAVErrorEventCodeInvalidUserPropertyName = 6,
    DAVErrorEventCodeUserPropertyValueTooLong = 7,
    DAVErrorEventCodeEventLimitReached = 8,
    DAVErrorEventCodeUserPropertyLimitReached = 9,
    DAVErrorEventCodeConversionEventLimitReached = 10,
    DAVErrorEventCodeEventIsBlacklisted = 11,
    DAVErrorEventCodeUserPropertyIsBlacklisted = 12,
    DAVErrorEventCodeEventNameIsReserved = 13,
    DAVErrorEventCodeParameterNameIsReserved = 14,
    DAVErrorEventCodeUserPropertyNameIsReserved = 15,
    DAVErrorEventCodePublicEventLimitReached = 16,
    DAVErrorEventCodeTooManyExtraParamEvents = 17,
    DAVErrorEventCodeValueIsNotNumeric = 18,
    DAVErrorEventCodeCurrencyCodeIsMissingOrInvalid = 19,
};

const foundation::Dictionary& DAVInternalEventNames();
const foundation::Dictionary& DAVInternalParameterNames();
const foundation::Dictionary& DAVInternalUserPropertyNames();
const std::map<int64_t, std::string>& DAVErrorEventCodeNames();

bool DAVEventUtilIsPublicName(const foundation::Value& name);

std::string DAVFormattedName(const foundation::Value& name, const foundation::Dictionary& table);
std::string DAVFormattedEventName(const foundation::Value& name);
std::string DAVFormattedParameterName(const foundation::Value& name);
std::string DAVFormattedUserPropertyName(const foundation::Value& name);
std::string DAVFormattedParametersDescription(const foundation::Value& parameters);
