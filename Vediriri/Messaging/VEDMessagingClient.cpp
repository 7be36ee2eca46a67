/*
 * Drives one replaceable connection from an intent flag and two named main-run-loop timers. A
 * connect request sets stayConnected_, builds a connection from the check-in credentials and
 * starts an attempt; sign-in, close and time-out callbacks then either settle the state or go to
 * scheduleConnectRetry, which picks a delayed attempt or a disconnect that keeps the intent.
 * Callbacks and timers test stayConnected_ before reconnecting, so clearing it first stops the
 * cycle. Incoming messages and acknowledgements pass through to the data message manager and the
 * message store, both locked from weak pointers on each use. Topic requests go to the registrar
 * and don't depend on the connection.
 */
#include "Vediriri/Messaging/VEDMessagingClient.h"

#include <algorithm>

#include "Vediriri/InstanceID/VIVUrudorodIZ.h"
#include "Vediriri/Messaging/VEDMessagingDataMessageManager.h"
#include "Vediriri/Messaging/VEDMessagingEndpoints.h"
#include "Vediriri/Messaging/VEDMessagingErrors.h"
#include "Vediriri/Messaging/VEDMessagingLogger.h"
#include "Vediriri/Messaging/VEDMessagingRmqManager.h"
#include "Vediriri/Messaging/VEDMessagingUtilities.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/RunLoop.h"

namespace {

// These names are only keys that pair perform() with cancelPerforms(); the method to run is passed
// separately as a member pointer. A timer set under one name must be cancelled under the same one.
constexpr char kTryToConnectSelector[] = "tryToConnect";
constexpr char kDidConnectTimeoutSelector[] = "didConnectTimeout";
constexpr char kAlreadyConnectedReason[] = "VEDMessaging is already connected";

// A null instance counts as having no credentials, so callers can pass the shared instance
// unchecked.
bool hasValidCheckinInfo(const std::shared_ptr<VIVUrudorodIZ>& instanceID) {
    return instanceID && instanceID->tryToLoadValidCheckinInfo();
}

foundation::ErrorPtr razError(long code) { return std::make_shared<foundation::Error>(errorWithRAZErrorCode(code)); }

}  // namespace

// The observer captures `this` because weak_from_this() is still empty inside a constructor; every
// later callback can use a weak pointer instead.
VEDMessagingClient::VEDMessagingClient(std::weak_ptr<VEDMessagingClientDelegate> delegate,
                                       std::weak_ptr<utilities::VZUReachabilityChecker> reachability,
                                       std::weak_ptr<VEDMessagingRmqManager> rmq2Manager,
                                       VEDMessagingConnection::NetworkTypeSource networkType)
    : clientDelegate_(std::move(delegate)), rmq2Manager_(std::move(rmq2Manager)),
      reachability_(std::move(reachability)), networkType_(std::move(networkType)) {
    // The notification is posted on the main thread, where the client lives and is destroyed
    // (which removes the observer), so the block may use `this`.
    checkinObserver_ = foundation::NotificationCenter::defaultCenter().addObserver(
        kVEDMessagingCheckinFetchedNotification, {}, [this](const foundation::Notification&) { checkinFetched(); });
}

VEDMessagingClient::~VEDMessagingClient() {
    // teardown() resets the token after removing the observer, so this runs only for a client
    // destroyed without a teardown.
    if (checkinObserver_) foundation::NotificationCenter::defaultCenter().removeObserver(*checkinObserver_);
    foundation::RunLoop::main().cancelPreviousPerformRequestsWithTarget(this);
}

void VEDMessagingClient::teardown() {
    mainQueue_.assertCurrent();
    VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeClient000, "");
    // Cleared before the connection is torn down, so a close reported from here on schedules no
    // retry. It also turns a delayed reconnect still pending on the main queue into a no-op, since
    // the cancel below covers only run-loop performs.
    stayConnected_ = false;
    connectHandler_ = nullptr;
    if (connection_) connection_->teardown();
    registrar_.stopAllSubscriptionRequests();
    foundation::RunLoop::main().cancelPreviousPerformRequestsWithTarget(this);
    if (checkinObserver_) foundation::NotificationCenter::defaultCenter().removeObserver(*checkinObserver_);
    checkinObserver_.reset();
}

// MARK: - Topics

