#include "measurement/foundation/DAVASLLogger.h"

#include "platform/foundation/Format.h"
#include "platform/utilities/Logger.h"

std::string DAVMessageCodeText(int64_t messageCode) { return foundation::format("I-ZUD%06ld", long(messageCode)); }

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
