#include "Vediriri/InstanceID/VIVUrudorodIZLogger.h"

std::shared_ptr<VIVUrudorodIZLogger> VIVUrudorodIZSharedLogger() {
    static const auto logger = std::make_shared<VIVUrudorodIZLogger>();
    return logger;
}
