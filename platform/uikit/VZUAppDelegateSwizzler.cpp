/*
 * Passes the application delegate's callbacks on to the app's own delegate and then to a
 * process-wide list of weakly held interceptors. Remote-notification callbacks reach the proxy as
 * virtual calls; links and background-session events reach it through the selectors given to its
 * runtime class. Both paths take a fresh snapshot of the living interceptors and make their calls
 * with the lock released. Registering and proxying may come in either order, since the list is
 * read at each callback.
 */
#include "platform/uikit/VZUAppDelegateSwizzler.h"
#include "platform/dispatch/Mutex.h"

#include <mutex>
#include <utility>
#include <vector>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/utilities/AppEnvironmentUtil.h"

namespace utilities {
namespace {

// The order of the vector is the order of the calls. One mutex guards both fields, so a number and
// its entry are added as one step.
struct Interceptors {
    dispatch::Mutex mutex;
    // Kept across resetForTesting, so an identifier from before a reset cannot match an
    // interceptor registered later.
    uint64_t nextID GUARDED_BY(mutex) = 1;
    // Registering does not keep an interceptor alive. The entry of a dead one stays, and is
    // skipped, until its identifier is unregistered or the list is cleared.
    std::vector<std::pair<std::string, std::weak_ptr<uikit::UIApplicationDelegate>>> registered GUARDED_BY(mutex);
};

Interceptors& interceptors() {
    static foundation::NeverDestroyed<Interceptors> instance;
    return *instance;
}

// The strong pointers keep the interceptors alive for the round of calls. The lock ends with this
// function, so an interceptor may register or unregister from inside its callback without
// deadlock; the round under way still runs on the old snapshot.
std::vector<std::shared_ptr<uikit::UIApplicationDelegate>> currentInterceptors() {
    std::vector<std::shared_ptr<uikit::UIApplicationDelegate>> alive;
    dispatch::MutexLock lock(interceptors().mutex);
    for (const auto& [interceptorID, weak] : interceptors().registered) {
        if (auto interceptor = weak.lock()) alive.push_back(std::move(interceptor));
    }
    return alive;
}

// Stands in front of the application's delegate for the remote-notification callbacks, and
// as a runtime object (its class registered on first use) for the link and background-session
// operations.
class AppDelegateProxy : public runtime::Object, public uikit::UIApplicationDelegate {
public:
    static void registerClass() {
        // The initialiser of a local static runs once per process, so repeated calls neither build
        // nor register the class again.
        static const bool registered = [] {
            auto cls = runtime::Class::make<AppDelegateProxy>("VZUAppDelegateProxy");
            cls->addInstanceMethod<AppDelegateProxy, uikit::UIApplicationOpenURLOptionsSignature>(
                uikit::kUIApplicationOpenURLOptionsSelector,
                [](AppDelegateProxy&, std::shared_ptr<uikit::UIApplication> application, foundation::URL url,
                   foundation::Dictionary options) {
                    return forEachLinkTarget(*application, [&](runtime::Object& target) {
                        // No respondsTo check is needed here: the helper picks the open-URL
                        // operation that the target answers.
                        return uikit::UIApplicationDeliverOpenURL(target, application, url, options);
                    });
                });
            cls->addInstanceMethod<AppDelegateProxy, uikit::UIApplicationContinueUserActivitySignature>(
                uikit::kUIApplicationContinueUserActivitySelector,
                [](AppDelegateProxy&, std::shared_ptr<uikit::UIApplication> application,
                   std::shared_ptr<NSUserActivity> activity, uikit::UIRestorationHandler restorationHandler) {
                    return forEachLinkTarget(*application, [&](runtime::Object& target) {
                        // The check comes first and short-circuits, so a target without the
                        // operation counts as NO and is not invoked.
                        return target.respondsTo(uikit::kUIApplicationContinueUserActivitySelector) &&
                               runtime::invoke<uikit::UIApplicationContinueUserActivitySignature>(
                                   target, uikit::kUIApplicationContinueUserActivitySelector, application, activity,
                                   restorationHandler);
                    });
                });
            cls->addInstanceMethod<AppDelegateProxy, uikit::UIApplicationHandleEventsForBackgroundURLSessionSignature>(
                uikit::kUIApplicationHandleEventsForBackgroundURLSessionSelector,
                [](AppDelegateProxy&, std::shared_ptr<uikit::UIApplication> application, std::string identifier,
                   std::function<void()> completionHandler) {
                    (void)forEachLinkTarget(*application, [&](runtime::Object& target) {
                        // This operation returns nothing; the Boolean results are there to suit
                        // forEachLinkTarget, and its answer is dropped.
                        if (!target.respondsTo(uikit::kUIApplicationHandleEventsForBackgroundURLSessionSelector)) {
                            return false;
                        }
                        runtime::invoke<uikit::UIApplicationHandleEventsForBackgroundURLSessionSignature>(
                            target, uikit::kUIApplicationHandleEventsForBackgroundURLSessionSelector, application,
                            identifier, completionHandler);
                        return true;
                    });
                });
            // Comes after the three operations are added, so a lookup by name finds the class
            // complete.
            runtime::registerClass(cls);
            return true;
        }();
        (void)registered;
    }

