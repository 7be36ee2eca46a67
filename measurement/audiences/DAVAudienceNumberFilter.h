#pragma once
// The number conditions of audience filters: whether a NumberFilter the service sent can
// be evaluated, and its answer for a number.
//
// Answers are three-way: true, false, or nullopt ("none": this filter cannot be evaluated
// for this input, and the caller leaves its stored result as it was). Every failure is
// one monitor report at level 1 and none (NO for the validity check); nothing raises.
//
// DAVAudienceIsValidNumberFilter, reporting with the filter as context: no
// comparison_type 8006; LESS_THAN, GREATER_THAN, EQUAL need comparison_value as a valid
// numeric string (DAVIsValidNumericString) else 8008; BETWEEN needs both bounds so, each
// bad one reported (8009 min, 8010 max); UNSPECIFIED 8007; any other type 8011.
//
// The decimal path (...WithDecimalNumber): an invalid filter gives none (the check has
// reported); the comparison values are parsed exactly (DAVParseNumericValueFromString,
// which reports what it refuses; then 8002, 8004 or 8005, and 8015) and compared without
// tolerance; BETWEEN includes both bounds. A not-a-number value gives none, as no
// comparison with it means anything. ...WithInt64 takes the integer's exact decimal
// through the same path, so 64-bit integers compare without rounding.
//
// The double path (...WithDouble): the comparison texts are read as the nearest double,
// the same in every locale (what DAVIsValidNumericString accepts, a leading "+" allowed);
// one beyond the double range gives none with 8012. EQUAL holds for c and the two doubles
// on each side of c (strictly between c stepped twice down and twice up); BETWEEN
// includes both bounds. The value itself must be finite (the caller checks).
//
// DAVAudiencePreparedNumberFilter: one filter read for many evaluations, with the same
// answers and reports as the functions (which evaluate through a fresh one). Its validity
// and comparison values are kept once they came out sound; a fault is met, and reported,
// at every evaluation, as before. Not thread-safe: one evaluation pass uses it.
//
// Free functions without state, safe from any thread; the audience evaluation calls them
// on the measurement worker queue.

#include <cstdint>
#include <memory>
#include <optional>

#include "measurement/audiences/DAVAudienceComparisonValues.h"
#include "measurement/wire/DAVPBNumberFilter.h"
#include "platform/foundation/DecimalNumber.h"

class DAVAudiencePreparedNumberFilter {
public:
    explicit DAVAudiencePreparedNumberFilter(std::shared_ptr<DAVPBNumberFilter> filter) : filter_(std::move(filter)) {}

    std::optional<bool> evaluateWithDecimalNumber(const foundation::DecimalNumber& value);
    std::optional<bool> evaluateWithInt64(int64_t value);
    std::optional<bool> evaluateWithDouble(double value);

private:
    // DAVAudienceIsValidNumberFilter, remembered once true.
    bool isValid();

    const std::shared_ptr<DAVPBNumberFilter> filter_;
    bool valid_ = false;
    int32_t type_ = 0;
    std::optional<DAVAudienceComparisonValues> decimalValues_;  // once parsed without fault
    bool doubleValuesRead_ = false;
    std::optional<double> comparison_;
    std::optional<double> minimum_;
    std::optional<double> maximum_;
};

bool DAVAudienceIsValidNumberFilter(const std::shared_ptr<DAVPBNumberFilter>& filter);
