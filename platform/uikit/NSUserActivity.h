#pragma once
// NSUserActivity: an activity the app is handed to continue. Only what opening a web link
// needs: the activity type and the web page's URL. Make it with std::make_shared; not
// thread-safe (one thread at a time, normally the main thread).
//
// The class is registered with the runtime as "NSUserActivity" (at load), its instances
// answering "activityType" (std::string()) and "webpageURL" (std::optional<foundation::URL>()).
// In launch options an activity travels as an object reference (foundation::Value::object).
//
// The application delegate's link operations are optional: an app delegate that is a
// runtime::Object whose registered class holds them, under these names and with these
// signatures, answers them (asked with runtime::Object::respondsTo before each call):
// - "application:continueUserActivity:restorationHandler:" (kUIApplicationContinueUserActivitySelector)
// - "application:openURL:options:" (kUIApplicationOpenURLOptionsSelector)
// - "application:openURL:sourceApplication:annotation:" (kUIApplicationOpenURLSourceApplicationSelector)
// - "application:handleOpenURL:" (kUIApplicationHandleOpenURLSelector)
// Each answers whether the app handled what it was given.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"

inline constexpr const char NSUserActivityTypeBrowsingWeb[] = "NSUserActivityTypeBrowsingWeb";

inline constexpr const char kNSUserActivityClassName[] = "NSUserActivity";
inline constexpr const char kNSUserActivityActivityTypeSelector[] = "activityType";
inline constexpr const char kNSUserActivityWebpageURLSelector[] = "webpageURL";

class NSUserActivity : public runtime::Object {
public:
    explicit NSUserActivity(std::string activityType) : activityType_(std::move(activityType)) {}

    const std::string& activityType() const { return activityType_; }
    const std::optional<foundation::URL>& webpageURL() const { return webpageURL_; }
    void setWebpageURL(std::optional<foundation::URL> url) { webpageURL_ = std::move(url); }

private:
    const std::string activityType_;
    std::optional<foundation::URL> webpageURL_;
};

namespace uikit {

class UIApplication;

// The objects the app hands back to be restored; the SDK passes a handler that ignores them.
using UIRestorationHandler = std::function<void(const std::vector<runtime::Id>& restorableObjects)>;

inline constexpr const char kUIApplicationContinueUserActivitySelector[] =
    "application:continueUserActivity:restorationHandler:";
using UIApplicationContinueUserActivitySignature = bool(std::shared_ptr<UIApplication> application,
                                                        std::shared_ptr<NSUserActivity> userActivity,
                                                        UIRestorationHandler restorationHandler);
inline constexpr const char kUIApplicationOpenURLOptionsSelector[] = "application:openURL:options:";
using UIApplicationOpenURLOptionsSignature = bool(std::shared_ptr<UIApplication> application, foundation::URL url,
                                                  foundation::Dictionary options);
inline constexpr const char kUIApplicationOpenURLSourceApplicationSelector[] =
    "application:openURL:sourceApplication:annotation:";
using UIApplicationOpenURLSourceApplicationSignature = bool(std::shared_ptr<UIApplication> application,
                                                            foundation::URL url, std::string sourceApplication,
                                                            foundation::Dictionary annotation);
inline constexpr const char kUIApplicationHandleOpenURLSelector[] = "application:handleOpenURL:";
using UIApplicationHandleOpenURLSignature = bool(std::shared_ptr<UIApplication> application, foundation::URL url);

}  // namespace uikit
