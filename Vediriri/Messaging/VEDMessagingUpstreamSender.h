#pragma once
// VEDMessagingUpstreamSender: what the data message manager needs of the connection to put
// upstream messages on the wire, and nothing more. The client implements it over its
// current connection; the manager knows neither of them otherwise, so calls go one way:
// connection → client (its delegate) → data message manager → this interface. A re-send
// after a selective acknowledgement takes the same path: the connection tells its
// delegate, which has the manager re-send through the delegate's sender.
//
// Threads: main thread only.

#include <memory>
#include <string>
#include <unordered_set>

#include <google/protobuf/message.h>

class VEDMessagingUpstreamSender {
public:
    virtual ~VEDMessagingUpstreamSender() = default;

    // Signed in: a message sent now goes out.
    virtual bool isConnectionActive() const = 0;
    // Sent only while signed in (dropped otherwise).
    virtual void sendMessage(google::protobuf::Message& message) = 0;
    // Whether a connection attempt is meant to happen, so that a message handed to
    // sendOnConnectOrDrop is kept for it rather than lost unreported.
    virtual bool willAttemptConnection() const = 0;
    // Kept until the next sign-in, dropped by a sign-out.
    virtual void sendOnConnectOrDrop(std::unique_ptr<google::protobuf::Message> message) = 0;
    virtual void retryConnectionImmediately(bool immediately) = 0;
    // The persistent IDs of the upstream messages the current connection has carried and
    // the service has not yet confirmed.
    virtual std::unordered_set<std::string> unconfirmedUpstreamIds() const = 0;
};
