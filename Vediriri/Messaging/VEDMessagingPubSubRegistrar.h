#pragma once
// VEDMessagingPubSubRegistrar: runs topic changes as topic operations on its own
// operation queue, at most 10 at a time; further ones wait for a running one to finish.
//
// stopAllSubscriptionRequests() cancels every operation of the queue, waiting and running:
// each reports error 3005 to its completion, once.
//
// Threads: any thread; completions run where their operation finishes (the queue's or the
// transfer session's threads, or the thread that stops the requests).

#include <memory>
#include <string>

#include "Vediriri/Messaging/VEDMessagingTopicOperation.h"
#include "platform/foundation/OperationQueue.h"

class VEDMessagingPubSubRegistrar {
public:
    static constexpr long kMaxConcurrentTopicOperations = 10;

    VEDMessagingPubSubRegistrar();

    void stopAllSubscriptionRequests();
    // One operation for the change: unsubscribe when `shouldDelete`, else subscribe.
    void updateSubscriptionToTopic(const std::string& topic, const std::string& token,
                                   const foundation::Dictionary& options, bool shouldDelete,
                                   VEDMessagingTopicOperationCompletion handler);

    const std::shared_ptr<foundation::OperationQueue>& topicOperationsForTesting() const { return topicOperations_; }

private:
    const std::shared_ptr<foundation::OperationQueue> topicOperations_;
};
