/*
 * Keeps the process-wide tables that find classes by name or by C++ type, and protocols by name.
 * Lookups share a reader lock and return shared pointers, so a class found stays alive even if it
 * is unregistered afterwards. Changes take the writer lock, which lets the name and type tables be
 * updated as one step.
 */
#include "platform/runtime/ClassRegistry.h"

#include <map>

#include "platform/dispatch/SharedMutex.h"

namespace runtime {
namespace {

struct Registry {
    dispatch::SharedMutex mutex;
    std::map<std::string, std::shared_ptr<Class>, std::less<>> byName GUARDED_BY(mutex);
    std::map<std::type_index, std::shared_ptr<Class>> byType GUARDED_BY(mutex);
    std::map<std::string, std::shared_ptr<const Protocol>, std::less<>> protocols GUARDED_BY(mutex);
};

// Created on first use, so load-time hooks in any image may register into it.
Registry& registry() {
    static Registry* instance = new Registry;  // never destroyed: static destructors may still look classes up
    return *instance;
}

}  // namespace

std::shared_ptr<Class> registerClass(std::shared_ptr<Class> cls) {
    auto& r = registry();
    dispatch::WriterMutexLock lock(r.mutex);
    std::shared_ptr<Class> previous;
    if (auto it = r.byName.find(cls->name()); it != r.byName.end()) {
        previous = it->second;
        // Drops the old class's type entry too. If the new class has a different instance type, or
        // none, a lookup by the old type would otherwise still find the replaced class.
        if (previous->instanceType()) r.byType.erase(*previous->instanceType());
    }
    // Must come before the next statement, which moves cls away.
    if (cls->instanceType()) r.byType[*cls->instanceType()] = cls;
    r.byName.insert_or_assign(cls->name(), std::move(cls));
    return previous;
}

void unregisterClass(const std::shared_ptr<Class>& cls) {
    auto& r = registry();
    dispatch::WriterMutexLock lock(r.mutex);
    auto it = r.byName.find(cls->name());
    // Compares identity, not just the name, so a class that has since been replaced cannot remove
    // its successor.
    if (it == r.byName.end() || it->second != cls) return;
    r.byName.erase(it);
    if (cls->instanceType()) {
        auto typeIt = r.byType.find(*cls->instanceType());
        if (typeIt != r.byType.end() && typeIt->second == cls) r.byType.erase(typeIt);
    }
}

std::shared_ptr<Class> classNamed(std::string_view name) {
    auto& r = registry();
    dispatch::ReaderMutexLock lock(r.mutex);
    auto it = r.byName.find(name);
    return it == r.byName.end() ? nullptr : it->second;
}

void registerProtocol(const Protocol& protocol) {
    auto& r = registry();
    dispatch::WriterMutexLock lock(r.mutex);
    // Stores a copy, so the caller's protocol need not outlive the call.
    r.protocols.insert_or_assign(protocol.name(), std::make_shared<const Protocol>(protocol));
}

std::shared_ptr<const Protocol> protocolNamed(std::string_view name) {
    auto& r = registry();
    dispatch::ReaderMutexLock lock(r.mutex);
    auto it = r.protocols.find(name);
    return it == r.protocols.end() ? nullptr : it->second;
}

std::shared_ptr<Class> classForType(std::type_index type) {
    auto& r = registry();
    dispatch::ReaderMutexLock lock(r.mutex);
    auto it = r.byType.find(type);
    return it == r.byType.end() ? nullptr : it->second;
}

ScopedClass::ScopedClass(std::shared_ptr<Class> cls) : cls_(std::move(cls)), displaced_(registerClass(cls_)) {}

ScopedClass::~ScopedClass() {
    unregisterClass(cls_);
    // Puts back the class this scope pushed aside. Scopes nested on one name therefore unwind
    // correctly when destroyed in reverse order, each restoring the one before it.
    if (displaced_) registerClass(displaced_);
}

}  // namespace runtime
