/*
 * Joins prefix and number into the message code and forwards to VEDLogBasic; %06ld pads with zeros
 * but never truncates, so 1234567 keeps seven digits.
 */
#include "Vediriri/Core/VEDCodedLogger.h"

std::string VEDFormatMessageCode(std::string_view prefix, long messageCode) {
    return std::string(prefix) + foundation::format("%06ld", messageCode);
}

void VEDCodedLogger::log(int level, const char* /*func*/, long messageCode, std::string_view format,
                         std::initializer_list<foundation::FormatArg> args) const {
    VEDLogBasic(level, service_, VEDFormatMessageCode(prefix_, messageCode), format, args);
}
