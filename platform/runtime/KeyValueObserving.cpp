/*
 * Keeps a locked list of observer registrations and delivers each property change to those whose
 * key path matches. Adding and removing edit the list under the mutex; a change copies the
 * matching entries out under it and calls the observers after it is released. A process-wide
 * counter, raised and lowered by the scoped failure object, makes adding and removing throw before
 * they touch the list.
 */
#include "platform/runtime/KeyValueObserving.h"

#include <algorithm>
#include <atomic>

#include "platform/foundation/Exception.h"

namespace runtime {
namespace {

std::atomic<int> keyValueObservingFailures{0};

void raiseWhenRefused(std::string_view what, std::string_view keyPath) {
    if (keyValueObservingFailures.load() == 0) return;
    throw foundation::Exception(
        foundation::NSInternalInconsistencyException,
        "Cannot " + std::string(what) + " an observer for the key path \"" + std::string(keyPath) + "\"");
}

foundation::Value changeValue(const Id& value) {
    return value ? foundation::Value::object(value) : foundation::Value();
}

}  // namespace

void KeyValueObservers::addObserver(const std::shared_ptr<KeyValueObserver>& observer, std::string keyPath,
                                    unsigned options, const void* context) {
    raiseWhenRefused("add", keyPath);
    dispatch::MutexLock lock(mutex_);
    // The raw pointer lets removal compare addresses without locking the weak one. Equal
    // registrations are not merged: adding the same one twice means two calls per change and two
    // removals.
    registrations_.push_back({observer, observer.get(), std::move(keyPath), options, context});
}

void KeyValueObservers::removeObserver(const KeyValueObserver& observer, std::string_view keyPath,
                                       const void* context) {
    raiseWhenRefused("remove", keyPath);
    dispatch::MutexLock lock(mutex_);
    auto it = std::find_if(registrations_.begin(), registrations_.end(), [&](const Registration& registration) {
        return registration.identity == &observer && registration.keyPath == keyPath && registration.context == context;
    });
    if (it == registrations_.end()) {
        throw foundation::Exception(NSRangeException, "Cannot remove an observer for the key path \"" +
                                                          std::string(keyPath) + "\" because it is not registered");
    }
    registrations_.erase(it);
}

void KeyValueObservers::didChangeValue(const Id& object, std::string_view keyPath, const Id& oldValue,
                                       const Id& newValue) {
    std::vector<Registration> toCall;
    {
        dispatch::MutexLock lock(mutex_);
        // Entries of dead observers are purged here, whatever their key path, so they stay in the
        // list until the next change.
        std::erase_if(registrations_, [](const Registration& registration) { return registration.observer.expired(); });
        for (const auto& registration : registrations_) {
            if (registration.keyPath == keyPath) toCall.push_back(registration);
        }
    }
    for (const auto& registration : toCall) {
        // The strong pointer keeps the observer alive during its call. An observer removed after
        // the copy was made still receives this change.
        auto observer = registration.observer.lock();
        if (!observer) continue;
        foundation::Dictionary change;
        // Options 0x03 put both keys in the dictionary; options 0 deliver an empty one.
        if (registration.options & NSKeyValueObservingOptionOld) change[NSKeyValueChangeOldKey] = changeValue(oldValue);
        if (registration.options & NSKeyValueObservingOptionNew) change[NSKeyValueChangeNewKey] = changeValue(newValue);
        observer->observeValueForKeyPath(registration.keyPath, object, change, registration.context);
    }
}

ScopedKeyValueObservingFailure::ScopedKeyValueObservingFailure() { ++keyValueObservingFailures; }
ScopedKeyValueObservingFailure::~ScopedKeyValueObservingFailure() { --keyValueObservingFailures; }

}  // namespace runtime
