#pragma once
// foundation::NeverDestroyed<T>: a holder whose object is made in place and never
// destroyed, for process-wide singletons and function-local statics that a background
// thread may touch: work still finishing while the process exits (a network reply, a
// queued block) must never read an object that static destruction has already ended.
//
//   static const foundation::NeverDestroyed<std::string> model(readModel());
//   return *model;
//
// Initialised as any function-local static is (once, thread-safely); the object is
// reached with * and ->. Its memory stays reachable, so leak checkers do not report it.

#include <new>
#include <utility>

namespace foundation {

template <typename T>
class NeverDestroyed {
public:
    template <typename... Arguments>
    explicit NeverDestroyed(Arguments&&... arguments) {
        new (storage_) T(std::forward<Arguments>(arguments)...);
    }
    NeverDestroyed(const NeverDestroyed&) = delete;
    NeverDestroyed& operator=(const NeverDestroyed&) = delete;
    ~NeverDestroyed() = default;  // the object stays

    T& operator*() { return *get(); }
    const T& operator*() const { return *get(); }
    T* operator->() { return get(); }
    const T* operator->() const { return get(); }

private:
    T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }
    const T* get() const { return std::launder(reinterpret_cast<const T*>(storage_)); }

    alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace foundation
