// The facade's incoming and upstream messages: pushes and direct-channel messages the app
// is given once, the links they carry, and the upstream dictionary.

#include "Vediriri/Messaging/VEDMessaging.h"
#include "Vediriri/Messaging/VEDMessagingAnalytics.h"
#include "Vediriri/Messaging/VEDMessagingContextManagerService.h"
#include "Vediriri/Messaging/VEDMessagingDataMessageManager.h"
#include "Vediriri/Messaging/VEDMessagingLogger.h"
#include "Vediriri/Messaging/VEDMessagingRmqManager.h"
#include "Vediriri/Messaging/VEDMessagingSyncMessageManager.h"
#include "Vediriri/Messaging/VEDMessagingUtilities.h"
#include "platform/dispatch/MainThread.h"
#include "platform/dispatch/Queue.h"
#include "platform/runtime/Class.h"
#include "platform/uikit/NSUserActivity.h"
#include "platform/uikit/VZUAppDelegateSwizzler.h"

namespace {

// Replaces the real steps while a test installs its own.
foundation::TestSeam<VEDMessagingIncomingMessageSteps> incomingMessageStepsSeam;

// Gives the steps a test has installed, or else the real ones. It is asked again for each message,
// so a change of the seam takes effect with the next message.
VEDMessagingIncomingMessageSteps incomingMessageSteps() {
    return incomingMessageStepsSeam.value().value_or(VEDMessagingIncomingMessageSteps{
        &VEDMessagingAnalytics::logMessage, [](const foundation::Dictionary& message) {
            // The check comes first and short-circuits: a message that is not a context manager
            // message never reaches the handler, and the step answers false.
            return VEDMessagingContextManagerService::isContextManagerMessage(message) &&
                   VEDMessagingContextManagerService::handleContextManagerMessage(message);
        }});
}

}  // namespace

// Hands out the seam itself by reference, so what a test installs is what incomingMessageSteps
// reads.
foundation::TestSeam<VEDMessagingIncomingMessageSteps>& VEDMessaging::incomingMessageStepsForTesting() {
    return incomingMessageStepsSeam;
}

// Runs the once-per-message work: analytics, the context manager and the link. An empty message
// gives status 0, any other gives 1, a repeated one included, so the result does not tell the
// caller whether the message was new. Main queue only, which also keeps loggedMessageIDs_ to one
// thread here.
VEDMessagingMessageInfo VEDMessaging::appDidReceiveMessage(const foundation::Dictionary& message) {
    dispatch::Queue::main()->assertCurrent();
    if (message.empty()) return VEDMessagingMessageInfo(0);
    std::string messageID;
    // An ID that is absent or no string leaves messageID empty. Such a message cannot be
    // recognised as a repeat, so its steps run each time it arrives.
    if (auto found = message.find(kVEDMessagingMessageIDKey); found != message.end() && found->second.isString()) {
        messageID = *found->second.string();
    }
    bool seen = false;
    if (!messageID.empty()) {
        if (rmq2Manager_) (void)rmq2Manager_->saveS2dMessageWithRmqId(messageID);
        // Only a push marked content-available is put to the sync manager, since it may also
        // arrive over the direct channel. If the manager knows it already, the in-memory check
        // below is skipped.
        if (isAPNSSyncMessage(message) && syncMessageManager_) {
            seen = syncMessageManager_->didReceiveAPNSSyncMessage(message);
        }
    }
    if (!seen && !messageID.empty()) {
        // insert reports whether the ID was new. With ID "a" arriving twice, the first insert
        // gives true and seen stays false; the second gives false, so seen becomes true and the
        // steps are skipped.
        seen = !loggedMessageIDs_.insert(messageID).second;
    }
    if (!seen) {
        const auto steps = incomingMessageSteps();
        // Installed steps may leave a function empty, and calling an empty std::function throws,
        // hence the test.
        if (steps.logMessage) steps.logMessage(message, analytics_);
        (void)handleContextManagerMessage(message);
        handleIncomingLinkIfNeededFromMessage(message);
    }
    return VEDMessagingMessageInfo(1);
}

// Answers whether the message was taken as a context manager message. False also when the
// installed steps have no such function.
bool VEDMessaging::handleContextManagerMessage(const foundation::Dictionary& message) {
    dispatch::Queue::main()->assertCurrent();
    const auto steps = incomingMessageSteps();
    return steps.handleContextManagerMessage && steps.handleContextManagerMessage(message);
}

// True when "aps" is a dictionary whose content-available entry reads as true. An "aps" of another
// type counts as no sync message rather than an error.
bool VEDMessaging::isAPNSSyncMessage(const foundation::Dictionary& message) {
    const auto aps = message.find(kVEDMessagingMessageAPSKey);
    if (aps == message.end() || !aps->second.isDictionary()) return false;
    const auto* contentAvailable = aps->second.find(kVEDMessagingMessageAPNSContentAvailableKey);
    return contentAvailable && contentAvailable->boolValue();
}

// Gives no URL when the link entry is absent, is no string or is empty; otherwise the result of
// parsing the text is passed on as it is.
std::optional<foundation::URL> VEDMessaging::linkURLFromMessage(const foundation::Dictionary& message) {
    const auto link = message.find(kVEDMessagingMessageLinkKey);
    if (link == message.end() || !link->second.isString() || link->second.string()->empty()) return std::nullopt;
    return foundation::URL::fromString(*link->second.string());
}

