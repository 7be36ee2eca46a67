#pragma once
// DAVScreenViewReporter: keeps the screen the user is looking at, reports each change of
// screen as "_vs" (origin "auto") through the analytics layer, hands the current screen's
// parameters ("_sn", "_sc", "_si") to every event that carries none, and is the process's
// authority on whether the app is active. One per process (sharedInstance), made on first
// use. The runtime knows the class as "DAVScreenViewReporter" with the operations
// DAVInterop.h lists.
//
// Screens:
// - setCurrentViewController (the view-controller tracking hands over the controller now
//   current): null logs 31005. Already current: 31006 (its class, its screen's ID) and
//   nothing more. The screen class is the controller's unprefixed class name
//   (DAVUnprefixedClassName of runtime::className), cut to 100 characters with 31007; one
//   that is no valid screen value logs 31008 and changes nothing. A controller keeps its
//   screen (davScreen); one without gets a new screen with the next instance ID. The
//   controller becomes current, and when its screen is not the current one: 31010 and the
//   screen changes.
// - setScreenName (the app names the screen): screen reporting off logs 31000, an invalid
//   name 31001, an invalid class 31002; without a view controller in the key window's stack
//   31003. The class is the one given, else the unprefixed class name of the stack's top
//   (not cut). The same name and class as the current screen (two absent values equal)
//   log 31004 and change nothing. Otherwise a new screen, marked manually set, is attached
//   to the top, which becomes current (31009), and the screen changes.
// - A screen change tells, while the app is active, the engine's session reporter (only
//   when there was a screen before and the engine exists) and then the ad-exposure reporter
//   (DAVAdExposureReporter.h); then the screen view: nothing with screen
//   reporting off; 31013 while inactive (reported at the next activation); else "_vs" with
//   the new screen's parameters, the previous screen's "_pn", "_pc", "_pi" and, with
//   efficient engagement reporting on and an engine, "_et" (the freeride cut) when above 0.
//   The new screen is then the last one reported (previousScreen).
// - Instance IDs start at a random 64-bit value and grow by one per new screen, wrapping
//   from the largest value to the smallest.
// - screenParameters: "_sc", "_si" and "_sn" (when not empty) of the current screen; empty
//   with screen reporting off, while inactive or when the current screen has no class.
//
// Activity (the application's notifications on the default centre, main thread):
// - Becoming active: the flag set, the engine's session reporter and the ad-exposure
//   reporter told, then (on the queue, later) "_vs" for the current screen unless it is
//   the one reported last.
// - Resigning active: the current screen read (when reporting is on and the app active),
//   the session reporter and the ad-exposure reporter told with it, then the flag cleared.
//
// View-controller tracking (DAVViewControllerTracking.h picks; main thread):
// - viewControllerDidAppear (every appearance, through the load-time wrappers,
//   DAVViewControllerWrappers.h): when the controller is the key window's root and the
//   window's stack holds another entry 0, the window gets a new empty stack; the controller
//   is taken out of the stack and, when eligible, put on top; the stack is compacted; the
//   pick, when eligible, becomes current (setCurrentViewController). Then, with the setting
//   isScreenViewReporterDelegateEnabled on, the performance delegate hears the appearance
//   with the controller's eligibility.
// - viewControllerDidDisappear: the controller leaves the stack unless it is entry 0 (the
//   oldest stays) or absent; compaction and the pick as above; then the delegate, under the
//   same setting.
// - handleWindowDidResign (UIWindowDidResignKeyNotification, any window): the pick on the
//   key window's stack when it is not empty, without compacting first.
//
// Threads and order: the screen state (current screen and view controller, previousScreen,
// the instance counter) lives on the serial queue "DAVScreenViewReporter". The screen
// setters, screenParameters, getScreenName and the resign-active read wait for it; the
// become-active screen view is queued. Screen changes call the session and ad-exposure
// reporters and log "_vs" from inside the queue: every event logged there carries "_si",
// so the analytics layer never asks screenParameters back. This queue may wait on the
// ad-exposure reporter's, never the reverse. isAppActive is atomic: written on the main
// thread, read from any. The performance delegate is held weakly under a lock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "measurement/engine/DAVScreen.h"
#include "measurement/reporters/DAVScreenClassName.h"
#include "platform/dispatch/Mutex.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runtime/Object.h"
#include "platform/uikit/UIViewController.h"

