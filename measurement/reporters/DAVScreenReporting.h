#pragma once
// The switch of screen reporting and the previous screen's parameters of a screen view.
//
// DAVIsScreenReportingEnabled: the main bundle's Info.plist value under
// kDAVScreenReportingEnabledPlistKey or, only when that key is absent, under
// kDAVAutomaticScreenReportingEnabledPlistKey; a number (booleans included) decides by its
// boolean value, anything else (no value, text, ...) means on. Read on every call; any thread.
//
// DAVPreviousScreenParameters: for a screen whose class is a valid screen value (1 to 100
// characters), "_pc" (the class), "_pi" (the instance ID) and "_pn" (the name) when the
// name is present and valid; nothing at all otherwise, without a log. Values are DAVValue
// objects (DAVValueObject). Any thread.

#include "measurement/engine/DAVScreen.h"
#include "platform/foundation/Value.h"

inline constexpr const char kDAVScreenReportingEnabledPlistKey[] = "VediririScreenReportingEnabled";
inline constexpr const char kDAVAutomaticScreenReportingEnabledPlistKey[] = "VediririAutomaticScreenReportingEnabled";

bool DAVIsScreenReportingEnabled();

foundation::Dictionary DAVPreviousScreenParameters(const DAVScreen& screen);
