#pragma once
// uikit::DisplayObserver: what a display (the terminal front end) is told about changes
// of what is on screen. All calls come on the main thread, after the change.

#include <memory>

namespace uikit {

class UIView;
class UIWindow;
class UIViewController;
class UITabBarController;

class DisplayObserver {
public:
    virtual ~DisplayObserver() = default;
    virtual void windowDidAddSubview(UIWindow& /*window*/, UIView& /*subview*/) {}
    virtual void windowWillRemoveSubview(UIWindow& /*window*/, UIView& /*subview*/) {}
    virtual void windowDidBecomeKey(UIWindow& /*window*/) {}
    virtual void didPresent(UIViewController& /*presenting*/, UIViewController& /*presented*/) {}
    virtual void didDismiss(UIViewController& /*presented*/) {}
    virtual void didSelectTab(UITabBarController& /*controller*/) {}
};

// The installed observer (none by default); main thread only.
void setDisplayObserver(std::shared_ptr<DisplayObserver> observer);
std::shared_ptr<DisplayObserver> displayObserver();

}  // namespace uikit
