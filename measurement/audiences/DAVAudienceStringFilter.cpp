/*
 * Answers the string conditions of audience filters. Evaluation first puts the filter through the
 * validity check, which also hands back the compiled regular expression, then copies what it needs
 * out of the filter into the prepared object. Later evaluations skip both steps and go straight to
 * the comparison for the filter's type. The one-shot function does the same through a temporary
 * prepared filter, so both share one set of rules.
 */
#include "measurement/audiences/DAVAudienceStringFilter.h"

#include <algorithm>
#include <vector>

#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "measurement/wire/zodazevazirodo.nanopb.h"
#include "platform/foundation/StringSearch.h"
#include "platform/foundation/Text.h"

namespace {

using StringField = DAVPBStringFilter::Field;
using StringFilterRef = std::shared_ptr<DAVPBStringFilter>;

constexpr int32_t kMatchUnspecified = zodazevazirodo_StringFilter_MatchType_MATCH_UNSPECIFIED;
constexpr int32_t kMatchRegex = zodazevazirodo_StringFilter_MatchType_MATCH_REGEX;
constexpr int32_t kMatchPrefix = zodazevazirodo_StringFilter_MatchType_MATCH_PREFIX;
constexpr int32_t kMatchSuffix = zodazevazirodo_StringFilter_MatchType_MATCH_SUFFIX;
constexpr int32_t kMatchContains = zodazevazirodo_StringFilter_MatchType_MATCH_CONTAINS;
constexpr int32_t kMatchEquals = zodazevazirodo_StringFilter_MatchType_MATCH_EQUALS;
constexpr int32_t kMatchOneOf = zodazevazirodo_StringFilter_MatchType_MATCH_ONE_OF;

void reportStringFilterFault(int64_t code, const char* message, const StringFilterRef& filter) {
    DAVMeasurementMonitor()->logWithLevel(1, code, message, NANOMessageValue(filter));
}

// Relies on MATCH_UNSPECIFIED being the lowest known value and MATCH_ONE_OF the highest. A match
// type added above ONE_OF has to move the upper bound, or filters of that type keep evaluating to
// false.
bool isKnownMatchType(int32_t type) { return type >= kMatchUnspecified && type <= kMatchOneOf; }

std::optional<std::string> filterExpression(const StringFilterRef& filter) {
    if (!NANOHasField(filter, StringField::expression)) return std::nullopt;
    return NANOGetString(filter, StringField::expression);
}

// Entries that do not come out as strings are skipped, and an absent list reads as an empty one.
// The validity check can therefore test for an empty result alone.
std::vector<std::string> expressionList(const StringFilterRef& filter) {
    std::vector<std::string> entries;
    for (const auto& entry : NANOGetArray(filter, StringField::expression_list).value_or(foundation::Array())) {
        if (const std::string* text = entry.string()) entries.push_back(*text);
    }
    return entries;
}

bool isCaseSensitive(const StringFilterRef& filter) { return NANOGetBool(filter, StringField::case_sensitive); }

// Hands the search result on unchanged, so a search that did not finish stays nullopt and is not
// mistaken for "no match".
std::optional<bool> matchesRegularExpression(DAVAudienceRegularExpressions& expressions,
                                             const foundation::RegularExpression& regularExpression,
                                             std::string_view string, const StringFilterRef& filter) {
    foundation::Error error;
    auto found = expressions.matches(regularExpression, string, &error);
    if (!found) {
        DAVMeasurementMonitor()->logWithLevel(
            1, 9009, "Regular expression match exceeded its time limit. Audience filter will not be evaluated",
            NANOMessageValue(filter), foundation::Value::object(std::make_shared<foundation::Error>(error)));
    }
    return found;
}

}  // namespace

bool DAVAudienceInternalIsValidStringFilter(const StringFilterRef& filter,
                                            std::shared_ptr<const foundation::RegularExpression>* regularExpression,
                                            DAVAudienceRegularExpressions* expressions) {
    if (!filter || !NANOHasField(filter, StringField::match_type)) {
        reportStringFilterFault(9000, "String filter has no match type", filter);
        return false;
    }
    const int32_t type = NANOGetInt32(filter, StringField::match_type);
    // ONE_OF is settled before the expression is looked at, because it takes its texts from the
    // list and needs no expression.
    if (type == kMatchOneOf) {
        if (!expressionList(filter).empty()) return true;
        reportStringFilterFault(9003, "String filter has no expression list", filter);
        return false;
    }
    if (type == kMatchUnspecified) {
        reportStringFilterFault(9001, "String filter has unknown match type", filter);
        return false;
    }
    auto pattern = filterExpression(filter);
    if (!pattern) {
        reportStringFilterFault(9002, "String filter has no expression", filter);
        return false;
    }
    // The remaining types, unknown ones included, have nothing more to check once an expression is
    // there.
    if (type != kMatchRegex) return true;
    const uint32_t options = isCaseSensitive(filter) ? 0u : uint32_t(foundation::RegularExpression::kCaseInsensitive);
    foundation::Error error;
    auto compiled = expressions ? expressions->compiled(*pattern, options, &error)
                                : foundation::RegularExpression::create(*pattern, options, &error);
    if (!compiled) {
        DAVMeasurementMonitor()->logWithLevel(1, 9004, "Unable to parse regular expression", NANOMessageValue(filter),
                                              foundation::Value::object(std::make_shared<foundation::Error>(error)));
        return false;
    }
    // Written only on success; after a failed check the caller's pointer still holds what it held
    // before.
    if (regularExpression) *regularExpression = std::move(compiled);
    return true;
}

