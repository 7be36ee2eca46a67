#pragma once
// runtime::Class: a class reachable by name at run time, with named class operations
// ("+selector"), named instance operations ("-selector") and the protocols it declares.
//
// An operation is registered with its exact signature and must be invoked with the
// same one; invoking an operation the class lacks, or with another signature, raises
// NSInvalidArgumentException ("+[Name selector]: unrecognized selector sent to class").
// Callers that may meet a class without the operation ask respondsTo() first.
//
//   auto cls = runtime::Class::make<Engine>("Engine");
//   cls->addClassMethod<void(int)>("startWithLevel:", [](int level) { ... });
//   cls->addInstanceMethod<Engine, bool()>("isRunning", [](Engine& self) { return self.running(); });
//   cls->invoke<void(int)>("startWithLevel:", 3);
//   runtime::invoke<bool()>(*engine, "isRunning");
//
// Operations may be added at any time and from any thread; invocation runs the
// operation outside the class's lock, so operations may call back into the runtime.
//
// A class may have a superclass: its instances then also answer the superclass's instance
// operations that it does not define itself (own first, then up the chain).
// Each instance operation is held as an Implementation, whose identity (the pointer)
// tells implementations apart; MethodReplacement.h replaces and adds them.

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <typeindex>

#include "platform/dispatch/Mutex.h"
#include "platform/runtime/Object.h"
#include "platform/runtime/Protocol.h"

namespace runtime {

// Raises NSInvalidArgumentException "<kind>[<class> <selector>]: unrecognized selector sent to
// <class|instance>" (kind '+' for class operations, '-' for instance operations).
[[noreturn]] void throwUnrecognizedSelector(char kind, std::string_view className, std::string_view selector);

// An instance operation's implementation: a Signature<Sig>::InstanceFunction in an
// immutable box, compared by identity. An empty box is the forwarding implementation.
using Implementation = std::shared_ptr<const std::any>;

template <class Sig>
struct Signature;
template <class R, class... Args>
struct Signature<R(Args...)> {
    using Result = R;
    using ClassFunction = std::function<R(Args...)>;
    using InstanceFunction = std::function<R(Object&, Args...)>;
};

class Class {
public:
    explicit Class(std::string name, std::optional<std::type_index> instanceType = std::nullopt)
        : name_(std::move(name)), instanceType_(instanceType) {}

    // A class whose instances are the C++ type T.
    template <class T>
    static std::shared_ptr<Class> make(std::string name) {
        return std::make_shared<Class>(std::move(name), std::type_index(typeid(T)));
    }

    const std::string& name() const { return name_; }
    const std::optional<std::type_index>& instanceType() const { return instanceType_; }

    // Set once, when the class is made, before it is used.
    void setSuperclass(std::shared_ptr<Class> superclass) { superclass_ = std::move(superclass); }
    const std::shared_ptr<Class>& superclass() const { return superclass_; }
    // The superclass's name; none for a root class.
    std::optional<std::string> superclassName() const {
        return superclass_ ? std::optional<std::string>(superclass_->name()) : std::nullopt;
    }

    template <class Sig, class F>
    void addClassMethod(std::string selector, F&& imp) {
        setClassMethod(std::move(selector), typename Signature<Sig>::ClassFunction(std::forward<F>(imp)));
    }

    // `imp` takes the receiver as T& followed by the signature's arguments.
    template <class T, class Sig, class F>
    void addInstanceMethod(std::string selector, F&& imp) {
        addInstanceMethodImpl<T>(std::move(selector), std::forward<F>(imp), static_cast<Sig*>(nullptr));
    }

    void addProtocol(std::string protocolName);

    bool respondsTo(std::string_view selector) const;
    // Own or inherited.
    bool instancesRespondTo(std::string_view selector) const {
        return static_cast<bool>(instanceImplementation(selector));
    }
    // YES when the class declares the protocol (by name).
    bool conformsTo(const Protocol& protocol) const;

    template <class Sig, class... A>
    typename Signature<Sig>::Result invoke(std::string_view selector, A&&... args) const {
        std::any imp = classMethod(selector);
        auto* function = std::any_cast<typename Signature<Sig>::ClassFunction>(&imp);
        if (!function) throwUnrecognizedSelector('+', name_, selector);
        return (*function)(std::forward<A>(args)...);
    }

    // The instance operation's implementation as stored, own or inherited (empty when absent).
    std::any instanceMethod(std::string_view selector) const {
        auto imp = instanceImplementation(selector);
        return imp ? *imp : std::any();
    }
    // The implementation the class runs for the selector, own or inherited, or null.
    Implementation instanceImplementation(std::string_view selector) const;
    // The class's own instance operation only (null when absent or inherited).
    Implementation ownInstanceImplementation(std::string_view selector) const;
    // Installs an own instance operation and answers the one it replaced (null when none).
    Implementation setInstanceImplementation(std::string selector, Implementation imp);
    // Adds an own instance operation with its type encoding; NO (and nothing changes) when
    // the class already has its own operation of that name.
    bool addInstanceImplementation(std::string selector, Implementation imp, std::string types);
    // The type encoding an own instance operation was added with ("" when none or absent).
    std::string ownInstanceTypes(std::string_view selector) const;
    // The class operation's implementation as stored (empty when absent).
    std::any classMethod(std::string_view selector) const;

private:
    using MethodTable = std::map<std::string, std::any, std::less<>>;
    struct InstanceMethod {
        Implementation imp;
        std::string types;
    };

    template <class T, class R, class... Args, class F>
    void addInstanceMethodImpl(std::string selector, F&& imp, R (*)(Args...)) {
        std::function<R(T&, Args...)> typed(std::forward<F>(imp));
        setInstanceImplementation(std::move(selector),
                                  std::make_shared<const std::any>(typename Signature<R(Args...)>::InstanceFunction(
                                      [typed](Object& self, Args... args) -> R {
                                          return typed(dynamic_cast<T&>(self), std::forward<Args>(args)...);
                                      })));
    }

    void setClassMethod(std::string selector, std::any imp);

    const std::string name_;
    const std::optional<std::type_index> instanceType_;
    mutable dispatch::Mutex mutex_;
    MethodTable classMethods_ GUARDED_BY(mutex_);
    std::map<std::string, InstanceMethod, std::less<>> instanceMethods_ GUARDED_BY(mutex_);
    std::shared_ptr<Class> superclass_;
    std::set<std::string, std::less<>> protocols_ GUARDED_BY(mutex_);
};

// Invokes an instance operation of the receiver's registered class.
template <class Sig, class... A>
typename Signature<Sig>::Result invoke(Object& receiver, std::string_view selector, A&&... args) {
    auto cls = receiver.runtimeClass();
    std::any imp = cls ? cls->instanceMethod(selector) : std::any();
    auto* function = std::any_cast<typename Signature<Sig>::InstanceFunction>(&imp);
    if (!function) throwUnrecognizedSelector('-', cls ? cls->name() : receiver.description(), selector);
    return (*function)(receiver, std::forward<A>(args)...);
}

}  // namespace runtime
