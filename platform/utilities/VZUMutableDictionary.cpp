/*
 * Guards a dictionary with one mutex, taken for the whole of each operation; storing an empty
 * optional erases the key, and erasing an absent key does nothing.
 */
#include "platform/utilities/VZUMutableDictionary.h"
#include "platform/dispatch/Mutex.h"

namespace utilities {

std::optional<foundation::Value> VZUMutableDictionary::objectForKeyedSubscriptForTesting(const std::string& key) const {
    dispatch::MutexLock lock(mutex_);
    auto found = objects_.find(key);
    if (found == objects_.end()) return std::nullopt;
    // The value is copied into the result while the lock is still held.
    return found->second;
}

void VZUMutableDictionary::setObject(std::optional<foundation::Value> object, const std::string& key) {
    dispatch::MutexLock lock(mutex_);
    if (object) {
        objects_.insert_or_assign(key, std::move(*object));
    } else {
        objects_.erase(key);
    }
}

void VZUMutableDictionary::removeAllObjectsForTesting() {
    dispatch::MutexLock lock(mutex_);
    objects_.clear();
}

}  // namespace utilities
