// The persistent connection against the loopback messaging service, on the virtual clock.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Vediriri/Messaging/Protos/Dorev.h"
#include "Vediriri/Messaging/Protos/DorevCoding.h"
#include "Vediriri/Messaging/VEDMessagingConnection.h"
#include "Vediriri/Messaging/VEDMessagingProtoTags.h"
#include "Vediriri/Messaging/VEDMessagingRmqManager.h"
#include "Vediriri/Messaging/tests/StoreFixture.h"
#include "testing/FaultySqliteVfs.h"
#include "testing/Patience.h"
#include "testing/TestCertificates.h"
#include "testing/messaging/FakeMessagingServer.h"

namespace vedtest::messaging {
namespace {

// Writes down what the connection reports, in order, so that tests can compare whole sequences. It
// changes nothing on the connection; the one answer it gives is the count returned for
// acknowledged IDs.
struct RecordingConnectionDelegate : VEDMessagingConnectionDelegate {
    std::vector<VEDMessagingConnectionCloseReason> closes;
    int logins = 0;
    // The stream IDs are read at the moment of dispatch, not afterwards. An outgoing ID that has
    // already risen by one shows that an acknowledgement went out before the message was handed
    // over.
    struct Dispatched {
        std::string persistentId;
        int32_t inStreamId;
        int32_t outStreamId;
    };
    std::vector<Dispatched> messages;
    // One entry for each call, including calls with an empty list, so tests look at the last entry
    // or search for the one they mean.
    std::vector<std::vector<std::string>> acks;
    int selectiveAcks = 0;
    // Must be set before a message can arrive, as connectionDidRecieveMessage follows it without a
    // check. makeConnection does so right after making the connection; the pointer owns nothing.
    VEDMessagingConnection* connection = nullptr;

    void connectionDidCloseForReason(VEDMessagingConnection&, VEDMessagingConnectionCloseReason reason) override {
        closes.push_back(reason);
    }
    void didLoginWithConnection(VEDMessagingConnection&) override { ++logins; }
    void connectionDidRecieveMessage(const DorevDataMessageStanza& message) override {
        messages.push_back({message.persistent_id(), connection->inStreamId(), connection->outStreamId()});
    }
    // Claims that every named ID was confirmed. No store stands behind this answer, so these tests
    // cover what the connection passes on, not what is deleted for it.
    int connectionDidReceiveAckForRmqIds(const std::vector<std::string>& rmqIds) override {
        acks.push_back(rmqIds);
        return int(rmqIds.size());
    }
    void connectionDidReceiveSelectiveAck(VEDMessagingConnection&) override { ++selectiveAcks; }
};

class ConnectionTest : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        environment.set("VED_TLS_CA_FILE", testCertificates().caFile);
        manager_ = std::make_shared<VEDMessagingRmqManager>("rmq2");
        manager_->loadRmqId();
    }
    void TearDown() override {
        // A test may make no connection at all, as the one for the fixed login fields does. Where
        // there is one, it is ended before the store fixture is taken down.
        if (connection_) connection_->teardown();
        connection_.reset();
        StoreFixture::TearDown();
    }

