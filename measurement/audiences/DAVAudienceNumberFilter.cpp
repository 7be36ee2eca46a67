/*
 * Checks number filters and compares numbers with the values they hold. A prepared filter first
 * passes the validity check, which also caches its comparison type. Each evaluation path then
 * fills its own cache from the filter's texts on first use, exact decimals for one and doubles for
 * the other, and a switch on the cached type gives the answer. Integers join the decimal path.
 * Faults go through one reporting helper and come back as an empty answer, so a caller has to tell
 * "false" from "could not be evaluated".
 */
#include "measurement/audiences/DAVAudienceNumberFilter.h"

#include <cmath>
#include <string>

#include "measurement/audiences/DAVAudienceComparisonValues.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "measurement/foundation/DAVNumericUtil.h"
#include "measurement/wire/zodazevazirodo.nanopb.h"
#include "platform/foundation/Text.h"

namespace {

using NumberField = DAVPBNumberFilter::Field;
using NumberFilterRef = std::shared_ptr<DAVPBNumberFilter>;

constexpr int32_t kCompareLessThan = zodazevazirodo_NumberFilter_ComparisonType_COMPARE_LESS_THAN;
constexpr int32_t kCompareGreaterThan = zodazevazirodo_NumberFilter_ComparisonType_COMPARE_GREATER_THAN;
constexpr int32_t kCompareEqual = zodazevazirodo_NumberFilter_ComparisonType_COMPARE_EQUAL;
constexpr int32_t kCompareBetween = zodazevazirodo_NumberFilter_ComparisonType_COMPARE_BETWEEN;
constexpr int32_t kCompareUnspecified = zodazevazirodo_NumberFilter_ComparisonType_COMPARE_UNSPECIFIED;

void reportNumberFilterFault(int64_t code, const char* message, const NumberFilterRef& filter) {
    DAVMeasurementMonitor()->logWithLevel(1, code, message, NANOMessageValue(filter));
}

// An unset field gives nothing, which lets callers tell a missing comparison value from one that
// is present but unusable.
std::optional<std::string> comparisonText(const NumberFilterRef& filter, NumberField field) {
    if (!NANOHasField(filter, field)) return std::nullopt;
    return NANOGetString(filter, field);
}

// A missing text and a non-numeric one give the same answer here, so the validity check reports
// both under one code.
bool hasNumericText(const NumberFilterRef& filter, NumberField field) {
    auto text = comparisonText(filter, field);
    return text && DAVIsValidNumericString(*text);
}

// The comparison values the type needs, as exact decimals. The validity check has made
// sure they are there, so what fails here is a parse that would lose precision.
DAVAudienceComparisonValues parsedComparisonValues(const NumberFilterRef& filter, int32_t type) {
    DAVAudienceComparisonValues values;
    auto invalid = [&](int64_t code, const char* message) {
        reportNumberFilterFault(code, message, filter);
        values.setValid(false);
    };
    // A failed parse marks the whole set invalid and still returns the empty number, which the
    // setters below store. The set must therefore pass its isValid before a value is dereferenced.
    auto parse = [&](const std::string& text, int64_t code, const char* message) {
        auto number = DAVParseNumericValueFromString(text);
        if (!number) invalid(code, message);
        return number;
    };
    if (type != kCompareBetween) {
        auto text = comparisonText(filter, NumberField::comparison_value);
        if (!text) {
            invalid(8001, "Number filter has no comparison value");
        } else {
            values.setComparisonValue(parse(*text, 8002, "Number filter comparison value is not a number"));
        }
        return values;
    }
    auto minimum = comparisonText(filter, NumberField::min_comparison_value);
    auto maximum = comparisonText(filter, NumberField::max_comparison_value);
    if (!minimum || !maximum) {
        invalid(8003, "Number filter does not have both min and max comparison values");
        return values;
    }
    // Both bounds are parsed even when the first one fails, so two bad bounds give two reports,
    // 8004 and 8005.
    values.setMinComparisonValue(parse(*minimum, 8004, "Number filter min comparison value is not a number"));
    values.setMaxComparisonValue(parse(*maximum, 8005, "Number filter max comparison value is not a number"));
    return values;
}

// The nearest double of a numeric text; nothing for another text or beyond the range.
std::optional<double> doubleComparisonValue(const NumberFilterRef& filter, NumberField field) {
    auto text = comparisonText(filter, field);
    if (!text || !DAVIsValidNumericString(*text)) return std::nullopt;
    const double number = foundation::doubleValue(*text);
    // A text can be numeric and still too large for a double. Dropping the infinity here keeps it
    // out of the comparisons, where every finite value would count as less than it.
    if (!std::isfinite(number)) return std::nullopt;
    return number;
}

}  // namespace