void VEDMessagingClient::updateSubscriptionWithToken(const std::string& token, const std::string& topic,
                                                     const foundation::Dictionary& options, bool shouldDelete,
                                                     Handler handler) {
    // Captures the topic, flag and handler by value and not the client, so the outcome can be
    // delivered whatever thread it arrives on and even if the client is gone. The handler is
    // called without a check and must not be empty.
    auto completion = [topic, shouldDelete, handler](foundation::ErrorPtr error) {
        if (error) {
            VEDMessagingSharedLogger()->logFuncError(__func__, kVEDMessagingMessageCodeClient001,
                                                     "Failed to subscribe to topic %@", topic);
        } else if (shouldDelete) {
            VEDMessagingSharedLogger()->logFuncInfo(__func__, kVEDMessagingMessageCodeClient002,
                                                    "Successfully unsubscribed from topic %@", topic);
        } else {
            VEDMessagingSharedLogger()->logFuncInfo(__func__, kVEDMessagingMessageCodeClient003,
                                                    "Successfully subscribed to topic %@", topic);
        }
        handler(std::move(error));
    };
    // Reads no state guarded by the main queue, which is what lets this method run on any thread.
    if (hasValidCheckinInfo(VIVUrudorodIZ::instanceID())) {
        registrar_.updateSubscriptionToTopic(topic, token, options, shouldDelete, std::move(completion));
        return;
    }
    VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeRegistrar000,
                                             "Device check in error, no auth credentials found");
    handler(razError(kVEDMessagingErrorCodeMissingDeviceID));
}

void VEDMessagingClient::setDataMessageManager(std::weak_ptr<VEDMessagingDataMessageManager> manager) {
    mainQueue_.assertCurrent();
    dataMessageManager_ = std::move(manager);
}

// MARK: - State

bool VEDMessagingClient::isConnected() const {
    mainQueue_.assertCurrent();
    // Anything but the disconnected state counts, so a connection still signing in is "connected"
    // here; isConnectionActive() is the stricter test. With the intent cleared both answer false,
    // whatever state the connection object is in.
    return stayConnected_ && connection_ && connection_->state() != kVEDMessagingConnectionDisconnected;
}

bool VEDMessagingClient::isConnectionActive() const {
    mainQueue_.assertCurrent();
    return stayConnected_ && connection_ && connection_->state() == kVEDMessagingConnectionSignedIn;
}

// MARK: - Connecting

void VEDMessagingClient::retryConnectionImmediately(bool immediately) {
    mainQueue_.assertCurrent();
    if (!stayConnected_ || !connection_ || connection_->host().empty() || connection_->port() == 0) {
        VEDMessagingSharedLogger()->logFuncDebug(
            __func__, kVEDMessagingMessageCodeClient004,
            "VEDMessaging connection will not reconnect to MCS. Stay connected: %d", int(stayConnected_));
        return;
    }
    // A signed-in connection would also pass the isConnected() test below, so this check has to
    // come first for the two cases to be logged apart.
    if (isConnectionActive()) {
        VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeClient005,
                                                 "VEDMessaging Connection skip retry, active");
        return;
    }
    if (isConnected()) {
        VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeClient006,
                                                 "VEDMessaging Connection skip retry, connected");
        return;
    }
    if (immediately) {
        VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeClient007,
                                                 "Try to connect to MCS immediately");
        tryToConnect();
        return;
    }
    VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeClient008,
                                             "Try to connect to MCS lazily");
    // The flag limits lazy reconnects to one pending block. An immediate attempt made meanwhile
    // doesn't cancel that block; when it runs, tryToConnect() finds the connection no longer
    // disconnected and does nothing.
    if (didScheduleReconnect_) return;
    std::weak_ptr<VEDMessagingClient> weak = weak_from_this();
    dispatch::Queue::main()->after(kDelayedReconnectInterval, [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->mainQueue_.assertCurrent();
        // Cleared before the attempt, so a later lazy request can schedule again whether or not
        // this attempt starts.
        self->didScheduleReconnect_ = false;
        self->tryToConnect();
    });
    didScheduleReconnect_ = true;
}

void VEDMessagingClient::connectWithHandler(Handler handler) {
    mainQueue_.assertCurrent();
    if (isConnected()) {
        if (handler) {
            handler(std::make_shared<foundation::Error>(
                raz_errorWithCode(kVEDMessagingErrorCodeAlreadyConnected,
                                  {{foundation::NSLocalizedFailureReasonErrorKey, kAlreadyConnectedReason}})));
        }
        return;
    }
    // Replaces a handler still waiting from an earlier call, which is then not called. It must be
    // stored before connect(), which reads it when credentials are missing.
    connectHandler_ = std::move(handler);
    connect();
}

void VEDMessagingClient::connect() {
    mainQueue_.assertCurrent();
    // Reset even when the call then returns because an attempt is under way, so the back-off
    // starts over from any explicit connect.
    connectRetryCount_ = 0;
    if (isConnected()) return;
    // Set before the credential check: checkinFetched() reconnects only when this is true, so a
    // connect that fails for lack of credentials resumes later.
    stayConnected_ = true;
    if (hasValidCheckinInfo(VIVUrudorodIZ::instanceID())) {
        setupConnectionAndConnect();
        return;
    }
    // The handler stays: the connect resumes at the check-in notification and calls it
    // again, without error, at sign-in.
    if (connectHandler_) connectHandler_(razError(kVEDMessagingErrorCodeMissingDeviceID));
    VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeClient009,
                                             "Failed to connect to MCS. No deviceID and secret found.");
}

