// The loopback messaging service the connection's tests talk to, driven here by a bare
// secure socket on the virtual clock.

#include <gtest/gtest.h>

#include "Vediriri/Messaging/Protos/Dorev.h"
#include "Vediriri/Messaging/Protos/DorevCoding.h"
#include "Vediriri/Messaging/tests/MessagingFixture.h"
#include "testing/Patience.h"
#include "testing/TestCertificates.h"
#include "testing/messaging/FakeMessagingServer.h"

namespace vedtest::messaging {
namespace {

// Sets the server and a client socket talking and checks the conversation from both ends. What the
// server sends arrives as tagged frames in delegate_->frames once the main run loop is pumped, and
// parsed() turns a frame's bytes into the message type the test expects. What the client sent is
// read back from server_.frames(). Both directions number their frames from 1 on a connection, so
// an expected stream ID depends on how many frames went before it.
template <typename Kind>
Kind parsed(const RecordingSocketDelegate::Frame& frame) {
    Kind message;
    EXPECT_TRUE(DorevParse(message, frame.data));
    return message;
}

class FakeMessagingServerTest : public MessagingFixture {
protected:
    void SetUp() override {
        MessagingFixture::SetUp();
        // Set before a test calls connect(), so that the test certificate authority is in place by
        // the time of the TLS handshake.
        environment.set("VED_TLS_CA_FILE", testCertificates().caFile);
    }
    void connect() {
        makeSocket();
        socket_->connectToHost("localhost", server_.port(), &foundation::RunLoop::main());
        ASSERT_TRUE(pumpUntil([&] { return delegate_->count("connect") == 1; }));
    }
    // Returns once the server has recorded the frame, so sends made through here reach it in order
    // and a later server_ call acts after it. An answer is not awaited: that takes a pumpUntil()
    // on delegate_->frames.
    void sendToServer(const google::protobuf::Message& message, int8_t tag) {
        const size_t before = server_.frames().size();
        socket_->sendData(DorevSerialize(message), tag, "");
        ASSERT_TRUE(server_.waitForFrames(before + 1, vedtest::kHangSeconds));
    }

    FakeMessagingServer server_;
};

TEST_F(FakeMessagingServerTest, AcceptsTheLoginAnswersPingsAndNumbersBothStreams) {
    connect();
    DorevLoginRequest login;
    login.set_id("ios-1");
    login.add_received_persistent_id("A");
    sendToServer(login, 2);
    ASSERT_TRUE(pumpUntil([&] { return delegate_->frames.size() == 1; }));
    EXPECT_EQ(delegate_->frames[0].tag, 3);
    auto response = parsed<DorevLoginResponse>(delegate_->frames[0]);
    EXPECT_FALSE(response.has_error());
    EXPECT_EQ(response.server_timestamp(), FakeMessagingServer::kServerTimestamp);
    EXPECT_EQ(response.stream_id(), 1);

    sendToServer(DorevHeartbeatPing(), 0);
    ASSERT_TRUE(pumpUntil([&] { return delegate_->frames.size() == 2; }));
    EXPECT_EQ(delegate_->frames[1].tag, 1);
    auto ack = parsed<DorevHeartbeatAck>(delegate_->frames[1]);
    EXPECT_EQ(ack.stream_id(), 2);
    // Two separate counts meet here: the ack is the server's second frame after the login
    // response, and it names the client's second frame, the ping.
    EXPECT_EQ(ack.last_stream_id_received(), 2);  // confirms the login and the ping

    const auto frames = server_.frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].tag, 2);
    EXPECT_EQ(frames[0].streamId, 1);
    EXPECT_EQ(frames[0].connection, 1u);
    // The cast is to a reference, so a recorded message of another type throws std::bad_cast and
    // fails the test.
    const auto& recorded = dynamic_cast<const DorevLoginRequest&>(*frames[0].message);
    EXPECT_EQ(recorded.id(), "ios-1");
    EXPECT_EQ(recorded.received_persistent_id(0), "A");
    EXPECT_EQ(frames[1].tag, 0);
    EXPECT_EQ(frames[1].streamId, 2);
}

// A service that holds its confirmations confirms nothing past the login, its heartbeat acks
// included: a client would drop every stored message a heartbeat ack covered.
TEST_F(FakeMessagingServerTest, HeldConfirmationsNameOnlyTheLoginUntilReleased) {
    // The hold is set before the login, yet the login is still confirmed: the held answers below
    // name stream 1, not 0.
    server_.holdConfirmations(true);
    connect();
    sendToServer(DorevLoginRequest(), 2);
    DorevDataMessageStanza upstream;
    upstream.set_id("m1");
    sendToServer(upstream, 8);
    sendToServer(DorevHeartbeatPing(), 0);
    server_.sendStreamAck();
    server_.holdConfirmations(false);
    // The client's frames are now login 1, "m1" 2, ping 3 and ping 4. The answer to this ping
    // jumps from 1 to 4, covering what was held back.
    sendToServer(DorevHeartbeatPing(), 0);
    // The four frames are the login response, the held ping's ack, the stream ack and the released
    // ping's ack. The upstream message draws no frame of its own.
    ASSERT_TRUE(pumpUntil([&] { return delegate_->frames.size() == 4; }));
    EXPECT_EQ(parsed<DorevHeartbeatAck>(delegate_->frames[1]).last_stream_id_received(), 1) << "held";
    EXPECT_EQ(parsed<DorevIqStanza>(delegate_->frames[2]).last_stream_id_received(), 1) << "held";
    EXPECT_EQ(parsed<DorevHeartbeatAck>(delegate_->frames[3]).last_stream_id_received(), 4) << "released";
}

