// The data message manager: downstream stanzas into the app's messages, upstream messages
// through its checks, the store, the delayed queue and the client, and the re-send of
// stored messages, against the loopback messaging service on the virtual clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "Vediriri/Messaging/VEDMessagingDataMessageManager.h"
#include "Vediriri/Messaging/VEDMessagingErrors.h"
#include "Vediriri/Messaging/VEDMessagingProtoTags.h"
#include "Vediriri/Messaging/VEDMessagingSyncMessageManager.h"
#include "Vediriri/Messaging/tests/ClientFixture.h"
#include "testing/Patience.h"

namespace vedtest::messaging {
namespace {

// What the receiver heard, in order.
struct RecordingReceiver : VEDMessagingDataMessageManagerDelegate {
    // One call of didReceiveMessage. The identifier stays optional, so a message delivered without
    // one remains distinct from one with an empty ID.
    struct Delivered {
        foundation::Dictionary message;
        std::optional<std::string> identifier;
    };
    std::vector<Delivered> delivered;
    std::vector<std::pair<std::string, long>> outcomes;  // message ID, error code (-1: accepted)
    std::vector<std::string> acknowledged;
    int deletions = 0;

    void didReceiveMessage(const foundation::Dictionary& message,
                           const std::optional<std::string>& identifier) override {
        delivered.push_back({message, identifier});
    }
    // The domain is checked here, so a failing send in any of the tests also verifies it. Using -1
    // for accepted keeps successes and failures in one ordered list, which works as long as no
    // error code is -1.
    void willSendDataMessageWithID(const std::string& messageID, foundation::ErrorPtr error) override {
        if (error) {
            EXPECT_EQ(error->domain, kVEDMessagingDomain);
        }
        outcomes.emplace_back(messageID, error ? error->code : -1);
    }
    void didSendDataMessageWithID(const std::string& messageID) override { acknowledged.push_back(messageID); }
    void didDeleteMessagesOnServer() override { ++deletions; }
};

// The app data is a list of pairs rather than a map because some tests depend on the order of the
// entries. The default sender "123" is what the expected messages show under "from".
DorevDataMessageStanza stanza(const std::vector<std::pair<std::string, std::string>>& appData,
                              const std::string& persistentId = "") {
    DorevDataMessageStanza made;
    made.set_from("123");
    made.set_category("com.example");
    made.set_persistent_id(persistentId);
    for (const auto& [key, value] : appData) {
        auto* entry = made.add_app_data();
        entry->set_key(key);
        entry->set_value(value);
    }
    return made;
}

// An upstream message as the facade builds it.
foundation::Dictionary upstream(const std::string& messageID, foundation::Value ttl, foundation::Dictionary data = {},
                                const std::string& to = "recipient") {
    // The time to live is passed as a foundation::Value, so a test can hand over numbers that do
    // not fit the stanza's 32-bit field.
    return {{kVEDMessagingSendTo, to},
            {kVEDMessagingSendTTL, std::move(ttl)},
            {kVEDMessagingSendMessageID, messageID},
            {KVEDMessagingSendMessageAppData, std::move(data)}};
}

// Runs the data message manager with the fixture's client and message store. The tests steer two
// things directly: the recording receiver and the answer to whether a network is available.
class DataMessageManagerTest : public ConnectedClientFixture {
protected:
    void SetUp() override {
        ConnectedClientFixture::SetUp();
        syncManager_ = std::make_shared<VEDMessagingSyncMessageManager>(manager_);
        // The lambda reads networkAvailable_ when it is called, not when the manager is built, so
        // a test can switch the network off and on between two sends.
        dataManager_ = std::make_shared<VEDMessagingDataMessageManager>(receiver_, client_, manager_, syncManager_,
                                                                        [this] { return networkAvailable_; });
        dataManager_->refreshDelayedMessages();
        client_->setDataMessageManager(dataManager_);
    }

