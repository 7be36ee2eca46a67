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

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <typeindex>

#include "platform/runtime/Object.h"
#include "platform/runtime/Protocol.h"

namespace runtime {

// Raises NSInvalidArgumentException "<kind>[<class> <selector>]: unrecognized selector sent to
// <class|instance>" (kind '+' for class operations, '-' for instance operations).
[[noreturn]] void throwUnrecognizedSelector(char kind, std::string_view className, std::string_view selector);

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

    template <class Sig, class F>
    void addClassMethod(std::string selector, F&& imp) {
        setMethod(classMethods_, std::move(selector), typename Signature<Sig>::ClassFunction(std::forward<F>(imp)));
    }

    // `imp` takes the receiver as T& followed by the signature's arguments.
    template <class T, class Sig, class F>
    void addInstanceMethod(std::string selector, F&& imp) {
        addInstanceMethodImpl<T>(std::move(selector), std::forward<F>(imp), static_cast<Sig*>(nullptr));
    }

    void addProtocol(std::string protocolName);

    bool respondsTo(std::string_view selector) const { return hasMethod(classMethods_, selector); }
    bool instancesRespondTo(std::string_view selector) const { return hasMethod(instanceMethods_, selector); }
    // YES when the class declares the protocol (by name).
    bool conformsTo(const Protocol& protocol) const;

    template <class Sig, class... A>
    typename Signature<Sig>::Result invoke(std::string_view selector, A&&... args) const {
        std::any imp = method(classMethods_, selector);
        auto* function = std::any_cast<typename Signature<Sig>::ClassFunction>(&imp);
        if (!function) throwUnrecognizedSelector('+', name_, selector);
        return (*function)(std::forward<A>(args)...);
    }

    // The instance operation's implementation as stored (empty when absent).
    std::any instanceMethod(std::string_view selector) const { return method(instanceMethods_, selector); }
    // The class operation's implementation as stored (empty when absent).
    std::any classMethod(std::string_view selector) const { return method(classMethods_, selector); }

private:
    using MethodTable = std::map<std::string, std::any, std::less<>>;

    template <class T, class R, class... Args, class F>
    void addInstanceMethodImpl(std::string selector, F&& imp, R (*)(Args...)) {
        std::function<R(T&, Args...)> typed(std::forward<F>(imp));
        setMethod(instanceMethods_, std::move(selector),
                  typename Signature<R(Args...)>::InstanceFunction([typed](Object& self, Args... args) -> R {
                      return typed(dynamic_cast<T&>(self), std::forward<Args>(args)...);
                  }));
    }

    void setMethod(MethodTable& table, std::string selector, std::any imp);
    bool hasMethod(const MethodTable& table, std::string_view selector) const;
    std::any method(const MethodTable& table, std::string_view selector) const;

    const std::string name_;
    const std::optional<std::type_index> instanceType_;
    mutable std::mutex mutex_;
    MethodTable classMethods_;
    MethodTable instanceMethods_;
    std::set<std::string, std::less<>> protocols_;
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
