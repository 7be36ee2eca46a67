#pragma once
// Key-value observing of an object's property.
//
// An object with an observable property holds a KeyValueObservers and calls
// didChangeValue(...) after each change of the property, on the thread that changed it;
// every observer registered for that key path then gets observeValueForKeyPath on that same
// thread, in registration order, with the context it registered with and a change
// dictionary: NSKeyValueChangeOldKey and NSKeyValueChangeNewKey when it asked for them
// (NSKeyValueObservingOptionOld / New), each the object (Value::object) or a null Value (the
// null marker) for none.
//
// Observers are not retained (the registration is forgotten when the observer dies).
// One observer may register for the same key path more than once with different contexts;
// removeObserver removes the registration with that context, and raises
// NSRangeException when there is none. While a ScopedKeyValueObservingFailure is alive,
// adding and removing raise NSInternalInconsistencyException (a test double for a platform
// that refuses) and change nothing.
//
// Safe from any thread; observers are called outside the lock, so they may add or remove
// registrations.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/Mutex.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"

namespace runtime {

enum NSKeyValueObservingOptions : unsigned {
    NSKeyValueObservingOptionNew = 0x01,
    NSKeyValueObservingOptionOld = 0x02,
};
inline constexpr char NSKeyValueChangeNewKey[] = "new";
inline constexpr char NSKeyValueChangeOldKey[] = "old";
inline constexpr char NSRangeException[] = "NSRangeException";

class KeyValueObserver {
public:
    virtual ~KeyValueObserver() = default;
    // The root's answer to a change it did not register for is to ignore it.
    virtual void observeValueForKeyPath(const std::string& /*keyPath*/, const Id& /*object*/,
                                        const foundation::Dictionary& /*change*/, const void* /*context*/) {}
};

// An object whose properties can be observed, for code that knows it only by name.
class KeyValueObservable {
public:
    virtual ~KeyValueObservable() = default;
    virtual void addObserver(const std::shared_ptr<KeyValueObserver>& observer, std::string keyPath, unsigned options,
                             const void* context) = 0;
    virtual void removeObserver(const KeyValueObserver& observer, std::string_view keyPath, const void* context) = 0;
};

class KeyValueObservers {
public:
    void addObserver(const std::shared_ptr<KeyValueObserver>& observer, std::string keyPath, unsigned options,
                     const void* context);
    void removeObserver(const KeyValueObserver& observer, std::string_view keyPath, const void* context);
    // Tells the key path's observers that `object`'s property changed from oldValue to
    // newValue (null for none).
    void didChangeValue(const Id& object, std::string_view keyPath, const Id& oldValue, const Id& newValue);

private:
    struct Registration {
        std::weak_ptr<KeyValueObserver> observer;
        const KeyValueObserver* identity;
        std::string keyPath;
        unsigned options;
        const void* context;
    };
    dispatch::Mutex mutex_;
    std::vector<Registration> registrations_ GUARDED_BY(mutex_);
};

// While alive, adding and removing observers raise. Scopes nest; safe from any thread.
class ScopedKeyValueObservingFailure {
public:
    ScopedKeyValueObservingFailure();
    ~ScopedKeyValueObservingFailure();
    ScopedKeyValueObservingFailure(const ScopedKeyValueObservingFailure&) = delete;
    ScopedKeyValueObservingFailure& operator=(const ScopedKeyValueObservingFailure&) = delete;
};

}  // namespace runtime