    // Delivers the stanza as the client does.
    void receive(const DorevDataMessageStanza& received) {
        // An empty dictionary means the stanza was filtered out, and the second step is skipped.
        // Tests of the filter or the parser call processPacket or parseDataMessage directly
        // instead.
        const auto message = dataManager_->processPacket(received);
        if (!message.empty()) dataManager_->didReceiveParsedMessage(message);
    }
    // Takes a copy because sending may change the dictionary: delayForMessage, for one, removes
    // the delay key. The caller can go on reading its own message afterwards.
    void send(foundation::Dictionary message) { dataManager_->sendDataMessageStanza(message); }
    // The steps depend on each other, so their order matters. Tests that need no connection call
    // setDeviceAuthID instead, which is enough to get past the manager's check for a missing
    // device ID.
    void connectAndSignIn() {
        checkIn();
        client_->connect();
        signIn();
    }
    // The data messages the service received, in order.
    std::vector<DorevDataMessageStanza> upstreamReceived() const {
        // Built anew from all frames the service has seen, over all connections, so counts keep
        // growing after a reconnect. The cast to a reference throws if a frame's tag and its
        // message type disagree.
        std::vector<DorevDataMessageStanza> received;
        for (const auto& frame : server_.frames()) {
            if (frame.tag == kVEDMessagingProtoTagDataMessageStanza) {
                received.push_back(dynamic_cast<const DorevDataMessageStanza&>(*frame.message));
            }
        }
        return received;
    }
    // Waits in real time (what the client wrote is in the kernel, which the virtual clock
    // does not wait for) until the service has `count` data messages; only a hang takes the
    // default bound, a shorter one shows that nothing more comes.
    bool waitForUpstream(size_t count, double seconds = vedtest::kHangSeconds) {
        // Succeeds with more than `count` messages too. A test that must rule out extra ones has
        // to compare the exact size afterwards.
        return waitForService([&] { return upstreamReceived().size() >= count; }, seconds);
    }
    bool waitForService(const std::function<bool()>& received, double seconds = vedtest::kHangSeconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!received() && std::chrono::steady_clock::now() < deadline) {
            // The client needs the run loop to make progress, so it is pumped on each pass. The
            // wait below then blocks for at most 10 ms for one further frame; its result is
            // ignored because the predicate alone decides.
            pump();
            (void)server_.waitForFrames(server_.frames().size() + 1, 0.01);
        }
        // Asked once more after the loop, so that something arriving during the last wait still
        // counts even though the deadline has passed.
        return received();
    }
    // Lists the IDs in the order the store scan yields them. An entry that cannot be parsed
    // arrives as a null pointer and is shown as a marker, so a comparison fails readably instead
    // of crashing.
    std::vector<std::string> storedIds() {
        std::vector<std::string> ids;
        manager_->scanWithRmqMessageHandler(nullptr, [&](int64_t, const DorevDataMessageStanza* stored) {
            ids.push_back(stored ? stored->id() : "<unparsable>");
        });
        return ids;
    }

