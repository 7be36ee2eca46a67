/*
 * Wraps each topic change in an operation and puts it on a queue of its own, whose limit is set
 * once in the constructor, before any operation can be added.
 */
#include "Vediriri/Messaging/VEDMessagingPubSubRegistrar.h"

VEDMessagingPubSubRegistrar::VEDMessagingPubSubRegistrar()
    : topicOperations_(std::make_shared<foundation::OperationQueue>()) {
    topicOperations_->setMaxConcurrentOperationCount(kMaxConcurrentTopicOperations);
}

void VEDMessagingPubSubRegistrar::stopAllSubscriptionRequests() { topicOperations_->cancelAllOperations(); }

void VEDMessagingPubSubRegistrar::updateSubscriptionToTopic(const std::string& topic, const std::string& token,
                                                            const foundation::Dictionary& options, bool shouldDelete,
                                                            VEDMessagingTopicOperationCompletion handler) {
    // The operation takes over the handler; nothing here calls it or waits for the result.
    topicOperations_->addOperation(std::make_shared<VEDMessagingTopicOperation>(
        topic, shouldDelete ? VEDMessagingTopicActionUnsubscribe : VEDMessagingTopicActionSubscribe, token, options,
        std::move(handler)));
}
