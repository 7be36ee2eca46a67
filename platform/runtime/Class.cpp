/*
 * Implements the locked method tables behind a runtime class and the lookup that walks its
 * superclasses. Each accessor takes the class's own mutex, copies out or changes an entry, and
 * releases the mutex on return, so the implementation found is run by the caller with no lock
 * held.
 */
#include "platform/runtime/Class.h"

#include "platform/foundation/Exception.h"

namespace runtime {

void throwUnrecognizedSelector(char kind, std::string_view className, std::string_view selector) {
    std::string reason;
    reason += kind;
    reason += "[" + std::string(className) + " " + std::string(selector) + "]: unrecognized selector sent to ";
    reason += kind == '+' ? "class" : "instance";
    throw foundation::Exception(foundation::NSInvalidArgumentException, reason);
}

void Class::addProtocol(std::string protocolName) {
    dispatch::MutexLock lock(mutex_);
    protocols_.insert(std::move(protocolName));
}

bool Class::conformsTo(const Protocol& protocol) const {
    dispatch::MutexLock lock(mutex_);
    return protocols_.count(protocol.name()) > 0;
}

void Class::setClassMethod(std::string selector, std::any imp) {
    dispatch::MutexLock lock(mutex_);
    classMethods_.insert_or_assign(std::move(selector), std::move(imp));
}

Implementation Class::ownInstanceImplementation(std::string_view selector) const {
    dispatch::MutexLock lock(mutex_);
    auto it = instanceMethods_.find(selector);
    return it == instanceMethods_.end() ? nullptr : it->second.imp;
}

Implementation Class::instanceImplementation(std::string_view selector) const {
    for (const Class* cls = this; cls; cls = cls->superclass_.get()) {
        // Each class is locked only for its own lookup, so two locks of the chain are never held
        // together. The test is on the pointer: a box with nothing in it is still non-null and
        // ends the walk, hiding a superclass's implementation.
        if (auto imp = cls->ownInstanceImplementation(selector)) return imp;
    }
    return nullptr;
}

Implementation Class::setInstanceImplementation(std::string selector, Implementation imp) {
    dispatch::MutexLock lock(mutex_);
    // A new selector gets an entry with a null implementation, which the swap then hands back as
    // "none replaced". An existing entry keeps its type encoding.
    auto& method = instanceMethods_[std::move(selector)];
    std::swap(method.imp, imp);
    return imp;
}

bool Class::addInstanceImplementation(std::string selector, Implementation imp, std::string types) {
    dispatch::MutexLock lock(mutex_);
    // try_emplace leaves an existing entry untouched and reports false; an inherited operation
    // does not count, because only this class's table is consulted.
    return instanceMethods_.try_emplace(std::move(selector), InstanceMethod{std::move(imp), std::move(types)}).second;
}

std::string Class::ownInstanceTypes(std::string_view selector) const {
    dispatch::MutexLock lock(mutex_);
    auto it = instanceMethods_.find(selector);
    return it == instanceMethods_.end() ? std::string() : it->second.types;
}

bool Class::respondsTo(std::string_view selector) const {
    dispatch::MutexLock lock(mutex_);
    return classMethods_.find(selector) != classMethods_.end();
}

std::any Class::classMethod(std::string_view selector) const {
    dispatch::MutexLock lock(mutex_);
    auto it = classMethods_.find(selector);
    return it == classMethods_.end() ? std::any() : it->second;
}

}  // namespace runtime
