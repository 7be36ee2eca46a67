#pragma once
// VEDMessagingConnection: the persistent connection to the messaging service, from the
// opening of a socket to its close. It opens a new secure socket for each sign-in, logs
// in, keeps the connection alive with heartbeat pings, numbers each direction's messages
// (stream IDs, from 0 again at every socket connect), reports the persistent IDs of the
// messages it received and removes them from the reliable store once the service
// confirms the report, learns which upstream messages the service holds (and, at a
// selective acknowledgement, asks its delegate to have the stored ones sent again), and
// dispatches every incoming message by its frame tag. It never retries: a lost, timed-out or closed
// connection ends disconnected, and the owner decides what comes next.
//
// States: disconnected → (signIn) connecting → (socket open) connected → (login accepted)
// signed in. A refused login stays connected. Socket loss → disconnected, reason 0; no
// message within 20 s of a ping → disconnected, reason 1; a close from the service,
// signOut and teardown → disconnected without a callback.
//
// Incoming, per frame in order: tags 128–255 dropped silently; a tag without a kind logs
// 5003 (error) and is dropped; a body that does not parse counts as the kind with nothing
// set; a login response is taken only while connected (else 5004), anything else only
// while signed in (else 5005). An accepted message cancels the ping time-out, schedules a
// ping 30 s later unless one is scheduled already (the first ping to fire cancels every later
// one, so only the earliest counts, and a stream of frames keeps one timer instead of one
// each), is counted and its bookkeeping done (confirmations, its persistent ID stored, a
// forced stream ack at 10 unreported or on immediate_ack), then dispatched.
//
// Received persistent IDs: each is stored before its message is dispatched, so that every later
// login, after a kill too, names it until the service confirms the stream ID of a message that
// reported it. One the store could not keep (a full disk; no store) is told to the service at once
// by a selective acknowledgement naming it, which also acknowledges the stream (no stream ack
// follows), and logged 5024 (warning): otherwise the service would send the message again, and
// nothing would tell the copy apart. A kill before that frame is written loses the report. Until
// the service confirms the frame, the connection keeps the ID in memory and names it at its next
// login, as it does with every unconfirmed ID.
//
// Outgoing: a login request only while connected (else 5006), anything else only while
// signed in (else 5007); with no socket nothing is sent. Every message sent carries the
// last incoming stream ID when something is unreported, and files the unreported received
// IDs under its outgoing stream ID until the service confirms that stream ID.
//
// Threads: everything runs on the thread of the run loop the connection is given (the main
// one): the owner's calls and the socket's callbacks, which assert it, and the timers
// (delayed performs on that run loop keyed by the connection and the operation's name, on
// the installed clock). No lock.
//
// Ownership: make connections with std::make_shared. The delegate and the reliable store's
// manager are held weakly; a socket is dropped with its delegate cleared, and a destroyed connection's
// timers are cancelled, so no callback reaches a freed socket or connection.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <google/protobuf/message.h>

#include "Vediriri/Messaging/Protos/Dorev.h"
#include "Vediriri/Messaging/VEDMessagingSecureSocket.h"

class VEDMessagingConnection;
class VEDMessagingRmqManager;

// The service's domain: the login's domain, also the sender of the service's own
// downstream messages.
inline constexpr const char kVEDMessagingServiceDomain[] = "mcs.vazuru.com";

enum VEDMessagingConnectionState : uint64_t {
    kVEDMessagingConnectionDisconnected = 0,
    kVEDMessagingConnectionConnecting = 1,
    kVEDMessagingConnectionConnected = 2,
    kVEDMessagingConnectionSignedIn = 3,
};

enum VEDMessagingConnectionCloseReason : uint64_t {
    kVEDMessagingConnectionCloseReasonSocketDisconnected = 0,
    kVEDMessagingConnectionCloseReasonTimeout = 1,
};

// The owner of a connection (the messaging client). Called on the main thread.
class VEDMessagingConnectionDelegate {
public:
    virtual ~VEDMessagingConnectionDelegate() = default;
    virtual void connectionDidCloseForReason(VEDMessagingConnection& connection,
                                             VEDMessagingConnectionCloseReason reason) = 0;
    virtual void didLoginWithConnection(VEDMessagingConnection& connection) = 0;
    virtual void connectionDidRecieveMessage(const DorevDataMessageStanza& message) = 0;
    // The service holds these upstream messages; answers how many were removed from the store.
    virtual int connectionDidReceiveAckForRmqIds(const std::vector<std::string>& rmqIds) = 0;
    // After a selective acknowledgement, whose IDs went to connectionDidReceiveAckForRmqIds
    // first: the upstream messages still stored go again through this connection.
    virtual void connectionDidReceiveSelectiveAck(VEDMessagingConnection& connection) = 0;
};

// An upstream message with a persistent ID and the outgoing stream ID it was sent with.
struct VEDMessagingD2SInfo {
    int32_t streamId = 0;
    std::string d2sID;
    bool operator==(const VEDMessagingD2SInfo&) const = default;
};