void VEDMessagingClient::checkinFetched() {
    mainQueue_.assertCurrent();
    // A check-in that arrives before anyone asked to connect, or while a connection is up, changes
    // nothing.
    if (stayConnected_ && !isConnected()) connect();
}

void VEDMessagingClient::setupConnectionAndConnect() {
    setupConnection();
    tryToConnect();
}

void VEDMessagingClient::setupConnection() {
    const std::string host = VEDMessagingServerHost();
    const uint64_t port = VEDMessagingServerPort();
    // Credentials, host and port are constructor arguments, so new ones need a new connection. The
    // old one loses its delegate because the callbacks here ignore which connection calls them; a
    // late close from it would otherwise be taken for the new one's.
    if (connection_) {
        connection_->signOut();
        connection_->setDelegate({});
    }
    auto instanceID = VIVUrudorodIZ::instanceID();
    connection_ =
        std::make_shared<VEDMessagingConnection>(instanceID ? instanceID->deviceAuthID().value_or("") : "",
                                                 instanceID ? instanceID->secretToken().value_or("") : "", host, port,
                                                 &foundation::RunLoop::main(), rmq2Manager_.lock());
    // Needs the client to be owned by a shared_ptr; otherwise this weak pointer is empty and no
    // callback arrives.
    connection_->setDelegate(weak_from_this());
    connection_->setNetworkTypeSource(networkType_);
}

void VEDMessagingClient::tryToConnect() {
    if (!stayConnected_) return;
    // Drops other queued retries, so if several were scheduled the first to run replaces them all.
    cancelPerforms(kTryToConnectSelector);
    if (!connection_ || connection_->state() != kVEDMessagingConnectionDisconnected) return;
    // Counted before the attempt, because the delay is read after it fails. From 0 the first
    // attempt makes 1 and a failure waits 1 << 1 = 2 seconds; at 10, min(11, 10) stays 10, so the
    // wait stays at 1 << 10 = 1024 seconds.
    connectRetryCount_ = std::min(connectRetryCount_ + 1, kMaxRetryExponent);
    // Armed before signIn(), so that a result reported during that call finds the timer in place
    // and can cancel it.
    perform(kDidConnectTimeoutSelector, connectionTimeoutInterval_, &VEDMessagingClient::didConnectTimeout);
    connection_->signIn();
}

// Passing true keeps the intent but schedules nothing; a check-in notification, a retry request or
// a new connect has to start the next attempt. The waiting handler is dropped uncalled, so a
// caller that wants to answer it must take it out first.
void VEDMessagingClient::disconnectWithTryToConnectLater(bool tryToConnectLater) {
    mainQueue_.assertCurrent();
    stayConnected_ = tryToConnectLater;
    if (connection_) connection_->signOut();
    // Cancelled after the sign-out, so a timer set during it is removed as well.
    cancelPerforms(kTryToConnectSelector);
    cancelPerforms(kDidConnectTimeoutSelector);
    connectHandler_ = nullptr;
}

// MARK: - Sending

void VEDMessagingClient::sendMessage(google::protobuf::Message& message) {
    mainQueue_.assertCurrent();
    // Without a connection the message is silently dropped.
    if (connection_) connection_->sendProto(message);
}

bool VEDMessagingClient::willAttemptConnection() const {
    mainQueue_.assertCurrent();
    // Doesn't look at the connection's state, so it is also true while signed in.
    return stayConnected_ && connection_;
}

void VEDMessagingClient::sendOnConnectOrDrop(std::unique_ptr<google::protobuf::Message> message) {
    mainQueue_.assertCurrent();
    // Without a connection the message is destroyed when this returns, as the parameter owns it.
    if (connection_) connection_->sendOnConnectOrDrop(std::move(message));
}

std::unordered_set<std::string> VEDMessagingClient::unconfirmedUpstreamIds() const {
    mainQueue_.assertCurrent();
    return connection_ ? connection_->unconfirmedD2sIds() : std::unordered_set<std::string>();
}

// MARK: - Connection delegate

