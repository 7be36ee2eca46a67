#pragma once
// URL query strings of the measurement requests and deep links. Pure; safe from any thread.
//
// DAVNetworkURLEncode: the object's description, with every UTF-8 byte other than
// letters, digits and ! # $ & ' ( ) * + , - . / : ; = ? @ _ ~ written as "%XX" (upper-case
// hexadecimal; "%" itself included). "&" and "=" stay, so inside a key or value they
// change the query's structure.
//
// dav_queryString: "key=value" pieces, both encoded, in the dictionary's (key) order,
// joined by "&"; "" for an empty dictionary.
//
// dav_dictionaryWithHttpArgumentsString: the pieces between "&" from the last to the
// first, empty ones skipped; a piece is key=value (further "=" belong to the value) or a
// key alone with the value ""; both unescaped, "" where that fails. The first occurrence
// of a key wins.
//
// dav_stringByUnescapingFromURLArgument: "+" becomes a space, then "%XX" escapes are
// decoded; nothing when an escape is malformed or the bytes are not UTF-8.

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

std::string DAVNetworkURLEncode(const foundation::Value& object);
std::string dav_queryString(const foundation::Dictionary& dictionary);
foundation::Dictionary dav_dictionaryWithHttpArgumentsString(std::string_view query);
std::optional<std::string> dav_stringByUnescapingFromURLArgument(std::string_view text);