    bool networkAvailable_ = true;
    std::shared_ptr<RecordingReceiver> receiver_ = std::make_shared<RecordingReceiver>();
    std::shared_ptr<VEDMessagingSyncMessageManager> syncManager_;
    std::shared_ptr<VEDMessagingDataMessageManager> dataManager_;
};

// MARK: - Downstream

TEST_F(DataMessageManagerTest, AStanzaBecomesTheAppsMessageWithoutInternalKeys) {
    // Covers the key rules in one stanza: "a" passes through, the notification prefix is stripped
    // and its entry nested, reserved prefixes are dropped in lower and upper case, and "from" in
    // the app data does not override the stanza's sender. The last key has nothing after its
    // prefix and is dropped as well.
    auto received = stanza({{"a", "1"},
                            {"vur.notification.title", "T"},
                            {"vazuru.c.a.e", "1"},
                            {"VAZURU.other", "x"},
                            {"from", "x"},
                            {"vur.notification.", "dropped"}},
                           "p1");
    received.set_token("k");
    receive(received);
    ASSERT_EQ(receiver_->delivered.size(), 1u);
    // The whole dictionary is compared, so a leaked internal key fails the test. The stanza's
    // token comes out as "collapse_key".
    EXPECT_EQ(receiver_->delivered[0].message,
              (foundation::Dictionary{{"from", "123"},
                                      {"collapse_key", "k"},
                                      {"a", "1"},
                                      {"notification", foundation::Dictionary{{"title", "T"}}}}));
    EXPECT_EQ(receiver_->delivered[0].identifier, "p1");
    EXPECT_EQ(messagesWithCode("I-RAZ007001"), (std::vector<std::string>{"Invalid key in MCS message: "}));
}

TEST_F(DataMessageManagerTest, TheServicesOwnTrafficIsNotDelivered) {
    // Two rows carry a reserved category with an ordinary sender, the third an ordinary category
    // with a reserved sender. Either field alone is therefore enough to filter the stanza.
    for (const auto& [category, from] :
         std::vector<std::pair<std::string, std::string>>{{"com.vazuru.vur", "123"},
                                                          {"com.vazuru.android.gsf.gtalkservice", "123"},
                                                          {"com.example", "mcs.vazuru.com"}}) {
        auto received = stanza({{"a", "1"}}, "p1");
        received.set_category(category);
        received.set_from(from);
        EXPECT_TRUE(dataManager_->processPacket(received).empty()) << category << " " << from;
    }
    EXPECT_EQ(messagesWithCode("I-RAZ007000").size(), 3u);
}

TEST_F(DataMessageManagerTest, APlainNotificationNeverReplacesTheNestedEntries) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> appData;
        foundation::Value notification;
    };
    // The first two rows hold the same entries in opposite order, so the result must not depend on
    // which comes first. The third shows that a plain notification survives when there is no
    // nested entry to compete with it.
    for (const auto& [appData, notification] : std::vector<Case>{
             {{{"notification", "plain"}, {"vur.notification.body", "B"}}, foundation::Dictionary{{"body", "B"}}},
             {{{"vur.notification.body", "B"}, {"notification", "plain"}}, foundation::Dictionary{{"body", "B"}}},
             {{{"notification", "plain"}}, foundation::Value("plain")}}) {
        EXPECT_EQ(dataManager_->parseDataMessage(stanza(appData)).at("notification"), notification);
    }
}

TEST_F(DataMessageManagerTest, DuplexMessagesGoThroughDuplicateSuppression) {
    const foundation::Dictionary pushed{{kVEDMessagingMessageIDKey, "seen"}};
    // False means the ID was not a duplicate. The call also records it, which is what makes the
    // stanza with the same persistent ID below a duplicate.
    EXPECT_FALSE(syncManager_->didReceiveAPNSSyncMessage(pushed));
    receive(stanza({{"vur.duplex", "1"}, {"a", "1"}}, "seen"));  // came as a push already
    EXPECT_TRUE(receiver_->delivered.empty());

    receive(stanza({{"vur.duplex", "1"}, {"a", "1"}}, "fresh"));
    ASSERT_EQ(receiver_->delivered.size(), 1u);
    // The duplex flag is gone from what the app gets, although the parser keeps it as a boolean,
    // as the next check shows. There "yes" counts as true just as a number would.
    EXPECT_EQ(receiver_->delivered[0].message, (foundation::Dictionary{{"from", "123"}, {"a", "1"}}));
    EXPECT_EQ(dataManager_->parseDataMessage(stanza({{"vur.duplex", "yes"}})).at("vur.duplex"),
              foundation::Value(true));
}

TEST_F(DataMessageManagerTest, MessageTypes) {
    // Records "seen" in advance, so that the last stanza of this test would be suppressed if the
    // duplicate check applied to it.
    EXPECT_FALSE(syncManager_->didReceiveAPNSSyncMessage({{kVEDMessagingMessageIDKey, "seen"}}));
    // This type is turned into the deletion callback and is not delivered as a message.
    receive(stanza({{"message_type", "deleted_messages"}}, "d"));
    EXPECT_EQ(receiver_->deletions, 1);
    EXPECT_TRUE(receiver_->delivered.empty());

    // Another type is delivered without the duplicate check.
    receive(stanza({{"message_type", "other"}, {"vur.duplex", "1"}}, "seen"));
    EXPECT_EQ(messagesWithCode("I-RAZ007002"), (std::vector<std::string>{"Invalid message type received: other"}));
    ASSERT_EQ(receiver_->delivered.size(), 1u);
    EXPECT_EQ(receiver_->delivered[0].message.at("message_type"), foundation::Value("other"));
}

