#pragma once
// usernotifications::UNUserNotificationCenter: the app's notification centre.
//
// Authorisation: the first request in an app container asks the user (the permission
// prompt below); the decision is kept in the container
// ("Library/UserNotifications/Authorization.plist") and later requests answer it
// without asking. Every answer reaches the completion handler on a background queue,
// never on the main thread, and never before the user has decided.
//
// Delivery: a remote notification reaches the delegate on the main queue, as
// "arrived while the app is in front" (will-present) or as "the user tapped it"
// (did-receive-response with the default action). The completion handlers handed to
// the delegate may be called or not: nothing waits for them.
//
// The delegate is held weakly. Safe from any thread.
//
// Reached by name as well, for code that must not link this layer: the class
// "UNUserNotificationCenter" answers "+currentNotificationCenter" and its instances
// "-delegate" (both runtime::Id), and the delegate property is observable by key-value
// observing ("delegate", old and new values as runtime::Id; observers are called on the
// thread that sets the delegate). A delegate that is a runtime::Object whose runtime class
// answers a callback's selector is called through that class (WillPresentOperation,
// DidReceiveResponseOperation), so an implementation replaced or added at run time is the
// one that runs; other delegates are called through the C++ interface below.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/dispatch/Mutex.h"
#include "platform/foundation/Error.h"
#include "platform/runtime/KeyValueObserving.h"
#include "platform/runtime/Object.h"
#include "platform/runtime/Protocol.h"
#include "platform/usernotifications/UNNotification.h"

namespace usernotifications {

class UNUserNotificationCenter;

enum UNAuthorizationOptions : uint32_t {
    UNAuthorizationOptionBadge = 1u << 0,
    UNAuthorizationOptionSound = 1u << 1,
    UNAuthorizationOptionAlert = 1u << 2,
};

enum UNNotificationPresentationOptions : uint32_t {
    UNNotificationPresentationOptionBadge = 1u << 0,
    UNNotificationPresentationOptionSound = 1u << 1,
    UNNotificationPresentationOptionAlert = 1u << 2,
};

enum class UNAuthorizationStatus : long { NotDetermined = 0, Denied = 1, Authorized = 2 };

inline constexpr const char kWillPresentNotificationSelector[] =
    "userNotificationCenter:willPresentNotification:withCompletionHandler:";
inline constexpr const char kDidReceiveNotificationResponseSelector[] =
    "userNotificationCenter:didReceiveNotificationResponse:withCompletionHandler:";
// The two callbacks as runtime operations: the centre, the notification (or the response),
// the completion handler.
using WillPresentOperation = void(runtime::Id, runtime::Id, std::function<void(uint32_t)>);
using DidReceiveResponseOperation = void(runtime::Id, runtime::Id, std::function<void()>);

// "UNUserNotificationCenterDelegate": adopted by the C++ interface below or by a runtime
// class that declares it; both callbacks are optional instance methods.
const runtime::Protocol& userNotificationCenterDelegateProtocol();

class UNUserNotificationCenterDelegate {
public:
    virtual ~UNUserNotificationCenterDelegate() = default;
    // userNotificationCenter:willPresentNotification:withCompletionHandler:
    virtual void userNotificationCenter(UNUserNotificationCenter& /*center*/,
                                        const std::shared_ptr<UNNotification>& /*notification*/,
                                        std::function<void(uint32_t)> /*completionHandler*/) {}
    // userNotificationCenter:didReceiveNotificationResponse:withCompletionHandler:
    virtual void userNotificationCenter(UNUserNotificationCenter& /*center*/,
                                        const std::shared_ptr<UNNotificationResponse>& /*response*/,
                                        std::function<void()> /*completionHandler*/) {}
};

enum class RemoteDelivery { ArrivedInFront, Tapped };

class UNUserNotificationCenter : public runtime::Object, public runtime::KeyValueObservable {
public:
    using AuthorizationHandler = std::function<void(bool granted, foundation::ErrorPtr error)>;

    static std::shared_ptr<UNUserNotificationCenter> currentNotificationCenter();

    std::shared_ptr<UNUserNotificationCenterDelegate> delegate() const;
    void setDelegate(std::weak_ptr<UNUserNotificationCenterDelegate> delegate);
    // Key-value observing of "delegate" (runtime/KeyValueObserving.h; same raising).
    void addObserver(const std::shared_ptr<runtime::KeyValueObserver>& observer, std::string keyPath, unsigned options,
                     const void* context) override;
    void removeObserver(const runtime::KeyValueObserver& observer, std::string_view keyPath,
                        const void* context) override;

    void requestAuthorizationWithOptions(uint32_t options, AuthorizationHandler completionHandler);
    // The kept decision (NotDetermined before the user has answered).
    UNAuthorizationStatus authorizationStatus() const;

    // The push channel: hands a remote payload to the delegate on the main queue.
    void deliverRemoteNotification(const foundation::Dictionary& payload, RemoteDelivery delivery);

    // ---- The permission prompt (what a person sees and answers) ----
    // Told, on the main queue, each time a prompt opens, with the options asked for.
    static void setPromptPresenter(std::function<void(uint32_t options)> presenter);
    bool isPromptOpen() const;
    // The user's answer to the open prompt: kept, and handed to every waiting request.
    // False when no prompt is open.
    bool answerPrompt(bool allowed);
    // The decision as if the user had made it earlier (in the settings), without a prompt.
    void setAuthorizationDecision(bool allowed);

    static void resetForTesting();

private:
    void keepDecision(bool allowed);

    mutable dispatch::Mutex mutex_;
    std::weak_ptr<UNUserNotificationCenterDelegate> delegate_ GUARDED_BY(mutex_);
    bool promptOpen_ GUARDED_BY(mutex_) = false;
    std::vector<AuthorizationHandler> waiting_ GUARDED_BY(mutex_);
    runtime::KeyValueObservers observers_;  // locks itself
};

}  // namespace usernotifications
