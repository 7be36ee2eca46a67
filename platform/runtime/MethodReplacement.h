#pragma once
// Replacing and adding instance operations of runtime classes at run time, under the
// runtime's own names.
//
// - class_getInstanceMethod(cls, selector): the method the class answers for the selector,
//   its own or the nearest superclass's, or none. The method belongs to the class that
//   defines it: replacing an inherited method's implementation changes it for that class
//   and every subclass that does not define its own.
// - method_setImplementation(method, imp) installs imp and answers the implementation it
//   displaced, which stays callable (callImplementation) with a receiver and the arguments.
// - class_addMethod(cls, selector, imp, types) adds an own method with its type encoding;
//   NO when the class already defines the selector itself, or while a
//   ScopedMethodAdditionFailure is alive (a test double for a runtime that refuses).
// - class_getMethodImplementation(cls, selector): the implementation the class runs for the
//   selector, or forwardingImplementation() for one it lacks. The forwarding implementation
//   raises NSInvalidArgumentException (unrecognized selector) when invoked, and
//   callImplementation raises the same for it.
// - protocol_getMethodDescription(protocol, selector, isRequired, isInstance): the selector
//   and type encoding the protocol declares for that kind of method, or none.
//
// Implementations are compared by identity (the pointer). Safe from any thread; each class
// locks its own table, and a replacement is atomic per method.

#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/Class.h"
#include "platform/runtime/Protocol.h"

namespace runtime {

struct Method {
    std::shared_ptr<Class> owner;
    std::string selector;
};

std::optional<Method> class_getInstanceMethod(const std::shared_ptr<Class>& cls, std::string_view selector);
Implementation method_setImplementation(const Method& method, Implementation imp);
// The type encoding the method was added with ("" when it was defined in code).
std::string method_getTypeEncodingForTesting(const Method& method);
[[nodiscard]] bool class_addMethod(Class& cls, std::string selector, Implementation imp, std::string types);
Implementation class_getMethodImplementation(const Class& cls, std::string_view selector);
// One for the whole process, never destroyed.
const Implementation& forwardingImplementation();
std::optional<MethodDescription> protocol_getMethodDescription(const Protocol& protocol, std::string_view selector,
                                                               bool isRequiredMethod, bool isInstanceMethod);

// An implementation from a function of the receiver and the operation's arguments.
template <class Sig, class F>
Implementation makeImplementation(F&& function) {
    return std::make_shared<const std::any>(typename Signature<Sig>::InstanceFunction(std::forward<F>(function)));
}

// Runs an implementation with a receiver; raises as for an unrecognized selector when it is
// null, the forwarding implementation, or of another signature.
template <class Sig, class... A>
typename Signature<Sig>::Result callImplementation(const Implementation& imp, Object& receiver,
                                                   std::string_view selector, A&&... args) {
    auto* function = imp ? std::any_cast<typename Signature<Sig>::InstanceFunction>(imp.get()) : nullptr;
    if (!function) {
        auto cls = receiver.runtimeClass();
        throwUnrecognizedSelector('-', cls ? cls->name() : receiver.description(), selector);
    }
    return (*function)(receiver, std::forward<A>(args)...);
}

// While alive, class_addMethod fails. Scopes nest; safe from any thread.
class ScopedMethodAdditionFailure {
public:
    ScopedMethodAdditionFailure();
    ~ScopedMethodAdditionFailure();
    ScopedMethodAdditionFailure(const ScopedMethodAdditionFailure&) = delete;
    ScopedMethodAdditionFailure& operator=(const ScopedMethodAdditionFailure&) = delete;
};

}  // namespace runtime