// MARK: - Upstream

TEST_F(DataMessageManagerTest, TheTimeToLiveIsClampedAsA64BitNumber) {
    connectAndSignIn();
    struct Case {
        foundation::Value ttl;
        int32_t sent;
    };
    // 86400 is the upper limit, and a negative value gets it too, while 0 is kept. 4294967296 is
    // 2^32, whose low 32 bits are all zero: cut to 32 bits before the clamp, it would become 0 and
    // the message would lose its persistence.
    const std::vector<Case> cases{{-5, 86400}, {100000, 86400}, {0, 0}, {int64_t(4294967296), 86400}, {60, 60}};
    for (size_t i = 0; i < cases.size(); ++i) send(upstream("m" + std::to_string(i), cases[i].ttl));
    ASSERT_TRUE(waitForUpstream(cases.size()));
    const auto received = upstreamReceived();
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(received[i].ttl(), cases[i].sent) << cases[i].ttl.description();
        // The service must see the messages in the order they were sent, with persistent and
        // non-persistent ones mixed.
        EXPECT_EQ(received[i].id(), "m" + std::to_string(i));
        EXPECT_EQ(received[i].category(), kBundleIdentifier);
        EXPECT_EQ(received[i].sent(), int64_t(clock().now()));
    }
    // Persistent ones were accepted and stored; the time to live 0 was neither.
    EXPECT_EQ(receiver_->outcomes,
              (std::vector<std::pair<std::string, long>>{{"m0", -1}, {"m1", -1}, {"m3", -1}, {"m4", -1}}));
    EXPECT_EQ(storedIds(), (std::vector<std::string>{"m0", "m1", "m3", "m4"}));
}

TEST_F(DataMessageManagerTest, TheDelayIsClampedAndItsKeyRemoved) {
    for (const auto& [delay, expected] : std::vector<std::pair<foundation::Value, int32_t>>{
             {5000, 3600}, {-3, 0}, {30, 30}, {foundation::Value(), 0}}) {
        foundation::Dictionary message = upstream("m", 60);
        // A null value stands for a message without the delay key, which must yield 0. The other
        // rows show the range: 5000 is cut to 3600 and -3 is raised to 0.
        if (!delay.isNull()) message[kVEDMessagingSendDelay] = delay;
        EXPECT_EQ(VEDMessagingDataMessageManager::delayForMessage(message), expected);
        EXPECT_FALSE(message.count(kVEDMessagingSendDelay));
    }
}

TEST_F(DataMessageManagerTest, FailuresInThePartsOrder) {
    struct Case {
        bool secret;
        foundation::Dictionary message;
        long code;
    };
    // With its one-character key this makes 4,097, one more than the 4,096 allowed.
    const std::string big(4096, 'a');
    const std::vector<Case> cases{
        {false, upstream("no-secret", 60, {}, ""), kVEDMessagingErrorCodeMissingDeviceID},
        {true, upstream("no-recipient", 60, {}, ""), kVEDMessagingErrorCodeMissingTo},
        {true, upstream("too-big", 60, {{"k", big}}), kVEDMessagingErrorCodeSizeExceeded},
    };
    // The rows build on each other, as the secret set for the second stays set for the third. The
    // first lacks both secret and recipient and must report the device ID, which shows that this
    // check comes first.
    for (const auto& [secret, message, code] : cases) {
        if (secret) dataManager_->setDeviceAuthID("device", "secret");
        send(message);
        // Read directly after the send without running the loop, so these failures have to be
        // reported synchronously.
        EXPECT_EQ(receiver_->outcomes.back(),
                  (std::pair<std::string, long>{*message.at(kVEDMessagingSendMessageID).string(), code}));
    }
    EXPECT_TRUE(storedIds().empty());
}

