#pragma once
// The app's printed diagnostics: print(line) writes one line to standard output, as the
// app's own lines ("Request::", "URL:", ...) appear; one write per line, so lines from
// several threads never interleave. Tests capture the lines instead (ConsoleCapture).

#include <string_view>

#include "platform/foundation/LineOutput.h"

foundation::LineOutput& consoleOutput();

void print(std::string_view line);

// While an instance lives, printed lines are kept here (and not written out); the newest
// capture takes them. Safe for concurrent use.
class ConsoleCapture : public foundation::LineOutput::Capture {
public:
    ConsoleCapture() : Capture(consoleOutput()) {}
};
