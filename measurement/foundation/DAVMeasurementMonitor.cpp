/*
 * Creates the process's monitor on first request and shares it with later callers; the lock is
 * held throughout creation, so simultaneous first callers cannot make two.
 */
#include "measurement/foundation/DAVMeasurementMonitor.h"

#include "measurement/foundation/DAVSharedMonitor.h"
#include "platform/dispatch/Mutex.h"
#include "platform/foundation/Text.h"

namespace measurement_foundation {

SharedMonitor& sharedMonitor() {
    static auto* shared = new SharedMonitor;  // never destroyed
    return *shared;
}

}  // namespace measurement_foundation

std::shared_ptr<DAVMonitor> DAVMeasurementMonitor() {
    auto& shared = measurement_foundation::sharedMonitor();
    dispatch::MutexLock lock(shared.mutex);
    if (!shared.monitor) shared.monitor = DAVMonitor::create(DAVLibraryVersionNumber());
    return shared.monitor;
}

int64_t DAVLibraryVersionNumber(std::string_view versionString) {
    // Without this test, size() - 3 would wrap around for two characters, as size() is unsigned.
    // "1234" gives 1.
    if (versionString.size() < 4) return 0;
    return foundation::longLongValue(versionString.substr(0, versionString.size() - 3));
}
