// The user activity's runtime class, registered at load.

#include "platform/uikit/NSUserActivity.h"

#include "platform/runtime/Class.h"
#include "platform/runtime/ClassRegistry.h"

namespace {

// Registers the user activity class with the runtime while the process loads, so that code can ask
// an instance for its activity type or web page URL by selector name. The class gets both methods
// before registerClass publishes it, and both answer copies.
struct UserActivityClassRegistrar {
    UserActivityClassRegistrar() {
        auto cls = runtime::Class::make<NSUserActivity>(kNSUserActivityClassName);
        cls->addInstanceMethod<NSUserActivity, std::string()>(kNSUserActivityActivityTypeSelector,
                                                              [](NSUserActivity& self) { return self.activityType(); });
        cls->addInstanceMethod<NSUserActivity, std::optional<foundation::URL>()>(
            kNSUserActivityWebpageURLSelector, [](NSUserActivity& self) { return self.webpageURL(); });
        runtime::registerClass(cls);
    }
};
const UserActivityClassRegistrar registeredUserActivityClass;

}  // namespace
