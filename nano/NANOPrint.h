#pragma once
// Failure texts of the message modules and their callbacks go to standard output,
// exactly as formatted (a text ends a line only where it says "\n").

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/foundation/Format.h"

namespace nano {

template <class... Args>
void print(std::string_view fmt, const Args&... args) {
    const std::string text = foundation::format(fmt, args...);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace nano
