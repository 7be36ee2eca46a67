#pragma once
// The platform's plain process log (NSLog): one formatted line to standard error.
// Tests can capture the lines instead (LogCapture).

#include <functional>
#include <string>
#include <vector>

#include "platform/foundation/Format.h"

namespace foundation {

void logLine(const std::string& line);

template <class... Args>
void NSLog(std::string_view fmt, const Args&... args) {
    logLine(format(fmt, args...));
}

// While an instance lives, NSLog lines are kept here (and not written out).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    bool contains(std::string_view text) const;  // some line contains the text
    void clear();
};

}  // namespace foundation