bool DAVAudienceIsValidNumberFilter(const NumberFilterRef& filter) {
    // The null test comes first so that a null filter is not asked for its field; both cases are
    // reported as 8006.
    if (!filter || !NANOHasField(filter, NumberField::comparison_type)) {
        reportNumberFilterFault(8006, "Number filter has no comparison type", filter);
        return false;
    }
    const int32_t type = NANOGetInt32(filter, NumberField::comparison_type);
    switch (type) {
        case kCompareLessThan:
        case kCompareGreaterThan:
        case kCompareEqual:
            if (hasNumericText(filter, NumberField::comparison_value)) return true;
            reportNumberFilterFault(8008, "Numeric filter does not have a valid comparison value. Filter", filter);
            return false;
        case kCompareBetween: {
            // Both bounds are checked before either is reported. Joining the two calls with &&
            // would stop at a bad minimum and leave a bad maximum unreported.
            const bool validMinimum = hasNumericText(filter, NumberField::min_comparison_value);
            const bool validMaximum = hasNumericText(filter, NumberField::max_comparison_value);
            if (!validMinimum)
                reportNumberFilterFault(8009, "Numeric filter does not have a valid min comparison value. Filter",
                                        filter);
            if (!validMaximum)
                reportNumberFilterFault(8010, "Numeric filter does not have a valid max comparison value. Filter",
                                        filter);
            return validMinimum && validMaximum;
        }
        case kCompareUnspecified:
            reportNumberFilterFault(8007, "Number filter has unknown comparison type", filter);
            return false;
        default:
            reportNumberFilterFault(8011, "Number filter has a real unknown comparison type", filter);
            return false;
    }
}

bool DAVAudiencePreparedNumberFilter::isValid() {
    // Only success is remembered: a faulty filter is checked and reported again on the next call.
    // type_ stays 0 until this succeeds, so read it only after isValid has returned true.
    if (!valid_ && DAVAudienceIsValidNumberFilter(filter_)) {
        valid_ = true;
        type_ = NANOGetInt32(filter_, NumberField::comparison_type);
    }
    return valid_;
}

std::optional<bool> DAVAudiencePreparedNumberFilter::evaluateWithDecimalNumber(const foundation::DecimalNumber& value) {
    if (!isValid()) return std::nullopt;
    // Tested after the validity check, so a faulty filter is still reported for a not-a-number
    // value, but before the parse, which such a value does not need.
    if (value.isNaN()) return std::nullopt;
    if (!decimalValues_) {
        DAVAudienceComparisonValues values = parsedComparisonValues(filter_, type_);
        if (!values.isValid()) {
            reportNumberFilterFault(
                8015,
                "Parsed decimal number comparison values are not valid. Audience filter will not be evaluated. Filter",
                filter_);
            return std::nullopt;
        }
        // Stored only once the set is valid, which is what lets the switch below dereference the
        // values for type_ without testing them.
        decimalValues_ = std::move(values);
    }
    const DAVAudienceComparisonValues& values = *decimalValues_;
    switch (type_) {
        case kCompareLessThan: return value < *values.comparisonValue();
        case kCompareGreaterThan: return value > *values.comparisonValue();
        case kCompareEqual: return value == *values.comparisonValue();
        default:  // kCompareBetween, the one type left once the filter is valid
            // With bounds 1 and 5, both 1 and 5 match and 5.01 does not. Bounds given in reverse,
            // such as 5 and 1, match nothing and simply answer false.
            return *values.minComparisonValue() <= value && value <= *values.maxComparisonValue();
    }
}

std::optional<bool> DAVAudiencePreparedNumberFilter::evaluateWithInt64(int64_t value) {
    // Going through double would merge neighbouring large integers: 9007199254740993 would become
    // 9007199254740992 and equal it.
    return evaluateWithDecimalNumber(foundation::DecimalNumber::fromInt64(value));
}

std::optional<bool> DAVAudiencePreparedNumberFilter::evaluateWithDouble(double value) {
    if (!isValid()) return std::nullopt;
    // A separate flag is needed because an empty optional is also a finished result: the field is
    // unset or its text has no finite double. The texts are thus read once, while the 8012 report
    // still repeats at each evaluation.
    if (!doubleValuesRead_) {
        comparison_ = doubleComparisonValue(filter_, NumberField::comparison_value);
        minimum_ = doubleComparisonValue(filter_, NumberField::min_comparison_value);
        maximum_ = doubleComparisonValue(filter_, NumberField::max_comparison_value);
        doubleValuesRead_ = true;
    }
    auto unreadable = [this] {
        reportNumberFilterFault(
            8012, "Number filter is invalid, the comparison filter is not valid. Audience filter will not be evaluated",
            filter_);
        return std::nullopt;
    };
    // Only the values the type uses are tested; the others may well be empty in a valid filter.
    if (type_ == kCompareBetween) {
        if (!minimum_ || !maximum_) return unreadable();
        return *minimum_ <= value && value <= *maximum_;
    }
    if (!comparison_) return unreadable();
    const double c = *comparison_;
    switch (type_) {
        case kCompareLessThan: return value < c;
        case kCompareGreaterThan: return value > c;
        default: {  // kCompareEqual: c and its two neighbours on each side
            // Both limits are excluded, so exactly c and the adjacent double on each side match.
            // For c = 0.3, the sum 0.1 + 0.2 gives 0.30000000000000004, the next double up, and
            // counts as equal.
            const double lower = std::nextafter(std::nextafter(c, -HUGE_VAL), -HUGE_VAL);
            const double upper = std::nextafter(std::nextafter(c, HUGE_VAL), HUGE_VAL);
            return lower < value && value < upper;
        }
    }
}
