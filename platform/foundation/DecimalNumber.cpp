/*
 * Keeps each number as a string of significant digits with a power of ten, so the arithmetic is
 * done on decimal digits and never goes through binary floating point. fromString and fromInt64
 * strip zeros at both ends; comparing, printing and truncating rely on that form, through
 * magnitude(), the count of digits before the point. multiplying writes its product as text and
 * hands it to fromString, so the digit limit and the overflow test stand in one place. Zero is the
 * empty digit string and carries no sign.
 */
#include "platform/foundation/DecimalNumber.h"

#include <algorithm>
#include <string>
#include <vector>

namespace foundation {
namespace {

constexpr int kExponentLimit = 128;
constexpr long kExponentTextLimit = 100000;  // beyond this an exponent's digits are not read further

bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

DecimalNumber DecimalNumber::notANumber() {
    DecimalNumber number;
    number.nan_ = true;
    return number;
}

DecimalNumber DecimalNumber::fromString(std::string_view text) {
    size_t position = 0;
    DecimalNumber number;
    if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
        number.negative_ = text[position] == '-';
        ++position;
    }
    std::string digits;
    long exponent = 0;
    bool sawDigit = false;
    for (; position < text.size() && isDecimalDigit(text[position]); ++position) {
        digits += text[position];
        sawDigit = true;
    }
    if (position < text.size() && text[position] == '.') {
        for (++position; position < text.size() && isDecimalDigit(text[position]); ++position) {
            digits += text[position];
            // Each digit after the point lowers the exponent by one: "12.5" becomes 125 with
            // exponent -1.
            --exponent;
            sawDigit = true;
        }
    }
    if (!sawDigit) return notANumber();
    // An "e" with no digits after it is ignored, so "5e" and "5e+" both read as 5.
    if (position + 1 < text.size() && (text[position] == 'e' || text[position] == 'E')) {
        size_t start = position + 1;
        bool negativeExponent = text[start] == '-';
        if (text[start] == '+' || text[start] == '-') ++start;
        long written = 0;
        size_t end = start;
        for (; end < text.size() && isDecimalDigit(text[end]); ++end) {
            // Capped after each digit, so a long exponent cannot overflow `written`.
            written = std::min(written * 10 + (text[end] - '0'), kExponentTextLimit);
        }
        if (end > start) exponent += negativeExponent ? -written : written;
    }

    size_t firstSignificant = digits.find_first_not_of('0');
    if (firstSignificant == std::string::npos) return DecimalNumber();  // zero, whatever its sign
    digits.erase(0, firstSignificant);
    // Each digit cut is made up for in the exponent: 40 digits keep 38 and add 2.
    if (digits.size() > size_t(kMaximumDigits)) {
        exponent += long(digits.size()) - kMaximumDigits;
        digits.resize(kMaximumDigits);
    }
    // 1200 becomes 12 with exponent 2, so equal values end up with equal digits and exponents.
    size_t lastSignificant = digits.find_last_not_of('0');
    exponent += long(digits.size() - lastSignificant - 1);
    digits.resize(lastSignificant + 1);

