#pragma once
// DAVASLLogger: the monitor's console back end. Writes one line through the utility
// logger (VZULogBasic) at the level mapped from the monitor's (0–2 error, 3–5 warning,
// 6 notice, 7 debug and forced, anything else warning) with the code as "I-ZUD%06ld".
// The message is the line's argument, never its format: "%" signs print as they are.

#include "measurement/foundation/DAVLogging.h"

class DAVASLLogger : public DAVLogging {
public:
    void logMessage(const std::string& message, const std::string& logTag, int64_t messageCode,
                    int64_t logLevel) override;

    static int64_t VZULoggerLevelFromLogLevel(int64_t logLevel);
};
