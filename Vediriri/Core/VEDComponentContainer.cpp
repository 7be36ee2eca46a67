/*
 * Keeps a process-wide list of library classes and builds each app's table of creation blocks from
 * it. Constructing a container asks each class for its components and stores their blocks by
 * protocol name, running the eager ones on the way. A lookup goes to the cache first and then to
 * the table; both it and the eager path end in instantiateInstanceForProtocol, which fills the
 * cache. The list has a plain mutex of its own, while each container's tables have a recursive
 * one.
 */
#include "Vediriri/Core/VEDComponentContainer.h"

#include <algorithm>

#include "Vediriri/Core/VAVIze.h"
#include "Vediriri/Core/VEDLibrary.h"
#include "Vediriri/Core/VEDLogger.h"
#include "platform/dispatch/Mutex.h"
#include "platform/foundation/NeverDestroyed.h"

namespace {

struct RegistrantSet {
    dispatch::Mutex mutex;
    VEDComponentContainer::Registrants classes GUARDED_BY(mutex);
};

RegistrantSet& registrantSet() {
    static foundation::NeverDestroyed<RegistrantSet> set;
    return *set;
}

}  // namespace

void VEDComponentContainer::registerAsComponentRegistrant(std::shared_ptr<runtime::Class> cls) {
    auto& set = registrantSet();
    dispatch::MutexLock lock(set.mutex);
    registerAsComponentRegistrant(std::move(cls), set.classes);
}

// Takes no lock itself, so a shared set must be locked by the caller, as the overload above does.
// Classes are compared by pointer, not by name.
void VEDComponentContainer::registerAsComponentRegistrant(std::shared_ptr<runtime::Class> cls, Registrants& set) {
    if (std::find(set.begin(), set.end(), cls) == set.end()) set.push_back(std::move(cls));
}

VEDComponentContainer::Registrants VEDComponentContainer::componentRegistrants() {
    auto& set = registrantSet();
    dispatch::MutexLock lock(set.mutex);
    // Returned by value, so callers go through the list without holding the mutex, and a container
    // being populated is not affected by later registrations.
    return set.classes;
}

void VEDComponentContainer::removeComponentRegistrant(const std::shared_ptr<runtime::Class>& cls) {
    auto& set = registrantSet();
    dispatch::MutexLock lock(set.mutex);
    set.classes.erase(std::remove(set.classes.begin(), set.classes.end(), cls), set.classes.end());
}

VEDComponentContainer::VEDComponentContainer(std::shared_ptr<VAVIze> app)
    : VEDComponentContainer(std::move(app), componentRegistrants()) {}

VEDComponentContainer::VEDComponentContainer(std::shared_ptr<VAVIze> app, const Registrants& registrants) : app_(app) {
    populate(registrants);
}

void VEDComponentContainer::populate(const Registrants& registrants) {
    dispatch::RecursiveMutexLock lock(mutex_);
    auto app = app_.lock();
    // With a null or already released app this is false, and components of timing 2 stay lazy.
    bool isDefaultApp = app && app->isDefaultApp();
    for (const auto& cls : registrants) {
        auto components = cls->invoke<VEDLibrary::ComponentsToRegister>(VEDLibrary::kComponentsToRegisterSelector);
        for (const auto& component : components) {
            const std::string& name = component->protocol().name();
            if (components_.count(name)) {
                VEDLogError(kVEDLoggerCore, "I-COR000029",
                            "Attempted to register protocol %@, but it already has an implementation.", name);
                continue;
            }
            components_[name] = component->creationBlock();
            long timing = component->instantiationTiming();
            if (timing == VEDInstantiationTimingAlwaysEager ||
                (timing == VEDInstantiationTimingEagerInDefaultApp && isDefaultApp)) {
                // An eager block sees only what is registered so far: if a block of the first
                // class asks for a protocol that only the second class declares, it gets null.
                instantiateInstanceForProtocol(component->protocol(), component->creationBlock());
            }
        }
    }
}

runtime::Id VEDComponentContainer::instanceForProtocol(const runtime::Protocol& protocol) {
    dispatch::RecursiveMutexLock lock(mutex_);
    if (auto it = cachedInstances_.find(protocol.name()); it != cachedInstances_.end()) return it->second;
    auto block = components_.find(protocol.name());
    if (block == components_.end()) return nullptr;
    VEDComponentCreationBlock creationBlock = block->second;  // the block may replace the table
    return instantiateInstanceForProtocol(protocol, creationBlock);
}

runtime::Id VEDComponentContainer::instantiateInstanceForProtocol(const runtime::Protocol& protocol,
                                                                  const VEDComponentCreationBlock& creationBlock) {
    if (!creationBlock) return nullptr;
    dispatch::RecursiveMutexLock lock(mutex_);
    bool isCacheable = false;
    // Nothing is cached until the block returns, so a lookup of the same protocol from inside it
    // runs the block again.
    runtime::Id instance = creationBlock(*this, &isCacheable);
    // A null result is not cached either; the next lookup runs the block once more.
    if (!instance) return nullptr;
    if (!instance->conformsTo(protocol)) {
        VEDLogError(kVEDLoggerCore, "I-COR000030",
                    "An instance conforming to %@ was requested, but the instance provided does not conform to the "
                    "protocol",
                    protocol.name());
    }
    // Replaces an instance cached earlier, which can happen when this method is called directly,
    // since it does not consult the cache.
    if (isCacheable) cachedInstances_[protocol.name()] = instance;
    return instance;
}

void VEDComponentContainer::removeAllCachedInstances() {
    dispatch::RecursiveMutexLock lock(mutex_);
    auto app = app_.lock();
    auto instances = cachedInstances_;  // a maintainer may look things up while it hears the news
    for (const auto& [name, instance] : instances) {
        if (auto maintainer = std::dynamic_pointer_cast<VEDComponentLifecycleMaintainer>(instance)) {
            maintainer->appWillBeDeleted(app);
        }
    }
    // Cleared only after the loop, so that a lookup made by a maintainer still gets the cached
    // instances rather than new ones.
    cachedInstances_.clear();
}

std::map<std::string, VEDComponentCreationBlock> VEDComponentContainer::components() const {
    dispatch::RecursiveMutexLock lock(mutex_);
    return components_;
}

std::map<std::string, runtime::Id> VEDComponentContainer::cachedInstances() const {
    dispatch::RecursiveMutexLock lock(mutex_);
    return cachedInstances_;
}
