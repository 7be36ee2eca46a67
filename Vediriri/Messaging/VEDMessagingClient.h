#pragma once
// VEDMessagingClient: keeps the persistent connection to the messaging service (the
// direct channel) open while the facade wants it, and runs topic requests.
//
// Connecting: connectWithHandler answers 2001 ("VEDMessaging is already connected") at
// once while connecting or signed in. Otherwise the client means to stay connected and,
// with valid check-in credentials, makes a new connection to VEDMessagingServerHost() and
// VEDMessagingServerPort() (VEDMessagingEndpoints.h) and signs it in; without them the
// waiting handler gets 501 and stays waiting, so the check-in notification's reconnect
// calls it again, without error, at sign-in.
//
// Attempts and retries: each attempt counts itself first (at most 10) and is bounded by a
// 40-second connect time-out. A failed attempt (socket lost, ping time-out, connect
// time-out) is retried after 2^count seconds while the reachability checker answers 2 or
// 3: 2, 4, 8 ... 1024 s after a connect, 1 s after a signed-in connection fails; with any
// other status the client disconnects still meaning to be connected, the waiting handler
// gets the no-network error (domain "No internet available, cannot connect to
// VEDMessaging", code 4) and nothing is scheduled. A sign-in resets the count and calls
// the waiting handler with no error.
//
// retryConnectionImmediately(YES) attempts at once; NO schedules one reconnect on the
// main queue 120 s later (at most one pending; the block holds the client weakly). Both
// only while meaning to be connected with a connection to a host and port, and not while
// connecting or signed in.
//
// Confirmed upstream messages: the stored data messages among the acknowledged IDs are
// reported sent to the data message manager, in store order, then removed. After a
// selective acknowledgement the data message manager re-sends the stored ones through the
// client, which is its VEDMessagingUpstreamSender over the current connection.
//
// Threads: main thread only (asserted, and the state the compiler holds to it: GUARDED_BY the
// main queue's checker), except updateSubscriptionWithToken, which may be called from any
// thread and only touches the registrar. Timers are delayed performs on
// the main run loop keyed by the client ("tryToConnect", "didConnectTimeout"). teardown
// cancels them and stops observing the check-in notification; a destroyed client's
// performs are cancelled too. Make clients with std::make_shared; neighbours are held
// weakly. No lock.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Vediriri/Messaging/VEDMessagingConnection.h"
#include "Vediriri/Messaging/VEDMessagingPubSubRegistrar.h"
#include "Vediriri/Messaging/VEDMessagingUpstreamSender.h"
#include "platform/dispatch/QueueChecker.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/utilities/VZUReachabilityChecker.h"

class VEDMessagingDataMessageManager;
class VEDMessagingRmqManager;

// The facade as the client's owner; the client calls nothing on it.
class VEDMessagingClientDelegate {
public:
    virtual ~VEDMessagingClientDelegate() = default;
};

inline constexpr const char kVEDMessagingCheckinFetchedNotification[] = "com.vazuru.vur.notif-checkin-fetched";
inline constexpr const char kVEDMessagingClientNoNetworkErrorDomain[] =
    "No internet available, cannot connect to VEDMessaging";

