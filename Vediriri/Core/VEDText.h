#pragma once
// Text checks of the core, with the platform's meanings (Unicode-aware through ICU).

#include <string>
#include <string_view>

// YES when every character of the UTF-8 text is alphanumeric in the platform's sense
// (a letter, mark or digit of any script) or one of `extra`; NO for invalid UTF-8.
bool VEDIsAlphanumericOr(std::string_view text, std::string_view extra);

// The platform's localized case-insensitive ordering (current locale): negative, zero
// or positive.
int VEDLocalizedCaseInsensitiveCompare(const std::string& left, const std::string& right);
