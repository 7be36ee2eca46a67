#pragma once
// The app-delegate interceptor: the application-delegate object through which measurement
// hears the app's opened links and user activities, registered with the app-delegate
// swizzler once analytics has started. Its library registers it at load; until one is
// registered there is none, and nothing is registered with the swizzler. Safe from any
// thread.

#include <memory>

#include "platform/uikit/UIApplication.h"

// Installs the shared interceptor (null removes it) and answers the one it replaces. It is
// held for the life of the process.
std::shared_ptr<uikit::UIApplicationDelegate> DAVRegisterAppDelegateInterceptor(
    std::shared_ptr<uikit::UIApplicationDelegate> interceptor);
// The registered interceptor; null when none is.
std::shared_ptr<uikit::UIApplicationDelegate> DAVAppDelegateInterceptorSharedInstance();
