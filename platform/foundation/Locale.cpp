/*
 * Works out the user's locale and languages from the environment, splits identifiers into their
 * parts, and asks ICU for currencies and string order. Values placed in the two test seams take
 * precedence over the environment. The environment is read again on each call, so a changed
 * variable shows in the next result, whereas collators are cached per thread.
 */
#include "platform/foundation/Locale.h"

#include <unicode/ucol.h>
#include <unicode/ucurr.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "platform/foundation/NeverDestroyed.h"

namespace foundation {
namespace {

constexpr const char* kDefaultIdentifier = "en_US";

// constinit guarantees initialisation at compile time, so the seams are usable even from other
// static initialisers.
constinit TestSeam<std::string> currentSeam;
constinit TestSeam<std::vector<std::string>> preferredLanguagesSeam;

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// "en_US.UTF-8@euro" -> "en_US"; "" for "C", "POSIX" and nothing.
std::string identifierFromPosix(std::string value) {
    value = value.substr(0, value.find_first_of(".@"));
    if (value == "C" || value == "POSIX") return {};
    return value;
}

std::string environmentIdentifier() {
    // The first variable that is not empty decides, even when it names no locale: LC_ALL=C with
    // LANG=de_DE gives the default, not de_DE.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        std::string value = environment(name);
        if (!value.empty()) {
            std::string identifier = identifierFromPosix(value);
            return identifier.empty() ? kDefaultIdentifier : identifier;
        }
    }
    return kDefaultIdentifier;
}

// Turns the POSIX form into the hyphenated one: "de_DE" becomes "de-DE".
std::string languageTag(std::string identifier) {
    for (char& c : identifier) {
        if (c == '_') c = '-';
    }
    return identifier;
}

}  // namespace

Locale Locale::current() {
    auto identifier = currentSeam.value();
    return Locale(identifier ? std::move(*identifier) : environmentIdentifier());
}

std::vector<std::string> Locale::preferredLanguages() {
    if (auto languages = preferredLanguagesSeam.value()) return std::move(*languages);
    std::vector<std::string> languages;
    std::string list = environment("LANGUAGE");
    size_t start = 0;
    // LANGUAGE is a colon-separated list in order of preference: "de_DE:fr" gives "de-DE" and
    // "fr". Empty entries and "C" are skipped. After the last entry start is one past the size,
    // which ends the loop.
    while (start < list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::string identifier = identifierFromPosix(list.substr(start, end - start));
        if (!identifier.empty()) languages.push_back(languageTag(identifier));
        start = end + 1;
    }
    // Without a usable entry the current locale stands in, so the environment path returns at
    // least one language.
    if (languages.empty()) languages.push_back(languageTag(current().localeIdentifier()));
    return languages;
}

// Without a separator find_first_of gives npos, and the identifier is returned whole.
std::string Locale::languageCode() const { return identifier_.substr(0, identifier_.find_first_of("_-")); }

// Traced for "de_DE@currency=EUR": base is "de_DE", rest is "DE", and with no further separator
// that is the region.
std::optional<std::string> Locale::countryCodeForTesting() const {
    // Keywords ("@currency=EUR") are no part of the country.
    const std::string base = identifier_.substr(0, identifier_.find('@'));
    auto separator = base.find_first_of("_-");
    if (separator == std::string::npos) return std::nullopt;
    std::string rest = base.substr(separator + 1);
    // "zh_Hans_CN": the region is the last part; a script ("Hans") alone is no country.
    auto last = rest.find_last_of("_-");
    std::string region = last == std::string::npos ? rest : rest.substr(last + 1);
    // Four letters are taken for a script, so "zh_Hans" has no country; "en_" leaves an empty
    // region and has none either.
    if (region.size() == 4 || region.empty()) return std::nullopt;
    return region;
}

std::optional<std::string> Locale::currencyCode() const {
    if (identifier_.empty()) return std::nullopt;  // ICU would take its own default locale
    // Room for a three-letter code and its terminator.
    UChar code[4] = {};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = ucurr_forLocale(identifier_.c_str(), code, 4, &status);
    // A country without a currency, or an identifier without a country, ends here as nullopt.
    if (U_FAILURE(status) || length != 3) return std::nullopt;
    return std::string{char(code[0]), char(code[1]), char(code[2])};
}

TestSeam<std::string>& Locale::currentForTesting() { return currentSeam; }
TestSeam<std::vector<std::string>>& Locale::preferredLanguagesForTesting() { return preferredLanguagesSeam; }

void Locale::resetForTesting() {
    currentSeam.clear();
    preferredLanguagesSeam.clear();
}

namespace {

struct CollatorCloser {
    void operator()(UCollator* collator) const { ucol_close(collator); }
};

// One collator per locale and thread: opening one loads its rules, which is slow, and a
// collator may not be shared between threads.
UCollator* collatorFor(const std::string& identifier) {
    thread_local std::map<std::string, std::unique_ptr<UCollator, CollatorCloser>> collators;
    auto& collator = collators[identifier];
    if (!collator) {
        UErrorCode status = U_ZERO_ERROR;
        UCollator* opened = ucol_open(identifier.c_str(), &status);
        if (U_FAILURE(status)) return nullptr;
        collator.reset(opened);
    }
    return collator.get();
}

}  // namespace

// Only the sign of the result has a meaning: ICU's answer is mapped to -1, 0 or 1, but the
// fallback to plain byte order may return other magnitudes.
int Locale::compare(std::string_view left, std::string_view right) const {
    UCollator* collator = collatorFor(identifier_);
    if (!collator) return left.compare(right);
    UErrorCode status = U_ZERO_ERROR;
    UCollationResult result =
        ucol_strcollUTF8(collator, left.data(), int32_t(left.size()), right.data(), int32_t(right.size()), &status);
    if (U_FAILURE(status)) return left.compare(right);
    return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
}

}  // namespace foundation
