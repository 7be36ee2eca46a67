#pragma once
// The user-perceived characters (extended grapheme clusters) of a text, in order.

#include <string>
#include <string_view>
#include <vector>

std::vector<std::string> charactersOf(std::string_view text);
