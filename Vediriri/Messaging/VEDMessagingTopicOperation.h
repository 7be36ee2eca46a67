#pragma once
// VEDMessagingTopicOperation: one topic change (subscribe or unsubscribe one registration
// token to or from one topic) as one form POST to the topic endpoint, signed with the
// device's check-in credentials, run as an asynchronous operation of the registrar's
// queue.
//
// The request: "Authorization" "AidLogin <device ID>:<secret>", "app" the bundle
// identifier, "info" the check-in version info (absent when there is none), and the body
// "sender=<token>&app=<bundle>&device=<device ID>&app_ver=<version>&X-vur.topic=<t>&X-scope=<t>"
// with the topic percent-encoded for a URL query ("%" becomes "%25", "/" stays), and
// "&delete=true" appended to unsubscribe. The task is described as
// "com.vazuru.raz.topics.subscribe: <topic>" or "com.vazuru.raz.topics.unsubscribe: <topic>".
//
// The reply: success when the body's text before its first "=" is exactly "token" and it
// has an "=", whatever the HTTP status; an empty or other body gives error 0 of the
// messaging domain; a transport failure passes its NSURLErrorDomain error unchanged.
//
// The endpoint is VEDMessagingSubscriptionsServer() (VEDMessagingEndpoints.h). Requests go
// through one shared session whose whole transfer is limited to 60 seconds.
//
// Completion: called exactly once, with nothing on success. cancel() finishes the
// operation with error 3005 at once (before it started, too) and cancels the transfer,
// whose own "cancelled" failure is then ignored; a reply that races a cancel loses to
// whichever finishes first (one atomic finished flag), so the completion never runs twice.
//
// Threads: started on the registrar queue's threads; the reply step runs on the shared
// session's queue; cancel() on any thread. The completion runs on the thread that finishes.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/dispatch/Mutex.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Operation.h"
#include "platform/foundation/URLSession.h"
#include "platform/foundation/Value.h"

enum VEDMessagingTopicAction : int64_t {
    VEDMessagingTopicActionSubscribe = 0,
    VEDMessagingTopicActionUnsubscribe = 1,
};

using VEDMessagingTopicOperationCompletion = std::function<void(foundation::ErrorPtr error)>;

class VEDMessagingTopicOperation : public foundation::Operation {
public:
    static constexpr double kResourceTimeout = 60.0;

    VEDMessagingTopicOperation(std::string topic, VEDMessagingTopicAction action, std::string token,
                               foundation::Dictionary options, VEDMessagingTopicOperationCompletion completion);

    bool isAsynchronous() const override { return true; }
    void cancel() override;
    // Finishes with the error (none: success) unless already finished.
    void finishWithError(foundation::ErrorPtr error);

    const std::string& topic() const { return topic_; }
    VEDMessagingTopicAction action() const { return action_; }
    const std::string& token() const { return token_; }
    const foundation::Dictionary& options() const { return options_; }
    std::shared_ptr<foundation::URLSessionDataTask> dataTask() const;

    static std::shared_ptr<foundation::URLSession> sharedSession();

protected:
    void main() override;

private:
    void performSubscriptionChange();
    void handleReply(const std::optional<foundation::Data>& data, const foundation::ErrorPtr& error);

    const std::string topic_;
    const VEDMessagingTopicAction action_;
    const std::string token_;
    const foundation::Dictionary options_;
    const VEDMessagingTopicOperationCompletion completion_;
    std::atomic<bool> finished_{false};
    mutable dispatch::Mutex dataTaskMutex_;
    std::shared_ptr<foundation::URLSessionDataTask> dataTask_ GUARDED_BY(dataTaskMutex_);
};
