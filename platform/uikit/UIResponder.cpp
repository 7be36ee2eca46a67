/*
 * Tracks the process's single first responder through one shared weak reference, which the methods
 * here read, replace or clear.
 */
#include "platform/uikit/UIResponder.h"

#include "platform/foundation/NeverDestroyed.h"

namespace uikit {
namespace {

// Held weakly, so the role does not keep a responder alive; once the holder is destroyed, lock()
// gives null and the role counts as free.
std::weak_ptr<UIResponder>& firstResponder() {
    static foundation::NeverDestroyed<std::weak_ptr<UIResponder>> holder;
    return *holder;
}

}  // namespace

bool UIResponder::becomeFirstResponder() {
    if (isFirstResponder()) return true;
    if (!canBecomeFirstResponder()) return false;
    // The holder's override may refuse, and then nothing changes.
    if (auto current = currentFirstResponder(); current && !current->resignFirstResponder()) return false;
    firstResponder() = std::static_pointer_cast<UIResponder>(shared_from_this());
    firstResponderChanged(true);
    return true;
}

bool UIResponder::resignFirstResponder() {
    if (!isFirstResponder()) return true;
    // Cleared before the callback, so isFirstResponder() is already false inside it.
    firstResponder().reset();
    firstResponderChanged(false);
    return true;
}

bool UIResponder::isFirstResponder() const { return firstResponder().lock().get() == this; }

std::shared_ptr<UIResponder> UIResponder::currentFirstResponder() { return firstResponder().lock(); }

}  // namespace uikit
