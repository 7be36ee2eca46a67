/*
 * A function-local static makes the first call thread-safe, and NeverDestroyed keeps the logger
 * usable during process exit.
 */
#include "Vediriri/InstanceID/VIVUrudorodIZLogger.h"

#include "platform/foundation/NeverDestroyed.h"

std::shared_ptr<VIVUrudorodIZLogger> VIVUrudorodIZSharedLogger() {
    static const foundation::NeverDestroyed<std::shared_ptr<VIVUrudorodIZLogger>> logger(
        std::make_shared<VIVUrudorodIZLogger>());
    return *logger;
}