TEST_F(DataMessageManagerTest, DataSizeCountsUTF16UnitsAndRawBytes) {
    dataManager_->setDeviceAuthID("device", "secret");
    struct Case {
        foundation::Dictionary data;
        bool fits;
    };
    // Keys count along with their values: "k" and 4,095 letters make exactly 4,096. The character
    // outside the BMP is four bytes in UTF-8 but counts 2, so 1 + 2 + 4,093 still fits. For
    // "rawData" the bytes alone count, not the key. The list is skipped together with its key,
    // leaving 1 + 4,095.
    const std::vector<Case> cases{
        {{{"k", std::string(4095, 'a')}}, true},
        {{{"k", std::string(4096, 'a')}}, false},
        {{{"k", "\xF0\x9F\x98\x80" + std::string(4093, 'a')}}, true},  // one character outside the BMP: 2 units
        {{{"k", "\xF0\x9F\x98\x80" + std::string(4094, 'a')}}, false},
        {{{"rawData", foundation::Data(4096, 7)}}, true},
        {{{"rawData", foundation::Data(4097, 7)}}, false},
        {{{"n", 12345}, {"k", std::string(4089, 'a')}}, true},  // "n", "12345", "k" and 4089: 4,096
        {{{"list", foundation::Array{1}}, {"k", std::string(4095, 'a')}}, true},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string id = "m" + std::to_string(i);
        send(upstream(id, 60, cases[i].data));
        // There is no connection in this test. A fitting message is still accepted, because its
        // time to live of 60 lets it wait in the store.
        EXPECT_EQ(receiver_->outcomes.back(),
                  (std::pair<std::string, long>{id, cases[i].fits ? -1L : long(kVEDMessagingErrorCodeSizeExceeded)}));
    }
    EXPECT_EQ(messagesWithCode("I-RAZ007009"), (std::vector<std::string>{"Ignoring key: list"}));
}

TEST_F(DataMessageManagerTest, APersistentMessageWithoutConnectionWaitsInTheStore) {
    checkIn();
    client_->connect();
    signIn();
    // The client has been connected once and is now down, the state from which a send with a
    // network available brings the connection back.
    client_->disconnectWithTryToConnectLater(true);
    dataManager_->setDeviceAuthID("device", "secret");

    networkAvailable_ = false;
    // Accepted and stored, but with no network the send must not make the client reconnect.
    send(upstream("offline", 60));
    EXPECT_EQ(messagesWithCode("I-RAZ007007"), (std::vector<std::string>{"Queued message: offline"}));
    EXPECT_FALSE(client_->isConnected());

    networkAvailable_ = true;
    send(upstream("online", 60));
    EXPECT_EQ(messagesWithCode("I-RAZ004007").size(), 1u);  // the client reconnects at once
    EXPECT_TRUE(client_->isConnected());
    EXPECT_EQ(receiver_->outcomes, (std::vector<std::pair<std::string, long>>{{"offline", -1}, {"online", -1}}));
    // Both remain stored although the client is connected again, since nothing has confirmed them
    // yet.
    EXPECT_EQ(storedIds(), (std::vector<std::string>{"offline", "online"}));
}

TEST_F(DataMessageManagerTest, AMessageWithoutTimeToLiveGoesOnConnectOrFailsWith4) {
    dataManager_->setDeviceAuthID("device", "secret");
    send(upstream("before-connect", 0));  // no connection to hand it to
    // This changes just what the data message manager is told about the network. The client is
    // connected directly below and is not held back by it.
    networkAvailable_ = false;
    checkIn();
    client_->connect();
    signIn();
    client_->disconnectWithTryToConnectLater(true);
    send(upstream("no-network", 0));
    EXPECT_EQ(receiver_->outcomes,
              (std::vector<std::pair<std::string, long>>{{"before-connect", kVEDMessagingErrorCodeNetwork},
                                                         {"no-network", kVEDMessagingErrorCodeNetwork}}));

    networkAvailable_ = true;
    // Now the client can reconnect, so the message is held until the sign-in completes. Success
    // brings no callback for a time to live of 0, which is why the outcomes stay at two.
    send(upstream("on-connect", 0));
    signIn();
    ASSERT_TRUE(waitForUpstream(1));
    EXPECT_EQ(upstreamReceived()[0].id(), "on-connect");
    EXPECT_EQ(receiver_->outcomes.size(), 2u);
    EXPECT_TRUE(storedIds().empty());
}

