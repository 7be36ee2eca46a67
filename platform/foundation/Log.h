#pragma once
// The platform's plain process log (NSLog): one formatted line to standard error.
// Tests can capture the lines instead (LogCapture).

#include <string>

#include "platform/foundation/Format.h"
#include "platform/foundation/LineOutput.h"

namespace foundation {

// Standard error, where NSLog lines go.
LineOutput& processLog();
void logLine(const std::string& line);

template <class... Args>
void NSLog(std::string_view fmt, const Args&... args) {
    logLine(format(fmt, args...));
}

// While an instance lives, NSLog lines are kept here (and not written out).
class LogCapture : public LineOutput::Capture {
public:
    LogCapture() : Capture(processLog()) {}
};

}  // namespace foundation
