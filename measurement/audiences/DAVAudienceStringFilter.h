#pragma once
// The string conditions of audience filters: whether a StringFilter the service sent can
// be evaluated, and its answer for a string.
//
// Answers are three-way: true, false, or nullopt ("none": the filter cannot be evaluated,
// and the caller leaves its stored result as it was). Every failure is one monitor report
// at level 1 and none (NO for the validity checks); nothing raises.
//
// DAVAudienceInternalIsValidStringFilter: no match_type 9000; ONE_OF is valid with at
// least one entry in expression_list, else 9003; UNSPECIFIED 9001; every other type needs
// an expression (9002) and is then valid, REGEX only once its expression compiles
// (case-insensitive unless case_sensitive is true; else 9004 with the filter and the
// error), the compiled expression going to `regularExpression` when given (compiled
// through `expressions` when given, which shares it). A type outside
// the known ones (above ONE_OF, or negative) is valid and evaluates to false. An
// expression or list entry that is not well-formed UTF-8 counts as absent. An empty
// expression is valid and occurs nowhere.
// DAVAudienceIsValidStringFilter: the same without the compiled expression.
//
// DAVAudienceEvaluateStringFilterWithString: no string 9005; an invalid filter 9006 (after
// the check's own report, so such a filter reports twice); an unknown type false. Else,
// case-insensitive unless case_sensitive is true (simple Unicode case folding, positions
// in UTF-16 units, StringSearch.h): REGEX a match anywhere (a match that runs out of its
// time limit gives none with 9009: the pattern comes from the service and must never
// stall the worker queue); PREFIX, SUFFIX, CONTAINS where they say; EQUALS the whole
// string; ONE_OF any entry by the EQUALS rule.
//
// DAVAudiencePreparedStringFilter: one filter read for many evaluations, with the same
// answers and reports as DAVAudienceEvaluateStringFilterWithString (which evaluates
// through a fresh one); its validity, compiled expression and texts (case-folded once for
// EQUALS and ONE_OF) are kept once the filter came out valid, an invalid one is checked
// and reported at every evaluation. Its expression is compiled and matched through the
// DAVAudienceRegularExpressions it is given, shared with other filters (its own when none
// is given). Not thread-safe: one evaluation pass uses it.
//
// Free functions without state, safe from any thread; the audience evaluation calls them
// on the measurement worker queue.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "measurement/audiences/DAVAudienceRegularExpressions.h"
#include "measurement/wire/DAVPBStringFilter.h"
#include "platform/foundation/RegularExpression.h"
#include "platform/foundation/StringSearch.h"

class DAVAudiencePreparedStringFilter {
public:
    explicit DAVAudiencePreparedStringFilter(std::shared_ptr<DAVPBStringFilter> filter,
                                             std::shared_ptr<DAVAudienceRegularExpressions> expressions = nullptr);

    std::optional<bool> evaluateWithString(std::optional<std::string_view> string);

private:
    const std::shared_ptr<DAVPBStringFilter> filter_;
    const std::shared_ptr<DAVAudienceRegularExpressions> expressions_;
    bool valid_ = false;
    int32_t type_ = 0;
    bool caseSensitive_ = false;
    std::string pattern_;
    std::vector<std::string> list_;
    // The case-insensitive EQUALS pattern, or ONE_OF entries, folded.
    std::vector<foundation::CaseFoldedText> folded_;
    std::shared_ptr<const foundation::RegularExpression> regularExpression_;
};

bool DAVAudienceInternalIsValidStringFilter(
    const std::shared_ptr<DAVPBStringFilter>& filter,
    std::shared_ptr<const foundation::RegularExpression>* regularExpression = nullptr,
    DAVAudienceRegularExpressions* expressions = nullptr);
bool DAVAudienceIsValidStringFilter(const std::shared_ptr<DAVPBStringFilter>& filter);
std::optional<bool> DAVAudienceEvaluateStringFilterWithString(const std::shared_ptr<DAVPBStringFilter>& filter,
                                                              const std::optional<std::string>& string);
