/*
 * Walks the entries and tests whether each value is a string, building a text, an answer or a
 * filtered copy from that test.
 */
#include "Vediriri/Messaging/VEDMessagingDictionaryChecks.h"

std::string raz_string(const foundation::Dictionary& dictionary) {
    std::string text;
    for (const auto& [key, value] : dictionary) {
        if (!value.isString()) continue;
        text += key + ":" + *value.string() + "|";
    }
    // Takes off the separator after the last entry: a=1 and b=2 build "a:1|b:2|" and give
    // "a:1|b:2".
    if (!text.empty()) text.pop_back();
    return text;
}

bool raz_hasNonStringKeysOrValues(const foundation::Dictionary& dictionary) {
    for (const auto& [key, value] : dictionary) {
        if (!value.isString()) return true;
    }
    return false;
}

foundation::Dictionary raz_trimNonStringValues(const foundation::Dictionary& dictionary) {
    foundation::Dictionary trimmed;
    for (const auto& [key, value] : dictionary) {
        if (value.isString()) trimmed.emplace(key, value);
    }
    return trimmed;
}