    // The default ID 4096 is 1000 in hexadecimal, which is where the device ID "android-1000" in
    // the login test comes from.
    void makeConnection(const std::string& authId = "4096") {
        connection_ = std::make_shared<VEDMessagingConnection>(authId, "secret", "localhost", server_.port(),
                                                               &foundation::RunLoop::main(), manager_);
        connection_->setDelegate(connectionDelegate_);
        // A fixed source keeps the login the same on each machine; the value 1 comes back as
        // network_type 1 in the decoded login.
        connection_->setNetworkTypeSource([] { return 1; });
        connectionDelegate_->connection = connection_.get();
    }
    // Waits (in real time) for the service to have received `count` frames, then lets the
    // replies arrive.
    void serverReceives(size_t count) {
        // The count covers the frames of all connections since the server was made, so it has to
        // include those of earlier sign-ins.
        ASSERT_TRUE(server_.waitForFrames(count, vedtest::kHangSeconds)) << server_.frames().size();
        pump();
        // Runs what is due now for zero seconds: the clock stays where it is, so tests can measure
        // ping times from the end of a sign-in.
        foundation::RunLoop::main().runFor(0);
    }
    void signIn() {
        if (!connection_) makeConnection();
        // Taken first so that the waits below also hold for a second sign-in, when frames from the
        // earlier connection are already in the list.
        const size_t before = server_.frames().size();
        connection_->signIn();
        // Compares with "at least" because the state may already have moved on to signed in by the
        // time it is looked at.
        ASSERT_TRUE(pumpUntil([&] { return connection_->state() >= kVEDMessagingConnectionConnected; }));
        serverReceives(before + 1);  // the login
        ASSERT_TRUE(pumpUntil([&] { return connection_->state() == kVEDMessagingConnectionSignedIn; }));
        // Waiting for the ping as well means that its answer does not turn up in the middle of a
        // test. After a first sign-in the login and the ping are frames 1 and 2, so the next one
        // is frame 3.
        serverReceives(before + 2);  // the first ping
    }
    // The tags the service received on its latest connection, in order.
    std::vector<int> tagsReceived() const {
        std::vector<int> tags;
        for (const auto& frame : server_.frames()) {
            // Connections are numbered from 1, so the number of connections is also the number of
            // the latest one.
            if (frame.connection == server_.connectionCount()) tags.push_back(frame.tag);
        }
        return tags;
    }
    template <typename Kind>
    Kind lastFrameOf() const {
        // Needs at least one frame, so callers wait with serverReceives first. A last frame of
        // another kind makes the cast throw, which fails the test. The message is returned as a
        // copy.
        return dynamic_cast<const Kind&>(*server_.frames().back().message);
    }
    bool waitForDispatched(size_t count) {
        // The count is the total since the delegate was made, not the number of new messages, and
        // "at least" lets it hold if more have arrived.
        return pumpUntil([&] { return connectionDelegate_->messages.size() >= count; });
    }

    FakeMessagingServer server_;
    std::shared_ptr<VEDMessagingRmqManager> manager_;
    std::shared_ptr<RecordingConnectionDelegate> connectionDelegate_ = std::make_shared<RecordingConnectionDelegate>();
    std::shared_ptr<VEDMessagingConnection> connection_;
};

