#pragma once
// vedtest::bytes: the bytes of a text, for tests that store or compare raw data.

#include <string_view>

#include "platform/foundation/Value.h"

namespace vedtest {

inline foundation::Data bytes(std::string_view text) { return foundation::Data(text.begin(), text.end()); }

}  // namespace vedtest