bool DAVAudienceIsValidStringFilter(const StringFilterRef& filter) {
    return DAVAudienceInternalIsValidStringFilter(filter);
}

// Reads nothing from the filter; the first evaluation with a string does that. expressions_ is
// never null afterwards, which evaluateWithString relies on when it dereferences it.
DAVAudiencePreparedStringFilter::DAVAudiencePreparedStringFilter(
    StringFilterRef filter, std::shared_ptr<DAVAudienceRegularExpressions> expressions)
    : filter_(std::move(filter)),
      expressions_(expressions ? std::move(expressions) : std::make_shared<DAVAudienceRegularExpressions>()) {}

std::optional<bool> DAVAudiencePreparedStringFilter::evaluateWithString(std::optional<std::string_view> string) {
    if (!string) {
        reportStringFilterFault(9005, "Evaluation string is nil. Audience filter will not be evaluated", filter_);
        return std::nullopt;
    }
    // Runs until the filter has passed once. folded_ is appended to, so filling it a second time
    // would duplicate its entries; valid_ prevents that.
    if (!valid_) {
        if (!DAVAudienceInternalIsValidStringFilter(filter_, &regularExpression_, expressions_.get())) {
            reportStringFilterFault(9006, "String filter is invalid. Audience filter will not be evaluated", filter_);
            return std::nullopt;
        }
        valid_ = true;
        type_ = NANOGetInt32(filter_, StringField::match_type);
        caseSensitive_ = isCaseSensitive(filter_);
        if (type_ == kMatchOneOf) {
            list_ = expressionList(filter_);
        } else if (isKnownMatchType(type_)) {
            // The dereference holds because the check above accepts these types only with an
            // expression present.
            pattern_ = *filterExpression(filter_);
        }
        // Only whole-string comparisons use folded texts. PREFIX, SUFFIX and CONTAINS pass the
        // case option to the search instead.
        if (!caseSensitive_ && type_ == kMatchOneOf) {
            for (const auto& entry : list_) folded_.emplace_back(entry);
        } else if (!caseSensitive_ && type_ == kMatchEquals) {
            folded_.emplace_back(pattern_);
        }
    }
    // Must come before the switch, whose default would treat an unknown type as CONTAINS.
    if (!isKnownMatchType(type_)) return false;
    const uint32_t caseOption = caseSensitive_ ? 0u : uint32_t(foundation::kCaseInsensitiveSearch);
    // EQUALS and ONE_OF: the whole string, as an anchored search that covers it tells.
    if (type_ == kMatchOneOf || type_ == kMatchEquals) {
        if (caseSensitive_) {
            return type_ == kMatchEquals ? *string == pattern_
                                         : std::find(list_.begin(), list_.end(), *string) != list_.end();
        }
        // For EQUALS folded_ holds just the pattern, so one loop serves both types.
        return std::any_of(folded_.begin(), folded_.end(),
                           [&](const auto& entry) { return foundation::equalsCaseFolded(*string, entry); });
    }
    switch (type_) {
        // regularExpression_ was set by the validity check, which accepts a REGEX filter only with
        // a compiled expression.
        case kMatchRegex: return matchesRegularExpression(*expressions_, *regularExpression_, *string, filter_);
        case kMatchPrefix:
            if (caseSensitive_) return foundation::hasPrefix(*string, pattern_);
            return foundation::rangeOfString(*string, pattern_, caseOption | foundation::kAnchoredSearch).location == 0;
        case kMatchSuffix: {
            if (caseSensitive_) return foundation::hasSuffix(*string, pattern_);
            // Searching from the end finds the last place the pattern can stand, and the match
            // counts only if it reaches the end of the string. For "foobar" and "BAR", location 3
            // plus length 3 equals the full length 6. Lengths are taken in UTF-16 units to agree
            // with the range's location.
            const auto range = foundation::rangeOfString(
                *string, pattern_, caseOption | foundation::kBackwardsSearch | foundation::kAnchoredSearch);
            return range.location != foundation::kNotFound &&
                   range.location + foundation::utf16Length(pattern_) == foundation::utf16Length(*string);
        }
        default:  // kContains, the one type left
            return foundation::rangeOfString(*string, pattern_, caseOption).location != foundation::kNotFound;
    }
}

std::optional<bool> DAVAudienceEvaluateStringFilterWithString(const StringFilterRef& filter,
                                                              const std::optional<std::string>& string) {
    return DAVAudiencePreparedStringFilter(filter).evaluateWithString(string);
}
