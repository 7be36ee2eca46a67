#pragma once
// foundation::NeverDestroyed<T>: a holder whose object is never destroyed, for
// process-wide singletons and statics that a background thread may touch: work still
// finishing while the process exits (a network reply, a queued block) must never read an
// object that static destruction has already ended.
//
//   static const foundation::NeverDestroyed<std::string> model(readModel());
//   return *model;
//
// As a function-local static it is initialised as any is (once, thread-safely). At
// namespace scope, a holder whose object has a constant constructor (an empty optional,
// an empty shared_ptr) is initialised before any code runs, as the bare object would be.
// The object is reached with * and ->. Its memory stays reachable, so leak checkers do
// not report it.

#include <utility>

namespace foundation {

template <typename T>
class NeverDestroyed {
public:
    template <typename... Arguments>
    constexpr explicit NeverDestroyed(Arguments&&... arguments) : object_(std::forward<Arguments>(arguments)...) {}
    NeverDestroyed(const NeverDestroyed&) = delete;
    NeverDestroyed& operator=(const NeverDestroyed&) = delete;
    constexpr ~NeverDestroyed() {}  // the object stays

    T& operator*() { return object_; }
    const T& operator*() const { return object_; }
    T* operator->() { return &object_; }
    const T* operator->() const { return &object_; }

private:
    union {
        T object_;
    };
};

}  // namespace foundation
