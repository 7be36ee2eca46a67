#include "Vediriri/InstanceID/VIVUrudorodIZLogger.h"

std::string VIVUrudorodIZLogger::formatMessageCode(long messageCode) {
    return foundation::format("I-IID%06ld", messageCode);
}

void VIVUrudorodIZLogger::log(int level, const char* /*func*/, long messageCode, std::string_view format,
                              std::initializer_list<foundation::FormatArg> args) const {
    VEDLogBasic(level, kVIVUrudorodIZLoggerService, formatMessageCode(messageCode), format, args);
}

std::shared_ptr<VIVUrudorodIZLogger> VIVUrudorodIZSharedLogger() {
    static const auto logger = std::make_shared<VIVUrudorodIZLogger>();
    return logger;
}
