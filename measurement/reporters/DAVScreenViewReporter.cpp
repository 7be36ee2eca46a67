/*
 * Tracks which screen the app shows and logs a "_vs" event when it changes. A screen comes either
 * from a view controller that became current or from a name set by the app; both paths run on
 * queue_, update currentScreen_, tell the session and ad exposure reporters, then log the event.
 * Changes made while the app is inactive are kept but not logged, and becoming active catches up
 * by comparing the current screen with the last one logged. Application notifications drive the
 * active flag and are passed on to the other two reporters. The performance delegate is separate
 * state under its own mutex.
 */
#include "measurement/reporters/DAVScreenViewReporter.h"

#include "platform/dispatch/Mutex.h"
#include "platform/uikit/UIWindow.h"

#include "measurement/engine/DAVMeasurement.h"
#include "measurement/foundation/DAVDataTypeValidator.h"
#include "measurement/foundation/DAVInterop.h"
#include "measurement/foundation/DAVNumericUtil.h"
#include "measurement/foundation/DAVValue.h"
#include "measurement/reporters/DAVAdExposureReporter.h"
#include "measurement/reporters/DAVScreenClassName.h"
#include "measurement/reporters/DAVScreenReporting.h"
#include "measurement/reporters/DAVScreenViewReporterDelegate.h"
#include "measurement/reporters/Testing.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/SharedInstance.h"
#include "platform/foundation/Text.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/runtime/LoadHook.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIWindow.h"

using foundation::Value;

