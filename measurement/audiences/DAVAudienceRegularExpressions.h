#pragma once
// DAVAudienceRegularExpressions: the compiled expressions of the REGEX string filters that
// one evaluation shares (the filters of a bundling step, or of one call). The audiences of
// a configuration often hold the same expression, and their filters meet the same
// parameter value one after another, so:
// - compiled: the pattern compiled with the options (foundation::RegularExpression) once,
//   the same object for the same pattern and options from then on; a pattern that does not
//   compile gives null with the error every time (nothing is kept for it).
// - matches: whether the expression matches anywhere in the text (rangeOfFirstMatch found
//   a range). For an expression this object compiled, the answer for the last text it was
//   matched with is kept and given again for the same text; a match that ran out of its
//   time limit gives nullopt with the error and is not kept.
// Not thread-safe: one evaluation, on the measurement worker queue.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/foundation/Error.h"
#include "platform/foundation/RegularExpression.h"

class DAVAudienceRegularExpressions {
public:
    std::shared_ptr<const foundation::RegularExpression> compiled(std::string_view pattern, uint32_t options,
                                                                  foundation::Error* error);
    std::optional<bool> matches(const foundation::RegularExpression& expression, std::string_view text,
                                foundation::Error* error);

private:
    struct LastMatch {
        std::string text;
        bool found = false;
        bool made = false;
    };
    std::map<std::pair<std::string, uint32_t>, std::shared_ptr<const foundation::RegularExpression>, std::less<>>
        compiled_;
    // Keyed by the expressions in compiled_, which live as long as this object.
    std::unordered_map<const foundation::RegularExpression*, LastMatch> lastMatches_;
};
