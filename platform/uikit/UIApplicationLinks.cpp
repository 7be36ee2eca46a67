// What the platform hands the app through the delegate's optional operations: opened URLs,
// activities to continue and background-session events.

#include "platform/uikit/UIApplication.h"

#include "platform/runtime/Class.h"

namespace uikit {

bool UIApplicationDeliverOpenURL(runtime::Object& target, const std::shared_ptr<UIApplication>& application,
                                 const foundation::URL& url, const foundation::Dictionary& options) {
    // The first operation the target answers decides the result: when it returns NO, the older
    // forms are not tried, so a URL reaches the target at most once.
    if (target.respondsTo(kUIApplicationOpenURLOptionsSelector)) {
        return runtime::invoke<UIApplicationOpenURLOptionsSignature>(target, kUIApplicationOpenURLOptionsSelector,
                                                                     application, url, options);
    }
    if (target.respondsTo(kUIApplicationOpenURLSourceApplicationSelector)) {
        // This form receives only the source application; the other options are dropped. Without
        // the key, find() gives end(), which must be tested before source->second is read.
        auto source = options.find(UIApplicationOpenURLOptionsSourceApplicationKey);
        return runtime::invoke<UIApplicationOpenURLSourceApplicationSignature>(
            target, kUIApplicationOpenURLSourceApplicationSelector, application, url,
            source == options.end() ? std::string() : source->second.stringOr(""), foundation::Dictionary());
    }
    if (target.respondsTo(kUIApplicationHandleOpenURLSelector)) {
        return runtime::invoke<UIApplicationHandleOpenURLSignature>(target, kUIApplicationHandleOpenURLSelector,
                                                                    application, url);
    }
    return false;
}

std::shared_ptr<runtime::Object> UIApplication::linkTarget() const {
    // The cast is null both when there is neither proxy nor delegate and when the object is no
    // runtime::Object, so callers need just one null check. The returned pointer shares ownership,
    // which keeps the target alive through the call even if the call replaces the delegate.
    return std::dynamic_pointer_cast<runtime::Object>(remoteNotificationDelegate());
}

bool UIApplication::openURLInApp(const foundation::URL& url, const foundation::Dictionary& options) {
    auto target = linkTarget();
    if (!target) return false;
    return UIApplicationDeliverOpenURL(*target, std::static_pointer_cast<UIApplication>(shared_from_this()), url,
                                       options);
}

bool UIApplication::continueUserActivityInApp(const std::shared_ptr<NSUserActivity>& activity) {
    auto target = linkTarget();
    if (!target || !target->respondsTo(kUIApplicationContinueUserActivitySelector)) return false;
    // The restoration handler ignores the objects it is given, but it is a real callable, so a
    // delegate may invoke it without testing it first.
    return runtime::invoke<UIApplicationContinueUserActivitySignature>(
        *target, kUIApplicationContinueUserActivitySelector,
        std::static_pointer_cast<UIApplication>(shared_from_this()), activity,
        UIRestorationHandler([](const std::vector<runtime::Id>&) {}));
}

void UIApplication::handleEventsForBackgroundURLSession(const std::string& identifier,
                                                        std::function<void()> completionHandler) {
    auto target = linkTarget();
    // With no target, or one that does not answer, the completion handler is dropped uncalled, so
    // a caller must not wait for it.
    if (!target || !target->respondsTo(kUIApplicationHandleEventsForBackgroundURLSessionSelector)) return;
    runtime::invoke<UIApplicationHandleEventsForBackgroundURLSessionSignature>(
        *target, kUIApplicationHandleEventsForBackgroundURLSessionSelector,
        std::static_pointer_cast<UIApplication>(shared_from_this()), identifier, std::move(completionHandler));
}

}  // namespace uikit
