/*
 * Registers for pushes at launch and takes each well-formed push through three steps: parse it,
 * record it in the push globals, hand it to CorvaneSDK. The dialog data that comes back is posted
 * in-process for the screens to pick up. Both notification handlers share readPush and
 * pushNotificationtoCorvane, and differ in when they log. The globals are written before the SDK
 * call, so they are already set when its dialog data is posted.
 */
#include "app/AppDelegate.h"

#include "app/Characters.h"
#include "app/Console.h"
#include "app/Network/EndPoint/URLConstants.h"
#include "app/PushGlobals.h"
#include "platform/corvane/CorvaneSDK.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Text.h"
#include "platform/runtime/LoadHook.h"
#include "platform/uikit/ClassFactory.h"

namespace {

// Runs when the program loads, so the class can be created from the string "AppDelegate"
// afterwards.
const runtime::LoadHook registerAppDelegate([] { uikit::registerCreatableClass<AppDelegate>("AppDelegate"); });

// A null dictionary, a missing key and a value that is not a string all give an empty string, so
// callers need no checks of their own.
std::string textAt(const foundation::Value* dictionary, std::string_view key) {
    const foundation::Value* value = dictionary ? dictionary->find(key) : nullptr;
    return value && value->isString() ? *value->string() : std::string();
}

// What the app reads of a push: "type" and "id" (required texts) and the alert's title and body.
struct PushTexts {
    std::string type;
    std::string id;
    std::string title;
    std::string body;
};

// Returns nothing unless type and id are both strings. The alert is optional: {"type": "SSN",
// "id": "7", "aps": {"alert": "Hi"}} is accepted, but as its alert is a plain string and not a
// dictionary, title and body come out empty.
std::optional<PushTexts> readPush(const foundation::Value& payload) {
    const foundation::Value* type = payload.find("type");
    const foundation::Value* id = payload.find("id");
    if (!type || !type->isString() || !id || !id->isString()) return std::nullopt;
    const foundation::Value* aps = payload.find("aps");
    const foundation::Value* alert = aps && aps->isDictionary() ? aps->find("alert") : nullptr;
    if (alert && !alert->isDictionary()) alert = nullptr;
    return PushTexts{*type->string(), *id->string(), textAt(alert, "title"), textAt(alert, "body")};
}

// A list of texts as the diagnostics show it: ["a", "b"].
std::string listOf(const std::vector<std::string>& items) {
    std::string out = "[";
    // Only items after the first get a leading comma, and an empty list gives []. Quotes inside an
    // item are not escaped, so the result is for reading, not for parsing.
    for (size_t i = 0; i < items.size(); ++i) out += (i ? ", \"" : "\"") + items[i] + "\"";
    return out + "]";
}

void printNotificationId() {
    print("Notification Id:" + notificationID + "\nCallback time:" + std::to_string(callback_time));
}

}  // namespace

bool AppDelegate::application(uikit::UIApplication&, const LaunchOptions&) {
    dispatch::Queue::main()->assertCurrent();
    registerForPushNotification();
    return true;
}

std::shared_ptr<uikit::UISceneConfiguration> AppDelegate::application(uikit::UIApplication&,
                                                                      uikit::UISceneSession& connectingSceneSession,
                                                                      const uikit::UISceneConnectionOptions&) {
    dispatch::Queue::main()->assertCurrent();
    return uikit::UISceneConfiguration::configurationWithName("Default Configuration", connectingSceneSession.role());
}

void AppDelegate::application(uikit::UIApplication&, const std::vector<std::shared_ptr<uikit::UISceneSession>>&) {
    dispatch::Queue::main()->assertCurrent();
}

void AppDelegate::registerForPushNotification() {
    dispatch::Queue::main()->assertCurrent();
    auto center = usernotifications::UNUserNotificationCenter::currentNotificationCenter();
    // Set during launch, so that a tap on a push that starts the app also reaches this object. The
    // cast relies on the delegate being owned by a shared_ptr.
    center->setDelegate(std::static_pointer_cast<AppDelegate>(shared_from_this()));
    center->requestAuthorizationWithOptions(
        usernotifications::UNAuthorizationOptionAlert | usernotifications::UNAuthorizationOptionSound |
            usernotifications::UNAuthorizationOptionBadge,
        [](bool granted, foundation::ErrorPtr) {
            print(std::string("Permission granted: ") + (granted ? "true" : "false"));
            if (!granted) return;
            // The permission callback may arrive on a background queue, while registering belongs
            // on the main one, hence the hop.
            dispatch::Queue::main()->async(
                [] { uikit::UIApplication::sharedApplication()->registerForRemoteNotifications(); });
        });
}

