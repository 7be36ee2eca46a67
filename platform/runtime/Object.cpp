/*
 * Implements the parts of the object base that depend on its dynamic type, and the store of
 * associated objects. Class, selector and protocol questions go through the registry by typeid, so
 * an object of an unregistered type has no class and answers from its C++ type alone. Associations
 * live in a map in the host, guarded by the host's own mutex.
 */
#include "platform/runtime/Object.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>

#include "platform/runtime/Class.h"
#include "platform/runtime/ClassRegistry.h"

namespace runtime {

namespace {

std::string demangledName(const char* mangled) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    // When demangling fails the raw name is used; free accepts the null pointer left in that case.
    std::string name = status == 0 && demangled ? demangled : mangled;
    std::free(demangled);
    return name;
}

}  // namespace

Object::~Object() = default;

std::shared_ptr<Class> Object::runtimeClass() const { return classForType(typeid(*this)); }

bool Object::respondsTo(std::string_view selector) const {
    auto cls = runtimeClass();
    return cls && cls->instancesRespondTo(selector);
}

bool Object::conformsTo(const Protocol& protocol) const {
    if (protocol.isAdoptedByType(*this)) return true;
    auto cls = runtimeClass();
    return cls && cls->conformsTo(protocol);
}

std::string Object::description() const {
    const std::string typeName = demangledName(typeid(*this).name());
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return "<" + typeName + ": " + address + ">";
}

void setAssociation(const Object& host, const void* key, std::shared_ptr<void> value, std::type_index type) {
    std::shared_ptr<void> released;  // let go after unlocking: its destructor may touch the host
    dispatch::MutexLock lock(host.associationsMutex_);
    auto it = host.associations_.find(key);
    // Locals are destroyed in reverse order, so the lock ends before the old value is dropped. The
    // erase is also needed because emplace would keep an existing entry.
    if (it != host.associations_.end()) {
        released = std::move(it->second.value);
        host.associations_.erase(it);
    }
    if (value) host.associations_.emplace(key, Object::Association{std::move(value), type});
}

std::shared_ptr<void> association(const Object& host, const void* key, std::type_index type,
                                  std::optional<std::type_index>* foundType) {
    dispatch::MutexLock lock(host.associationsMutex_);
    auto it = host.associations_.find(key);
    if (it == host.associations_.end()) return nullptr;
    // Types must match exactly: a value stored as a derived type is not found when read as its
    // base.
    if (it->second.type != type) {
        if (foundType) *foundType = it->second.type;
        return nullptr;
    }
    return it->second.value;
}

std::string classNameOfType(std::type_index type) {
    if (auto cls = classForType(type)) return cls->name();
    std::string name = demangledName(type.name());
    // For "a::b::c" the first pass gives "a.b::c" and the second "a.b.c".
    for (size_t at = name.find("::"); at != std::string::npos; at = name.find("::", at + 1)) name.replace(at, 2, ".");
    return name;
}

std::string className(const Object& object) { return classNameOfType(typeid(object)); }

}  // namespace runtime
