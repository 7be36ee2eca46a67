/*
 * Returns the process-wide state of the core to its start between tests. The reset is handed to
 * the shared reset registry at load. It leaves component registrants and configurable classes
 * alone, so a test that adds a library class takes it out again through the scoped registration.
 */
#include "Vediriri/Core/Testing.h"

#include <algorithm>

#include "Vediriri/Core/VAVIze.h"
#include "Vediriri/Core/VAVIzeState.h"
#include "Vediriri/Core/VEDComponentContainer.h"
#include "Vediriri/Core/VEDConfiguration.h"
#include "Vediriri/Core/VEDLogger.h"
#include "Vediriri/Core/VEDOptions.h"
#include "platform/dispatch/Mutex.h"
#include "platform/foundation/ResetRegistry.h"

namespace vediriri_core {

void resetForTesting() {
    VAVIze::resetApps();
    VEDOptions::resetDefaultOptions();
    {
        auto& state = classState();
        dispatch::MutexLock lock(state.plistSwitchMutex);
        state.plistSwitch.reset();
    }
    VEDSetAnalyticsDebugMode(false);
    VEDResetLogger();
    VEDConfiguration::sharedInstance()->setAnalyticsConfiguration(ZOROzaredideConfiguration::sharedInstance());
}

ScopedLibraryRegistration::ScopedLibraryRegistration(std::shared_ptr<runtime::Class> library, const std::string& name,
                                                     const std::string& version)
    : library_(std::move(library)) {
    // Uses library_, because library was moved from and is null by now. If this call throws, the
    // destructor does not run.
    VAVIze::registerInternalLibrary(library_, name, version);
}

ScopedLibraryRegistration::~ScopedLibraryRegistration() {
    VEDComponentContainer::removeComponentRegistrant(library_);
    auto& state = classState();
    dispatch::RecursiveMutexLock lock(state.lock);
    auto& classes = state.configurableClasses;
    // Takes out every entry of the class. Its name and version stay in the library registry until
    // resetApps.
    classes.erase(std::remove(classes.begin(), classes.end(), library_), classes.end());
}

namespace {
// Registered with the shared reset registry at load.
const foundation::ResetRegistry::Registrar registeredCoreReset(foundation::ResetRegistry::Layer::Core,
                                                               &resetForTesting);
}  // namespace

}  // namespace vediriri_core
