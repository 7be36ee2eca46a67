#pragma once
// VZUAppDelegateSwizzler: lets libraries hear the application delegate's remote-
// notification callbacks besides the app's own delegate. One of the utility framework's
// operations, it lives with the application it stands in front of.
//
// - sharedApplication(): the application object; null in an app extension
//   (VZUAppEnvironmentUtil::isAppExtension), which has none.
// - isAppDelegateProxyEnabled(): the main bundle's Info.plist "VediririAppDelegateProxyEnabled"
//   read as a Boolean when it is a number or Boolean; YES otherwise (absent included).
// - proxyOriginalDelegateIncludingAPNSMethods(): from then on the application hands the four
//   remote-notification callbacks (device token, registration failure, notification with and
//   without fetch completion) first to its delegate, then to each registered interceptor in
//   registration order. Opened URLs, activities to continue and background-session events
//   (UIApplication.h) go the same way, to the delegate and then to each interceptor through
//   the optional operations each answers (an interceptor must be a runtime::Object to answer
//   any): "application:openURL:options:", else "application:openURL:sourceApplication:
//   annotation:", else "application:handleOpenURL:"; "application:continueUserActivity:
//   restorationHandler:"; "application:handleEventsForBackgroundURLSession:completionHandler:"
//   (the one completion handler goes to all). The delegate's answer stands (NO without one).
//   Once per application object; nothing without an application.
// - registerAppDelegateInterceptor(interceptor) → an identifier; the interceptor is held
//   weakly and gets the callbacks it overrides or answers (the others do nothing) until
//   unregisterAppDelegateInterceptorWithID(identifier).
//
// Threads: registration from any thread (locked); proxying and the callbacks on the main
// thread, as the application's are.

#include <memory>
#include <string>

#include "platform/uikit/UIApplication.h"

namespace utilities {

class VZUAppDelegateSwizzler {
public:
    static constexpr const char kProxyEnabledInfoKey[] = "VediririAppDelegateProxyEnabled";

    static std::shared_ptr<uikit::UIApplication> sharedApplication();
    static bool isAppDelegateProxyEnabled();
    static void proxyOriginalDelegateIncludingAPNSMethods();
    static std::string registerAppDelegateInterceptor(const std::shared_ptr<uikit::UIApplicationDelegate>& interceptor);
    static void unregisterAppDelegateInterceptorWithID(const std::string& interceptorID);

    // Forgets every interceptor (part of uikit's reset).
    static void resetForTesting();
};

}  // namespace utilities
