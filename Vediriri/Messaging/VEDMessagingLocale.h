#pragma once
// The locale cloud messaging names to instance ID: the user's preferred languages
// (foundation::Locale::preferredLanguages) matched against a fixed table of 48 languages
// with their locale identifiers; "en" when nothing matches. Built anew on every call (the
// callers ask rarely); pure, any thread.

#include <string>
#include <utility>
#include <vector>

struct VEDMessagingLocale {
    // The table's rows in order, each a language key with its identifiers in order (rows
    // 20 and 21 share the key "ms").
    static std::vector<std::pair<std::string, std::vector<std::string>>> vediririlocalesMap();
    // Every identifier of every row, row by row (189, "en_GB" twice).
    static std::vector<std::string> vediririLocales();
    // The best candidate for the preferred languages, never empty.
    static std::string currentLocale();
};
