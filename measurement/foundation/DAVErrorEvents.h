#pragma once
// Error parameters and error events: how measurement records what it dropped or changed.
//
// Error parameters (DAVValues in a parameter dictionary): "_err" the DAVErrorEventCode
// (int64), "_ev" the offending name or value (string), "_el" a length in code points
// (int64). Only the first error counts: "_err" is never replaced, and "_ev"/"_el" are
// added only while neither is there.
//
// - DAVAddErrorParameter: sets "_err" unless it is there.
// - DAVAddErrorParameters: while none of "_err", "_ev", "_el" is there, sets "_err" and
//   then the value and length parameters.
// - DAVAddErrorValueAndLengthParameters: "_ev" = the value's text (a string itself,
//   another object its class name, null "(nil)"; bytes that are no UTF-8 read as U+FFFD),
//   cut to its first `maxLength` code points plus "..." when longer; "_el" = the length source's length in code points
//   (0 for a non-string) when a length source is given (not null).
// - DAVLogErrorEventWithCode / DAVLogErrorEventWithParameters: log the internal event
//   "_err" with origin "auto" through "DAVAnalytics" (DAVInterop.h) with "_err" = the code
//   as a number, and for the second the value and length parameters as above; the length
//   source counts only for codes 4 and 7 or when it is longer than `maxLength`. Code 0, or
//   no "DAVAnalytics" class, logs nothing.
// Safe from any thread; the dictionaries belong to the caller.

#include <cstdint>

#include "measurement/foundation/DAVInternalNames.h"
#include "platform/foundation/Value.h"

inline constexpr const char kDAVErrorParameterCode[] = "_err";
inline constexpr const char kDAVErrorParameterValue[] = "_ev";
inline constexpr const char kDAVErrorParameterLength[] = "_el";

void DAVAddErrorParameter(foundation::Dictionary& parameters, DAVErrorEventCode code);
void DAVAddErrorParameters(foundation::Dictionary& parameters, DAVErrorEventCode code, const foundation::Value& value,
                           int32_t maxLength, const foundation::Value& lengthSource);
void DAVAddErrorValueAndLengthParameters(foundation::Dictionary& parameters, const foundation::Value& value,
                                         uint32_t maxLength, const foundation::Value& lengthSource);

void DAVLogErrorEventWithCode(DAVErrorEventCode code);
void DAVLogErrorEventWithParameters(DAVErrorEventCode code, const foundation::Value& value, int32_t maxLength,
                                    const foundation::Value& lengthSource);
