#include "measurement/foundation/DAVMeasurementMonitor.h"

#include <mutex>

#include "platform/foundation/Text.h"

namespace {

std::mutex monitorMutex;
// Never destroyed: reports may come from background threads while the process exits.
std::shared_ptr<DAVMonitor>& sharedMonitor() {
    static auto* monitor = new std::shared_ptr<DAVMonitor>;
    return *monitor;
}

}  // namespace

std::shared_ptr<DAVMonitor> DAVMeasurementMonitor() {
    std::lock_guard lock(monitorMutex);
    auto& monitor = sharedMonitor();
    if (!monitor) monitor = DAVMonitor::create(DAVLibraryVersionNumber());
    return monitor;
}

int64_t DAVLibraryVersionNumber(std::string_view versionString) {
    if (versionString.size() < 4) return 0;
    return foundation::longLongValue(versionString.substr(0, versionString.size() - 3));
}

void resetSharedMonitorForTesting() {
    std::lock_guard lock(monitorMutex);
    // The old monitor is left to whoever still holds it: its queue may still be writing.
    sharedMonitor().reset();
}
