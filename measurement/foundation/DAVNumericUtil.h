#pragma once
// Decimal numbers given as text, and random 64-bit identifiers. Safe from any thread.
//
// DAVIsValidNumericString: an optional sign, then digits with an optional trailing point
// or optional digits, a point and digits (the pattern
// "^[+-]?(([0-9]+\.?)|([0-9]*\.[0-9]+))$", of any length); no exponent, separators or
// spaces; the empty text is refused.
//
// DAVParseNumericValueFromString: the number of a valid text ("." is the separator), or
// nothing after a monitor report at level 1: 26001 the text is not numeric, 26002 it gives
// no number, 26003 the number lost precision (its canonical text, of its absolute value,
// does not occur in the text, where "+.", "-." and "." were first written with "0.";
// decimals keep 38 significant digits). Insignificant zeros and signs are accepted:
// "1.50" → 1.5, "-007" → -7.
//
// DAVNumericUtil::randomInt64: 8 bytes from SecRandomCopyBytes; when that fails, monitor
// 26004 at level 4 with the system's error text, and 0 (the generator left it untouched).

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/foundation/DecimalNumber.h"

bool DAVIsValidNumericString(std::string_view text);
std::optional<foundation::DecimalNumber> DAVParseNumericValueFromString(std::string_view text);

// A double as an int64: truncated towards zero, saturating at the int64 limits; NaN gives
// 0 (a bare conversion of such a double is undefined).
int64_t DAVTruncatedInt64(double value);
// Seconds since 1970 as whole milliseconds: DAVTruncatedInt64 of seconds × 1000.
int64_t DAVMillisecondsFromSeconds(double seconds);

class DAVNumericUtil {
public:
    static int64_t randomInt64();
};