TEST_F(ConnectionTest, LoginReportsTheStoredIdsWhichAHeartbeatAckConfirms) {
    ASSERT_TRUE(manager_->saveS2dMessageWithRmqId("A"));
    ASSERT_TRUE(manager_->saveS2dMessageWithRmqId("B"));
    // The service stays silent so that the test can send the login answer and the heartbeat
    // acknowledgement itself and look at the state between the two.
    server_.stopAnswering();
    makeConnection();
    EXPECT_EQ(connection_->description(),
              "host: localhost, port: " + std::to_string(server_.port()) + ", stream id in: 0, stream id out: 0");
    connection_->signIn();
    ASSERT_TRUE(pumpUntil([&] { return connection_->state() == kVEDMessagingConnectionConnected; }));
    serverReceives(1);

    const auto login = server_.frames()[0];
    EXPECT_EQ(login.tag, kVEDMessagingProtoTagLoginRequest);
    EXPECT_EQ(connection_->outStreamId(), 1);
    const auto& request = dynamic_cast<const DorevLoginRequest&>(*login.message);
    EXPECT_EQ(
        std::vector<std::string>(request.received_persistent_id().begin(), request.received_persistent_id().end()),
        (std::vector<std::string>{"A", "B"}));
    // The login went out as stream ID 1 and named A and B, so both are kept under 1 until the
    // service confirms that ID. Until then they also stay in the store.
    EXPECT_EQ(connection_->ackedS2dMapForTesting(), (std::map<int32_t, std::vector<std::string>>{{1, {"A", "B"}}}));
    EXPECT_TRUE(connection_->unackedS2dIdsForTesting().empty());

    // Only the fields the service reads are set, as protoc decodes them.
    const std::filesystem::path body = temporaryPath() + "/login.bin";
    const std::filesystem::path decoded = temporaryPath() + "/login.txt";
    std::ofstream(body, std::ios::binary)
        .write(reinterpret_cast<const char*>(login.body.data()), long(login.body.size()));
    // The proto directory is found from the path of this source file, so the test needs the source
    // tree at the place where it was compiled, and protoc on the command path.
    const std::filesystem::path protos = std::filesystem::path(__FILE__).parent_path().parent_path() / "Protos";
    const std::string command = "protoc --decode=dazozovuvor.LoginRequest -I " + protos.string() +
                                " DorevCore.proto < " + body.string() + " > " + decoded.string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream text(decoded);
    // The whole text is compared, so a field set in addition fails the test just as a missing one
    // does.
    const std::string expected =
        "id: \"ios-4.1.1\"\ndomain: \"mcs.vazuru.com\"\nuser: \"4096\"\nresource: \"4096\"\nauth_token: \"secret\"\n"
        "device_id: \"android-1000\"\nlast_rmq_id: 1\nsetting {\n  name: \"new_vc\"\n  value: \"1\"\n}\n"
        "received_persistent_id: \"A\"\nreceived_persistent_id: \"B\"\nuse_rmq2: true\naccount_id: 1000000\n"
        "auth_service: ANDROID_ID\nnetwork_type: 1\n";
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(text), {}), expected);

    DorevLoginResponse accepted;
    accepted.set_id("");
    accepted.set_server_timestamp(77);
    server_.send(accepted);
    ASSERT_TRUE(pumpUntil([&] { return connection_->state() == kVEDMessagingConnectionSignedIn; }));
    EXPECT_EQ(connection_->lastLoginServerTimestampForTesting(), 77);
    EXPECT_EQ(connectionDelegate_->logins, 1);
    // Login and first ping: the ping follows the accepted login with no further call from the
    // test.
    serverReceives(2);

    DorevHeartbeatAck ack;
    // Confirms everything up to stream ID 1, which here is the login. That empties the map and
    // also removes A and B from the store, so a later login would not name them again.
    ack.set_last_stream_id_received(1);
    server_.send(ack);
    ASSERT_TRUE(pumpUntil([&] { return connection_->ackedS2dMapForTesting().empty(); }));
    EXPECT_TRUE(manager_->unackedS2dRmqIds().empty());
    EXPECT_EQ(messagesWithCode("I-RAZ005021").size(), 1u);
}

TEST_F(ConnectionTest, LoginFixedFields) {
    // The ID is read as an unsigned 64-bit number and written in hexadecimal. A value too large is
    // held at the maximum, giving sixteen f; "12ab" is read as 12 and gives c; an empty text gives
    // 0.
    const struct {
        std::string authId;
        std::string deviceId;
    } deviceIds[] = {
        {"4096", "android-1000"},
        {"18446744073709551615", "android-ffffffffffffffff"},
        {"9223372036854775807", "android-7fffffffffffffff"},
        {"99999999999999999999", "android-ffffffffffffffff"},
        {"12ab", "android-c"},
        {"", "android-0"},
    };
    for (const auto& row : deviceIds) {
        EXPECT_EQ(VEDMessagingConnection::loginRequestWithToken("t", row.authId, 1).device_id(), row.deviceId)
            << row.authId;
    }
    const auto request = VEDMessagingConnection::loginRequestWithToken("t", "1", 1);
    EXPECT_EQ(request.id(), "ios-4.1.1");
    EXPECT_EQ(request.auth_token(), "t");
    EXPECT_EQ(request.user(), "1");
    // 1 and 2 have a login value of their own, 1 and 0; the other values tried, 0 and 7, become
    // -1.
    const std::pair<int64_t, int32_t> networkTypes[] = {{1, 1}, {2, 0}, {0, -1}, {7, -1}};
    for (const auto& [facade, login] : networkTypes) {
        EXPECT_EQ(VEDMessagingConnection::loginRequestWithToken("t", "1", facade).network_type(), login) << facade;
    }
}