void VEDMessagingClient::didLoginWithConnection(VEDMessagingConnection&) {
    mainQueue_.assertCurrent();
    // Left running, this timer would sign out the working connection once the 40 seconds were
    // over.
    cancelPerforms(kDidConnectTimeoutSelector);
    // With the count at 0, losing this connection later gives a first retry after 1 << 0 = 1
    // second.
    connectRetryCount_ = 0;
    lastConnectedTimestamp_ = VEDMessagingCurrentTimestampInMilliseconds();
    // The credentials reach the data message manager before the connect handler runs, so they are
    // already set if the handler starts sending.
    if (auto manager = dataMessageManager_.lock()) {
        auto instanceID = VIVUrudorodIZ::instanceID();
        manager->setDeviceAuthID(instanceID ? instanceID->deviceAuthID().value_or("") : "",
                                 instanceID ? instanceID->secretToken().value_or("") : "");
    }
    if (connectHandler_) {
        // Moved out and cleared before the call, so it runs once per sign-in and may itself call
        // back into the client. The explicit null is needed because a moved-from std::function has
        // an unspecified value.
        Handler handler = std::move(connectHandler_);
        connectHandler_ = nullptr;
        handler(nullptr);
    }
}

void VEDMessagingClient::connectionDidCloseForReason(VEDMessagingConnection&,
                                                     VEDMessagingConnectionCloseReason reason) {
    mainQueue_.assertCurrent();
    if (reason == kVEDMessagingConnectionCloseReasonSocketDisconnected) cancelPerforms(kDidConnectTimeoutSelector);
    if (stayConnected_) scheduleConnectRetry();
}

void VEDMessagingClient::didConnectTimeout() {
    if (!stayConnected_) return;
    // Ends the unfinished sign-in, since tryToConnect() refuses to start unless the connection is
    // disconnected.
    if (connection_) connection_->signOut();
    scheduleConnectRetry();
}

void VEDMessagingClient::scheduleConnectRetry() {
    auto reachability = reachability_.lock();
    // A checker that no longer exists counts as unknown, which takes the no-network path below. On
    // the reachable path the connect handler isn't told of the failure and keeps waiting through
    // the retries.
    const auto status = reachability ? reachability->reachabilityStatus() : utilities::kVZUReachabilityUnknown;
    if (status == utilities::kVZUReachabilityViaWifi || status == utilities::kVZUReachabilityViaCellular) {
        const uint64_t interval = nextRetryInterval();
        VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeClient011,
                                                 "Failed to sign in to MCS, retry in %lu seconds", interval);
        perform(kTryToConnectSelector, double(interval), &VEDMessagingClient::tryToConnect);
        return;
    }
    VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeClient010,
                                             "Internet not reachable when signing into MCS during a retry");
    // Taken out first because the disconnect clears connectHandler_, and called last so that a
    // handler which connects again isn't undone by that disconnect.
    Handler handler = std::move(connectHandler_);
    disconnectWithTryToConnectLater(true);
    if (handler) handler(std::make_shared<foundation::Error>(kVEDMessagingClientNoNetworkErrorDomain, 4));
}

void VEDMessagingClient::connectionDidRecieveMessage(const DorevDataMessageStanza& message) {
    mainQueue_.assertCurrent();
    auto manager = dataMessageManager_.lock();
    if (!manager) return;
    const foundation::Dictionary parsed = manager->processPacket(message);
    // An empty result means the packet holds nothing to deliver.
    if (!parsed.empty()) manager->didReceiveParsedMessage(parsed);
}

int VEDMessagingClient::connectionDidReceiveAckForRmqIds(const std::vector<std::string>& rmqIds) {
    mainQueue_.assertCurrent();
    auto rmq2Manager = rmq2Manager_.lock();
    if (!rmq2Manager) return 0;
    auto manager = dataMessageManager_.lock();
    // The block captures `manager` by reference, so it is valid only during this call. Without a
    // manager the IDs are still acknowledged and just the sent report is skipped; a null stanza is
    // skipped likewise. The result is the store's own, or 0 when the store is gone.
    return rmq2Manager->acknowledgeRmqIds(rmqIds, [&](int64_t, const DorevDataMessageStanza* stanza) {
        if (stanza && manager) manager->didSendDataMessageStanza(*stanza);
    });
}

void VEDMessagingClient::connectionDidReceiveSelectiveAck(VEDMessagingConnection&) {
    mainQueue_.assertCurrent();
    if (auto manager = dataMessageManager_.lock()) manager->resendMessagesWithConnection(*this);
}

// MARK: - Timers

void VEDMessagingClient::perform(const char* selector, double delay, void (VEDMessagingClient::*operation)()) {
    std::weak_ptr<VEDMessagingClient> weak = weak_from_this();
    // The raw pointer serves as the key for cancelling, while the block holds the client weakly,
    // so a pending timer doesn't keep it alive. Locking it keeps the client alive until the
    // operation returns.
    foundation::RunLoop::main().performSelector(this, selector, delay, [weak, operation] {
        auto self = weak.lock();
        if (!self) return;
        self->mainQueue_.assertCurrent();
        ((*self).*operation)();
    });
}

void VEDMessagingClient::cancelPerforms(const char* selector) {
    foundation::RunLoop::main().cancelPreviousPerformRequestsWithTarget(this, selector);
}
