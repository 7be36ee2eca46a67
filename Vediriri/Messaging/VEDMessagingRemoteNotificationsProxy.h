#pragma once
// VEDMessagingRemoteNotificationsProxy: sees the app's push callbacks beside the app's own
// code and hands their content to messaging, so an app need not forward them by hand.
//
// - As an interceptor of the app-delegate swizzler it hears the application delegate's four
//   remote-notification callbacks: a notification (with or without fetch completion) goes to
//   appDidReceiveMessage, a device token to setAPNSToken, a failed registration is logged
//   (12002). The fetch completion is the app's delegate's to call, never the proxy's.
// - It replaces the two callbacks of the notification centre's delegate on the delegate's
//   runtime class (adding them with the protocol's type encoding where the class lacks them),
//   follows the centre's "delegate" by key-value observing, gives the old delegate's class its
//   own implementations back and replaces the new one's. Each replacement calls the displaced
//   implementation exactly once (nothing when there was none) and never the completion
//   handler; messaging sees the user info only when the centre, the notification (or the
//   response's notification), the handler and the user info are all there.
//
// The centre and its records are reached by name at run time ("UNUserNotificationCenter"...),
// so this library does not link the notification layer; without that class nothing is observed.
//
// Threads: installation and the callbacks on the main thread; the observation on the thread
// that sets the centre's delegate. One lock (not recursive) holds the proxy's fields; the displaced
// implementations, messaging and the platform are called outside it. Platform exceptions while
// observing are logged (12000, 12001) and leave the recorded centre and flag as they were; a
// method that can be neither replaced nor added is logged (12003) and still recorded.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/Mutex.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/KeyValueObserving.h"
#include "platform/runtime/MethodReplacement.h"
#include "platform/uikit/UIApplication.h"

inline constexpr const char kVEDMessagingRemoteNotificationsProxyEnabledInfoPlistKey[] =
    "VediririAppDelegateProxyEnabled";

