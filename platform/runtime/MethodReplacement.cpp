/*
 * Looks up, replaces and adds instance methods by working on the method tables that the classes
 * themselves hold. A lookup yields the owning class with the selector, and the replacement and
 * type queries then go to that owner. A process-wide counter makes additions fail while it is
 * above zero.
 */
#include "platform/runtime/MethodReplacement.h"

#include <atomic>

namespace runtime {
namespace {

std::atomic<int> methodAdditionFailures{0};

}  // namespace

std::optional<Method> class_getInstanceMethod(const std::shared_ptr<Class>& cls, std::string_view selector) {
    for (auto owner = cls; owner; owner = owner->superclass()) {
        // Asking each class for its own table only, from the given class upwards, finds the
        // definer, so a later replacement lands there and not on the subclass.
        if (owner->ownInstanceImplementation(selector)) return Method{owner, std::string(selector)};
    }
    return std::nullopt;
}

Implementation method_setImplementation(const Method& method, Implementation imp) {
    return method.owner->setInstanceImplementation(method.selector, std::move(imp));
}

std::string method_getTypeEncodingForTesting(const Method& method) {
    return method.owner->ownInstanceTypes(method.selector);
}

bool class_addMethod(Class& cls, std::string selector, Implementation imp, std::string types) {
    if (methodAdditionFailures.load() > 0) return false;
    return cls.addInstanceImplementation(std::move(selector), std::move(imp), std::move(types));
}

Implementation class_getMethodImplementation(const Class& cls, std::string_view selector) {
    auto imp = cls.instanceImplementation(selector);
    return imp ? imp : forwardingImplementation();
}

const Implementation& forwardingImplementation() {
    // The std::any inside is empty, so a cast to any function type gives null and
    // callImplementation raises.
    static const Implementation* forwarding = new Implementation(std::make_shared<const std::any>());
    return *forwarding;
}

std::optional<MethodDescription> protocol_getMethodDescription(const Protocol& protocol, std::string_view selector,
                                                               bool isRequiredMethod, bool isInstanceMethod) {
    return protocol.methodDescription(selector, isRequiredMethod, isInstanceMethod);
}

ScopedMethodAdditionFailure::ScopedMethodAdditionFailure() { ++methodAdditionFailures; }
ScopedMethodAdditionFailure::~ScopedMethodAdditionFailure() { --methodAdditionFailures; }

}  // namespace runtime
