// The analytics layer's opened links and user activities (straight onto "DAVAnalyticsQueue",
// not through the gate), the open-URL listener, and the app-delegate proxy.

#include <mutex>

#include "measurement/analytics/DAVAnalytics.h"
#include "measurement/analytics/DAVAnalyticsState.h"
#include "measurement/engine/DAVAppDelegateInterceptor.h"
#include "measurement/engine/DAVMeasurement.h"
#include "measurement/foundation/DAVAEU.h"
#include "platform/dispatch/Mutex.h"
#include "platform/time/Clock.h"
#include "platform/uikit/VZUAppDelegateSwizzler.h"

namespace {

// "DAVAnalyticsQueue": the link to the engine when there is one.
void handOpenedURLToEngine(const foundation::URL& url, double timestamp) {
    // With no engine yet, the link is dropped here, not kept for a later one.
    if (!DAVMeasurement::hasSharedInstance()) return;
    if (auto engine = DAVMeasurement::sharedInstance()) engine->handleNonFirstOpenEventURL(url, timestamp);
}

}  // namespace

void DAVAnalytics::handleOpenURL(const foundation::URL& url) {
    if (!DAVAEU::isOSSupported()) return;
    // Read on the caller's thread, so a wait on the queue does not shift the time the engine gets.
    const double timestamp = foundation::Clock::current()->now();
    dispatchAsyncOnSerialQueue([url, timestamp] {
        handOpenedURLToEngine(url, timestamp);
        // The listener hears the link even when there is no engine. The reference stays valid
        // during the call, since a replacement set from inside it is only dispatched and runs
        // afterwards.
        if (const auto& listener = DAVAnalyticsSharedState().openURLListener) listener(url);
    });
}

void DAVAnalytics::handleUserActivity(const std::shared_ptr<NSUserActivity>& userActivity) {
    if (!DAVAEU::isOSSupported()) return;
    const double timestamp = foundation::Clock::current()->now();
    dispatchAsyncOnSerialQueue([userActivity, timestamp] {
        // Links that come in a user activity go to the engine alone; the open-URL listener is not
        // called for them. An activity that gives no URL, or an empty one, is ignored.
        auto url = DAVMeasurement::deepLinkFromUserActivity(userActivity);
        if (url && !url->absoluteString().empty()) handOpenedURLToEngine(*url, timestamp);
    });
}

void DAVAnalytics::setOpenURLListener(OpenURLListener listener) {
    if (!DAVAEU::isOSSupported()) return;
    // Set on the queue that also delivers links, so a link dispatched earlier still reaches the
    // previous listener. An empty listener turns the callback off.
    dispatchAsyncOnSerialQueue(
        [listener = std::move(listener)] { DAVAnalyticsSharedState().openURLListener = listener; });
}

void DAVAnalytics::createAppDelegateProxy() {
    dispatch::Queue::main()->assertCurrent();
    {
        auto& state = DAVAnalyticsSharedState();
        dispatch::MutexLock lock(state.mutex);
        // The first call gets the old value, false, and goes on; later calls get true and leave.
        // The lock ends with this scope, so it is not held while the delegate is proxied.
        if (std::exchange(state.appDelegateProxyCreated, true)) return;
    }
    utilities::VZUAppDelegateSwizzler::proxyOriginalDelegateIncludingAPNSMethods();
    if (auto interceptor = DAVAppDelegateInterceptorSharedInstance()) {
        (void)utilities::VZUAppDelegateSwizzler::registerAppDelegateInterceptor(interceptor);
    }
}
