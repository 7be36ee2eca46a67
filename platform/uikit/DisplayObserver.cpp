/*
 * Holds the one display observer of the process; setting another replaces it, and null removes it.
 */
#include "platform/uikit/DisplayObserver.h"

#include "platform/foundation/NeverDestroyed.h"

namespace uikit {
namespace {

// Returns a reference so that the setter can assign through it. There is no lock, hence the
// main-thread rule.
std::shared_ptr<DisplayObserver>& installed() {
    static foundation::NeverDestroyed<std::shared_ptr<DisplayObserver>> observer;
    return *observer;
}

}  // namespace

void setDisplayObserver(std::shared_ptr<DisplayObserver> observer) { installed() = std::move(observer); }

std::shared_ptr<DisplayObserver> displayObserver() { return installed(); }

}  // namespace uikit