// Offers the message's link to the app delegate, through the first of four entry points it
// implements. Without a link, an application or a delegate, nothing happens.
void VEDMessaging::handleIncomingLinkIfNeededFromMessage(const foundation::Dictionary& message) {
    const auto url = linkURLFromMessage(message);
    if (!url) return;
    if (!dispatch::isMainThread()) {
        auto self = std::static_pointer_cast<VEDMessaging>(shared_from_this());
        // The delegate must be called on the main thread, so the method runs itself again there.
        // The closure holds a shared pointer to keep the facade alive until then, and its own
        // message because the caller's reference may be gone.
        dispatch::Queue::main()->async([self, message] { self->handleIncomingLinkIfNeededFromMessage(message); });
        return;
    }
    auto application = utilities::VZUAppDelegateSwizzler::sharedApplication();
    if (!application) return;
    auto delegate = std::dynamic_pointer_cast<runtime::Object>(application->delegate());
    if (!delegate) return;
    // The order decides which one call is made: a delegate with both the user activity and an
    // open-URL method gets only the activity. The link is presented as a web browsing activity, as
    // a universal link would be.
    if (delegate->respondsTo(uikit::kUIApplicationContinueUserActivitySelector)) {
        auto activity = std::make_shared<NSUserActivity>(NSUserActivityTypeBrowsingWeb);
        activity->setWebpageURL(*url);
        (void)runtime::invoke<uikit::UIApplicationContinueUserActivitySignature>(
            *delegate, uikit::kUIApplicationContinueUserActivitySelector, application, activity,
            uikit::UIRestorationHandler([](const std::vector<runtime::Id>&) {}));
    } else if (delegate->respondsTo(uikit::kUIApplicationOpenURLOptionsSelector)) {
        (void)runtime::invoke<uikit::UIApplicationOpenURLOptionsSignature>(
            *delegate, uikit::kUIApplicationOpenURLOptionsSelector, application, *url, foundation::Dictionary());
    } else if (delegate->respondsTo(uikit::kUIApplicationOpenURLSourceApplicationSelector)) {
        (void)runtime::invoke<uikit::UIApplicationOpenURLSourceApplicationSignature>(
            *delegate, uikit::kUIApplicationOpenURLSourceApplicationSelector, application, *url,
            VEDMessagingAppIdentifier().value_or(""), foundation::Dictionary());
    } else if (delegate->respondsTo(uikit::kUIApplicationHandleOpenURLSelector)) {
        (void)runtime::invoke<uikit::UIApplicationHandleOpenURLSignature>(
            *delegate, uikit::kUIApplicationHandleOpenURLSelector, application, *url);
    }
}

// Brings a direct-channel message to the app's delegate. Without a delegate that implements the
// method, the message is logged and goes no further: its ID is not recorded and its link is not
// opened.
void VEDMessaging::receiverReceivedRemoteMessage(VEDMessagingReceiver&,
                                                 std::shared_ptr<VEDMessagingRemoteMessage> message) {
    dispatch::Queue::main()->assertCurrent();
    auto delegate = delegate_.lock();
    if (!delegate || !delegate->respondsTo(kVEDMessagingDidReceiveMessageSelector)) {
        VEDMessagingSharedLogger()->logFuncWarning(
            __func__, kVEDMessagingMessageCodeMessaging019,
            "VEDMessaging received data-message, but VEDMessagingDelegate's-messaging:didReceiveMessage: not "
            "implemented");
        return;
    }
    (void)appDidReceiveMessage(message->appData());
    // The bookkeeping above comes first and its result is ignored, so the delegate is also called
    // for a message whose ID was seen before.
    runtime::invoke<VEDMessagingDidReceiveMessageSignature>(*delegate, kVEDMessagingDidReceiveMessageSelector,
                                                            std::static_pointer_cast<VEDMessaging>(shared_from_this()),
                                                            message);
}

// Wraps the app's message in the upstream dictionary with a delay of 0 and hands it to the data
// message manager. Main queue only.
void VEDMessaging::sendMessage(const foundation::Dictionary& message, const std::string& to,
                               const std::string& messageID, int64_t ttl) {
    dispatch::Queue::main()->assertCurrent();
    auto dictionary = createVEDMessagingMessageWithMessage(message, to, messageID, ttl, 0);
    VEDMessagingSharedLogger()->logFuncInfo(__func__, kVEDMessagingMessageCodeMessaging013,
                                            "Sending message: %@ with id: %@", foundation::Value(message), messageID);
    if (dataMessageManager_) dataMessageManager_->sendDataMessageStanza(dictionary);
}

// The app's dictionary is nested whole under one key, so its keys cannot collide with the
// addressing entries beside it. The delay is widened to 64 bits, so it is stored as the same
// integer type as the ttl.
foundation::Dictionary VEDMessaging::createVEDMessagingMessageWithMessage(const foundation::Dictionary& message,
                                                                          const std::string& to,
                                                                          const std::string& messageID, int64_t ttl,
                                                                          int32_t delay) {
    return {{kVEDMessagingSendTo, to},
            {kVEDMessagingSendMessageID, messageID},
            {kVEDMessagingSendTTL, ttl},
            {kVEDMessagingSendDelay, int64_t(delay)},
            {KVEDMessagingSendMessageAppData, message}};
}
