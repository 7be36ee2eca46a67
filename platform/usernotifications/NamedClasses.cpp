// The centre and the notification records reachable by class and operation name, for code
// that must not link this layer (it reads them with runtime::invoke).
#include "platform/runtime/ClassRegistry.h"
#include "platform/runtime/LoadHook.h"
#include "platform/usernotifications/UNUserNotificationCenter.h"

namespace usernotifications {
namespace {

// The records hold each other as const; callers by name get plain object references.
template <class T>
runtime::Id objectOf(const T& record) {
    // The const record yields a weak reference to const, so the cast drops const after locking.
    // The result shares ownership: a caller keeps the record alive even after its holder is gone.
    // A record that no shared_ptr owns would give null here.
    return std::const_pointer_cast<runtime::Object>(record.weak_from_this().lock());
}

// Each class gets its operations before it is registered. Together they let a caller walk from a
// response to its notification, then request, content and user info by name alone, without the C++
// headers.
const runtime::LoadHook registerNotificationClasses([] {
    runtime::registerProtocol(userNotificationCenterDelegateProtocol());
    auto center = runtime::Class::make<UNUserNotificationCenter>("UNUserNotificationCenter");
    center->addClassMethod<runtime::Id()>(
        "currentNotificationCenter", [] { return runtime::Id(UNUserNotificationCenter::currentNotificationCenter()); });
    center->addInstanceMethod<UNUserNotificationCenter, runtime::Id()>("delegate", [](UNUserNotificationCenter& self) {
        // The delegate interface does not derive from runtime::Object, so this is a cast across to
        // another base. It gives null for a delegate that is no runtime object, as well as for one
        // that is unset or gone.
        return std::dynamic_pointer_cast<runtime::Object>(self.delegate());
    });
    runtime::registerClass(center);

    auto notification = runtime::Class::make<UNNotification>("UNNotification");
    notification->addInstanceMethod<UNNotification, runtime::Id()>(
        "request", [](UNNotification& self) { return objectOf(self.request()); });
    runtime::registerClass(notification);

    auto request = runtime::Class::make<UNNotificationRequest>("UNNotificationRequest");
    request->addInstanceMethod<UNNotificationRequest, runtime::Id()>(
        "content", [](UNNotificationRequest& self) { return objectOf(self.content()); });
    runtime::registerClass(request);

    auto content = runtime::Class::make<UNNotificationContent>("UNNotificationContent");
    // The one operation here that returns a Value, not an Id: callers must invoke it with the
    // signature foundation::Value().
    content->addInstanceMethod<UNNotificationContent, foundation::Value()>(
        "userInfo", [](UNNotificationContent& self) { return foundation::Value(self.userInfo); });
    runtime::registerClass(content);

    auto response = runtime::Class::make<UNNotificationResponse>("UNNotificationResponse");
    response->addInstanceMethod<UNNotificationResponse, runtime::Id()>(
        "notification", [](UNNotificationResponse& self) { return objectOf(self.notification()); });
    runtime::registerClass(response);
});

}  // namespace
}  // namespace usernotifications