TEST_F(DataMessageManagerTest, AReSendDropsExpiredMessagesAndSendsTheRest) {
    connectAndSignIn();
    const int64_t now = int64_t(clock().now());
    // The rows sit on both sides of the limit. "expired" ran out at now - 61 + 60, one second ago;
    // "m1" runs out at exactly now and must still be sent.
    const std::vector<std::tuple<std::string, int64_t, int32_t>> stored{
        {"expired", now - 61, 60}, {"m1", now - 60, 60}, {"m2", now, 60}};
    for (const auto& [id, sent, ttl] : stored) {
        DorevDataMessageStanza message;
        message.set_id(id);
        message.set_sent(sent);
        message.set_ttl(ttl);
        message.set_to("recipient");
        // Saved straight into the store, because a normal send would stamp the current time as
        // `sent` and no message could be expired.
        ASSERT_TRUE(manager_->saveRmqMessage(message, nullptr));
    }
    dataManager_->resendMessagesWithConnection(*client_);
    ASSERT_TRUE(waitForUpstream(2));
    const auto received = upstreamReceived();
    EXPECT_EQ(received[0].id(), "m1");
    EXPECT_EQ(received[1].id(), "m2");
    EXPECT_EQ(messagesWithCode("I-RAZ007012"), (std::vector<std::string>{"Resent: m1,m2,"}));
    EXPECT_EQ(receiver_->outcomes,
              (std::vector<std::pair<std::string, long>>{{"expired", kVEDMessagingErrorCodeSendTTLExpired}}));
    // The expired message is removed along with its error report. The two that were sent stay, as
    // sending alone does not confirm them.
    EXPECT_EQ(storedIds(), (std::vector<std::string>{"m1", "m2"}));

    // The service's acknowledgement reports them sent.
    DorevDataMessageStanza acknowledged;
    acknowledged.set_id("m1");
    dataManager_->didSendDataMessageStanza(acknowledged);
    EXPECT_EQ(receiver_->acknowledged, (std::vector<std::string>{"m1"}));
}

TEST_F(DataMessageManagerTest, AStoredMessageGoesOncePerConnection) {
    connectAndSignIn();  // the login and the first ping are the client's stream IDs 1 and 2
    send(upstream("m1", 60));
    ASSERT_TRUE(waitForUpstream(1));
    // The service acknowledges the login before m1 has reached it: m1 stays unconfirmed.
    server_.sendSelectiveAck({}, 2);
    DorevHeartbeatPing ping;
    ping.set_last_stream_id_received(2);
    server_.send(ping);  // the client's answer comes after anything the acknowledgement made it send
    // Counts over all connections, so the second connection's answer brings the total to 2 rather
    // than back to 1.
    auto heartbeatAcks = [&] {
        const auto frames = server_.frames();
        return std::count_if(frames.begin(), frames.end(),
                             [](const auto& frame) { return frame.tag == kVEDMessagingProtoTagHeartbeatAck; });
    };
    ASSERT_TRUE(waitForService([&] { return heartbeatAcks() == 1; }));
    EXPECT_EQ(upstreamReceived().size(), 1u) << "carried once on this connection";
    EXPECT_EQ(storedIds(), std::vector<std::string>{"m1"});

    // The next connection sends it again, once.
    client_->disconnect();
    client_->connect();
    signIn();
    server_.sendSelectiveAck({});
    ASSERT_TRUE(waitForUpstream(2));
    // Repeats the acknowledgement and the ping on the new connection, so that a second copy of m1
    // would have arrived before the heartbeat answer is seen.
    server_.sendSelectiveAck({}, 2);
    server_.send(ping);
    ASSERT_TRUE(waitForService([&] { return heartbeatAcks() == 2; }));
    std::vector<size_t> connections;
    for (const auto& frame : server_.frames()) {
        if (frame.tag == kVEDMessagingProtoTagDataMessageStanza) connections.push_back(frame.connection);
    }
    // Comparing the connection of each data message shows both facts at once: two copies in total,
    // and one on each connection.
    EXPECT_EQ(connections, (std::vector<size_t>{1, 2}));
    EXPECT_EQ(upstreamReceived()[1].id(), "m1");
}

