#pragma once
// foundation::RegularExpression: a compiled regular expression (the platform's
// regular-expression class), in ICU's dialect, which is the platform class's own.
//
// - create: compiles the pattern with no option or kCaseInsensitive (ICU's case-insensitive
//   matching, full Unicode case folding). A pattern that does not compile gives null and
//   the error (NSCocoaErrorDomain, NSFormattingError, ICU's reason and the offset in the
//   description, the pattern under "NSInvalidValue").
// - rangeOfFirstMatch: the first match anywhere in the text (not anchored, no options), in
//   UTF-16 code units; {kNotFound, 0} when there is none. A pattern that backtracks without
//   end (such as "(a+)+b" on a long run of "a") must not stall its caller, so every match
//   is bounded by ICU's time limit (kMatchTimeLimit steps of about a millisecond each) and
//   by its backtracking memory: running out of either gives nullopt and the error
//   (kRegularExpressionMatchErrorDomain, ICU's error code, ICU's error name in the
//   description) instead of a hang.
// Bytes of a pattern or text that are not well-formed UTF-8 read as U+FFFD.
// Immutable once made: share it and match from any thread at once (each match has its
// own matcher).

#include <unicode/uversion.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/foundation/StringSearch.h"

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

namespace foundation {

inline constexpr const char* kRegularExpressionMatchErrorDomain = "RegularExpressionMatchErrorDomain";

class RegularExpression {
public:
    enum Options : uint32_t { kCaseInsensitive = 1 };
    static constexpr int32_t kMatchTimeLimit = 50;

    [[nodiscard]] static std::shared_ptr<const RegularExpression> create(std::string_view pattern, uint32_t options,
                                                                         Error* error);
    [[nodiscard]] std::optional<Range> rangeOfFirstMatch(std::string_view text, Error* error) const;

    const std::string& pattern() const { return pattern_; }
    uint32_t options() const { return options_; }

    RegularExpression(std::string pattern, uint32_t options, std::unique_ptr<icu::RegexPattern> compiled);
    ~RegularExpression();

private:
    const std::string pattern_;
    const uint32_t options_;
    const std::unique_ptr<const icu::RegexPattern> compiled_;
};

}  // namespace foundation
