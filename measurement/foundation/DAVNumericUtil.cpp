/*
 * Turns text into decimal numbers, draws random 64-bit integers and converts doubles to int64
 * without undefined results. Parsing runs in stages: the text must match the numeric pattern, then
 * yield a number, then contain that number's own text, and the first stage to fail logs its own
 * code and ends the parse. The functions keep no state between calls.
 */
#include "measurement/foundation/DAVNumericUtil.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "platform/security/SecRandom.h"

namespace {

bool isASCIIDigit(char c) { return c >= '0' && c <= '9'; }

// The numeric pattern "^[+-]?(([0-9]+\.?)|([0-9]*\.[0-9]+))$", matched by hand: the
// library's regular-expression engine recurses once per character and overflows the
// stack on a long text (a few thousand digits from a server would end the process).
bool matchesNumericPattern(std::string_view text) {
    size_t position = 0;
    if (position < text.size() && (text[position] == '+' || text[position] == '-')) ++position;
    const size_t integerStart = position;
    while (position < text.size() && isASCIIDigit(text[position])) ++position;
    const bool integerDigits = position > integerStart;
    // Reached for a text without a point, including a lone sign, which fails because it has no
    // digits.
    if (position == text.size()) return integerDigits;
    if (text[position] != '.') return false;
    const size_t fractionStart = ++position;
    while (position < text.size() && isASCIIDigit(text[position])) ++position;
    // Digits on one side of the point are enough: "5." and ".5" match, "." does not. Anything left
    // after the fraction, such as a second point, fails the first test.
    return position == text.size() && (integerDigits || position > fractionStart);
}

// "+.5" → "+0.5", ".5" → "0.5".
std::string withLeadingZero(std::string_view text) {
    std::string normalised(text);
    if (normalised.starts_with("+.") || normalised.starts_with("-.")) {
        // Replaces only the point at index 1, which leaves the sign in front.
        normalised.replace(1, 1, "0.");
    } else if (normalised.starts_with(".")) {
        normalised.insert(0, "0");
    }
    return normalised;
}

}  // namespace

bool DAVIsValidNumericString(std::string_view text) { return !text.empty() && matchesNumericPattern(text); }

std::optional<foundation::DecimalNumber> DAVParseNumericValueFromString(std::string_view text) {
    if (!DAVIsValidNumericString(text)) {
        DAVMeasurementMonitor()->logWithLevel(1, 26001, "String value does not represent a numeric value. Value",
                                              foundation::Value(text));
        return std::nullopt;
    }
    auto number = foundation::DecimalNumber::fromString(text);
    if (number.isNaN()) {
        DAVMeasurementMonitor()->logWithLevel(1, 26002, "Unable to create a NSDecimalNumber from string value. Value",
                                              foundation::Value(text));
        return std::nullopt;
    }
    const std::string normalised = withLeadingZero(text);
    // The sign is dropped because zeros may stand between it and the digits: "-007" contains "7"
    // but not "-7".
    const auto absolute = number < foundation::DecimalNumber::zero() ? number.negated() : number;
    // A substring search rather than equality lets extra zeros through: "1.50" contains "1.5".
    if (normalised.find(absolute.stringValue()) == std::string::npos) {
        DAVMeasurementMonitor()->logWithLevel(
            1, 26003, "Unable to create a NSDecimalNumber from string value: loss of precision. Value",
            foundation::Value(normalised));
        return std::nullopt;
    }
    return number;
}

int64_t DAVNumericUtil::randomInt64() {
    int64_t value = 0;
    if (security::SecRandomCopyBytes(security::kSecRandomDefault, sizeof value, &value) != security::errSecSuccess) {
        // The error text is copied before the logging call, which could change errno or the buffer
        // strerror returns.
        const std::string reason = std::strerror(errno);
        DAVMeasurementMonitor()->logWithLevel(4, 26004, "Unable to generate random integer", foundation::Value(reason));
    }
    return value;
}

int64_t DAVTruncatedInt64(double value) {
    // NaN must be caught first: it compares false with both limits and would otherwise reach the
    // cast.
    if (std::isnan(value)) return 0;
    // 2^63 is the first double past the largest int64; -2^63 itself converts exactly.
    if (value >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    if (value < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    // Only values whose truncation fits in int64 get here; -1.9 becomes -1.
    return int64_t(value);
}

// 1.2345 seconds become 1234, the remainder being cut off, not rounded. A product that overflows
// to infinity saturates.
int64_t DAVMillisecondsFromSeconds(double seconds) { return DAVTruncatedInt64(seconds * 1000); }