TEST_F(ConnectionTest, UnreportedMessagesForceAStreamAckBeforeTheyAreDispatched) {
    signIn();
    const int32_t acked = connection_->lastStreamIdAckedForTesting();
    const int32_t unreported = connection_->inStreamId() - acked;
    const int32_t outBefore = connection_->outStreamId();
    // Fills up to one short of the limit, counting what the sign-in left unreported. The limit is
    // 10, so with 2 unreported the loop sends 7 messages, which makes 9, and the next one is the
    // tenth.
    for (int32_t i = unreported; i < VEDMessagingConnection::kUnackedLimit - 1; ++i) server_.sendDataMessage("");
    ASSERT_TRUE(waitForDispatched(size_t(VEDMessagingConnection::kUnackedLimit - 1 - unreported)));
    // Nine unreported messages cause no traffic: the outgoing stream ID has not moved.
    EXPECT_EQ(connection_->outStreamId(), outBefore);

    // The percent signs must come through unchanged in the log line and in the store, which they
    // would not if the ID were used as a format string.
    server_.sendDataMessage("p%n%");
    ASSERT_TRUE(waitForDispatched(size_t(VEDMessagingConnection::kUnackedLimit - unreported)));
    const auto& dispatched = connectionDelegate_->messages.back();
    EXPECT_EQ(dispatched.persistentId, "p%n%");
    EXPECT_EQ(dispatched.inStreamId, acked + 10);
    EXPECT_EQ(dispatched.outStreamId, outBefore + 1);  // the ack went out first
    EXPECT_EQ(connection_->lastStreamIdAckedForTesting(), acked + 10);
    EXPECT_EQ(messagesWithCode("I-RAZ005016"), std::vector<std::string>{"RMQ: Add unacked persistent Id: p%n%."});
    EXPECT_EQ(manager_->unackedS2dRmqIds(), std::vector<std::string>{"p%n%"});
    // Login, ping and the one stream acknowledgement.
    serverReceives(3);
    const auto streamAck = lastFrameOf<DorevIqStanza>();
    EXPECT_EQ(streamAck.extension().id(), VEDMessagingConnection::kStreamAckExtension);
    EXPECT_EQ(streamAck.last_stream_id_received(), acked + 10);

    // Just one message is unreported this time, far below the limit, yet an acknowledgement goes
    // out before the dispatch: the second argument makes the message ask for it at once.
    server_.sendDataMessage("q", true);
    ASSERT_TRUE(waitForDispatched(size_t(VEDMessagingConnection::kUnackedLimit - unreported + 1)));
    EXPECT_EQ(connectionDelegate_->messages.back().outStreamId, outBefore + 2);
    serverReceives(4);
    EXPECT_EQ(lastFrameOf<DorevIqStanza>().last_stream_id_received(), acked + 11);
}

TEST_F(ConnectionTest, AConfirmationReportsTheUpstreamMessagesUpToItsStreamId) {
    signIn();
    server_.stopAnswering();
    for (const char* id : {"u1", "u2"}) {
        DorevDataMessageStanza upstream;
        upstream.set_from("app");
        upstream.set_category("c");
        upstream.set_persistent_id(id);
        connection_->sendProto(upstream);
    }
    // Login, ping and the two upstream messages.
    serverReceives(4);
    // outStreamId() is the ID of the last frame sent, here that of "u2", so "u1" has the one
    // before it.
    const int32_t first = connection_->outStreamId() - 1;
    EXPECT_EQ(connection_->d2sInfosForTesting(), (std::deque<VEDMessagingD2SInfo>{{first, "u1"}, {first + 1, "u2"}}));
    DorevHeartbeatAck ack;
    ack.set_last_stream_id_received(first);
    server_.send(ack);
    // The confirmation stops at the ID of "u1", so "u2", one higher, has to stay in the queue
    // until a later confirmation covers it.
    ASSERT_TRUE(pumpUntil([&] { return connection_->d2sInfosForTesting().size() == 1; }));
    EXPECT_EQ(connectionDelegate_->acks.back(), std::vector<std::string>{"u1"});
    EXPECT_EQ(connection_->d2sInfosForTesting(), (std::deque<VEDMessagingD2SInfo>{{first + 1, "u2"}}));
}

