#pragma once
// Checks of string dictionaries, used to vet the options of topic requests. Dictionary
// keys are always strings here; the checks look at the values. None changes its argument;
// entries go in the dictionary's order (ascending keys).

#include <string>

#include "platform/foundation/Value.h"

// "key:value" for each entry whose value is a string, joined with "|"; "" when none.
std::string raz_string(const foundation::Dictionary& dictionary);
// Whether any value is not a string; false for an empty dictionary.
bool raz_hasNonStringKeysOrValues(const foundation::Dictionary& dictionary);
// The entries whose values are strings.
foundation::Dictionary raz_trimNonStringValues(const foundation::Dictionary& dictionary);