class VEDMessagingRemoteNotificationsProxy : public runtime::Object,
                                             public uikit::UIApplicationDelegate,
                                             public runtime::KeyValueObserver {
public:
    // Where the proxy hands what it sees; by default the facade (+messaging), asked at each call.
    struct Messaging {
        std::function<void(const foundation::Dictionary& userInfo)> appDidReceiveMessage;
        std::function<void(const foundation::Data& deviceToken)> setAPNSToken;
    };
    static Messaging facadeMessaging();

    // The app-delegate swizzler's answer (the Info.plist key above set to NO turns it off).
    static bool canSwizzleMethods();
    // Made on first use and kept for the life of the process (only the messaging test reset
    // gives it up).
    static std::shared_ptr<VEDMessagingRemoteNotificationsProxy> sharedProxy();

    // Make proxies with std::make_shared (the replacements hold the proxy weakly).
    explicit VEDMessagingRemoteNotificationsProxy(Messaging messaging = facadeMessaging());
    // Unregisters, restores every replaced method and stops observing the centre.
    ~VEDMessagingRemoteNotificationsProxy() override;

    // Once: proxies the app's delegate including the push methods, registers as interceptor
    // (keeping the ID) and follows the current notification centre when its class exists.
    void swizzleMethodsIfPossible();
    // Unregisters from the swizzler and restores every recorded selector.
    void unswizzleAllMethods();

    void listenForDelegateChangesInUserNotificationCenter(const runtime::Id& center);
    void swizzleUserNotificationCenterDelegate(const runtime::Id& delegate);
    void unswizzleUserNotificationCenterDelegate(const runtime::Id& delegate);
    void addDelegateObserverToUserNotificationCenter(const runtime::Id& center);
    void removeUserNotificationCenterDelegateObserver();
    void observeValueForKeyPath(const std::string& keyPath, const runtime::Id& object,
                                const foundation::Dictionary& change, const void* context) override;

    // ---- The method-replacement layer ----
    // Nothing when the implementation is null or the selector empty.
    void saveOriginalImplementation(runtime::Implementation imp, const std::string& selector);
    runtime::Implementation originalImplementationForSelector(std::string_view selector) const;
    void trackSwizzledSelector(const std::string& selector, const runtime::Class& cls);
    void removeImplementationForSelector(std::string_view selector);
    void swizzleSelector(const std::string& selector, const std::shared_ptr<runtime::Class>& cls,
                         const runtime::Implementation& imp, const runtime::Protocol& protocol);
    // Puts the saved implementation back; without one, a method that runs one of this proxy's
    // replacements gets the forwarding implementation, and any other is left as it is (a
    // selector recorded twice meets its own implementation again).
    void unswizzleSelector(const std::string& selector, const std::shared_ptr<runtime::Class>& cls);
    static runtime::Implementation nonExistantMethodImplementationForClass(const runtime::Class& cls);

    // ---- The application delegate's remote-notification callbacks ----
    void application(uikit::UIApplication& application, const foundation::Data& deviceToken) override;
    void application(uikit::UIApplication& application, const foundation::Error& error) override;
    void applicationDidReceiveRemoteNotification(uikit::UIApplication& application,
                                                 const foundation::Dictionary& userInfo) override;
    void applicationDidReceiveRemoteNotificationFetchCompletionHandler(
        uikit::UIApplication& application, const foundation::Dictionary& userInfo,
        uikit::UIBackgroundFetchCompletion completionHandler) override;

    // ---- The fields ----
    bool didSwizzleMethodsForTesting() const;
    bool hasSwizzledUserNotificationDelegateForTesting() const;
    bool isObservingUserNotificationDelegateChangesForTesting() const;
    std::map<std::string, runtime::Implementation, std::less<>> originalAppDelegateImpsForTesting() const;
    std::map<std::string, std::vector<std::string>, std::less<>> swizzledSelectorsByClass() const;
    runtime::Id userNotificationCenter() const;
    runtime::Id currentUserNotificationCenterDelegateForTesting() const;
    std::string appDelegateInterceptorIDForTesting() const;

private:
    friend void RAZ_swizzle_willPresentNotificationWithHandler(VEDMessagingRemoteNotificationsProxy* proxy,
                                                               runtime::Object& self, std::string_view selector,
                                                               const runtime::Id& center,
                                                               const runtime::Id& notification,
                                                               const std::function<void(uint32_t)>& completionHandler);
    friend void RAZ_swizzle_didReceiveNotificationResponseWithHandler(VEDMessagingRemoteNotificationsProxy* proxy,
                                                                      runtime::Object& self, std::string_view selector,
                                                                      const runtime::Id& center,
                                                                      const runtime::Id& response,
                                                                      const std::function<void()>& completionHandler);

    // The two replacement implementations, made once so they keep their identity.
    runtime::Implementation willPresentReplacement() EXCLUDES(mutex_);
    runtime::Implementation didReceiveResponseReplacement() EXCLUDES(mutex_);
    bool isReplacement(const runtime::Implementation& imp) const EXCLUDES(mutex_);
    void deliver(const foundation::Dictionary& userInfo) const;

    const Messaging messaging_;
    // Held only for reading or writing the fields: nothing is called out under it.
    mutable dispatch::Mutex mutex_;
    bool didSwizzleMethods_ GUARDED_BY(mutex_) = false;
    bool hasSwizzledUserNotificationDelegate_ GUARDED_BY(mutex_) = false;
    bool isObservingUserNotificationDelegateChanges_ GUARDED_BY(mutex_) = false;
    std::map<std::string, runtime::Implementation, std::less<>> originalAppDelegateImps_ GUARDED_BY(mutex_);
    std::map<std::string, std::vector<std::string>, std::less<>> swizzledSelectorsByClass_ GUARDED_BY(mutex_);
    runtime::Id userNotificationCenter_ GUARDED_BY(mutex_);
    runtime::Id currentUserNotificationCenterDelegate_ GUARDED_BY(mutex_);
    std::string appDelegateInterceptorID_ GUARDED_BY(mutex_);
    runtime::Implementation willPresentReplacement_ GUARDED_BY(mutex_);
    runtime::Implementation didReceiveResponseReplacement_ GUARDED_BY(mutex_);
};

// The object's property `name` when the object answers it and the result is an instance of
// the class named `expectedClass` (of any class when empty); otherwise null.
runtime::Id getNamedPropertyFromObject(const runtime::Object& object, std::string_view name,
                                       std::string_view expectedClass);
// "request" → "content" → "userInfo" (a dictionary), each step only when the previous one
// answers the name; none when a step fails.
std::optional<foundation::Dictionary> userInfoFromNotification(const runtime::Id& notification);

// The replacements of the centre delegate's two callbacks: look up the displaced
// implementation in the proxy's table, hand the user info to messaging when everything is
// there, then call the displaced implementation once.
void RAZ_swizzle_willPresentNotificationWithHandler(VEDMessagingRemoteNotificationsProxy* proxy, runtime::Object& self,
                                                    std::string_view selector, const runtime::Id& center,
                                                    const runtime::Id& notification,
                                                    const std::function<void(uint32_t)>& completionHandler);
void RAZ_swizzle_didReceiveNotificationResponseWithHandler(VEDMessagingRemoteNotificationsProxy* proxy,
                                                           runtime::Object& self, std::string_view selector,
                                                           const runtime::Id& center, const runtime::Id& response,
                                                           const std::function<void()>& completionHandler);
