#pragma once
// foundation::Locale: a locale identifier ("en_US", "de_DE@currency=USD") with its
// language, country and currency.
//
// The current locale comes from the environment (LC_ALL, then LC_MESSAGES, then LANG;
// "en_US.UTF-8" gives "en_US"); "C", "POSIX" or nothing gives "en_US". The preferred
// languages are LANGUAGE's colon-separated list when it is set, else the current
// locale's, in the platform's form ("en-US"). Tests may install both.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/ScopedOverride.h"

namespace foundation {

class Locale {
public:
    explicit Locale(std::string identifier) : identifier_(std::move(identifier)) {}

    static Locale current();
    static std::vector<std::string> preferredLanguages();

    const std::string& localeIdentifier() const { return identifier_; }
    std::string languageCode() const;                          // "en"
    std::optional<std::string> countryCodeForTesting() const;  // "US"; nullopt when the identifier has none
    // The ISO 4217 code of the identifier's "@currency=" keyword, else of its country's
    // currency ("EUR" for "de_DE"); nullopt when neither gives one ("en"). Any thread.
    std::optional<std::string> currencyCode() const;
    // Negative, zero or positive as this locale orders the two texts (its collation at the
    // default strength: "a_list" before "B_list" in "en_US", where byte order puts "B"
    // first). Malformed UTF-8 bytes compare as U+FFFD. Any thread.
    int compare(std::string_view left, std::string_view right) const;

    // Test seams (ScopedOverride.h), cleared by resetForTesting() (foundation's reset):
    // while installed, the current locale's identifier and the preferred languages are
    // these instead of the environment's choice.
    static TestSeam<std::string>& currentForTesting();
    static TestSeam<std::vector<std::string>>& preferredLanguagesForTesting();
    static void resetForTesting();

private:
    std::string identifier_;
};

}  // namespace foundation
