#pragma once
// vedtest::FakeMessagingServer: the messaging service's persistent-connection end, on a
// FakeTlsPeer (loopback TLS, ephemeral port; clients trust it through VED_TLS_CA_FILE =
// testCertificates().caFile). It speaks the version byte 40 and frames (tag, varint
// length, message) both ways.
//
// Stream IDs: like the service, it numbers each connection's messages per direction from
// 1. Every message it receives is recorded, parsed, with its incoming stream ID; every
// message it sends gets the next outgoing stream ID in `stream_id` and, on the kinds that
// carry it, the last incoming stream ID in `last_stream_id_received` (which confirms the
// client's messages up to there) unless the message has one set already. A new connection starts both counts again.
//
// The version byte goes out on the client's first byte. Automatic replies (while
// answering, the default): a login request is accepted (a login response with
// kServerTimestamp) or, after refuseLogins(), refused with that error; a heartbeat ping is
// answered with a heartbeat ack; after acknowledgeUpstream(), an upstream data message with a
// stream acknowledgement. stopAnswering() leaves every message unanswered. The
// version byte and the replies go to the connection that asked, or nowhere when it has
// gone: a later connection never gets them.
//
// Scripted sends go to the current connection (or the next one, when none is up), in
// call order; send them once the client's version byte is in (waitForFrames, or a frame
// the client sent), so that the service's version byte precedes them.
//
// Pending work: the peer counts as pending work (dispatch/PendingWork.h) from a send's
// call until the client's main run loop has had a pass with its bytes written, and while
// it handles what arrived, replies included, so a virtual-clock pump does not move time
// past it (FakeTlsPeer.h). Bytes the client wrote are not counted while in the kernel:
// wait for them with waitForFrames before moving time.
//
// All members are thread-safe; replies are made on the peer's thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <google/protobuf/message.h>

#include "testing/FakeTlsPeer.h"

namespace vedtest {

class FakeMessagingServer {
public:
    static constexpr int64_t kServerTimestamp = 1'700'000'000'000;

    struct Frame {
        size_t connection;  // 1 for the first connection accepted
        uint8_t tag;
        int32_t streamId;  // the incoming stream ID within its connection
        std::vector<uint8_t> body;
        // The body parsed as the tag's kind (partially, fields as they came); null for a
        // tag without a kind.
        std::shared_ptr<const google::protobuf::Message> message;
    };

    FakeMessagingServer();
    ~FakeMessagingServer();
    FakeMessagingServer(const FakeMessagingServer&) = delete;
    FakeMessagingServer& operator=(const FakeMessagingServer&) = delete;

    uint16_t port() const;

    void stopAnswering();
    // Later upstream data messages are each confirmed at once, on their connection, by a stream
    // acknowledgement whose last received stream ID covers them (an automatic reply).
    void acknowledgeUpstream();
    // While held, every message it sends without a last received stream ID of its own (the
    // heartbeat ack included) names at most the connection's first message, the login, as
    // received: it confirms nothing the client sent after the login, as a service that holds
    // its confirmations. Released (the default), it names the last message received.
    void holdConfirmations(bool hold);
    // Later login requests are answered with a login response carrying this error.
    void refuseLogins(int32_t code, std::string type, std::string message);

    // Numbers and frames the message by its kind's tag (see above).
    void send(const google::protobuf::Message& message);
    // The same, but only on the connection numbered `connection` (a Frame's): dropped when a
    // later connection has come, never written to another one. How the service answers what a
    // connection sent: an answer that reached the next client would come before the version
    // byte of that client's connection, which then drops it.
    void sendTo(size_t connection, const google::protobuf::Message& message);
    void sendDataMessage(const std::string& persistentId, bool immediateAck = false);
    void sendHeartbeatPing();
    void sendStreamAck();
    void sendSelectiveAck(const std::vector<std::string>& ids);
    // One written before the client's later messages reached the service: it confirms the
    // client's messages only up to `lastStreamIdReceived`.
    void sendSelectiveAck(const std::vector<std::string>& ids, int32_t lastStreamIdReceived);
    // A selective acknowledgement whose extension data is `data` as it stands.
    void sendSelectiveAckData(std::string data);
    void sendClose();
    // Bytes written as they are, outside the numbering.
    void sendRaw(std::vector<uint8_t> bytes);
    // The kernel answers the client with a TCP reset.
    void reset();

    std::vector<Frame> frames() const;
    // The frames from the one numbered `first` (0 for the first recorded) on: a look at what
    // is new costs what is new.
    std::vector<Frame> framesFrom(size_t first) const;
    // Waits in real time until `count` frames have been recorded; answers whether they have.
    bool waitForFrames(size_t count, double seconds) const;
    size_t connectionCount() const;
    // Whether a client's connection is up now (one that closed is not).
    bool isConnected() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vedtest
