// The messaging client against the loopback messaging service on the virtual clock:
// connecting, waiting for check-in, retries and their back-off, the network's say, the
// delayed reconnect, teardown, confirmed upstream messages and topic requests.

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "Vediriri/Messaging/VEDMessagingClient.h"
#include "Vediriri/Messaging/VEDMessagingDataMessageManager.h"
#include "Vediriri/Messaging/VEDMessagingEndpoints.h"
#include "Vediriri/Messaging/VEDMessagingErrors.h"
#include "Vediriri/Messaging/VEDMessagingRmqManager.h"
#include "Vediriri/Messaging/VEDMessagingTesting.h"
#include "Vediriri/Messaging/tests/ClientFixture.h"
#include "platform/dispatch/Mutex.h"
#include "platform/dispatch/ProgrammingCheck.h"
#include "platform/utilities/VZUReachabilityChecker.h"
#include "testing/FakeTopicServer.h"
#include "testing/TestCertificates.h"
#include "testing/messaging/FakeMessagingServer.h"

namespace vedtest::messaging {
namespace {

// Stands in for the data message manager: what the client asks of it, recorded.
struct RecordingDataMessageManager : VEDMessagingDataMessageManager {
    // The base gets empty collaborators and a null pointer, so there is nothing behind it to do
    // real work with. The overrides below answer on their own, and a base method that needs a
    // collaborator would find none.
    RecordingDataMessageManager() : VEDMessagingDataMessageManager({}, {}, {}, {}, nullptr) {}
    std::vector<std::string> delivered;  // persistent IDs of the parsed messages delivered
    std::vector<std::string> sent;       // persistent IDs reported sent
    // Device ID first, secret token second, in the order of the calls. Repeats are kept, so a
    // second handover of the same credentials would show up as a second entry.
    std::vector<std::pair<std::string, std::string>> credentials;

    // An empty persistent ID gives an empty dictionary, which stands for a packet with nothing to
    // deliver. Otherwise the ID goes under "id", the key that didReceiveParsedMessage reads back.
    foundation::Dictionary processPacket(const DorevDataMessageStanza& stanza) override {
        if (stanza.persistent_id().empty()) return {};
        return {{"id", stanza.persistent_id()}};
    }
    void didReceiveParsedMessage(const foundation::Dictionary& message) override {
        delivered.push_back(*message.at("id").string());
    }
    void didSendDataMessageStanza(const DorevDataMessageStanza& stanza) override {
        sent.push_back(stanza.persistent_id());
    }
    void setDeviceAuthID(const std::string& deviceAuthID, const std::string& secretToken) override {
        credentials.emplace_back(deviceAuthID, secretToken);
    }
};

// What a handler was called with, in order.
struct HandlerCalls {
    // A null entry means success, and the size tells how often the handler was called, so a test
    // can tell "not called yet" from "called without an error".
    std::vector<foundation::ErrorPtr> errors;
    // The returned function keeps a plain pointer to this object, so the object must stay where it
    // is and outlive whatever the client may still call. The tests declare it as a local and read
    // it in place.
    VEDMessagingClient::Handler handler() {
        return [this](foundation::ErrorPtr error) { errors.push_back(std::move(error)); };
    }
};

// Puts the recorder behind the connected client. Check-in, connect and sign-in are left to the
// single tests, because several of them examine what happens when one of these steps is missing or
// fails.
class ClientTest : public ConnectedClientFixture {
protected:
    void SetUp() override {
        ConnectedClientFixture::SetUp();
        // Set before a test checks in or connects; otherwise the credentials handed over on the
        // way to the sign-in would not be recorded.
        client_->setDataMessageManager(dataManager_);
    }

