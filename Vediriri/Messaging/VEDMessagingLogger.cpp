#include "Vediriri/Messaging/VEDMessagingLogger.h"

std::shared_ptr<VEDMessagingLogger> VEDMessagingSharedLogger() {
    // Never destroyed: a background thread may log while the process exits.
    static const auto* logger = new std::shared_ptr<VEDMessagingLogger>(VEDMessagingLogger::standardLogger());
    return *logger;
}