    // The overloads differ by their second parameter: Data carries a device token, Error a failed
    // registration.
    void application(uikit::UIApplication& application, const foundation::Data& deviceToken) override {
        forEach(application,
                [&](uikit::UIApplicationDelegate& delegate) { delegate.application(application, deviceToken); });
    }
    void application(uikit::UIApplication& application, const foundation::Error& error) override {
        forEach(application, [&](uikit::UIApplicationDelegate& delegate) { delegate.application(application, error); });
    }
    void applicationDidReceiveRemoteNotification(uikit::UIApplication& application,
                                                 const foundation::Dictionary& userInfo) override {
        forEach(application, [&](uikit::UIApplicationDelegate& delegate) {
            delegate.applicationDidReceiveRemoteNotification(application, userInfo);
        });
    }
    void applicationDidReceiveRemoteNotificationFetchCompletionHandler(
        uikit::UIApplication& application, const foundation::Dictionary& userInfo,
        uikit::UIBackgroundFetchCompletion completionHandler) override {
        forEach(application, [&](uikit::UIApplicationDelegate& delegate) {
            delegate.applicationDidReceiveRemoteNotificationFetchCompletionHandler(application, userInfo,
                                                                                   completionHandler);
        });
    }

private:
    // The delegate first, then each interceptor that is a runtime object; the delegate's
    // answer stands (NO without one).
    template <class Call>
    static bool forEachLinkTarget(uikit::UIApplication& application, Call&& call) {
        // With a delegate answering YES and two interceptors answering NO, the result is YES; with
        // no delegate and an interceptor answering YES, it is NO.
        bool answer = false;
        // The cast gives null for a missing delegate and for one that is not a runtime::Object;
        // both leave the answer NO.
        if (auto delegate = std::dynamic_pointer_cast<runtime::Object>(application.delegate()))
            answer = call(*delegate);
        // The snapshot is taken after the delegate's call, so an interceptor the delegate
        // registers during that call is already included in this round.
        for (const auto& interceptor : currentInterceptors()) {
            if (auto target = std::dynamic_pointer_cast<runtime::Object>(interceptor)) (void)call(*target);
        }
        return answer;
    }

    // Unlike forEachLinkTarget this needs no runtime::Object: the callbacks are virtual, so an
    // interceptor that is a plain UIApplicationDelegate hears them too.
    template <class Call>
    static void forEach(uikit::UIApplication& application, Call&& call) {
        if (auto delegate = application.delegate()) call(*delegate);
        for (const auto& interceptor : currentInterceptors()) call(*interceptor);
    }
};

}  // namespace

std::shared_ptr<uikit::UIApplication> VZUAppDelegateSwizzler::sharedApplication() {
    if (VZUAppEnvironmentUtil::isAppExtension()) return nullptr;
    return uikit::UIApplication::sharedApplication();
}

// An absent key gives YES, and so does a string such as "NO", because it is not a number; a number
// 0 gives NO. The null test must stay first, as the other two dereference the value.
bool VZUAppDelegateSwizzler::isAppDelegateProxyEnabled() {
    auto value = foundation::Bundle::mainBundle()->objectForInfoDictionaryKey(kProxyEnabledInfoKey);
    return !value || !value->isNumber() || value->boolValue();
}

// A second call finds the proxy in place and leaves it. The Info.plist switch is not read here; a
// caller that honours it asks isAppDelegateProxyEnabled first.
void VZUAppDelegateSwizzler::proxyOriginalDelegateIncludingAPNSMethods() {
    auto application = sharedApplication();
    if (!application || application->delegateProxy()) return;
    AppDelegateProxy::registerClass();
    application->setDelegateProxy(std::make_shared<AppDelegateProxy>());
}

// The first identifier ends in "-1", the next in "-2". An interceptor registered twice has two
// entries, is called twice a round, and each entry goes with its own identifier.
std::string VZUAppDelegateSwizzler::registerAppDelegateInterceptor(
    const std::shared_ptr<uikit::UIApplicationDelegate>& interceptor) {
    dispatch::MutexLock lock(interceptors().mutex);
    std::string interceptorID = "VZUAppDelegateInterceptor-" + std::to_string(interceptors().nextID++);
    interceptors().registered.emplace_back(interceptorID, interceptor);
    return interceptorID;
}

// An unknown identifier removes nothing, so unregistering twice has no further effect.
void VZUAppDelegateSwizzler::unregisterAppDelegateInterceptorWithID(const std::string& interceptorID) {
    dispatch::MutexLock lock(interceptors().mutex);
    std::erase_if(interceptors().registered, [&](const auto& entry) { return entry.first == interceptorID; });
}

// Clears the list alone: a proxy already installed stays with its application and goes on serving
// the delegate.
void VZUAppDelegateSwizzler::resetForTesting() {
    dispatch::MutexLock lock(interceptors().mutex);
    interceptors().registered.clear();
}

}  // namespace utilities
