#pragma once
// uikit::DisplayObserver: what a display (the terminal front end) is told about changes
// of what is on screen, and of the local notifications the app schedules (the platform
// shows those itself). All calls come on the main thread, after the change.

#include <memory>

namespace uikit {

class UIView;
class UIWindow;
class UIViewController;
class UITabBarController;
struct UILocalNotification;

class DisplayObserver {
public:
    virtual ~DisplayObserver() = default;
    virtual void windowDidAddSubview(UIWindow& /*window*/, UIView& /*subview*/) {}
    virtual void windowWillRemoveSubview(UIWindow& /*window*/, UIView& /*subview*/) {}
    virtual void windowDidBecomeKey(UIWindow& /*window*/) {}
    virtual void didPresent(UIViewController& /*presenting*/, UIViewController& /*presented*/) {}
    virtual void didDismiss(UIViewController& /*presented*/) {}
    virtual void didSelectTab(UITabBarController& /*controller*/) {}
    virtual void didScheduleLocalNotification(const UILocalNotification& /*notification*/) {}
};

// The installed observer (none by default); main thread only.
void setDisplayObserver(std::shared_ptr<DisplayObserver> observer);
std::shared_ptr<DisplayObserver> displayObserver();

}  // namespace uikit