    std::shared_ptr<RecordingDataMessageManager> dataManager_ = std::make_shared<RecordingDataMessageManager>();
};

// The first handler is answered by the sign-in, the other two by an error, and neither of the
// later calls may disturb the connection that the first one started.
TEST_F(ClientTest, AConnectSignsInOnceAndAnotherWhileConnectingOrSignedInAnswers2001) {
    checkIn();
    HandlerCalls first, whileConnecting, whileSignedIn;
    client_->connectWithHandler(first.handler());
    // True already, with no login sent or answered yet: an attempt under way counts as connected,
    // which is why the second connect below is turned away just like the third.
    EXPECT_TRUE(client_->isConnected());
    client_->connectWithHandler(whileConnecting.handler());
    signIn();
    client_->connectWithHandler(whileSignedIn.handler());

    ASSERT_EQ(first.errors, (std::vector<foundation::ErrorPtr>{nullptr}));
    for (auto* calls : {&whileConnecting, &whileSignedIn}) {
        ASSERT_EQ(calls->errors.size(), 1u);
        EXPECT_EQ(calls->errors[0]->code, kVEDMessagingErrorCodeAlreadyConnected);
        EXPECT_EQ(calls->errors[0]->userInfo.at(foundation::NSLocalizedFailureReasonErrorKey),
                  foundation::Value("VEDMessaging is already connected"));
    }
    // The two calls that were turned away opened no socket of their own.
    EXPECT_EQ(server_.connectionCount(), 1u);
    EXPECT_EQ(
        dataManager_->credentials,
        (std::vector<std::pair<std::string, std::string>>{{std::to_string(kDeviceID), std::to_string(kSecretToken)}}));
    EXPECT_EQ(client_->connectRetryCountForTesting(), 0u);
    // The cast comes before the multiplication, so the timestamp is in milliseconds but cut to
    // whole seconds: a clock at 12.7 gives 12000, not 12700.
    EXPECT_EQ(client_->lastConnectedTimestampForTesting(), int64_t(clock().now()) * 1000);

    // Downstream messages go through the data message manager; empty results are not delivered.
    server_.sendDataMessage("");
    server_.sendDataMessage("p1");
    // The message with the empty ID was sent first on the same connection, so once "p1" has been
    // delivered the other has been handled too. Finding "p1" alone then proves that it was left
    // out, not that it is late.
    ASSERT_TRUE(pumpUntil([&] { return !dataManager_->delivered.empty(); }));
    EXPECT_EQ(dataManager_->delivered, (std::vector<std::string>{"p1"}));
}

TEST_F(ClientTest, WithoutCheckinTheHandlerGets501AndAgainWithoutErrorAtTheSignInAfterCheckin) {
    HandlerCalls calls;
    client_->connectWithHandler(calls.handler());
    // Nothing is pumped between the call and this check, so the error has to arrive before
    // connectWithHandler returns.
    ASSERT_EQ(calls.errors.size(), 1u);
    EXPECT_EQ(calls.errors[0]->code, kVEDMessagingErrorCodeMissingDeviceID);
    EXPECT_EQ(messagesWithCode("I-RAZ004009").size(), 1u);
    // The failed call still leaves the wish to be connected behind. The check-in below starts an
    // attempt with no further connect call, and the same handler is used again for its outcome.
    EXPECT_TRUE(client_->shouldStayConnected());
    EXPECT_FALSE(client_->isConnected());

    checkIn();  // posts the check-in notification
    EXPECT_TRUE(client_->isConnected());
    signIn();
    ASSERT_EQ(calls.errors.size(), 2u);
    EXPECT_EQ(calls.errors[1], nullptr);
}

// A refused socket fails at once on the virtual clock, so the time that passes in this test is
// made up of the retry waits alone.
TEST_F(ClientTest, RefusedConnectionsWaitTwiceAsLongEachTimeUpTo1024Seconds) {
    useServerPort(refusingPort());
    checkIn();
    const double start = clock().now();
    client_->connect();
    ASSERT_TRUE(pumpUntil([&] { return retries().size() == 12; }, 10000));
    std::vector<std::string> expected;
    // The twelfth wait is announced but has not run when the pump stops, so eleven count towards
    // the elapsed time: 2 to 512 add up to 1022, the tenth wait makes it 2046 and the eleventh
    // 3070.
    for (int wait : {2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 1024, 1024}) {
        expected.push_back("Failed to sign in to MCS, retry in " + std::to_string(wait) + " seconds");
    }
    EXPECT_EQ(retries(), expected);
    // Eleven waits lay between the twelve attempts; the connect time-out never struck.
    EXPECT_DOUBLE_EQ(clock().now() - start, 2046 + 1024);
    EXPECT_EQ(attempts(), 12u);
}

TEST_F(ClientTest, APingTimeOutAfterSignInIsRetriedAfterOneSecond) {
    checkIn();
    client_->connect();
    signIn();
    // signIn has already waited for the first ping and its answer, so the silence begins with the
    // next ping and the time taken below is that of the last answer.
    server_.stopAnswering();
    const double answered = clock().now();
    ASSERT_TRUE(pumpUntil([&] { return !retries().empty(); }, 100));
    // The next ping leaves 30 seconds after the answer and is given up 20 seconds later, at 50.
    EXPECT_DOUBLE_EQ(clock().now() - answered, 30 + 20);
    // One second, where an attempt that never signed in starts with two: the sign-in had put the
    // retry count back to zero.
    EXPECT_EQ(retries(), (std::vector<std::string>{"Failed to sign in to MCS, retry in 1 seconds"}));
    ASSERT_TRUE(pumpUntil([&] { return attempts() == 2; }, 100));
    EXPECT_DOUBLE_EQ(clock().now() - answered, 51);
}

// The refusal itself does not close the connection, so nothing happens until the connect time-out
// strikes 40 seconds after the start. As no sign-in succeeded, the first wait is 2 seconds, as for
// a refused socket.
TEST_F(ClientTest, ARefusedLoginEndsByTheConnectTimeOut) {
    server_.refuseLogins(401, "auth", "refused");
    checkIn();
    const double start = clock().now();
    client_->connect();
    ASSERT_TRUE(pumpUntil([&] { return !retries().empty(); }, 100));
    EXPECT_DOUBLE_EQ(clock().now() - start, 40);
    EXPECT_EQ(retries(), (std::vector<std::string>{"Failed to sign in to MCS, retry in 2 seconds"}));
    EXPECT_FALSE(client_->isConnected());
}

TEST_F(ClientTest, WithoutANetworkAFailureReportsCode4AndSchedulesNothing) {
    useServerPort(refusingPort());
    checkIn();
    // An unknown status has to be treated like an unreachable network. The server port refuses, so
    // the attempt is still made and fails, and the status then decides that no retry follows.
    for (auto status : {utilities::kVZUReachabilityUnknown, utilities::kVZUReachabilityNotReachable}) {
        SCOPED_TRACE(status);
        utilities::VZUReachabilityChecker::setNetworkStatus(status);
        const size_t attemptsBefore = attempts();
        HandlerCalls calls;
        client_->connectWithHandler(calls.handler());
        ASSERT_TRUE(pumpUntil([&] { return !calls.errors.empty(); }));
        EXPECT_EQ(calls.errors[0]->domain, kVEDMessagingClientNoNetworkErrorDomain);
        EXPECT_EQ(calls.errors[0]->code, 4);
        EXPECT_TRUE(calls.errors[0]->userInfo.empty());
        EXPECT_TRUE(client_->shouldStayConnected());
        EXPECT_FALSE(client_->isConnected());
        // Far longer than 1024 seconds, the longest retry wait, so a retry scheduled by mistake
        // would have run by now and raised the attempt count.
        foundation::RunLoop::main().runFor(3000);
        EXPECT_EQ(calls.errors.size(), 1u);
        EXPECT_EQ(attempts(), attemptsBefore + 1);
    }
    EXPECT_TRUE(retries().empty());
    // One line for each of the two statuses, since the log is not cleared between the passes.
    EXPECT_EQ(messagesWithCode("I-RAZ004010").size(), 2u);
}

TEST_F(ClientTest, RetryConnectionImmediately) {
    // No connect has been asked for yet, so even an immediate retry must do nothing but log that
    // the client does not want to stay connected.
    client_->retryConnectionImmediately(true);  // before any connect
    EXPECT_EQ(messagingCodes(), (std::vector<std::string>{"I-RAZ004004"}));
    EXPECT_EQ(messagesWithCode("I-RAZ004004"),
              (std::vector<std::string>{"VEDMessaging connection will not reconnect to MCS. Stay connected: 0"}));

    checkIn();
    client_->connect();
    signIn();
    // attempts() counts log lines, so clearing the log also starts that count again from zero for
    // the rest of the test.
    log_.clear();
    client_->retryConnectionImmediately(true);
    EXPECT_EQ(messagingCodes(), (std::vector<std::string>{"I-RAZ004005"}));

    // Lazily, twice within 120 s: one reconnect, 120 s after the first call.
    client_->disconnectWithTryToConnectLater(true);
    const double start = clock().now();
    client_->retryConnectionImmediately(false);
    foundation::RunLoop::main().runFor(60);
    // The second call comes 60 seconds after the first and logs its line, but must not set up
    // another reconnect or push the first one back: the attempt is due at 120, not at 180.
    client_->retryConnectionImmediately(false);
    EXPECT_TRUE(client_->didScheduleReconnectForTesting());
    EXPECT_EQ(messagesWithCode("I-RAZ004008").size(), 2u);
    ASSERT_TRUE(pumpUntil([&] { return attempts() == 1; }, 100));  // counted since the log was cleared
    EXPECT_DOUBLE_EQ(clock().now() - start, 120);
    // Cleared once the delayed block has run; left set, it would make a later lazy call look as if
    // a reconnect were still pending.
    EXPECT_FALSE(client_->didScheduleReconnectForTesting());

    // Immediately, while disconnected: an attempt at once.
    client_->disconnectWithTryToConnectLater(true);
    client_->retryConnectionImmediately(true);
    // Checked without pumping: the attempt starts inside the call and not on a later turn of the
    // run loop.
    EXPECT_EQ(messagesWithCode("I-RAZ004007").size(), 1u);
    EXPECT_EQ(attempts(), 2u);
    EXPECT_TRUE(client_->isConnected());
}

TEST_F(ClientTest, AfterTeardownNothingStarts) {
    useServerPort(refusingPort());
    checkIn();
    client_->connect();
    ASSERT_TRUE(pumpUntil([&] { return !retries().empty(); }));
    // Two things are now pending, the 2-second retry and the 120-second reconnect, and the
    // teardown has to stop both. The 2000 seconds run below cover either.
    client_->retryConnectionImmediately(false);  // the 120-second block too
    // The fixture's TearDown calls teardown again on the same client, so a second call has to be
    // harmless.
    client_->teardown();
    EXPECT_EQ(messagesWithCode("I-RAZ004000"), (std::vector<std::string>{""}));
    const size_t attemptsBefore = attempts();
    foundation::RunLoop::main().runFor(2000);
    checkIn();  // a check-in notification no longer reaches it
    foundation::RunLoop::main().runFor(10);
    EXPECT_EQ(attempts(), attemptsBefore);
    EXPECT_FALSE(client_->shouldStayConnected());
}

TEST_F(ClientTest, AcknowledgedStoredDataMessagesAreReportedSentThenRemoved) {
    for (int64_t id : {12, 13, 14}) {
        DorevDataMessageStanza stanza;
        stanza.set_persistent_id(std::to_string(id));
        ASSERT_TRUE(manager_->saveMessage(stanza, id, 8, nullptr));
    }
    // The acknowledgement names 13 before 12, yet the reports come in ascending order. The result
    // is the number of rows deleted.
    EXPECT_EQ(client_->connectionDidReceiveAckForRmqIds({"13", "12"}), 2);
    EXPECT_EQ(dataManager_->sent, (std::vector<std::string>{"12", "13"}));
    // The rows are gone, so a repeated acknowledgement deletes nothing and, above all, reports
    // nothing as sent a second time.
    EXPECT_EQ(client_->connectionDidReceiveAckForRmqIds({"12", "13"}), 0);
    EXPECT_EQ(dataManager_->sent.size(), 2u);
    EXPECT_EQ(sqlite(supportFile(), "SELECT rmq_id FROM outgoingRmqMessages;"), "14\n");
}

// An acknowledged ID is read once, as a number: the message it names is reported sent exactly
// when its row is deleted, however the service wrote the number; what names no number is
// neither, and an ID not written as its number is logged.
TEST_F(ClientTest, AnAcknowledgedIdIsReportedSentExactlyWhenItsRowIsDeleted) {
    // The number beside each text is the row it must hit, or 0 for none. Leading blanks, a plus
    // sign and leading zeros are accepted and reading stops at the first character that is no
    // digit, so "13abc" hits 13; "-14" must not hit 14.
    const std::pair<const char*, int64_t> cases[] = {
        {"9", 9}, {"09", 9}, {" 11", 11}, {"+12", 12}, {"13abc", 13}, {"0", 0}, {"-14", 0}, {"", 0}, {"zz", 0},
    };
    for (const auto& [text, named] : cases) {
        SCOPED_TRACE(std::string("\"") + text + "\"");
        log_.clear();
        dataManager_->sent.clear();
        // The whole set is stored anew on each pass, which works because the end of the loop body
        // removes whatever the acknowledgement left behind.
        for (int64_t id : {9, 11, 12, 13, 14}) {
            DorevDataMessageStanza stanza;
            stanza.set_persistent_id(std::to_string(id));
            ASSERT_TRUE(manager_->saveMessage(stanza, id, 8, nullptr));
        }
        const int deleted = client_->connectionDidReceiveAckForRmqIds({text});
        EXPECT_EQ(deleted, named ? 1 : 0);
        EXPECT_EQ(dataManager_->sent,
                  named ? std::vector<std::string>{std::to_string(named)} : std::vector<std::string>{});
        // Silent just for a positive number in its plain form: "9" logs nothing, while "09" hits
        // row 9 but logs a line, and so do "0" and the empty text.
        EXPECT_EQ(messagesWithCode("I-RAZ013018").size(), named > 0 && std::to_string(named) == text ? 0u : 1u);
        (void)manager_->removeRmqMessagesWithRmqIds({9, 11, 12, 13, 14});
    }
}

// Most frames confirm nothing, and those that do name a few of possibly thousands of stored
// messages: the store must find them by ID, never by reading every stored message.
TEST_F(ClientTest, AnAcknowledgementReadsOnlyTheRowsItNames) {
    // Fills the table directly with rows 1 to 2000, enough for a full scan to stand out from a
    // lookup by ID.
    sqlite(supportFile(),
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
           "INSERT INTO outgoingRmqMessages (rmq_id, type, data) SELECT i, 8, x'' FROM n;");
    StatementRecorder recorder;
    // The fixture's own manager was opened before the recorder existed, so a second one is opened
    // on the same store for the recorder to watch.
    auto manager = std::make_shared<VEDMessagingRmqManager>("rmq2");
    manager->loadRmqId();
    auto client =
        std::make_shared<VEDMessagingClient>(std::weak_ptr<VEDMessagingClientDelegate>(), reachability_, manager);
    client->setDataMessageManager(dataManager_);
    recorder.statements.clear();  // the open's own
    recorder.fullScanSteps = 0;

    EXPECT_EQ(client->connectionDidReceiveAckForRmqIds({}), 0);
    EXPECT_TRUE(recorder.statements.empty()) << recorder.statements.front();
    // 1500 and 7 are stored and 99999 is not, so two rows go and 1998 of the 2000 remain.
    EXPECT_EQ(client->connectionDidReceiveAckForRmqIds({"1500", "7", "99999"}), 2);
    EXPECT_EQ(dataManager_->sent.size(), 2u);
    std::string statements;
    for (const auto& statement : recorder.statements) statements += statement + "\n";
    EXPECT_EQ(recorder.fullScanSteps, 0) << statements;
    EXPECT_EQ(sqlite(supportFile(), "SELECT count(*) FROM outgoingRmqMessages;"), "1998\n");
    // The fixture tears down just its own client_, so this local one has to be ended here.
    client->teardown();
}

TEST_F(ClientTest, TopicRequestsNeedCheckinAndLogTheirOutcome) {
    FakeTopicServer topics;
    ASSERT_TRUE(topics.start());
    environment.set(kVEDMessagingSubscriptionsServerVariable, topics.endpointURL());
    vediriri_messaging::resetForTesting();

    HandlerCalls withoutCheckin;
    // Without check-in the handler is answered before the call returns, and no request may reach
    // the topic service.
    client_->updateSubscriptionWithToken("T", "/topics/a", {}, false, withoutCheckin.handler());
    ASSERT_EQ(withoutCheckin.errors.size(), 1u);
    EXPECT_EQ(withoutCheckin.errors[0]->code, kVEDMessagingErrorCodeMissingDeviceID);
    EXPECT_EQ(messagesWithCode("I-RAZ011000").size(), 1u);
    EXPECT_TRUE(messagesWithCode("I-RAZ004001").empty());
    EXPECT_EQ(topics.requestCount(), 0u);

    checkIn();
    struct Case {
        bool shouldDelete;
        std::string reply;
        std::string code;
        std::string message;
    };
    // The log is kept across the cases, but each has a code of its own, so exactly one line is
    // expected for it.
    for (const auto& [shouldDelete, reply, code, message] :
         std::vector<Case>{{true, "token=x", "I-RAZ004002", "Successfully unsubscribed from topic /topics/a"},
                           {false, "token=x", "I-RAZ004003", "Successfully subscribed to topic /topics/a"},
                           {false, "error=x", "I-RAZ004001", "Failed to subscribe to topic /topics/a"}}) {
        topics.replyWithText(reply);
        // The handler may run on another thread while this one pumps, so both sides lock around
        // the vector. Mutex and vector belong to one pass, which is why the pass waits for the
        // handler before it ends.
        dispatch::Mutex mutex;
        std::vector<foundation::ErrorPtr> errors;
        client_->updateSubscriptionWithToken("T", "/topics/a", {}, shouldDelete, [&](foundation::ErrorPtr error) {
            dispatch::MutexLock lock(mutex);
            errors.push_back(std::move(error));
        });
        ASSERT_TRUE(pumpUntil([&] {
            dispatch::MutexLock lock(mutex);
            return !errors.empty();
        }));
        EXPECT_EQ(messagesWithCode(code), (std::vector<std::string>{message}));
        EXPECT_EQ(errors[0] == nullptr, reply == "token=x");
    }
    topics.stop();
}

TEST(MessagingEndpointsTest, HostAndPortFromTheVariable) {
    struct Case {
        std::optional<std::string> value;
        VEDMessagingServerAddress address;
    };
    const std::string host = kVEDMessagingDefaultServerHost;
    // A port outside 1 to 65535, or one with no digits, falls back to 5228 while the host is kept.
    // Reading stops at the first character that is no digit, so "65535x" gives 65535. An empty
    // host takes the default one but keeps its port.
    for (const auto& [value, address] : std::vector<Case>{{std::nullopt, {host, 5228}},
                                                          {"relay:5229", {"relay", 5229}},
                                                          {"relay", {"relay", 5228}},
                                                          {"relay:abc", {"relay", 5228}},
                                                          {"relay:99999", {"relay", 5228}},
                                                          {"relay:0", {"relay", 5228}},
                                                          {"relay:65535x", {"relay", 65535}},
                                                          {":5229", {host, 5229}},
                                                          {"", {host, 5228}}}) {
        SCOPED_TRACE(value.value_or("<unset>"));
        EXPECT_EQ(VEDMessagingParseServerAddress(value), address);
    }
}

// The client, its connection and the data message manager belong to the main thread: a call
// from another thread stops the program at once instead of racing their state.
TEST_F(ClientTest, TheClientItsConnectionAndTheDataManagerRefuseCallsFromAnotherThread) {
    if (!VED_PROGRAMMING_CHECKS_ENABLED) GTEST_SKIP() << "the checks are compiled out";
    checkIn();
    client_->connect();
    ASSERT_TRUE(client_->connectionForTesting());
    // A real manager, because the recorder overrides the methods that the client calls and would
    // not show the behaviour of the class itself.
    auto manager = std::make_shared<VEDMessagingDataMessageManager>(
        std::weak_ptr<VEDMessagingDataMessageManagerDelegate>(), client_, manager_,
        std::weak_ptr<VEDMessagingSyncMessageManager>(), nullptr);
    // This style runs the test program afresh for the child instead of going on from a bare fork,
    // which would carry over the calling thread and none of the others.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"the client", [&] { (void)client_->isConnected(); }},
        {"the client as the connection's delegate",
         [&] { client_->connectionDidReceiveSelectiveAck(*client_->connectionForTesting()); }},
        {"the connection", [&] { (void)client_->connectionForTesting()->unconfirmedD2sIds(); }},
        {"the data message manager", [&] { manager->setUpstreamForceReconnectForTesting(1); }},
    };
    for (const auto& [what, call] : calls) {
        SCOPED_TRACE(what);
        // The thread is started and joined inside the death statement, so the call runs in the
        // child process. If it returned normally, the child would live on and the expectation
        // would fail.
        EXPECT_DEATH(std::thread(call).join(), "runs elsewhere");
    }
}

}  // namespace
}  // namespace vedtest::messaging