TEST_F(ConnectionTest, OnePingThirtySecondsAfterTheAckAndATimeOutTwentySecondsAfterAPing) {
    signIn();  // the ping after sign-in was acknowledged just now
    const auto pings = [&] {
        int count = 0;
        for (int tag : tagsReceived()) count += tag == kVEDMessagingProtoTagHeartbeatPing;
        return count;
    };
    ASSERT_EQ(pings(), 1);
    // Messages arrive 10 and 20 seconds after the acknowledgement. They must neither put off the
    // ping due at 30 nor leave pings of their own behind.
    for (int i = 1; i <= 2; ++i) {
        foundation::RunLoop::main().runFor(10);
        server_.sendDataMessage("");
        ASSERT_TRUE(waitForDispatched(size_t(i)));
    }
    server_.stopAnswering();
    // The clock now stands at 10 + 10 + 9.5 = 29.5 seconds, just before the ping; the next second
    // takes it to 30.5, just after.
    foundation::RunLoop::main().runFor(9.5);
    EXPECT_EQ(pings(), 1);
    foundation::RunLoop::main().runFor(1);
    serverReceives(3);
    EXPECT_EQ(pings(), 2);
    foundation::RunLoop::main().runFor(19);  // the data messages' pings were cancelled
    EXPECT_EQ(pings(), 2);
    EXPECT_TRUE(connectionDelegate_->closes.empty());
    // Takes the clock from 49.5 to 51 seconds, past the time-out at 30 + 20 = 50.
    foundation::RunLoop::main().runFor(1.5);
    EXPECT_EQ(connectionDelegate_->closes,
              std::vector<VEDMessagingConnectionCloseReason>{kVEDMessagingConnectionCloseReasonTimeout});
    EXPECT_EQ(connection_->state(), kVEDMessagingConnectionDisconnected);
    EXPECT_EQ(messagesWithCode("I-RAZ005022").size(), 1u);
}

TEST_F(ConnectionTest, TheIncomingGate) {
    // The percent sign and what follows it must appear in the log line as sent, not be taken for a
    // format directive.
    server_.refuseLogins(401, "auth", "bad%@token");
    makeConnection();
    connection_->signIn();
    ASSERT_TRUE(pumpUntil([&] { return connection_->state() == kVEDMessagingConnectionConnected; }));
    serverReceives(1);
    ASSERT_TRUE(pumpUntil([&] { return !messagesWithCode("I-RAZ005011").empty(); }));
    EXPECT_EQ(messagesWithCode("I-RAZ005011"),
              std::vector<std::string>{"Login error with type: auth, message: bad%@token."});
    // Not signed in, so the message must be dropped with a log line instead of being dispatched.
    // It is sent before the unknown tag, so the line about tag 5 shows that the message has been
    // dealt with too.
    server_.sendDataMessage("d");
    server_.sendRaw({5, 0});
    ASSERT_TRUE(pumpUntil([&] { return !messagesWithCode("I-RAZ005003").empty(); }));
    EXPECT_EQ(messagesWithCode("I-RAZ005005").size(), 1u);
    EXPECT_EQ(messagesWithCode("I-RAZ005003"), std::vector<std::string>{"Invalid tag 5 for proto"});
    foundation::RunLoop::main().runFor(31);  // the refused login's ping is dropped
    EXPECT_EQ(messagesWithCode("I-RAZ005007").size(), 1u);
    // Neither the refusal, the early message nor the unknown tag closes the connection; ending a
    // login that leads nowhere is left to the client's connect time-out.
    EXPECT_EQ(connection_->state(), kVEDMessagingConnectionConnected);
    EXPECT_TRUE(connectionDelegate_->messages.empty());
}

