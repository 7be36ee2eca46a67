#pragma once
// foundation::DecimalNumber: an exact decimal number (the platform's decimal numbers):
// sign × mantissa × 10^exponent with at most 38 significant digits, or not-a-number.
//
// - fromString reads an optional sign, digits with "." as the separator (the "en_US"
//   locale), and an optional exponent ("e" or "E", an optional sign, digits); it stops
//   at the first character that does not fit. No digit at all gives not-a-number.
//   Significant digits past the 38th are dropped (not rounded), so a longer text loses
//   precision. A number whose size lies beyond 10^±128 is not-a-number, as the
//   platform's decimals overflow there.
// - fromInt64 makes the integer's exact value (at most 19 digits, so nothing is dropped).
// - stringValue() is the canonical text: no exponent, no leading or trailing zeros,
//   "0" for zero, "-" for negative numbers, "NaN" for not-a-number.
// - Comparison orders by value; not-a-number compares below every number and equal
//   to itself. Negation keeps not-a-number.
// - multiplying gives the exact product, cut to 38 significant digits as fromString cuts
//   a long text (dropped, not rounded); beyond 10^±128, or with a not-a-number factor, it
//   is not-a-number.
// - truncatedInt64 is the integer part (toward zero) when it fits in 64 signed bits;
//   nothing for not-a-number or a number outside that range.
// A value type: copy it freely, use it from any thread.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace foundation {

class DecimalNumber {
public:
    static constexpr int kMaximumDigits = 38;

    DecimalNumber() = default;  // zero
    static DecimalNumber zero() { return DecimalNumber(); }
    static DecimalNumber notANumber();
    static DecimalNumber fromString(std::string_view text);
    static DecimalNumber fromInt64(int64_t value);

    bool isNaN() const { return nan_; }
    std::string stringValue() const;
    DecimalNumber negated() const;
    DecimalNumber multiplying(const DecimalNumber& other) const;
    [[nodiscard]] std::optional<int64_t> truncatedInt64() const;

    int compare(const DecimalNumber& other) const;  // -1, 0 or 1
    bool operator==(const DecimalNumber& other) const { return compare(other) == 0; }
    std::strong_ordering operator<=>(const DecimalNumber& other) const { return compare(other) <=> 0; }

private:
    int magnitude() const { return int(digits_.size()) + exponent_; }  // digits before the point

    bool nan_ = false;
    bool negative_ = false;
    std::string digits_;  // significant digits, no leading or trailing zeros; empty for zero
    int exponent_ = 0;    // value = digits × 10^exponent
};

}  // namespace foundation