    // For 1e127 this is 1 + 127 = 128, still accepted; 1e128 gives 129 and is not a number.
    const long magnitude = long(digits.size()) + exponent;
    if (magnitude > kExponentLimit || magnitude < -kExponentLimit) return notANumber();
    number.digits_ = std::move(digits);
    number.exponent_ = int(exponent);
    return number;
}

DecimalNumber DecimalNumber::fromInt64(int64_t value) {
    DecimalNumber number;
    // The magnitude in unsigned arithmetic, so the smallest int64 negates too.
    const uint64_t magnitude = value < 0 ? 0 - uint64_t(value) : uint64_t(value);
    if (magnitude == 0) return number;
    std::string digits = std::to_string(magnitude);
    const size_t lastSignificant = digits.find_last_not_of('0');
    number.exponent_ = int(digits.size() - lastSignificant - 1);
    digits.resize(lastSignificant + 1);
    number.digits_ = std::move(digits);
    number.negative_ = value < 0;
    return number;
}

std::string DecimalNumber::stringValue() const {
    if (nan_) return "NaN";
    if (digits_.empty()) return "0";
    std::string text = negative_ ? "-" : "";
    if (exponent_ >= 0) return text + digits_ + std::string(size_t(exponent_), '0');
    // With digits 12345 and exponent -2 the point comes after 3 digits, giving 123.45; with 5 and
    // -3 it is -2, giving 0.005.
    const int point = magnitude();
    if (point > 0) return text + digits_.substr(0, size_t(point)) + "." + digits_.substr(size_t(point));
    return text + "0." + std::string(size_t(-point), '0') + digits_;
}

DecimalNumber DecimalNumber::negated() const {
    DecimalNumber number = *this;
    // Zero is left alone, which keeps its sign flag clear.
    if (!nan_ && !digits_.empty()) number.negative_ = !negative_;
    return number;
}

DecimalNumber DecimalNumber::multiplying(const DecimalNumber& other) const {
    if (nan_ || other.nan_) return notANumber();
    if (digits_.empty() || other.digits_.empty()) return DecimalNumber();
    // Schoolbook product of the digit strings, least significant digit first.
    std::vector<int> product(digits_.size() + other.digits_.size(), 0);
    for (size_t i = 0; i < digits_.size(); ++i) {
        for (size_t j = 0; j < other.digits_.size(); ++j) {
            // Columns are summed without carrying; at most 38 products of up to 81 meet in one,
            // far inside an int.
            product[i + j] +=
                (digits_[digits_.size() - 1 - i] - '0') * (other.digits_[other.digits_.size() - 1 - j] - '0');
        }
    }
    // For 25 × 0.4 the columns 20, 8 and 0 carry out to 100, and "100e-1" reads back as 10. A
    // product never needs more digits than both factors have together, so no carry is left over.
    std::string digits(product.size(), '0');
    int carry = 0;
    for (size_t k = 0; k < product.size(); ++k) {
        const int sum = product[k] + carry;
        digits[product.size() - 1 - k] = char('0' + sum % 10);
        carry = sum / 10;
    }
    // fromString cuts the digits to the limit and tells an overflow, as for a written number.
    const std::string text = std::string(negative_ != other.negative_ ? "-" : "") + digits + "e" +
                             std::to_string(long(exponent_) + other.exponent_);
    return fromString(text);
}

std::optional<int64_t> DecimalNumber::truncatedInt64() const {
    if (nan_) return std::nullopt;
    // With no digit before the point the number is below one in size, so it truncates to 0.
    if (digits_.empty() || magnitude() <= 0) return 0;
    if (magnitude() > 19) return std::nullopt;
    const std::string integerDigits =
        exponent_ >= 0 ? digits_ + std::string(size_t(exponent_), '0') : digits_.substr(0, size_t(magnitude()));
    // At most 19 digits: below 10^19, which fits an unsigned 64-bit integer.
    uint64_t magnitudeValue = 0;
    for (char digit : integerDigits) magnitudeValue = magnitudeValue * 10 + uint64_t(digit - '0');
    // The negative side reaches one further: -9223372036854775808 fits, 9223372036854775808 does
    // not.
    const uint64_t limit = negative_ ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    if (magnitudeValue > limit) return std::nullopt;
    return negative_ ? int64_t(0 - magnitudeValue) : int64_t(magnitudeValue);
}

int DecimalNumber::compare(const DecimalNumber& other) const {
    if (nan_ || other.nan_) return nan_ == other.nan_ ? 0 : (nan_ ? -1 : 1);
    const int sign = digits_.empty() ? 0 : (negative_ ? -1 : 1);
    const int otherSign = other.digits_.empty() ? 0 : (other.negative_ ? -1 : 1);
    if (sign != otherSign) return sign < otherSign ? -1 : 1;
    if (sign == 0) return 0;
    int byMagnitude = 0;
    // The first digit is never zero, so more digits before the point means a larger size.
    if (magnitude() != other.magnitude()) {
        byMagnitude = magnitude() < other.magnitude() ? -1 : 1;
    } else {
        // Same number of digits before the point: the digit strings compare as written,
        // a missing trailing digit counting as zero.
        const size_t length = std::max(digits_.size(), other.digits_.size());
        for (size_t i = 0; i < length && byMagnitude == 0; ++i) {
            char mine = i < digits_.size() ? digits_[i] : '0';
            char theirs = i < other.digits_.size() ? other.digits_[i] : '0';
            if (mine != theirs) byMagnitude = mine < theirs ? -1 : 1;
        }
    }
    // Sizes were compared without signs; for negative numbers the order turns round, so -2 is
    // below -1.
    return sign * byMagnitude;
}

}  // namespace foundation
