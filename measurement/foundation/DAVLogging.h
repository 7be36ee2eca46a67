#pragma once
// What measurement logging writes through: the console back end's protocol, the service
// tag and the message-code text shared by the monitor and the few places that write to
// the utility logger directly (the measurement user defaults).

#include <cstdint>
#include <string>

inline constexpr const char kDAVMonitorLoggingTag[] = "<ZodAzevazirodo>";

// "I-ZUD%06ld": 41000 → "I-ZUD041000".
std::string DAVMessageCodeText(int64_t messageCode);

class DAVLogging {
public:
    virtual ~DAVLogging() = default;
    // Called on the monitor's queue, one call at a time.
    virtual void logMessage(const std::string& message, const std::string& logTag, int64_t messageCode,
                            int64_t logLevel) = 0;
};
