/*
 * Formats a double through std::to_chars, which ignores the locale.
 */
#include "platform/foundation/detail/ShortestReal.h"

#include <charconv>

namespace foundation::detail {

std::string shortestReal(double value) {
    char buffer[64];
    // The longest result, such as "-2.2250738585072014e-308", has 24 characters, so the buffer
    // always suffices.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

}  // namespace foundation::detail
