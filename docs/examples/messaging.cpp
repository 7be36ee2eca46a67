// Cloud messaging: the registration token, a topic, an upstream message and a downstream one. The
// facade belongs to the main thread: call it there, and every callback below (the delegate's
// operations, the topic completion, the send notifications) runs there too, from the main run
// loop, which the program runs until each thing it waits for has happened.

#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <string>

#include "Vediriri/Core/VAVIze.h"
#include "Vediriri/Messaging/VEDMessaging.h"
#include "Vediriri/Messaging/VEDMessagingDelegate.h"
#include "Vediriri/Messaging/VEDMessagingReceiver.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/uikit/UIApplication.h"

namespace {

// The services answer in milliseconds: only a service that never answers, or a hung program,
// waits this long (as long as the project's tests wait for a hang).
constexpr double kPatienceSeconds = 600.0;

// What the callbacks saw, on the main thread.
struct Seen {
    bool token = false;
    bool connected = false;
    bool subscribed = false;
    std::set<std::string> sent;
    std::shared_ptr<VEDMessagingRemoteMessage> received;
};
Seen seen;

// The app's messaging delegate: a runtime class whose operations messaging calls by name.
struct AppMessagingDelegate : runtime::Object {};

std::shared_ptr<AppMessagingDelegate> makeDelegate() {
    auto delegateClass = runtime::Class::make<AppMessagingDelegate>("AppMessagingDelegate");
    delegateClass->addInstanceMethod<AppMessagingDelegate, VEDMessagingDidReceiveRegistrationTokenSignature>(
        kVEDMessagingDidReceiveRegistrationTokenSelector,
        [](AppMessagingDelegate&, std::shared_ptr<VEDMessaging>, std::string token) {
            // Hand the token to the app's server, which sends to this installation with it.
            std::cout << "registration token " << token << std::endl;
            seen.token = true;
        });
    delegateClass->addInstanceMethod<AppMessagingDelegate, VEDMessagingDidReceiveMessageSignature>(
        kVEDMessagingDidReceiveMessageSelector,
        [](AppMessagingDelegate&, std::shared_ptr<VEDMessaging>, std::shared_ptr<VEDMessagingRemoteMessage> message) {
            seen.received = message;
        });
    runtime::registerClass(delegateClass);
    return std::make_shared<AppMessagingDelegate>();
}

void observeMessaging() {
    auto& center = foundation::NotificationCenter::defaultCenter();
    (void)center.addObserver(VEDMessagingConnectionStateChangedNotification, {}, [](const foundation::Notification&) {
        seen.connected = VEDMessaging::messaging()->isDirectChannelEstablished();
        std::cout << (seen.connected ? "connected" : "disconnected") << std::endl;
    });
    // The service has the message: a message with a time to live waits in the SDK's store
    // (surviving a restart of the app) until then.
    (void)center.addObserver(VEDMessagingSendSuccessNotification, {}, [](const foundation::Notification& note) {
        const std::string id = note.userInfo.at(kVEDMessagingSendNotificationMessageIDKey).stringOr();
        std::cout << "sent " << id << std::endl;
        seen.sent.insert(id);
    });
    (void)center.addObserver(VEDMessagingSendErrorNotification, {}, [](const foundation::Notification& note) {
        auto error = note.userInfo.at(kVEDMessagingSendNotificationErrorKey).objectAs<foundation::Error>();
        std::cout << "not sent " << note.userInfo.at(kVEDMessagingSendNotificationMessageIDKey).stringOr() << ": "
                  << (error ? error->description() : "no error") << std::endl;
    });
}

bool runUntil(const std::function<bool()>& happened, const char* what) {
    if (foundation::RunLoop::main().runUntil(happened, kPatienceSeconds)) return true;
    std::cerr << "waited in vain for " << what << std::endl;
    return false;
}

}  // namespace

int main() {
    VAVIze::configure();
    auto messaging = VEDMessaging::messaging();
    const auto delegate = makeDelegate();  // held weakly by messaging: the app keeps it
    observeMessaging();
    messaging->setDelegate(delegate);

    // The direct channel opens while the app is in front and wishes it.
    uikit::UIApplication::sharedApplication()->becomeActive();
    messaging->setShouldEstablishDirectChannel(true);
    if (!runUntil([] { return seen.token; }, "the registration token") ||
        !runUntil([] { return seen.connected; }, "the connection")) {
        return 1;
    }

    // A data message from the app's server (here the service sends one as soon as the app has signed in).
    if (!runUntil([] { return seen.received != nullptr; }, "a message from the service")) return 1;
    std::cout << "received " << seen.received->messageID() << " "
              << foundation::Value(seen.received->appData()).toJSON().value_or("{}") << std::endl;

    messaging->subscribeToTopic("news", [](foundation::ErrorPtr error) {
        std::cout << "subscribed to news" << (error ? ": " + error->description() : "") << std::endl;
        seen.subscribed = !error;
    });
    if (!runUntil([] { return seen.subscribed; }, "the subscription")) return 1;

    // To the app's server, through the service: "<sender ID>@<the service's upstream domain>"; an
    // ID of the app's own; kept for an hour while the service cannot be reached.
    messaging->sendMessage({{"greeting", "hello"}}, "123456789@upstream.example.com", "m-1", 3600);
    if (!runUntil([] { return seen.sent.count("m-1") > 0; }, "the service to confirm m-1")) return 1;

    messaging->setShouldEstablishDirectChannel(false);
    // The app ends: the SDK's stores fold their logs into their files.
    uikit::UIApplication::sharedApplication()->terminate();
    return 0;
}
