#pragma once
// The shortest text that reads back as the same double ("0.1", "1", "1e+20", "nan", "inf").

#include <string>

namespace foundation::detail {

std::string shortestReal(double value);

}  // namespace foundation::detail
