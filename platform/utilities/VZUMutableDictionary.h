#pragma once
// VZUMutableDictionary: a dictionary of values under string keys whose single operations
// are safe from any thread (each is atomic; a read then a write is not).

#include <mutex>
#include <optional>
#include <string>

#include "platform/dispatch/Mutex.h"
#include "platform/foundation/Value.h"

namespace utilities {

class VZUMutableDictionary {
public:
    // objectForKeyedSubscriptForTesting: the value, or nothing when the key is absent.
    std::optional<foundation::Value> objectForKeyedSubscriptForTesting(const std::string& key) const;
    // setObject:forKeyedSubscript: nothing removes the key.
    void setObject(std::optional<foundation::Value> object, const std::string& key);
    void removeAllObjectsForTesting();

private:
    mutable dispatch::Mutex mutex_;
    foundation::Dictionary objects_ GUARDED_BY(mutex_);
};

}  // namespace utilities