class VEDMessagingConnection : public VEDMessagingSecureSocketDelegate,
                               public std::enable_shared_from_this<VEDMessagingConnection> {
public:
    static constexpr double kHeartbeatInterval = 30.0;
    static constexpr double kConnectionTimeoutInterval = 20.0;
    static constexpr int32_t kUnackedLimit = 10;
    static constexpr int kAckedD2sLimit = 5;
    static constexpr int32_t kSelectiveAckExtension = 12;
    static constexpr int32_t kStreamAckExtension = 13;

    // The facade's network type (0 none, 1 Wi-Fi, 2 cellular), asked at each login.
    using NetworkTypeSource = std::function<int64_t()>;

    VEDMessagingConnection(std::string authId, std::string token, std::string host, uint64_t port,
                           foundation::RunLoop* runLoop, const std::shared_ptr<VEDMessagingRmqManager>& rmq2Manager);
    ~VEDMessagingConnection() override;
    VEDMessagingConnection(const VEDMessagingConnection&) = delete;
    VEDMessagingConnection& operator=(const VEDMessagingConnection&) = delete;

    // "host: <host>, port: <port>, stream id in: <in>, stream id out: <out>".
    std::string description() const;

    // Only while disconnected: a new socket, connecting.
    void signIn();
    // Drops the waiting messages; sends a close when signed in; disconnects. No callback.
    void signOut();
    void teardown();

    // Sends the message if the state allows it, else logs and drops it.
    void sendProto(google::protobuf::Message& proto);
    // Signed in: sent at once; otherwise kept until the next sign-in (after its first
    // ping) or dropped by signOut.
    void sendOnConnectOrDrop(std::unique_ptr<google::protobuf::Message> proto);

    // The login request's fixed fields.
    static DorevLoginRequest loginRequestWithToken(const std::string& token, const std::string& authId,
                                                   int64_t facadeNetworkType);
    // The facade's network type as the login carries it: Wi-Fi 1, cellular 0, else -1.
    static int32_t currentNetworkType(int64_t facadeNetworkType);
    static DorevIqStanza createStreamAck();

    // Socket callbacks.
    void secureSocket(VEDMessagingSecureSocket& socket, const foundation::Data& data, int8_t tag) override;
    void secureSocket(VEDMessagingSecureSocket& socket, int8_t tag, const std::string& rmqId) override;
    void secureSocketDidConnect(VEDMessagingSecureSocket& socket) override;
    void didDisconnectWithSecureSocket(VEDMessagingSecureSocket& socket) override;

    VEDMessagingConnectionState state() const { return state_; }
    const std::string& host() const { return host_; }
    uint64_t port() const { return port_; }
    int32_t lastStreamIdAckedForTesting() const { return lastStreamIdAcked_; }
    int32_t inStreamId() const { return inStreamId_; }
    int32_t outStreamId() const { return outStreamId_; }
    int64_t lastLoginServerTimestampForTesting() const { return lastLoginServerTimestamp_; }
    const std::vector<std::string>& unackedS2dIdsForTesting() const { return unackedS2dIds_; }
    // Keyed by outgoing stream ID, in ascending order.
    const std::map<int32_t, std::vector<std::string>>& ackedS2dMapForTesting() const { return ackedS2dMap_; }
    // In send order; confirmations take them from the front.
    const std::deque<VEDMessagingD2SInfo>& d2sInfosForTesting() const { return d2sInfos_; }
    // The persistent IDs among d2sInfos: carried by this connection, not yet confirmed.
    std::unordered_set<std::string> unconfirmedD2sIds() const;
    size_t sendOnConnectMessageCountForTesting() const { return sendOnConnectMessages_.size(); }
    const std::shared_ptr<VEDMessagingSecureSocket>& socket() const { return socket_; }
    void setDelegate(std::weak_ptr<VEDMessagingConnectionDelegate> delegate);
    void setNetworkTypeSource(NetworkTypeSource source);

private:
    void sendLoginRequest();
    void sendHeartbeatAck();
    void sendHeartbeatPing();
    void sendStreamAck();
    // Names the downstream message's persistent ID as received.
    void sendSelectiveAck(const std::string& persistentId);
    void sendClose();
    void willProcessProto(const google::protobuf::Message& proto);
    void willSendProto(google::protobuf::Message& proto);
    void dispatch(uint8_t tag, const google::protobuf::Message& proto);
    void didReceiveLoginResponse(const DorevLoginResponse& response);
    void handleIqStanza(const DorevIqStanza& stanza);
    void didReceiveSelectiveAck(const DorevIqStanza& stanza);
    void didReceiveUnhandledProto();
    void confirmAckedS2dIdsWithStreamId(int32_t lastReceivedStreamId);
    void confirmAckedD2sIdsWithStreamId(int32_t lastReceivedStreamId);
    void resetUnconfirmedAcks();
    void disconnect();
    void connectionTimedOut();
    void scheduleHeartbeatPing();
    void cancelHeartbeatPings();
    void scheduleConnectionTimeoutTask();
    void cancelConnectionTimeoutTask();
    void perform(const char* selector, double delay, void (VEDMessagingConnection::*operation)());
    void logMessage(const std::string& message, int32_t tag, bool isOut) const;

    int32_t lastStreamIdAcked_ = 0;
    int32_t inStreamId_ = 0;
    int32_t outStreamId_ = 0;
    VEDMessagingConnectionState state_ = kVEDMessagingConnectionDisconnected;
    std::string host_;
    uint64_t port_;
    std::weak_ptr<VEDMessagingConnectionDelegate> delegate_;
    std::weak_ptr<VEDMessagingRmqManager> rmq2Manager_;
    std::string authId_;
    std::string token_;
    std::shared_ptr<VEDMessagingSecureSocket> socket_;
    int64_t lastLoginServerTimestamp_ = 0;
    std::vector<std::string> unackedS2dIds_;
    std::map<int32_t, std::vector<std::string>> ackedS2dMap_;
    std::deque<VEDMessagingD2SInfo> d2sInfos_;
    bool heartbeatPingScheduled_ = false;
    std::vector<std::unique_ptr<google::protobuf::Message>> sendOnConnectMessages_;
    foundation::RunLoop* runLoop_;
    NetworkTypeSource networkTypeSource_;
};
