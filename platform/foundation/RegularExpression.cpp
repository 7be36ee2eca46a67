/*
 * Compiles a pattern with ICU once and then searches UTF-8 text with it. create() hands out a
 * shared object only when the compilation succeeded, so a search uses the compiled pattern without
 * checking it. A search makes its own matcher, and one ICU status runs through making it, limiting
 * it, finding and reading the bounds, to be judged once at the end.
 */
#include "platform/foundation/RegularExpression.h"

#include <unicode/regex.h>
#include <unicode/utypes.h>

#include "platform/foundation/CocoaErrors.h"

namespace foundation {

RegularExpression::RegularExpression(std::string pattern, uint32_t options, std::unique_ptr<icu::RegexPattern> compiled)
    : pattern_(std::move(pattern)), options_(options), compiled_(std::move(compiled)) {}

RegularExpression::~RegularExpression() = default;

std::shared_ptr<const RegularExpression> RegularExpression::create(std::string_view pattern, uint32_t options,
                                                                   Error* error) {
    // Only the case bit reaches ICU; other bits are kept for options() and change nothing in the
    // matching.
    const uint32_t flags = (options & kCaseInsensitive) ? UREGEX_CASE_INSENSITIVE : 0;
    UParseError parseError{};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), flags, parseError, status));
    if (U_FAILURE(status) || !compiled) {
        if (error) {
            *error =
                Error(NSCocoaErrorDomain, NSFormattingError,
                      Dictionary{{NSLocalizedDescriptionKey,
                                  Value("The value \"" + std::string(pattern) + "\" is invalid (" +
                                        u_errorName(status) + " at offset " + std::to_string(parseError.offset) + ")")},
                                 {"NSInvalidValue", Value(pattern)}});
        }
        return nullptr;
    }
    return std::make_shared<const RegularExpression>(std::string(pattern), options, std::move(compiled));
}

std::optional<Range> RegularExpression::rangeOfFirstMatch(std::string_view text, Error* error) const {
    const icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to input instead of copying it, so input is declared first and outlives
    // it.
    std::unique_ptr<icu::RegexMatcher> matcher(compiled_->matcher(input, status));
    if (matcher) matcher->setTimeLimit(kMatchTimeLimit, status);
    const bool found = matcher && U_SUCCESS(status) && matcher->find(status);
    Range range{kNotFound, 0};
    if (found) {
        const int32_t start = matcher->start(status);
        const int32_t end = matcher->end(status);
        // Offsets count UTF-16 units, not bytes: "b" in "éb" gives {1, 1}, though it stands at
        // byte 2 of the text.
        range = Range{size_t(start), size_t(end - start)};
    }
    // A stopped search also leaves found false; the status alone tells it from a plain no-match.
    if (U_FAILURE(status)) {
        if (error) {
            *error = Error::withDescription(kRegularExpressionMatchErrorDomain, long(status),
                                            std::string("The match was stopped: ") + u_errorName(status));
        }
        return std::nullopt;
    }
    return range;
}

}  // namespace foundation