// The test reset (Testing.h) makes the next sharedInstance a new reporter.
class DAVScreenViewReporter : public runtime::Object {
public:
    static std::shared_ptr<DAVScreenViewReporter> sharedInstance();
    // A reporter whose first new screen takes the given instance ID, observing the
    // application's notifications (sharedInstance makes its one with a random first ID).
    static std::shared_ptr<DAVScreenViewReporter> initWithFirstScreenInstanceID(int64_t firstScreenInstanceID);
    ~DAVScreenViewReporter() override;
    DAVScreenViewReporter(const DAVScreenViewReporter&) = delete;
    DAVScreenViewReporter& operator=(const DAVScreenViewReporter&) = delete;

    // Main thread.
    void setCurrentViewController(const std::shared_ptr<uikit::UIViewController>& viewController);
    void setScreenName(const std::optional<std::string>& screenName, const std::optional<std::string>& screenClass);
    // Any thread.
    foundation::Dictionary screenParameters();
    bool isAppActive() const { return appActive_.load(); }
    // Copies of the current screen's name and class into the pointers given (either may be
    // null); nothing without a current screen.
    void getScreenName(std::optional<std::string>* screenName, std::optional<std::string>* screenClass);
    // The current screen (null before the first), read on the queue. Any thread.
    std::shared_ptr<DAVScreen> currentScreen();

    // The performance delegate (DAVScreenViewReporterDelegate.h): one whose class does not
    // answer both operations logs 31019 and is not kept; a new one while one is still set
    // logs 31016 and the old one stays; null clears it. Held weakly. Any thread.
    void setVediririPerfDelegate(const runtime::Id& delegate);
    runtime::Id vediririPerfDelegate() const;

    // The application's notifications, main thread.
    void handleApplicationDidBecomeActive(const foundation::Notification& notification);
    void handleApplicationWillResignActive(const foundation::Notification& notification);
    void handleWindowDidResign(const foundation::Notification& notification);

    // View-controller tracking, main thread.
    void viewControllerDidAppear(const std::shared_ptr<uikit::UIViewController>& viewController);
    void viewControllerDidDisappear(const std::shared_ptr<uikit::UIViewController>& viewController);

    const std::shared_ptr<dispatch::Queue>& queue() const { return queue_; }

    struct Passkey {
        explicit Passkey() = default;
    };
    DAVScreenViewReporter(Passkey, int64_t firstScreenInstanceID);

private:
    void observeApplication();
    // The stack's pick becomes current when it is eligible.
    void setCurrentViewControllerFromStack(DAVViewControllerStack& stack);
    // Queue-side steps.
    std::shared_ptr<DAVScreen> makeScreen(std::optional<std::string> name, std::string className);
    void changeScreen(std::shared_ptr<DAVScreen> screen);
    void postScreenDidChangeNotificationWithPreviousScreen(const std::shared_ptr<DAVScreen>& previous,
                                                           const std::shared_ptr<DAVScreen>& screen);
    void logViewScreenEventWithPreviousScreen(const std::shared_ptr<DAVScreen>& previous,
                                              const std::shared_ptr<DAVScreen>& screen);

    const std::shared_ptr<dispatch::Queue> queue_;
    std::atomic<bool> appActive_{false};
    // On queue_:
    std::weak_ptr<uikit::UIViewController> currentViewController_;
    std::shared_ptr<DAVScreen> currentScreen_;
    std::shared_ptr<DAVScreen> previousScreen_;
    int64_t currentScreenInstanceID_;
    mutable dispatch::Mutex delegateMutex_;
    std::weak_ptr<runtime::Object> perfDelegate_ GUARDED_BY(delegateMutex_);
    std::vector<foundation::NotificationCenter::ObserverToken> observers_;  // set once, at creation
};
