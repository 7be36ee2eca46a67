/*
 * Compiles regular expressions and answers matches through two linked caches. Compiling a new
 * pattern also opens an answer slot under the expression's address, and matching looks for that
 * slot, so an expression compiled elsewhere is matched afresh each time.
 */
#include "measurement/audiences/DAVAudienceRegularExpressions.h"

std::shared_ptr<const foundation::RegularExpression> DAVAudienceRegularExpressions::compiled(std::string_view pattern,
                                                                                             uint32_t options,
                                                                                             foundation::Error* error) {
    auto key = std::make_pair(std::string(pattern), options);
    if (auto found = compiled_.find(key); found != compiled_.end()) return found->second;
    auto made = foundation::RegularExpression::create(pattern, options, error);
    if (!made) return nullptr;
    lastMatches_.try_emplace(made.get());
    compiled_.emplace(std::move(key), made);
    return made;
}

std::optional<bool> DAVAudienceRegularExpressions::matches(const foundation::RegularExpression& expression,
                                                           std::string_view text, foundation::Error* error) {
    auto kept = lastMatches_.find(&expression);
    // The made flag matters for empty text: a fresh slot also holds an empty text, and without the
    // flag it would answer "not found" before any match had run.
    if (kept != lastMatches_.end() && kept->second.made && kept->second.text == text) return kept->second.found;
    auto range = expression.rangeOfFirstMatch(text, error);
    if (!range) return std::nullopt;
    const bool found = range->location != foundation::kNotFound;
    if (kept != lastMatches_.end()) kept->second = LastMatch{std::string(text), found, true};
    return found;
}
