/*
 * Hooks view controller appearance so that the screen-view reporter hears of each transition. A
 * load hook passes the platform's controller class to DAVWrapViewControllerAppearance, which goes
 * through its conditions, fetches both current implementations and only then replaces them. Each
 * replacement owns the implementation it displaced and calls it before the reporter, so the
 * controller's own behaviour is kept.
 */
#include "measurement/reporters/DAVViewControllerWrappers.h"

#include "measurement/foundation/DAVAEU.h"
#include "measurement/foundation/DAVLogging.h"
#include "measurement/reporters/DAVScreenReporting.h"
#include "measurement/reporters/DAVScreenViewReporter.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/runtime/LoadHook.h"
#include "platform/uikit/UIViewController.h"
#include "platform/utilities/Logger.h"
#include "platform/utilities/VZUSwizzler.h"

namespace {

using AppearanceFunction = runtime::Signature<uikit::UIViewControllerAppearanceSignature>::InstanceFunction;
using ReporterCall = void (DAVScreenViewReporter::*)(const std::shared_ptr<uikit::UIViewController>&);

// The displaced implementation of the operation; nothing when the class has none.
std::optional<AppearanceFunction> currentImplementation(const runtime::Class& cls, const char* selector) {
    // An implementation registered with another signature, or an empty function, counts as
    // missing; calling an empty one from the wrapper would throw.
    std::any imp = utilities::VZUSwizzler::currentImplementationForClass(cls, selector, false);
    auto* function = std::any_cast<AppearanceFunction>(&imp);
    if (!function || !*function) return std::nullopt;
    return *function;
}

// Serves both operations: the member pointer tellReporter decides which reporter method hears of
// the call. The displaced function is moved into the closure, which keeps it for as long as the
// wrapper exists.
void wrap(runtime::Class& cls, const char* selector, AppearanceFunction displaced, ReporterCall tellReporter) {
    utilities::VZUSwizzler::swizzleClass<uikit::UIViewControllerAppearanceSignature>(
        cls, selector, false, [displaced = std::move(displaced), tellReporter](runtime::Object& self, bool animated) {
            displaced(self, animated);
            // The reporter takes a shared pointer, while the wrapper gets only a reference. An
            // object that is no view controller still gets its displaced call but is not reported.
            auto viewController = std::dynamic_pointer_cast<uikit::UIViewController>(self.shared_from_this());
            // The shared reporter is fetched at each call instead of being captured, so wrapping
            // at load does not ask for it and a reporter made afresh after a reset is the one
            // told.
            if (viewController) (DAVScreenViewReporter::sharedInstance().get()->*tellReporter)(viewController);
        });
}

const runtime::LoadHook wrapViewControllersAtLoad([] {
    DAVWrapViewControllerAppearance(*uikit::UIViewControllerClass());
});

}  // namespace

// To be called once per class, as no record is kept of classes already wrapped. An unsupported OS
// returns without a log line, before any other condition is looked at.
void DAVWrapViewControllerAppearance(runtime::Class& viewControllerClass) {
    if (!DAVAEU::isOSSupported()) return;
    if (!DAVIsScreenReportingEnabled()) {
        utilities::VZULogInfo(kDAVMonitorLoggingTag, false, DAVMessageCodeText(36001),
                              "Analytics screen reporting is disabled. UIViewController transitions will not be "
                              "logged.");
        return;
    }
    if (runtime::classNamed("DODORerirovi")) {
        utilities::VZULogWarning(kDAVMonitorLoggingTag, false, DAVMessageCodeText(36005),
                                 "Detected an older version of Vazuru Analytics for Vediriri framework. Please "
                                 "upgrade to the latest version of Vazuru Analytics for Vediriri.");
        return;
    }
    // Both implementations are fetched before either is replaced. If viewDidDisappear: is missing,
    // viewDidAppear: is still untouched, so the reporter never gets appearances without the
    // matching disappearances.
    auto appear = currentImplementation(viewControllerClass, uikit::kUIViewControllerViewDidAppearSelector);
    if (!appear) {
        utilities::VZULogWarning(kDAVMonitorLoggingTag, false, DAVMessageCodeText(36003),
                                 "Failed to get old implementation of -[UIViewController viewDidAppear:]. "
                                 "UIViewController transitions will not be logged.");
        return;
    }
    auto disappear = currentImplementation(viewControllerClass, uikit::kUIViewControllerViewDidDisappearSelector);
    if (!disappear) {
        utilities::VZULogWarning(kDAVMonitorLoggingTag, false, DAVMessageCodeText(36004),
                                 "Failed to get old implementation of -[UIViewController viewDidDisappear:]. "
                                 "UIViewController transitions will not be logged.");
        return;
    }
    wrap(viewControllerClass, uikit::kUIViewControllerViewDidAppearSelector, std::move(*appear),
         &DAVScreenViewReporter::viewControllerDidAppear);
    wrap(viewControllerClass, uikit::kUIViewControllerViewDidDisappearSelector, std::move(*disappear),
         &DAVScreenViewReporter::viewControllerDidDisappear);
    // Comes after both wraps, so the line saying that reporting is enabled is logged only once it
    // holds.
    if (runtime::classNamed("ZOROzaredide")) {
        utilities::VZULogInfo(kDAVMonitorLoggingTag, false, DAVMessageCodeText(36002),
                              "Analytics screen reporting is enabled. Call +[ZOROzaredide setScreenName:"
                              "setScreenClass:] to set the screen name or override the default screen class name. "
                              "To disable screen reporting, set the flag %@ to NO (boolean) in the Info.plist",
                              kDAVScreenReportingEnabledPlistKey);
    }
}
