#include "platform/runtime/Object.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>

#include "platform/runtime/Class.h"
#include "platform/runtime/ClassRegistry.h"

namespace runtime {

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
    int status = 0;
    const char* mangled = typeid(*this).name();
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string typeName = status == 0 && demangled ? demangled : mangled;
    std::free(demangled);
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return "<" + typeName + ": " + address + ">";
}

void setAssociation(const Object& host, const void* key, std::shared_ptr<void> value, std::type_index type) {
    std::shared_ptr<void> released;  // let go after unlocking: its destructor may touch the host
    std::lock_guard lock(host.associationsMutex_);
    auto it = host.associations_.find(key);
    if (it != host.associations_.end()) {
        released = std::move(it->second.value);
        host.associations_.erase(it);
    }
    if (value) host.associations_.emplace(key, Object::Association{std::move(value), type});
}

std::shared_ptr<void> association(const Object& host, const void* key, std::type_index type) {
    std::lock_guard lock(host.associationsMutex_);
    auto it = host.associations_.find(key);
    if (it == host.associations_.end() || it->second.type != type) return nullptr;
    return it->second.value;
}

}  // namespace runtime
