#pragma once
// Small checks of event parameters around event intake.
//
// - DAVHasScreenParameters: any of "_sn", "_sc", "_si" is there.
// - DAVExtractScreenParameters: a new dictionary of the "_sn", "_sc" and "_si" entries.
// - DAVValidateConversionEventParameters: YES without "value". A "value" that is no
//   numeric DAVValue is removed and, as the first error, "_err" 18 with "_ev" "value"
//   recorded; a numeric one without a valid "currency" (a 3-letter code) logs 18014 at
//   level 3 ("Value parameter discarded. You must also supply a 3-letter ISO_4217
//   currency code in the currency parameter."), is removed and records "_err" 19 with
//   "_ev" "currency". Both answer NO.
// Safe from any thread; the dictionaries belong to the caller.

#include "platform/foundation/Value.h"

bool DAVHasScreenParameters(const foundation::Dictionary& parameters);
foundation::Dictionary DAVExtractScreenParameters(const foundation::Dictionary& parameters);
bool DAVValidateConversionEventParameters(foundation::Dictionary& parameters);