class VEDMessagingClient : public VEDMessagingConnectionDelegate,
                           public VEDMessagingUpstreamSender,
                           public std::enable_shared_from_this<VEDMessagingClient> {
public:
    using Handler = std::function<void(foundation::ErrorPtr error)>;

    static constexpr double kConnectTimeoutInterval = 40.0;
    static constexpr double kDelayedReconnectInterval = 120.0;
    static constexpr uint64_t kMaxRetryExponent = 10;

    // `networkType` is handed to every connection the client makes, which asks it at each
    // login (none: the login says no network type).
    VEDMessagingClient(std::weak_ptr<VEDMessagingClientDelegate> delegate,
                       std::weak_ptr<utilities::VZUReachabilityChecker> reachability,
                       std::weak_ptr<VEDMessagingRmqManager> rmq2Manager,
                       VEDMessagingConnection::NetworkTypeSource networkType = {});
    ~VEDMessagingClient() override;
    VEDMessagingClient(const VEDMessagingClient&) = delete;
    VEDMessagingClient& operator=(const VEDMessagingClient&) = delete;

    void teardown();

    // Any thread. Without valid check-in credentials the handler gets 501 at once and no
    // request is made; otherwise one request, whose outcome is logged (4001 with an error,
    // else 4002 or 4003) and handed to the handler once.
    void updateSubscriptionWithToken(const std::string& token, const std::string& topic,
                                     const foundation::Dictionary& options, bool shouldDelete, Handler handler);

    bool isConnected() const;
    bool isConnectionActive() const override;
    bool shouldStayConnected() const {
        mainQueue_.assertCurrent();
        return stayConnected_;
    }

    void retryConnectionImmediately(bool immediately) override;
    void connectWithHandler(Handler handler);
    void connect();
    void disconnect() { disconnectWithTryToConnectLater(false); }
    void disconnectWithTryToConnectLater(bool tryToConnectLater);

    // Sent only while signed in (the connection drops it otherwise).
    void sendMessage(google::protobuf::Message& message) override;
    // Meaning to stay connected, with a connection to sign in.
    bool willAttemptConnection() const override;
    // Kept by the connection until its next sign-in, dropped by a sign-out.
    void sendOnConnectOrDrop(std::unique_ptr<google::protobuf::Message> message) override;
    // The current connection's (none without one).
    std::unordered_set<std::string> unconfirmedUpstreamIds() const override;

    // Connection delegate.
    void connectionDidCloseForReason(VEDMessagingConnection& connection,
                                     VEDMessagingConnectionCloseReason reason) override;
    void didLoginWithConnection(VEDMessagingConnection& connection) override;
    void connectionDidRecieveMessage(const DorevDataMessageStanza& message) override;
    int connectionDidReceiveAckForRmqIds(const std::vector<std::string>& rmqIds) override;
    void connectionDidReceiveSelectiveAck(VEDMessagingConnection& connection) override;

    // 2 to the power of the attempt count (modulo 32), in seconds.
    uint64_t nextRetryInterval() const REQUIRES(mainQueue_) { return uint64_t(1) << (connectRetryCount_ % 32); }

    void setDataMessageManager(std::weak_ptr<VEDMessagingDataMessageManager> manager);
    const std::shared_ptr<VEDMessagingConnection>& connectionForTesting() const {
        mainQueue_.assertCurrent();
        return connection_;
    }
    uint64_t connectRetryCountForTesting() const {
        mainQueue_.assertCurrent();
        return connectRetryCount_;
    }
    int64_t lastConnectedTimestampForTesting() const {
        mainQueue_.assertCurrent();
        return lastConnectedTimestamp_;
    }
    bool didScheduleReconnectForTesting() const {
        mainQueue_.assertCurrent();
        return didScheduleReconnect_;
    }

private:
    void checkinFetched();
    void setupConnectionAndConnect() REQUIRES(mainQueue_);
    void setupConnection() REQUIRES(mainQueue_);
    // The timers' operations: perform() asserts the queue before it calls one.
    void tryToConnect() REQUIRES(mainQueue_);
    void didConnectTimeout() REQUIRES(mainQueue_);
    void scheduleConnectRetry() REQUIRES(mainQueue_);
    void perform(const char* selector, double delay, void (VEDMessagingClient::*operation)());
    void cancelPerforms(const char* selector);

    const dispatch::QueueChecker mainQueue_{dispatch::Queue::main()};
    bool stayConnected_ GUARDED_BY(mainQueue_) = false;
    bool didScheduleReconnect_ GUARDED_BY(mainQueue_) = false;
    std::shared_ptr<VEDMessagingConnection> connection_ GUARDED_BY(mainQueue_);
    std::weak_ptr<VEDMessagingDataMessageManager> dataMessageManager_ GUARDED_BY(mainQueue_);
    const std::weak_ptr<VEDMessagingClientDelegate> clientDelegate_;
    VEDMessagingPubSubRegistrar registrar_;  // thread-safe itself
    const std::weak_ptr<VEDMessagingRmqManager> rmq2Manager_;
    const std::weak_ptr<utilities::VZUReachabilityChecker> reachability_;
    const VEDMessagingConnection::NetworkTypeSource networkType_;
    int64_t lastConnectedTimestamp_ GUARDED_BY(mainQueue_) = 0;
    uint64_t connectRetryCount_ GUARDED_BY(mainQueue_) = 0;
    const double connectionTimeoutInterval_ = kConnectTimeoutInterval;
    Handler connectHandler_ GUARDED_BY(mainQueue_);
    std::optional<foundation::NotificationCenter::ObserverToken> checkinObserver_ GUARDED_BY(mainQueue_);
};
