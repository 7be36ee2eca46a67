/*
 * Keeps one list of reset functions sorted by layer and runs it front to back, under the same lock
 * that guards additions.
 */
#include "platform/foundation/ResetRegistry.h"
#include "platform/dispatch/Mutex.h"

#include <algorithm>

#include "platform/foundation/Testing.h"

namespace foundation {

ResetRegistry& ResetRegistry::shared() {
    static ResetRegistry* const registry = [] {
        auto* made = new ResetRegistry();
        made->add(Layer::Foundation, &foundation::resetForTesting);
        return made;
    }();
    return *registry;
}

void ResetRegistry::add(Layer layer, Reset reset) {
    dispatch::MutexLock lock(mutex_);
    if (std::any_of(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.reset == reset; })) return;
    // upper_bound lands behind the entries of the same layer: another Security reset added to
    // {Foundation, Security, UIKit} goes in at index 2, before UIKit.
    auto after = std::upper_bound(entries_.begin(), entries_.end(), layer,
                                  [](Layer wanted, const Entry& entry) { return wanted < entry.layer; });
    entries_.insert(after, Entry{layer, reset});
}

void ResetRegistry::resetAll() {
    dispatch::MutexLock lock(mutex_);
    for (const auto& entry : entries_) entry.reset();
}

}  // namespace foundation
