#pragma once
// DAVAppDelegateInterceptor: the application-delegate object through which measurement hears
// the app's opened links, web-browsing activities and background-session events without the
// app forwarding them. Registered at load as the engine's interceptor
// (measurement/engine/DAVAppDelegateInterceptor.h), which analytics hands to the app-delegate
// swizzler once it has started; the swizzler calls it after the app's own delegate.
//
// The runtime knows the class as "DAVAppDelegateInterceptor"; its instances answer the
// delegate's optional operations (platform/uikit/NSUserActivity.h, UIApplication.h):
// - "application:openURL:options:" and "application:openURL:sourceApplication:annotation:":
//   the URL, whatever its scheme, goes to DAVAnalytics::handleOpenURL unchanged; answers NO.
// - "application:continueUserActivity:restorationHandler:": the activity's deep link
//   (DAVMeasurement::deepLinkFromUserActivity) goes to handleOpenURL when its absolute string
//   is not empty; a non-browsing activity gives none. The restoration handler is never
//   called; answers NO.
// - "application:handleEventsForBackgroundURLSession:completionHandler:": the identifier and
//   the completion handler go to DUROzozure::handleEventsForBackgroundURLSessionID, which
//   calls the handler; the interceptor does not.
// Answering NO leaves the platform the app delegate's answer. The operations run on the
// caller's thread (the main thread, as the swizzler calls them); no state of its own.

#include <memory>

#include "platform/runtime/Object.h"
#include "platform/uikit/UIApplication.h"

class DAVAppDelegateInterceptor : public runtime::Object, public uikit::UIApplicationDelegate {
public:
    // Created once, on first use; lives for the process.
    static std::shared_ptr<DAVAppDelegateInterceptor> sharedInstance();
};
