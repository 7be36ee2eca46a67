#pragma once

#include <cstddef>

namespace foundation::detail {

// The deepest nesting of arrays and dictionaries that the JSON and property-list readers
// accept: deeper input is refused rather than risking the stack.
inline constexpr size_t kMaximumNestingDepth = 512;

}  // namespace foundation::detail