TEST_F(ConnectionTest, WhileSignedInUnknownTagsAndSelectiveAcksKeepItUpAndACloseEndsItQuietly) {
    signIn();
    DorevLoginResponse again;
    again.set_id("");
    server_.send(again);
    server_.sendRaw({5, 0});
    server_.sendSelectiveAck({"X", "Y"});
    // Both bytes announce that more follow and none do, so this cannot be read as a selective
    // acknowledgement. It must still count as one, but with an empty list of IDs.
    server_.sendSelectiveAckData("\xff\xff");
    ASSERT_TRUE(pumpUntil([&] { return connectionDelegate_->selectiveAcks == 2; }));
    EXPECT_EQ(messagesWithCode("I-RAZ005004").size(), 1u);
    EXPECT_EQ(messagesWithCode("I-RAZ005003").size(), 1u);
    EXPECT_EQ(connectionDelegate_->acks.back(), std::vector<std::string>{});
    // Searched for instead of compared by position, because calls with empty lists stand around
    // this one.
    EXPECT_NE(std::find(connectionDelegate_->acks.begin(), connectionDelegate_->acks.end(),
                        std::vector<std::string>{"X", "Y"}),
              connectionDelegate_->acks.end());
    EXPECT_EQ(connection_->state(), kVEDMessagingConnectionSignedIn);
    // The socket refuses such tags itself; the connection drops them without a word too.
    const size_t lines = codes().size();
    // Calls the delegate method directly, as the socket would, since a tag like this does not get
    // through the socket. As an unsigned byte, -56 is 200.
    connection_->secureSocket(*connection_->socket(), foundation::Data{8, 0}, int8_t(-56));
    EXPECT_EQ(codes().size(), lines);

    server_.sendClose();
    ASSERT_TRUE(pumpUntil([&] { return connection_->state() == kVEDMessagingConnectionDisconnected; }));
    // Longer than a ping interval plus its time-out, 30 + 20 seconds, so a timer left over from
    // the closed connection would have struck by now.
    foundation::RunLoop::main().runFor(60);
    EXPECT_TRUE(connectionDelegate_->closes.empty());

    signIn();  // the same object signs in again over a new socket
    EXPECT_EQ(server_.connectionCount(), 2u);
    // The service drops the connection without a close frame. That is reported to the delegate,
    // whereas the orderly close above was not.
    server_.reset();
    ASSERT_TRUE(pumpUntil([&] { return !connectionDelegate_->closes.empty(); }));
    EXPECT_EQ(connectionDelegate_->closes,
              std::vector<VEDMessagingConnectionCloseReason>{kVEDMessagingConnectionCloseReasonSocketDisconnected});
    EXPECT_EQ(connection_->state(), kVEDMessagingConnectionDisconnected);
}

TEST_F(ConnectionTest, MessagesWaitingForSignInGoAfterTheFirstPingOrAreDroppedBySignOut) {
    const auto upstream = [] {
        auto message = std::make_unique<DorevDataMessageStanza>();
        message->set_from("app");
        message->set_category("c");
        return message;
    };
    makeConnection();
    // Queued before there is a socket. It may go out only after login and ping, as the order of
    // the tags below requires.
    connection_->sendOnConnectOrDrop(upstream());
    signIn();
    serverReceives(3);
    EXPECT_EQ(tagsReceived(), (std::vector<int>{kVEDMessagingProtoTagLoginRequest, kVEDMessagingProtoTagHeartbeatPing,
                                                kVEDMessagingProtoTagDataMessageStanza}));
    connection_->signOut();
    serverReceives(4);
    EXPECT_EQ(tagsReceived().back(), kVEDMessagingProtoTagClose);

    connection_->sendOnConnectOrDrop(upstream());
    connection_->signIn();
    // Comes before the run loop gets a turn, so the sign-in is cut off before it completes. What
    // was waiting for it must be dropped, not saved for the next one.
    connection_->signOut();
    EXPECT_EQ(connection_->sendOnConnectMessageCountForTesting(), 0u);
    signIn();
    foundation::RunLoop::main().runFor(1);
    // tagsReceived covers the latest connection alone, so the third tag of the first sign-in
    // cannot hide a message that was wrongly sent here.
    EXPECT_EQ(tagsReceived(),
              (std::vector<int>{kVEDMessagingProtoTagLoginRequest, kVEDMessagingProtoTagHeartbeatPing}));
    EXPECT_TRUE(connectionDelegate_->closes.empty());
}

