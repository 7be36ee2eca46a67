/*
 * Holds one process-wide settings provider behind a mutex. Installing swaps a shared pointer to an
 * immutable function; reading copies that pointer under the lock and calls the function after
 * releasing it. The reset goes through the same setter.
 */
#include "measurement/database/DAVDatabaseSettings.h"

#include <memory>
#include <mutex>

#include "platform/dispatch/Mutex.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/ResetRegistry.h"

namespace {

struct InstalledProvider {
    dispatch::Mutex mutex;
    std::shared_ptr<const DAVDatabaseSettingsProvider> provider GUARDED_BY(mutex);  // null: the defaults
};

// Never destroyed: the worker queue may read the settings while the process exits.
InstalledProvider& installed() {
    static foundation::NeverDestroyed<InstalledProvider> shared;
    return *shared;
}

}  // namespace

void DAVDatabaseSetSettingsProvider(DAVDatabaseSettingsProvider provider) {
    // An empty function is stored as a null pointer, so the reader needs only one test. The
    // allocation happens before the lock is taken.
    auto replacement = provider ? std::make_shared<const DAVDatabaseSettingsProvider>(std::move(provider)) : nullptr;
    dispatch::MutexLock lock(installed().mutex);
    installed().provider = std::move(replacement);
}

DAVDatabaseSettings DAVDatabaseCurrentSettings() {
    std::shared_ptr<const DAVDatabaseSettingsProvider> provider;
    {
        dispatch::MutexLock lock(installed().mutex);
        // The copied pointer keeps this provider alive through the call below, even if another
        // thread replaces it meanwhile.
        provider = installed().provider;
    }
    return provider ? (*provider)() : DAVDatabaseSettings{};
}

namespace measurement_database {

void resetForTesting() { DAVDatabaseSetSettingsProvider(nullptr); }

namespace {
const foundation::ResetRegistry::Registrar registeredMeasurementDatabaseReset(
    foundation::ResetRegistry::Layer::MeasurementDatabase, &resetForTesting);
}  // namespace

}  // namespace measurement_database
