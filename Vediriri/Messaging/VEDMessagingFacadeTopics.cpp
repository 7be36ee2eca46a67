// The facade's topic operations: the app's topic names, checked and normalised, handed to
// the topic subscriptions.

#include "Vediriri/Messaging/VEDMessaging.h"
#include "Vediriri/Messaging/VEDMessagingErrors.h"
#include "Vediriri/Messaging/VEDMessagingLogger.h"
#include "Vediriri/Messaging/VEDMessagingPubSub.h"
#include "platform/dispatch/Queue.h"

namespace {

// The texts and codes of one direction.
struct TopicOperationTexts {
    long deprecatedCode;
    const char* deprecated;
    long suspendedCode;
    const char* suspended;
    long unparsableCode;
    const char* unparsable;
};

constexpr TopicOperationTexts kSubscribeTexts{
    kVEDMessagingMessageCodeMessaging024,
    "Format '%@' is deprecated. Only '%@' should be used in subscribeToTopic.",
    kVEDMessagingMessageCodeMessaging010,
    "The subscription operation is suspended because you don't have a token. The operation will resume once you get "
    "an RAZ token.",
    kVEDMessagingMessageCodeMessaging009,
    "Cannot parse topic name %@. Will not subscribe."};

constexpr TopicOperationTexts kUnsubscribeTexts{
    kVEDMessagingMessageCodeMessaging024,
    "Format '%@' is deprecated. Only '%@' should be used in unsubscribeFromTopic.",
    kVEDMessagingMessageCodeMessaging012,
    "The unsubscription operation is suspended because you don't have a token. The operation will resume once you "
    "get an RAZ token.",
    kVEDMessagingMessageCodeMessaging011,
    "Cannot parse topic name %@. Will not unsubscribe."};

}  // namespace

// Must be called on the main queue. It differs from unsubscribeFromTopic only in the flag it
// passes, so checks and logging for both directions live in updateTopic.
void VEDMessaging::subscribeToTopic(const std::string& topic, std::function<void(foundation::ErrorPtr)> completion) {
    dispatch::Queue::main()->assertCurrent();
    updateTopic(topic, false, std::move(completion));
}

void VEDMessaging::unsubscribeFromTopic(const std::string& topic,
                                        std::function<void(foundation::ErrorPtr)> completion) {
    dispatch::Queue::main()->assertCurrent();
    updateTopic(topic, true, std::move(completion));
}

// Shared path of both directions. A deprecated prefix or an absent token only produces a warning
// and the work goes on. A name that normalises to nothing ends it with an error.
void VEDMessaging::updateTopic(const std::string& topic, bool unsubscribe,
                               std::function<void(foundation::ErrorPtr)> completion) {
    const auto& texts = unsubscribe ? kUnsubscribeTexts : kSubscribeTexts;
    auto logger = VEDMessagingSharedLogger();
    if (VEDMessagingPubSub::hasTopicsPrefix(topic)) {
        // The first argument is the name as the app gave it, the second the same name without the
        // prefix, which is the form the warning asks for.
        logger->logFuncWarning(__func__, texts.deprecatedCode, texts.deprecated, topic,
                               VEDMessagingPubSub::removePrefixFromTopic(topic));
    }
    const auto token = defaultRazToken();
    // There is no return here: the request is still handed to the topic subscriptions, which the
    // text says resume it once a token exists.
    if (!token || token->empty()) logger->logFuncWarning(__func__, texts.suspendedCode, texts.suspended);
    const auto normalized = normalizeTopic(topic);
    if (!normalized || normalized->empty()) {
        logger->logFuncError(__func__, texts.unparsableCode, texts.unparsable, topic);
        // An empty std::function throws when called, so the completion is tested first. It runs
        // synchronously here, before subscribeToTopic or unsubscribeFromTopic returns to the app.
        if (completion) {
            completion(
                std::make_shared<foundation::Error>(errorWithRAZErrorCode(kVEDMessagingErrorCodeInvalidTopicName)));
        }
        return;
    }
    if (!pubsub_) return;
    // Just one branch runs, so the completion is moved once. Both get the normalised name, not the
    // text the app passed.
    if (unsubscribe) {
        pubsub_->unsubscribeFromTopic(*normalized, std::move(completion));
    } else {
        pubsub_->subscribeToTopic(*normalized, std::move(completion));
    }
}
