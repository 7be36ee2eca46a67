/*
 * Looks up or creates an object in a registry attached to the host, all under one process-wide
 * lock. A missing key is first marked with an entry whose object is null, then the creation block
 * runs, and its result replaces the mark or removes it.
 */
#include "Vediriri/Core/VAVIzeAssociationRegistration.h"

#include <map>
#include <optional>

#include "platform/dispatch/RecursiveMutex.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Format.h"

namespace {

struct RegisteredObject {
    std::shared_ptr<void> object;  // null while the creation block runs (the in-progress marker)
    std::type_index type = typeid(void);
};
using Registry = std::map<std::string, RegisteredObject>;

// Only the address matters: it identifies the registry among the host's associated objects.
const char kAssociationKey = 0;

// Recursive: a creation block, run under it, may request another host's or key's object.
dispatch::RecursiveMutex& classLock() {
    static dispatch::RecursiveMutex lock;
    return lock;
}

}  // namespace

std::shared_ptr<void> VAVIzeAssociationRegistration::registeredObject(
    const runtime::Object& host, const std::string& key, std::type_index type,
    const std::function<std::shared_ptr<void>()>& creationBlock) {
    dispatch::RecursiveMutexLock lock(classLock());
    auto registry = runtime::associatedObject<Registry>(host, &kAssociationKey);
    if (!registry) {
        registry = std::make_shared<Registry>();
        // Attached before the block runs, so that a nested request for the same host finds this
        // registry and its marks.
        runtime::setAssociatedObject(host, &kAssociationKey, registry);
    }
    if (auto it = registry->find(key); it != registry->end()) {
        if (!it->second.object) {
            throw foundation::Exception("Reentering registeredObjectWithHost:key:creationBlock: not allowed",
                                        foundation::format("host: %@ key: %@", host.description(), key));
        }
        return it->second.type == type ? it->second.object : nullptr;
    }
    (*registry)[key] = RegisteredObject{};
    auto created = creationBlock();
    if (created) {
        (*registry)[key] = RegisteredObject{created, type};
    } else {
        // Without this the mark would stay, and the next request would raise instead of running a
        // block.
        registry->erase(key);
    }
    return created;
}