void AppDelegate::application(uikit::UIApplication&, const foundation::Data& deviceToken) {
    dispatch::Queue::main()->assertCurrent();
    print("Registration complete...");
    // Two hex digits per byte: the bytes 0x0A 0xFF become "0aff".
    std::string token = foundation::hexString(deviceToken);
    print("DEVICE TOKEN::::" + token);
    URLConstants().setDeviceToken(token);
}

void AppDelegate::application(uikit::UIApplication&, const foundation::Error&) {
    dispatch::Queue::main()->assertCurrent();
    print("Failed to register for remote notifications");
}

void AppDelegate::userNotificationCenter(usernotifications::UNUserNotificationCenter&,
                                         const std::shared_ptr<usernotifications::UNNotification>& notification,
                                         std::function<void(uint32_t)>) {
    dispatch::Queue::main()->assertCurrent();
    const foundation::Dictionary& userInfo = notification->request().content().userInfo;
    foundation::Value payload(userInfo);
    auto push = readPush(payload);
    // A push without a usable type and id stops here, before anything is printed or recorded, so
    // the globals still describe the previous push.
    if (!push) return;
    notificationType = push->type;
    print("Foreground notification handler");
    print(payload.description());
    notificationID = push->id;
    printNotificationId();
    // Reads notificationID, so it has to follow the assignment above; otherwise the object would
    // carry the previous push's id.
    notificationObj = NotificationObject{push->title, push->body, notificationID};
    pushNotificationtoCorvane(userInfo);
}

void AppDelegate::userNotificationCenter(usernotifications::UNUserNotificationCenter&,
                                         const std::shared_ptr<usernotifications::UNNotificationResponse>& response,
                                         std::function<void()>) {
    dispatch::Queue::main()->assertCurrent();
    const foundation::Dictionary& userInfo = response->notification().request().content().userInfo;
    foundation::Value payload(userInfo);
    print("Background notification handler");
    // Printed before parsing, so a tapped push that readPush turns down still appears in the
    // diagnostics. The foreground handler prints only accepted ones.
    print(payload.description());
    auto push = readPush(payload);
    if (!push) return;
    notificationType = push->type;
    notificationID = push->id;
    printNotificationId();
    notificationObj = NotificationObject{push->title, push->body, notificationID};
    pushNotificationtoCorvane(userInfo);
}

void AppDelegate::pushNotificationtoCorvane(const foundation::Dictionary& userInfo) {
    dispatch::Queue::main()->assertCurrent();
    corvane::CorvaneSDK::didReceiveRemoteNotification(userInfo, [](const foundation::Dictionary& dialogData) {
        print("I am here");
        print("Dialog Data:" + foundation::Value(dialogData).description());
        auto minutes = dialogData.find("callback_minutes");
        // Only the text form of the list is taken apart, and only for the diagnostics; a list sent
        // as a real array skips this block.
        if (minutes != dialogData.end() && minutes->second.isString()) {
            std::string cleaned;
            for (char c : *minutes->second.string()) {
                if (c != '[' && c != ']') cleaned += c;
            }
            // For "[-1, 0, 2]" cleaned is "-1, 0, 2". The parts are "-1", " 0" and " 2", with
            // their spaces kept, while charactersOf lists every character, commas and spaces
            // included. Empty parts are dropped, so "[]" prints as an empty list.
            std::vector<std::string> parts;
            for (auto& part : foundation::componentsSeparatedByString(cleaned, ",")) {
                if (!part.empty()) parts.push_back(part);
            }
            print("Best method:" + listOf(parts));
            print("Callabck Minutes:" + listOf(charactersOf(cleaned)));
        }
        // Posted whether or not callback_minutes was found, and with the dialog data as received,
        // not the cleaned text.
        foundation::NotificationCenter::defaultCenter().post(kShowPopUpNotification, foundation::Value(), dialogData);
    });
}
