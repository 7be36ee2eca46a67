#include "platform/foundation/Log.h"

#include <unistd.h>

namespace foundation {

LineOutput& processLog() {
    static LineOutput* output = new LineOutput(STDERR_FILENO);  // lives for the process, usable during exit
    return *output;
}

void logLine(const std::string& line) { processLog().write(line); }

}  // namespace foundation
