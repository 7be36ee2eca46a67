#pragma once
// Internal to the core: the process-wide state of the VAVIze class. `lock` is the class
// monitor, a recursive lock over the app registry, the library registry and the
// configurable-class list, held through a whole configure or delete operation. The
// default app has a lock of its own, so that it can be read from any thread without the
// monitor.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Mutex.h"
#include "platform/dispatch/RecursiveMutex.h"
#include "platform/runtime/Class.h"

class VAVIze;

namespace vediriri_core {

struct ClassState {
    // The class lock, over the three below; recursive, as a configure holding it calls library code
    // that reads or changes the registries again.
    dispatch::RecursiveMutex lock;
    std::optional<std::map<std::string, std::shared_ptr<VAVIze>>> apps GUARDED_BY(lock);
    std::optional<std::map<std::string, std::string>> libraries GUARDED_BY(lock);
    std::vector<std::shared_ptr<runtime::Class>> configurableClasses GUARDED_BY(lock);

    dispatch::Mutex defaultAppMutex;
    std::shared_ptr<VAVIze> defaultApp GUARDED_BY(defaultAppMutex);

    dispatch::Mutex plistSwitchMutex;
    std::optional<std::optional<bool>> plistSwitch GUARDED_BY(plistSwitchMutex);  // read once per process
};

ClassState& classState();
void setDefaultApp(std::shared_ptr<VAVIze> app);
std::shared_ptr<VAVIze> currentDefaultApp();

}  // namespace vediriri_core
