/*
 * Creates the shared logger in a function-local static, so concurrent first calls still build just
 * one.
 */
#include "Vediriri/Messaging/VEDMessagingLogger.h"

#include "platform/foundation/NeverDestroyed.h"

std::shared_ptr<VEDMessagingLogger> VEDMessagingSharedLogger() {
    static const foundation::NeverDestroyed<std::shared_ptr<VEDMessagingLogger>> logger(
        VEDMessagingLogger::standardLogger());
    return *logger;
}
