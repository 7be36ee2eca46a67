#pragma once
// uikit::UIResponder: the base of views, view controllers, the application and the app's
// delegates. It tracks the one first responder of the process (the text field being
// edited): main thread only, as the platform requires of UI objects.

#include <memory>

#include "platform/runtime/Object.h"

namespace uikit {

class UIResponder : public runtime::Object {
public:
    // Whether this responder can take the first-responder role (no by default).
    virtual bool canBecomeFirstResponder() const { return false; }
    // Takes the role from the current holder, which resigns first; false when refused.
    virtual bool becomeFirstResponder();
    // Gives the role up; true when this responder no longer holds it.
    virtual bool resignFirstResponder();
    bool isFirstResponder() const;

    // The current first responder, if any.
    static std::shared_ptr<UIResponder> currentFirstResponder();

protected:
    // Told after the role was taken or given up.
    virtual void firstResponderChanged(bool /*isFirst*/) {}
};

}  // namespace uikit