namespace {

constexpr size_t kDAVMaxScreenClassLength = 100;

// The holder is wrapped in NeverDestroyed, so code still running while the process exits can reach
// it.
foundation::SharedInstance<DAVScreenViewReporter>& sharedScreenViewReporter() {
    static foundation::NeverDestroyed<foundation::SharedInstance<DAVScreenViewReporter>> shared;
    return *shared;
}

// Checks that an engine exists before asking for it. Null means there is no engine or no session
// reporter, and callers then leave the session part out.
std::shared_ptr<DAVSessionReporter> engineSessionReporter() {
    if (!DAVMeasurement::hasSharedInstance()) return nullptr;
    auto engine = DAVMeasurement::sharedInstance();
    return engine ? engine->sessionReporter() : nullptr;
}

Value screenStringObject(const std::string& text) { return DAVValueObject(DAVValue::initWithString(text)); }
Value screenInt64Object(int64_t value) { return DAVValueObject(DAVValue::initWithInt64(value)); }
Value optionalText(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

// Registers the class and its selectors when the binary is loaded, so other modules can reach the
// reporter by name without linking to its type. The signatures given here must match those the
// callers use.
const runtime::LoadHook registerScreenViewReporterClass([] {
    auto cls = runtime::Class::make<DAVScreenViewReporter>(kDAVScreenViewReporterClassName);
    cls->addClassMethod<runtime::Id()>(kDAVSharedInstanceSelector,
                                       []() -> runtime::Id { return DAVScreenViewReporter::sharedInstance(); });
    cls->addInstanceMethod<DAVScreenViewReporter, bool()>(
        kDAVScreenViewReporterIsAppActiveSelector, [](DAVScreenViewReporter& self) { return self.isAppActive(); });
    cls->addInstanceMethod<DAVScreenViewReporter, foundation::Dictionary()>(
        kDAVScreenViewReporterScreenParametersSelector,
        [](DAVScreenViewReporter& self) { return self.screenParameters(); });
    cls->addInstanceMethod<DAVScreenViewReporter, void(std::optional<std::string>, std::optional<std::string>)>(
        kDAVScreenViewReporterSetScreenNameSelector,
        [](DAVScreenViewReporter& self, std::optional<std::string> name, std::optional<std::string> screenClass) {
            self.setScreenName(name, screenClass);
        });
    runtime::registerClass(cls);
});

}  // namespace

// ---- Creation ----

std::shared_ptr<DAVScreenViewReporter> DAVScreenViewReporter::sharedInstance() {
    // A random first ID makes it unlikely that screens of different launches share instance IDs.
    return sharedScreenViewReporter().get([] { return initWithFirstScreenInstanceID(DAVNumericUtil::randomInt64()); });
}

std::shared_ptr<DAVScreenViewReporter> DAVScreenViewReporter::initWithFirstScreenInstanceID(
    int64_t firstScreenInstanceID) {
    auto reporter = std::make_shared<DAVScreenViewReporter>(Passkey(), firstScreenInstanceID);
    // Observing is a separate step because shared_from_this does not work until a shared_ptr owns
    // the object, which is not yet so in the constructor.
    reporter->observeApplication();
    return reporter;
}

DAVScreenViewReporter::DAVScreenViewReporter(Passkey, int64_t firstScreenInstanceID)
    : queue_(dispatch::Queue::create("DAVScreenViewReporter")), currentScreenInstanceID_(firstScreenInstanceID) {}

void DAVScreenViewReporter::observeApplication() {
    auto& center = foundation::NotificationCenter::defaultCenter();
    // The blocks hold the reporter weakly; a strong capture would let the notification center keep
    // it alive, and the destructor that removes the observers would not run.
    std::weak_ptr<DAVScreenViewReporter> weak = std::static_pointer_cast<DAVScreenViewReporter>(shared_from_this());
    observers_.push_back(center.addObserver(uikit::UIApplicationDidBecomeActiveNotification, {},
                                            [weak](const foundation::Notification& notification) {
                                                if (auto self = weak.lock())
                                                    self->handleApplicationDidBecomeActive(notification);
                                            }));
    observers_.push_back(center.addObserver(uikit::UIApplicationWillResignActiveNotification, {},
                                            [weak](const foundation::Notification& notification) {
                                                if (auto self = weak.lock())
                                                    self->handleApplicationWillResignActive(notification);
                                            }));
    observers_.push_back(center.addObserver(uikit::UIWindowDidResignKeyNotification, {},
                                            [weak](const foundation::Notification& notification) {
                                                if (auto self = weak.lock()) self->handleWindowDidResign(notification);
                                            }));
}

DAVScreenViewReporter::~DAVScreenViewReporter() {
    for (auto token : observers_) foundation::NotificationCenter::defaultCenter().removeObserver(token);
}

void measurement_reporters::resetScreenViewReporterForTesting() { sharedScreenViewReporter().release(); }

// ---- Screens ----

void DAVScreenViewReporter::setCurrentViewController(const std::shared_ptr<uikit::UIViewController>& viewController) {
    auto monitor = DAVMeasurement::monitor();
    if (!viewController) {
        monitor->logWithLevel(4, 31005, "Received nil view controller");
        return;
    }
    // Runs synchronously, so the caller waits while the queue reads and changes the view
    // controller's attached screen.
    queue_->sync([&] {
        const std::string unprefixed = DAVUnprefixedClassName(runtime::className(*viewController));
        // The weak reference is locked for the comparison, so a controller that has gone cannot be
        // mistaken for a new one.
        if (currentViewController_.lock() == viewController) {
            auto screen = davScreen(*viewController);
            monitor->logWithLevel(7, 31006, "View controller already tracked. Class, ID", Value(unprefixed),
                                  screen ? Value(screen->instanceID()) : Value());
            return;
        }
        std::string className = unprefixed;
        // Length is counted in code points, not bytes, so the cut cannot split a multi-byte
        // character. A name of 120 code points keeps its first 100.
        if (foundation::codePointCount(className) > kDAVMaxScreenClassLength) {
            className = foundation::prefixOfCodePoints(unprefixed, kDAVMaxScreenClassLength);
            monitor->logWithLevel(7, 31007,
                                  "Trimmed name of default screen class. Original screen class, trimmed screen class",
                                  Value(unprefixed), Value(className));
        }
        DAVDataTypeValidator::Failure failure = DAVValidationFailureNone;
        if (!DAVDataTypeValidator::isValidScreenParameterValue(Value(className), &failure)) {
            monitor->logWithLevel(4, 31008, "Received invalid default screen class", Value(className));
            return;
        }
        auto screen = davScreen(*viewController);
        // A screen already attached is reused with its instance ID and any name set by hand; only
        // a controller without one uses up a new ID.
        if (!screen) {
            screen = makeScreen(std::nullopt, className);
            setDavScreen(*viewController, screen);
        }
        currentViewController_ = viewController;
        // The controller has been recorded by now even if its screen is already the current one;
        // no second event follows in that case.
        if (screen == currentScreen_) return;
        monitor->logWithLevel(7, 31010, "Tracking view controller. Class, ID", Value(className),
                              Value(screen->instanceID()));
        changeScreen(std::move(screen));
    });
}

void DAVScreenViewReporter::setScreenName(const std::optional<std::string>& screenName,
                                          const std::optional<std::string>& screenClass) {
    auto monitor = DAVMeasurement::monitor();
    if (!DAVIsScreenReportingEnabled()) {
        monitor->logWithLevel(3, 31000, "Ignoring call to setScreenName:screenClass:. Screen reporting is disabled.");
        return;
    }
    const std::optional<std::string> name = screenName;
    const std::optional<std::string> givenClass = screenClass;
    DAVDataTypeValidator::Failure failure = DAVValidationFailureNone;
    // The arguments are checked before entering the queue, so an invalid name or class leaves the
    // current screen untouched. An absent name is allowed and an absent class is filled in below.
    if (name && !DAVDataTypeValidator::isValidScreenParameterValue(Value(*name), &failure)) {
        monitor->logWithLevel(4, 31001, "Received invalid screen name", Value(*name));
        return;
    }
    if (givenClass && !DAVDataTypeValidator::isValidScreenParameterValue(Value(*givenClass), &failure)) {
        monitor->logWithLevel(4, 31002, "Received invalid screen class", Value(*givenClass));
        return;
    }
    queue_->sync([&] {
        auto stack = DAVCurrentStack();
        // A top whose controller has gone counts as no controller at all.
        auto top = stack && !stack->entries.empty() ? stack->entries.back().lock() : nullptr;
        if (!top) {
            monitor->logWithLevel(4, 31003,
                                  "setScreenName:screenClass: must be called after a view controller has appeared");
            return;
        }
        // Without a given class, the class of the topmost view controller is used.
        const std::string className = givenClass ? *givenClass : DAVUnprefixedClassName(runtime::className(*top));
        const std::optional<std::string> currentName = currentScreen_ ? currentScreen_->name() : std::nullopt;
        const std::optional<std::string> currentClass = currentScreen_ ? currentScreen_->className() : std::nullopt;
        // Both parts must match to count as a duplicate. After an automatic screen with class
        // "HomeView" and no name, a call with neither argument on that controller is ignored,
        // while the name "Home" makes a new screen.
        if (name == currentName && std::optional<std::string>(className) == currentClass) {
            monitor->logWithLevel(7, 31004, "Ignoring duplicate screen name and screen class", optionalText(name),
                                  Value(className));
            return;
        }
        // Creates a new screen with its own instance ID even if the controller already has one.
        // Attaching it replaces the old one, so the controller brings back this name when it
        // becomes current again.
        auto screen = makeScreen(name, className);
        screen->setManuallySet(true);
        setDavScreen(*top, screen);
        // Marks the controller as tracked, so a following setCurrentViewController for it returns
        // early.
        currentViewController_ = top;
        monitor->logWithLevel(7, 31009, "Set screen name and screen class", optionalText(name), Value(className));
        auto previous = currentScreen_;
        currentScreen_ = screen;
        // The reporters hear of the change before the event is logged, since logging may take the
        // engagement time from the session reporter.
        postScreenDidChangeNotificationWithPreviousScreen(previous, screen);
        logViewScreenEventWithPreviousScreen(previous, screen);
    });
}

// Hands out the current ID and then advances it, so a reporter created with 41 numbers its screens
// 41, 42 and so on. The counter has no lock; running on the queue is what protects it.
std::shared_ptr<DAVScreen> DAVScreenViewReporter::makeScreen(std::optional<std::string> name, std::string className) {
    queue_->assertCurrent();
    auto screen = std::make_shared<DAVScreen>(std::move(name), std::move(className), currentScreenInstanceID_);
    // Wraps from the largest ID to the smallest (unsigned arithmetic; signed overflow is undefined).
    currentScreenInstanceID_ = int64_t(uint64_t(currentScreenInstanceID_) + 1);
    return screen;
}

void DAVScreenViewReporter::changeScreen(std::shared_ptr<DAVScreen> screen) {
    queue_->assertCurrent();
    // The reporters and the event get a copy of the outgoing screen, apart from the object that
    // may still be attached to its controller.
    auto previous = currentScreen_ ? currentScreen_->copy() : nullptr;
    currentScreen_ = std::move(screen);
    postScreenDidChangeNotificationWithPreviousScreen(previous, currentScreen_);
    logViewScreenEventWithPreviousScreen(previous, currentScreen_);
}

// Does nothing while the app is inactive. On the first screen there is no previous one, so the
// session reporter is not told, but the ad exposure reporter is and receives a null previous
// screen.
void DAVScreenViewReporter::postScreenDidChangeNotificationWithPreviousScreen(
    const std::shared_ptr<DAVScreen>& previous, const std::shared_ptr<DAVScreen>& screen) {
    queue_->assertCurrent();
    if (!isAppActive()) return;
    if (previous) {
        if (auto session = engineSessionReporter()) session->handleScreenDidChangeFromScreen(previous, screen);
    }
    DAVAdExposureReporter::sharedInstance()->handleScreenDidChangeFromScreen(previous, screen);
}

void DAVScreenViewReporter::logViewScreenEventWithPreviousScreen(const std::shared_ptr<DAVScreen>& previous,
                                                                 const std::shared_ptr<DAVScreen>& screen) {
    queue_->assertCurrent();
    if (!screen || !DAVIsScreenReportingEnabled()) return;
    // Returning here leaves previousScreen_ as it was, which is how
    // handleApplicationDidBecomeActive later sees that an event is still owed.
    if (!isAppActive()) {
        DAVMeasurement::monitor()->logWithLevel(7, 31013, "Screen view event not logged. App is not active.");
        return;
    }
    foundation::Dictionary parameters = DAVScreenParameters(*screen);
    if (previous) {
        parameters.merge(DAVPreviousScreenParameters(*previous));
        auto session = engineSessionReporter();
        if (session && DAVMeasurement::remoteConfig()->efficientEngagementReportingEnabled()) {
            // Engagement time is requested only when there is a previous screen to credit it to,
            // and a result of zero or less is left out of the event.
            const int64_t millis = session->cutFreerideEngagementTimeMillis();
            if (millis > 0) parameters["_et"] = screenInt64Object(millis);
        }
    }
    // Despite its name, this holds the screen most recently logged, which after this line is the
    // current one. It is set only when an event is really sent.
    previousScreen_ = screen;
    DAVLogInternalEvent("auto", "_vs", std::move(parameters));
}

// Gives the parameters that describe the current screen. The result is empty when reporting is
// off, the app is inactive, or there is no screen with a non-empty class; a missing or empty name
// only drops "_sn".
foundation::Dictionary DAVScreenViewReporter::screenParameters() {
    if (!DAVIsScreenReportingEnabled() || !isAppActive()) return {};
    auto screen = currentScreen();
    if (!screen || !screen->className() || screen->className()->empty()) return {};
    foundation::Dictionary parameters{{"_sc", screenStringObject(*screen->className())},
                                      {"_si", screenInt64Object(screen->instanceID())}};
    if (screen->name() && !screen->name()->empty()) parameters["_sn"] = screenStringObject(*screen->name());
    return parameters;
}

std::shared_ptr<DAVScreen> DAVScreenViewReporter::currentScreen() {
    std::shared_ptr<DAVScreen> screen;
    // The pointer is copied on the queue, so the caller keeps a valid screen even if another
    // becomes current right after.
    queue_->sync([&] { screen = currentScreen_; });
    return screen;
}

void DAVScreenViewReporter::getScreenName(std::optional<std::string>* screenName,
                                          std::optional<std::string>* screenClass) {
    // Either output may be null. With no current screen the outputs are left as the caller set
    // them, not cleared.
    if (!screenName && !screenClass) return;
    auto screen = currentScreen();
    if (!screen) return;
    if (screenName) *screenName = screen->name();
    if (screenClass) *screenClass = screen->className();
}

// ---- Performance delegate ----

void DAVScreenViewReporter::setVediririPerfDelegate(const runtime::Id& delegate) {
    auto monitor = DAVMeasurement::monitor();
    // Both selectors are required; a delegate with only one is refused. A null delegate skips this
    // check, as it is the way to clear the current one.
    if (delegate && !(DAVObjectResponds(delegate, kDAVScreenViewReporterDelegateDidAppearSelector) &&
                      DAVObjectResponds(delegate, kDAVScreenViewReporterDelegateDidDisappearSelector))) {
        monitor->logWithLevel(1, 31019,
                              "Incompatible versions of Vazuru Analytics for Vediriri and Vediriri Performance "
                              "detected. Automatic screen traces will not be captured.");
        return;
    }
    dispatch::MutexLock lock(delegateMutex_);
    // A delegate that is still alive is not replaced, not even by itself; pass null first. Because
    // the reference is weak, one that has been destroyed counts as absent and does not block a new
    // one.
    if (delegate && !perfDelegate_.expired()) {
        monitor->logWithLevel(4, 31016, "Tried to override screen reporter delegate");
        return;
    }
    perfDelegate_ = delegate;
}

runtime::Id DAVScreenViewReporter::vediririPerfDelegate() const {
    dispatch::MutexLock lock(delegateMutex_);
    return perfDelegate_.lock();
}

// ---- Activity ----

void DAVScreenViewReporter::handleApplicationDidBecomeActive(const foundation::Notification&) {
    // Set before the other reporters are called and before the block below is queued, so the
    // catch-up event is not held back as inactive.
    appActive_ = true;
    if (auto session = engineSessionReporter()) session->handleAppDidBecomeActive();
    DAVAdExposureReporter::sharedInstance()->handleAppDidBecomeActive();
    auto self = std::static_pointer_cast<DAVScreenViewReporter>(shared_from_this());
    // Runs on the queue because both screens belong to it, and holds the reporter strongly until
    // done. If screen 5 was logged and screen 6 was set while inactive, this logs 6 with 5 as the
    // previous screen; if they are equal, nothing is logged.
    queue_->async([self] {
        if (self->previousScreen_ != self->currentScreen_) {
            self->logViewScreenEventWithPreviousScreen(self->previousScreen_, self->currentScreen_);
        }
    });
}

void DAVScreenViewReporter::handleApplicationWillResignActive(const foundation::Notification&) {
    std::shared_ptr<DAVScreen> screen;
    // The screen stays null when reporting is off or the app was already inactive; the reporters
    // are still told, just without a screen.
    if (DAVIsScreenReportingEnabled() && isAppActive()) screen = currentScreen();
    if (auto session = engineSessionReporter()) session->handleAppWillResignActiveWithScreen(screen);
    DAVAdExposureReporter::sharedInstance()->handleAppWillResignActiveWithScreen(screen);
    // Cleared last, so the screen lookup and both reporters above run while the app still counts
    // as active.
    appActive_ = false;
}