TEST_F(FakeMessagingServerTest, PlaysScriptedRefusalsPushesSilenceAndAReset) {
    server_.refuseLogins(401, "auth", "bad token");
    connect();
    sendToServer(DorevLoginRequest(), 2);
    ASSERT_TRUE(pumpUntil([&] { return delegate_->frames.size() == 1; }));
    auto refused = parsed<DorevLoginResponse>(delegate_->frames[0]);
    EXPECT_EQ(refused.error().code(), 401);
    EXPECT_EQ(refused.error().type(), "auth");
    EXPECT_EQ(refused.error().message(), "bad token");

    // This stops the automatic answers; the frames scripted below still go out.
    server_.stopAnswering();
    sendToServer(DorevHeartbeatPing(), 0);
    server_.sendDataMessage("p1", true);
    server_.sendSelectiveAck({"X", "Y"});
    // These two bytes are a varint that does not end, so the payload cannot be parsed as a
    // message. The server must pass it on unchanged.
    server_.sendSelectiveAckData("\xff\xff");
    // A whole frame written by hand: tag 5 and a body length of 0.
    server_.sendRaw({5, 0});
    server_.sendClose();
    ASSERT_TRUE(pumpUntil([&] { return delegate_->frames.size() == 6; }));
    std::vector<int8_t> tags;
    for (const auto& frame : delegate_->frames) tags.push_back(frame.tag);
    EXPECT_EQ(tags, (std::vector<int8_t>{3, 8, 7, 7, 5, 4}));  // no ack for the ping

    auto data = parsed<DorevDataMessageStanza>(delegate_->frames[1]);
    EXPECT_EQ(data.persistent_id(), "p1");
    EXPECT_TRUE(data.immediate_ack());
    // The refused login's response took stream ID 1. The unanswered ping still counts as received,
    // so the push confirms 2.
    EXPECT_EQ(data.stream_id(), 2);
    EXPECT_EQ(data.last_stream_id_received(), 2);
    auto selective = parsed<DorevIqStanza>(delegate_->frames[2]);
    EXPECT_EQ(selective.extension().id(), 12);
    // The IDs are a serialized message inside the extension's data, so they need a second parse.
    DorevSelectiveAck ids;
    ASSERT_TRUE(DorevParse(ids, bytesOf(selective.extension().data())));
    EXPECT_EQ(std::vector<std::string>(ids.id().begin(), ids.id().end()), (std::vector<std::string>{"X", "Y"}));
    EXPECT_EQ(parsed<DorevIqStanza>(delegate_->frames[3]).extension().data(), "\xff\xff");

    server_.reset();
    ASSERT_TRUE(pumpUntil([&] { return delegate_->count("disconnect") == 1; }));

    // A new connection starts both counts again.
    socket_->setDelegate({});
    connect();
    sendToServer(DorevHeartbeatPing(), 0);
    const auto frames = server_.frames();
    // The connection number goes on counting while the stream ID restarts, so the pair tells this
    // ping from the first connection's frames.
    EXPECT_EQ(frames.back().connection, 2u);
    EXPECT_EQ(frames.back().streamId, 1);
}

// An answer to what a connection sent may be made after that connection has gone; written on
// the next one, it would come before that connection's version byte, and the client drops a
// connection whose first byte is no version.
TEST_F(FakeMessagingServerTest, AnAnswerForAConnectionThatHasGoneNeverReachesTheNextOne) {
    connect();
    sendToServer(DorevLoginRequest(), 2);
    ASSERT_TRUE(pumpUntil([&] { return delegate_->frames.size() == 1; }));
    socket_->disconnect();
    server_.sendTo(1, DorevClose());  // made once the first connection is gone, before the second

    // Clears the first socket's delegate before connect() makes the second socket.
    socket_->setDelegate({});
    connect();
    sendToServer(DorevLoginRequest(), 2);
    ASSERT_TRUE(pumpUntil([&] { return delegate_->frames.size() == 1; }));
    // The same late answer again, this time while the second connection is open and could wrongly
    // receive it.
    server_.sendTo(1, DorevClose());
    // This ping marks the end of the wait: a close let through just before it would show as tag 4
    // ahead of the ping's 0.
    server_.sendTo(2, DorevHeartbeatPing());
    ASSERT_TRUE(pumpUntil([&] { return delegate_->frames.size() == 2; }));
    // One more turn of the loop lets a stray frame or a disconnect show up before the checks.
    pump();
    std::vector<int8_t> tags;
    for (const auto& frame : delegate_->frames) tags.push_back(frame.tag);
    EXPECT_EQ(tags, (std::vector<int8_t>{3, 0}));
    EXPECT_EQ(delegate_->count("disconnect"), 0);
}

}  // namespace
}  // namespace vedtest::messaging
