/*
 * Builds a runtime class whose operations forward opened URLs, user activities and
 * background-session events, then registers the shared instance with the engine. Each operation
 * passes its arguments on and keeps nothing, so control ends in the called code and the three that
 * return a value answer false. The class is registered before the instance is handed over, so its
 * operations are in place by the time the engine receives it.
 */
#include "measurement/reporters/DAVAppDelegateInterceptor.h"

#include "measurement/analytics/DAVAnalytics.h"
#include "measurement/engine/DAVAppDelegateInterceptor.h"
#include "measurement/engine/DAVMeasurement.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/runtime/LoadHook.h"
#include "platform/utilities/DUROzozure.h"

namespace {

using Interceptor = DAVAppDelegateInterceptor;

void registerInterceptorClass() {
    auto cls = runtime::Class::make<Interceptor>("DAVAppDelegateInterceptor");
    cls->addInstanceMethod<Interceptor, uikit::UIApplicationOpenURLOptionsSignature>(
        uikit::kUIApplicationOpenURLOptionsSelector, [](Interceptor&, auto, foundation::URL url, auto) {
            DAVAnalytics::handleOpenURL(url);
            return false;
        });
    cls->addInstanceMethod<Interceptor, uikit::UIApplicationOpenURLSourceApplicationSignature>(
        uikit::kUIApplicationOpenURLSourceApplicationSelector, [](Interceptor&, auto, foundation::URL url, auto, auto) {
            DAVAnalytics::handleOpenURL(url);
            return false;
        });
    cls->addInstanceMethod<Interceptor, uikit::UIApplicationContinueUserActivitySignature>(
        uikit::kUIApplicationContinueUserActivitySelector,
        [](Interceptor&, auto, std::shared_ptr<NSUserActivity> userActivity, auto) {
            auto url = DAVMeasurement::deepLinkFromUserActivity(userActivity);
            // The presence test has to stay on the left, since the string can only be read from a
            // URL that exists.
            if (url && !url->absoluteString().empty()) DAVAnalytics::handleOpenURL(*url);
            return false;
        });
    cls->addInstanceMethod<Interceptor, uikit::UIApplicationHandleEventsForBackgroundURLSessionSignature>(
        uikit::kUIApplicationHandleEventsForBackgroundURLSessionSelector,
        [](Interceptor&, auto, std::string identifier, std::function<void()> completionHandler) {
            utilities::DUROzozure::handleEventsForBackgroundURLSessionID(identifier, std::move(completionHandler));
        });
    // Comes last, so the class is registered with its four operations already attached.
    runtime::registerClass(cls);
}

const runtime::LoadHook registerAppDelegateInterceptor([] {
    registerInterceptorClass();
    (void)DAVRegisterAppDelegateInterceptor(DAVAppDelegateInterceptor::sharedInstance());
});

}  // namespace

std::shared_ptr<DAVAppDelegateInterceptor> DAVAppDelegateInterceptor::sharedInstance() {
    // The local static is constructed once even when threads race for the first call, and
    // NeverDestroyed keeps it usable while other statics are torn down at exit.
    static foundation::NeverDestroyed<std::shared_ptr<DAVAppDelegateInterceptor>> instance(
        std::make_shared<DAVAppDelegateInterceptor>());
    return *instance;
}
