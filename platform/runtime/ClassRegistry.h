#pragma once
// The process-wide registry of classes by name (and by the C++ type of their
// instances). Load-time hooks register the SDK's classes; tests register doubles for
// the length of a scope with ScopedClass. Safe from any thread.

#include <memory>
#include <string_view>
#include <typeindex>

#include "platform/runtime/Class.h"

namespace runtime {

// Registers the class under its name, replacing (and returning) any class registered
// under that name before.
std::shared_ptr<Class> registerClass(std::shared_ptr<Class> cls);
// Removes the class when it is the one registered under its name.
void unregisterClass(const std::shared_ptr<Class>& cls);

std::shared_ptr<Class> classNamed(std::string_view name);
// Protocols by name, for code that must not link the layer defining one: registered once
// (a later registration under the same name replaces it), never removed.
void registerProtocol(const Protocol& protocol);
std::shared_ptr<const Protocol> protocolNamed(std::string_view name);
std::shared_ptr<Class> classForType(std::type_index type);

// Registers a class for the life of the scope; at its end the class disappears and a
// class it displaced comes back.
class ScopedClass {
public:
    explicit ScopedClass(std::shared_ptr<Class> cls);
    ~ScopedClass();
    ScopedClass(const ScopedClass&) = delete;
    ScopedClass& operator=(const ScopedClass&) = delete;

    Class& operator*() const { return *cls_; }
    Class* operator->() const { return cls_.get(); }
    const std::shared_ptr<Class>& get() const { return cls_; }

private:
    std::shared_ptr<Class> cls_;
    std::shared_ptr<Class> displaced_;
};

}  // namespace runtime
