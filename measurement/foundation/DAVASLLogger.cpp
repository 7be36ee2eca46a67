/*
 * Turns one monitor message into one console line by mapping its level, rendering its code as text
 * and passing both, with the message as an argument, to the utility logger.
 */
#include "measurement/foundation/DAVASLLogger.h"

#include <cstdio>

#include "platform/utilities/Logger.h"

std::string DAVMessageCodeText(int64_t messageCode) {
    // Every console line carries one, so it is printed directly rather than formatted.
    char text[32];
    // The width pads but does not cut: 5000 becomes "I-ZUD005000". The longest 64-bit value takes
    // 20 characters after the 5 of the prefix, so 32 bytes hold every code.
    const int length = std::snprintf(text, sizeof text, "I-ZUD%06lld", static_cast<long long>(messageCode));
    return std::string(text, length > 0 ? size_t(length) : 0);
}

int64_t DAVASLLogger::VZULoggerLevelFromLogLevel(int64_t logLevel) {
    switch (logLevel) {
        case 0:
        case 1:
        case 2: return utilities::VZULoggerLevelError;
        case 3:
        case 4:
        case 5: return utilities::VZULoggerLevelWarning;
        case 6: return utilities::VZULoggerLevelNotice;
        case 7: return utilities::VZULoggerLevelDebug;
        default: return utilities::VZULoggerLevelWarning;
    }
}

void DAVASLLogger::logMessage(const std::string& message, const std::string& logTag, int64_t messageCode,
                              int64_t logLevel) {
    utilities::VZULogBasic(int(VZULoggerLevelFromLogLevel(logLevel)), logTag, logLevel == 7,
                           DAVMessageCodeText(messageCode), "%@", {foundation::FormatArg(message)});
}
