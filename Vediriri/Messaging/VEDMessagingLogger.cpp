#include "Vediriri/Messaging/VEDMessagingLogger.h"

std::shared_ptr<VEDMessagingLogger> VEDMessagingLogger::standardLogger() { return std::make_shared<VEDMessagingLogger>(); }

std::string VEDMessagingLogger::formatMessageCode(long messageCode) {
    return foundation::format("I-RAZ%06ld", messageCode);
}

void VEDMessagingLogger::log(int level, const char* /*func*/, long messageCode, std::string_view format,
                             std::initializer_list<foundation::FormatArg> args) const {
    VEDLogBasic(level, kVEDMessagingLoggerService, formatMessageCode(messageCode), format, args);
}

std::shared_ptr<VEDMessagingLogger> VEDMessagingSharedLogger() {
    // Never destroyed: a background thread may log while the process exits.
    static const auto* logger = new std::shared_ptr<VEDMessagingLogger>(VEDMessagingLogger::standardLogger());
    return *logger;
}
