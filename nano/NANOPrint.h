#pragma once
// Failure texts of the message modules and their callbacks go to standard output,
// exactly as formatted (a text ends a line only where it says "\n"), unless a program whose
// standard output carries its results sends them to standard error instead
// (printFailuresToStandardError, once at start, before any thread decodes).

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/foundation/Format.h"

namespace nano {

inline bool& failuresGoToStandardError() {
    static bool toStandardError = false;
    return toStandardError;
}

inline void printFailuresToStandardError() { failuresGoToStandardError() = true; }

template <class... Args>
void print(std::string_view fmt, const Args&... args) {
    const std::string text = foundation::format(fmt, args...);
    FILE* stream = failuresGoToStandardError() ? stderr : stdout;
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace nano