// The store on a disk that can be made to fail: its connection goes through the failing VFS.
class ConnectionOnAFailingDiskTest : public ConnectionTest {
protected:
    // The connection was handed the manager too, so both go. The base TearDown then finds no
    // connection and has just the store fixture left to take down.
    void TearDown() override {
        if (connection_) connection_->teardown();
        connection_.reset();
        manager_.reset();  // closed before the VFS goes
        ConnectionTest::TearDown();
    }
    // The IDs the client's selective acknowledgements named, in order.
    std::vector<std::string> namedBySelectiveAcks() const {
        std::vector<std::string> named;
        for (const auto& frame : server_.frames()) {
            // Stream acknowledgements arrive under the same tag, so the extension ID has to tell
            // the two kinds apart. Frames of all connections are searched, not just those of the
            // latest.
            if (frame.tag != kVEDMessagingProtoTagIqStanza) continue;
            const auto& stanza = dynamic_cast<const DorevIqStanza&>(*frame.message);
            if (stanza.extension().id() != VEDMessagingConnection::kSelectiveAckExtension) continue;
            DorevSelectiveAck ack;
            // A failed parse is recorded but does not stop the loop; the fatal form cannot be used
            // in a function that returns a value.
            EXPECT_TRUE(DorevParse(ack, reinterpret_cast<const uint8_t*>(stanza.extension().data().data()),
                                   stanza.extension().data().size()));
            named.insert(named.end(), ack.id().begin(), ack.id().end());
        }
        return named;
    }

    // Made together with the fixture object, hence before SetUp opens the store, and destroyed
    // after TearDown has closed it.
    ScopedFaultySqliteVfs disk_;
};

TEST_F(ConnectionOnAFailingDiskTest, AReceiptTheStoreCouldNotKeepIsToldInTheStreamBeforeItsMessageIsDispatched) {
    signIn();
    server_.sendDataMessage("kept");
    ASSERT_TRUE(waitForDispatched(1));
    // From here a received ID can no longer be written, while "kept" is already in the store.
    disk_.failWrites(SQLITE_FULL);
    const int32_t outBefore = connection_->outStreamId();
    for (const char* id : {"a", "b", "c"}) server_.sendDataMessage(id);
    ASSERT_TRUE(waitForDispatched(4));
    // Index 0 is "kept". The three after it each find the outgoing ID one higher than the last, so
    // there is one acknowledgement for each message, sent before that message was dispatched.
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(connectionDelegate_->messages[size_t(i)].outStreamId, outBefore + i) << "its ack went out first";
    }
    ASSERT_EQ(connection_->outStreamId(), outBefore + 3);  // else the wait below could only time out
    serverReceives(5);                                     // the login, the ping and one acknowledgement for each
    EXPECT_EQ(namedBySelectiveAcks(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(lastFrameOf<DorevIqStanza>().last_stream_id_received(), connection_->inStreamId());
    EXPECT_EQ(messagesWithCode("I-RAZ005024").size(), 3u);
    // The store knows nothing of the other three, so the connection itself has to remember them
    // for the next login.
    EXPECT_EQ(manager_->unackedS2dRmqIds(), std::vector<std::string>{"kept"});

    // The service confirmed none of it when the connection went: its next login names them all.
    disk_.lift();
    server_.reset();
    ASSERT_TRUE(pumpUntil([&] { return connection_->state() == kVEDMessagingConnectionDisconnected; }));
    signIn();
    // Frame 5, counted from 0, is the first after the five of the old connection, and so the new
    // login. It names the stored ID first and then the three that were held in memory.
    const auto& login = dynamic_cast<const DorevLoginRequest&>(*server_.frames()[5].message);
    EXPECT_EQ(std::vector<std::string>(login.received_persistent_id().begin(), login.received_persistent_id().end()),
              (std::vector<std::string>{"kept", "a", "b", "c"}));
}

}  // namespace
}  // namespace vedtest::messaging
