#pragma once
// VEDComponentContainer: one per app; collects the components that the registered
// library classes declare and hands out the object that provides a protocol, keyed by
// the protocol's name.
//
// Populating (the constructor) asks each registrant class for "componentsToRegister" in
// registration order; the first component for a protocol wins (a later one is skipped
// with I-COR000029). Components of timing 1, and of timing 2 when the app is the default
// app, are created at once. A lookup answers the cached instance or runs the creation
// block; an instance that does not adopt its protocol is logged (I-COR000030) and used
// all the same; a protocol nobody provides gives null without a log line.
//
// The container is safe from any thread: one recursive lock covers lookups, creation
// blocks included (a block may look up other protocols in the same container).

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Vediriri/Core/VEDComponent.h"
#include "platform/dispatch/RecursiveMutex.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"
#include "platform/runtime/Protocol.h"

class VAVIze;
namespace vediriri_core {
class ScopedLibraryRegistration;
}

class VEDComponentContainer : public runtime::Object {
public:
    using Registrants = std::vector<std::shared_ptr<runtime::Class>>;

    // Adds the class to the process-wide registrant set (once; classes are never removed,
    // but by a test's vediriri_core::ScopedLibraryRegistration when it ends).
    static void registerAsComponentRegistrant(std::shared_ptr<runtime::Class> cls);
    static void registerAsComponentRegistrant(std::shared_ptr<runtime::Class> cls, Registrants& set);
    // The process-wide registrant set, in registration order.
    static Registrants componentRegistrants();

    // Populated from the registrant set as it is now.
    explicit VEDComponentContainer(std::shared_ptr<VAVIze> app);
    VEDComponentContainer(std::shared_ptr<VAVIze> app, const Registrants& registrants);

    std::shared_ptr<VAVIze> app() const { return app_.lock(); }

    runtime::Id instanceForProtocol(const runtime::Protocol& protocol);
    // Runs the block once (null block: null); caches the result when the block allows it.
    runtime::Id instantiateInstanceForProtocol(const runtime::Protocol& protocol,
                                               const VEDComponentCreationBlock& creationBlock);
    // Tells cached VEDComponentLifecycleMaintainer instances that the app is about to be
    // deleted, then empties the cache; the creation blocks stay.
    void removeAllCachedInstances();

    std::map<std::string, VEDComponentCreationBlock> components() const;
    std::map<std::string, runtime::Id> cachedInstances() const;

private:
    friend class vediriri_core::ScopedLibraryRegistration;
    static void removeComponentRegistrant(const std::shared_ptr<runtime::Class>& cls);

    void populate(const Registrants& registrants);

    const std::weak_ptr<VAVIze> app_;
    // Recursive: a creation block, run under it, may look up other protocols of this container.
    mutable dispatch::RecursiveMutex mutex_;
    // Protocol name → creation block, and protocol name → instance.
    std::map<std::string, VEDComponentCreationBlock> components_ GUARDED_BY(mutex_);
    std::map<std::string, runtime::Id> cachedInstances_ GUARDED_BY(mutex_);
};