// MARK: - Delayed messages

TEST_F(DataMessageManagerTest, AnImmediateSendHandsOverTheDelayedMessagesFirst) {
    connectAndSignIn();
    auto delayedMessage = upstream("delayed", 0);
    delayedMessage[kVEDMessagingSendDelay] = 30;
    send(delayedMessage);
    EXPECT_EQ(messagesWithCode("I-RAZ007006").size(), 1u);
    EXPECT_TRUE(dataManager_->delayedMessagesQueueForTesting()->isTimeoutScheduled());

    // The delayed message is due in 30 seconds and the clock is not advanced, so it can leave now
    // only because this send empties the queue first. That also cancels the timer.
    send(upstream("now", 0));
    EXPECT_FALSE(dataManager_->delayedMessagesQueueForTesting()->isTimeoutScheduled());
    ASSERT_TRUE(waitForUpstream(2));
    EXPECT_EQ(upstreamReceived()[0].id(), "delayed");
    EXPECT_EQ(upstreamReceived()[1].id(), "now");
}

TEST_F(DataMessageManagerTest, DelayedMessagesGoWhenDueAStoredOneOnce) {
    connectAndSignIn();
    clock().advance(2);  // the delayed messages' `sent` second is after the sign-in's
    auto stored = upstream("stored", 60);
    stored[kVEDMessagingSendDelay] = 30;
    send(stored);
    auto memory = upstream("memory", 0);
    memory[kVEDMessagingSendDelay] = 20;
    send(memory);
    // "memory" is due after 20 seconds and "stored" after 30, but the timer for the first hands
    // over both. Messages held in memory go before those read from the store, and the actual delay
    // is the 20 seconds that passed, not the 30 requested.
    foundation::RunLoop::main().runFor(20);  // both leave with the earlier due one
    ASSERT_TRUE(waitForUpstream(2));
    EXPECT_EQ(upstreamReceived()[0].id(), "memory");
    EXPECT_EQ(upstreamReceived()[0].actual_delay(), 20);
    EXPECT_EQ(upstreamReceived()[1].id(), "stored");
    EXPECT_EQ(upstreamReceived()[1].actual_delay(), 20);

    // A later hand-over reads the store again but does not send "stored" a second time.
    auto another = upstream("another", 60);
    another[kVEDMessagingSendDelay] = 5;
    send(another);
    // "another" is due at second 25. "stored" is still in the store, unconfirmed, so the hand-over
    // meets it again and has to skip it.
    foundation::RunLoop::main().runFor(5);
    // A message sent now goes after anything the hand-over sent: whatever comes before it
    // came from the hand-over, however slow the machine.
    send(upstream("marker", 0));
    ASSERT_TRUE(waitForUpstream(4));
    const auto received = upstreamReceived();
    // The wait above accepts more than four, so the exact size is what rules out a second
    // "stored".
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[2].id(), "another");
    EXPECT_EQ(received[3].id(), "marker");
}

TEST_F(DataMessageManagerTest, ADelayedMessageWithoutTimeToLiveThatCannotGoReportsCode4) {
    dataManager_->setDeviceAuthID("device", "secret");
    auto memory = upstream("memory", 0);
    memory[kVEDMessagingSendDelay] = 10;
    // Queueing succeeds without a connection and reports nothing yet. The failure comes when the
    // delay of 10 seconds is over and there is no connection to hand the message to.
    send(memory);
    EXPECT_TRUE(receiver_->outcomes.empty());
    foundation::RunLoop::main().runFor(10);
    EXPECT_EQ(receiver_->outcomes,
              (std::vector<std::pair<std::string, long>>{{"memory", kVEDMessagingErrorCodeNetwork}}));
}

}  // namespace
}  // namespace vedtest::messaging
