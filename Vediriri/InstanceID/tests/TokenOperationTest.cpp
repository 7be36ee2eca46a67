/*
 * Runs fetch and delete operations directly on a queue, without a manager, and checks the forms
 * and headers they send, how replies turn into results, and how retries and cancellation behave.
 * An operation is built, given its handler and then queued; the handler stores an Outcome under a
 * mutex, because it can run on the URL session's queue while the test thread reads. Tests pump the
 * main loop until enough outcomes are in. The queue runs one operation at a time, which lets the
 * table tests match requests and outcomes to their cases by index.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Vediriri/Core/VAVIze.h"
#include "Vediriri/InstanceID/VIVUrudorodIZAPNSInfo.h"
#include "Vediriri/InstanceID/VIVUrudorodIZErrors.h"
#include "Vediriri/InstanceID/VIVUrudorodIZTokenDeleteOperation.h"
#include "Vediriri/InstanceID/VIVUrudorodIZTokenFetchOperation.h"
#include "Vediriri/InstanceID/tests/TokenFixture.h"
#include "platform/dispatch/Mutex.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/URLError.h"

using foundation::Data;
using foundation::Dictionary;
using foundation::ErrorPtr;
using foundation::Value;
using vedtest::FakeReply;

namespace {

// What one completion handler was called with, and where.
struct Outcome {
    VIVUrudorodIZTokenOperationResult result;
    std::optional<std::string> token;
    ErrorPtr error;
    // Worked out inside the handler, as the queue it runs on can't be told afterwards.
    bool onSessionQueue;
};

class TokenOperation : public vedtest::instanceid::TokenFixture {
protected:
    void SetUp() override {
        TokenFixture::SetUp();
        // One at a time keeps requests and outcomes in the order the operations were added.
        queue->setMaxConcurrentOperationCount(1);
    }

    // Only builds the operation, so that a test can add handlers or cancel before queueing it.
    std::shared_ptr<VIVUrudorodIZTokenFetchOperation> fetchOperation(const Dictionary& options = {}) {
        return std::make_shared<VIVUrudorodIZTokenFetchOperation>(vedtest::instanceid::kSenderID, "*", options, checkin,
                                                                  keyPair);
    }
    // Records the handler's calls and puts the operation on the queue.
    void run(const std::shared_ptr<VIVUrudorodIZTokenOperation>& operation) {
        // The handler goes on before the operation is queued; the other way round, the operation
        // could finish before anyone listens.
        record(*operation);
        queue->addOperation(operation);
    }
    // Adds the recording handler without queueing, for tests that act on an operation that has not
    // started.
    void record(VIVUrudorodIZTokenOperation& operation) {
        operation.addCompletionHandler(
            [this](VIVUrudorodIZTokenOperationResult result, std::optional<std::string> token, ErrorPtr error) {
                bool onSessionQueue = VIVUrudorodIZTokenOperation::sharedURLSession()->delegateQueue()->isCurrent();
                // Calls may come from the session's queue or, on cancellation, from within
                // cancel() itself, so every access to `outcomes` takes this lock.
                dispatch::MutexLock lock(mutex);
                outcomes.push_back({result, token, error, onSessionQueue});
            });
    }
    size_t outcomeCount() {
        dispatch::MutexLock lock(mutex);
        return outcomes.size();
    }
    // Answers a copy, so the caller can walk it while handlers go on adding.
    std::vector<Outcome> recorded() {
        dispatch::MutexLock lock(mutex);
        return outcomes;
    }
    // The first outcome, once there is one.
    Outcome waitForOutcome() {
        // EXPECT rather than ASSERT, since ASSERT can't be used in a function that returns a
        // value. After a timeout the method answers a Cancelled outcome with the token "no
        // outcome", so the test goes on to its own checks instead of reading the front of an empty
        // vector.
        EXPECT_TRUE(pumpUntil([&] { return outcomeCount() > 0; }));
        dispatch::MutexLock lock(mutex);
        return outcomes.empty() ? Outcome{VIVUrudorodIZTokenOperationCancelled, "no outcome", nullptr, false}
                                : outcomes.front();
    }
    // Fetches once with the reply body and answers the outcome.
    Outcome fetchWithReply(FakeReply reply) {
        server.setStandingReply(std::move(reply));
        {
            // Old outcomes must go, or waitForOutcome() would at once answer the one from the
            // previous fetch. The inner block releases the lock before the operation runs, whose
            // handler needs the same mutex.
            dispatch::MutexLock lock(mutex);
            outcomes.clear();
        }
        run(fetchOperation());
        return waitForOutcome();
    }

    std::shared_ptr<foundation::OperationQueue> queue = std::make_shared<foundation::OperationQueue>();
    // Guards `outcomes`.
    dispatch::Mutex mutex;
    std::vector<Outcome> outcomes;
};

TEST_F(TokenOperation, FetchSendsTheExactFormUnescapedWithItsHeadersAndAnswersOnTheSessionQueue) {
    // Registering the library is what gives the expected client header "ved-iid/4.2.2".
    VAVIze::registerLibrary("ved-iid", "4.2.2");
    // The reply holds an error line and a token line; the token decides, and the error is ignored.
    server.replyWithLines({{"Error", "IGNORED"}, {"token", "fetched-token"}});
    run(fetchOperation({{kVIVUrudorodIZTokenOptionsAPNSKey, Value(Data{0x0a, 0x0b, 0xff})},
                        {kVIVUrudorodIZTokenOptionsAPNSIsSandboxKey, Value(true)},
                        {kVIVUrudorodIZTokenOptionsVediririAppIDKey, Value("1:2&x=y")}}));
    Outcome outcome = waitForOutcome();
    EXPECT_EQ(outcome.result, VIVUrudorodIZTokenOperationSucceeded);
    EXPECT_EQ(outcome.token, "fetched-token");
    EXPECT_FALSE(outcome.error);
    EXPECT_TRUE(outcome.onSessionQueue);

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0].request;
    EXPECT_EQ(request.method, "POST");
    // The sender is repeated as X-subtype. The bytes 0a 0b ff with the sandbox flag true become
    // "s_0a0bff", and the app ID "1:2&x=y" goes in character by character, so the body is compared
    // as text rather than by fields.
    EXPECT_EQ(request.body, standardFields("*") + "&sender=123456789&X-subtype=123456789&appid=" + instanceID() +
                                "&apns_token=s_0a0bff&doz_app_id=1:2&x=y");
    EXPECT_EQ(request.header("Authorization"), "AidLogin 4000123456789:9000987654321");
    EXPECT_EQ(request.header("app"), vedtest::instanceid::kBundleIdentifier);
    EXPECT_EQ(request.header("info"), vedtest::instanceid::kVersionInfo);
    EXPECT_EQ(request.header("X-vediriri-client"), "ved-iid/4.2.2");
    EXPECT_EQ(VIVUrudorodIZTokenOperation::sharedURLSession()->sessionDescriptionForTesting(),
              "com.vazuru.iid.tokens.session");
}

TEST_F(TokenOperation, FetchSendsAPNsAndAppIDFieldsOnlyWhenTheOptionsHoldThemInTheirKinds) {
    // An empty optional means the field must be missing from the form. The first case shows that
    // the number 0 counts as a false sandbox flag and gives the prefix "p_". The others leave the
    // field out: no sandbox flag at all, an APNs token given as a string instead of data, and an
    // app ID given as a number instead of a string.
    struct Case {
        Dictionary options;
        std::optional<std::string> apnsToken;
        std::optional<std::string> appID;
    } cases[] = {
        {{{kVIVUrudorodIZTokenOptionsAPNSKey, Value(Data{0x01})},
          {kVIVUrudorodIZTokenOptionsAPNSIsSandboxKey, Value(0)}},
         "p_01",
         std::nullopt},
        {{{kVIVUrudorodIZTokenOptionsAPNSKey, Value(Data{0x01})}}, std::nullopt, std::nullopt},
        {{{kVIVUrudorodIZTokenOptionsAPNSKey, Value("01")}, {kVIVUrudorodIZTokenOptionsAPNSIsSandboxKey, Value(true)}},
         std::nullopt,
         std::nullopt},
        {{{kVIVUrudorodIZTokenOptionsVediririAppIDKey, Value(12)}}, std::nullopt, std::nullopt},
    };
    server.replyWithLines({{"token", "t"}});
    for (const auto& c : cases) run(fetchOperation(c.options));
    ASSERT_TRUE(pumpUntil([&] { return outcomeCount() == std::size(cases); }));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), std::size(cases));
    // Request i belongs to case i because the queue runs the operations one after another.
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(requests[i].field("apns_token"), cases[i].apnsToken) << i;
        EXPECT_EQ(requests[i].field("doz_app_id"), cases[i].appID) << i;
    }
}

TEST_F(TokenOperation, FetchRepliesGiveATokenOrTheirErrors) {
    // A token wins over an error and over HTTP status 500, and its value ends at the second "=",
    // so "token=a=b" gives "a". An empty token is no success and is the kind of reply that gets
    // message 20002; an empty body or bytes that are not UTF-8 fail without it. "FOO:RST" shows
    // that the error is split at colons and that RST counts in a later place too.
    struct Case {
        FakeReply reply;
        VIVUrudorodIZTokenOperationResult result;
        std::optional<std::string> token;
        long errorCode;
        bool invalidFetchLogged;
    } cases[] = {
        {FakeReply::withBody(500, "Error=RST\ntoken=a=b", ""), VIVUrudorodIZTokenOperationSucceeded, "a", 0, false},
        {FakeReply::withBody(200, "token=\nError=SERVICE_NOT_AVAILABLE", ""), VIVUrudorodIZTokenOperationError,
         std::nullopt, kVIVUrudorodIZErrorCodeUnknown, true},
        {FakeReply::withBody(200, "token=", ""), VIVUrudorodIZTokenOperationError, std::nullopt,
         kVIVUrudorodIZErrorCodeUnknown, true},
        {FakeReply::withBody(200, "", ""), VIVUrudorodIZTokenOperationError, std::nullopt,
         kVIVUrudorodIZErrorCodeUnknown, false},
        {FakeReply::withBody(200, "token=\xff\xfe", ""), VIVUrudorodIZTokenOperationError, std::nullopt,
         kVIVUrudorodIZErrorCodeUnknown, false},
        {FakeReply::withBody(200, "Error=FOO:RST", ""), VIVUrudorodIZTokenOperationError, std::nullopt,
         kVIVUrudorodIZErrorCodeInvalidIdentity, false},
    };
    for (auto& c : cases) {
        // Cleared per case, so the count of message 20002 below belongs to this reply alone.
        log.clear();
        Outcome outcome = fetchWithReply(c.reply);
        EXPECT_EQ(outcome.result, c.result) << c.reply.body;
        EXPECT_EQ(outcome.token, c.token) << c.reply.body;
        if (c.result == VIVUrudorodIZTokenOperationSucceeded) {
            EXPECT_FALSE(outcome.error);
        } else {
            ASSERT_TRUE(outcome.error) << c.reply.body;
            EXPECT_EQ(outcome.error->domain, kVIVUrudorodIZDomain) << c.reply.body;
            EXPECT_EQ(outcome.error->code, c.errorCode) << c.reply.body;
        }
        EXPECT_EQ(messagesWithCode(20002).size(), c.invalidFetchLogged ? 1u : 0u) << c.reply.body;
    }

    // Without any reply the URL loading error comes through in its own domain, not wrapped in the
    // library's.
    Outcome dropped = fetchWithReply(FakeReply::droppedConnection());
    ASSERT_TRUE(dropped.error);
    EXPECT_EQ(dropped.error->domain, foundation::NSURLErrorDomain);
    EXPECT_EQ(messagesWithCode(20001).size(), 1u);
}

TEST_F(TokenOperation, ResetRequestPostsIdentityInvalidBeforeTheHandlersHearOfError2006) {
    // Notification and handler write to one list, so their order can be compared.
    std::vector<std::string> events;
    auto observer = foundation::NotificationCenter::defaultCenter().addObserver(
        kVIVUrudorodIZIdentityInvalidatedNotification, Value(), [&](const foundation::Notification& notification) {
            EXPECT_TRUE(notification.object.isNull());
            events.push_back("identity-invalid");
        });
    server.replyWithLines({{"Error", "RST"}});
    auto operation = fetchOperation();
    // Added directly instead of through run(), whose handler would record an outcome but not the
    // place in `events`.
    operation->addCompletionHandler([&](VIVUrudorodIZTokenOperationResult, std::optional<std::string>, ErrorPtr error) {
        events.push_back("handler " + std::to_string(error ? error->code : -1));
    });
    queue->addOperation(operation);
    ASSERT_TRUE(pumpUntil([&] { return operation->isFinishedForTesting(); }));
    // The observer refers to the local `events`, so it must be gone before the test returns.
    foundation::NotificationCenter::defaultCenter().removeObserver(observer);
    EXPECT_EQ(events, (std::vector<std::string>{"identity-invalid", "handler 2006"}));
    EXPECT_EQ(messagesWithCode(2001),
              (std::vector<std::string>{"Identity is invalid. Server request identity reset."}));
}

TEST_F(TokenOperation, PhoneRegistrationErrorIsRetriedAfterDoublingDelaysTenTimesPerProcess) {
    vedtest::instanceid::NotificationRecorder resets(kVIVUrudorodIZIdentityInvalidatedNotification);
    server.replyWithLines({{"Error", "PHONE_REGISTRATION_ERROR"}});
    run(fetchOperation());
    std::vector<double> arrivals;
    // Eleven requests are the first attempt plus ten retries.
    for (size_t count = 1; count <= 11; ++count) {
        // The limit of 1000 applies to each request separately and lies above the longest single
        // delay, 512, though all delays together come to 1023.
        ASSERT_TRUE(foundation::RunLoop::main().runUntil([&] { return server.requestCount() >= count; }, 1000));
        arrivals.push_back(clock().now());
    }
    Outcome outcome = waitForOutcome();
    std::vector<double> waits;
    // Eleven arrivals give ten gaps, each twice the one before: 1, 2, 4 and so on up to 512.
    for (size_t i = 1; i < arrivals.size(); ++i) waits.push_back(arrivals[i] - arrivals[i - 1]);
    EXPECT_EQ(waits, (std::vector<double>{1, 2, 4, 8, 16, 32, 64, 128, 256, 512}));
    EXPECT_EQ(outcome.result, VIVUrudorodIZTokenOperationError);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, kVIVUrudorodIZErrorCodeUnknown);
    EXPECT_EQ(VIVUrudorodIZTokenFetchOperation::phoneRegistrationErrorRetryCount(), 10);

    // The count belongs to the process: the next operation fails at its first such reply.
    Outcome next = fetchWithReply(FakeReply::withBody(200, "Error=PHONE_REGISTRATION_ERROR:RST", ""));
    ASSERT_TRUE(next.error);
    EXPECT_EQ(next.error->code, kVIVUrudorodIZErrorCodeUnknown);
    // Eleven requests from the first operation and one from the next, which was not retried. RST
    // in its reply is passed over as well: the error is Unknown and no reset is posted, even with
    // the retries used up.
    EXPECT_EQ(server.requestCount(), 12u);
    EXPECT_EQ(resets.count(), 0u);
}

TEST_F(TokenOperation, PhoneRegistrationErrorWinsOverResetWhileRetriesRemain) {
    vedtest::instanceid::NotificationRecorder resets(kVIVUrudorodIZIdentityInvalidatedNotification);
    // RST comes first in the list, yet the phone registration error decides: the operation retries
    // and posts no identity reset.
    server.enqueueLines({{"Error", "RST:PHONE_REGISTRATION_ERROR"}});
    server.enqueueLines({{"token", "after-retry"}});
    double start = clock().now();
    run(fetchOperation());
    Outcome outcome = waitForOutcome();
    EXPECT_EQ(outcome.token, "after-retry");
    // Only the first delay of one second has passed, so exactly one retry led to the token.
    EXPECT_EQ(clock().now() - start, 1.0);
    EXPECT_EQ(resets.count(), 0u);
}

TEST_F(TokenOperation, CancelBeforeStartAnswersCancelledOnceAndSendsNothing) {
    auto operation = fetchOperation();
    record(*operation);
    operation->cancel();
    // Read without pumping the loop: cancel() has to call the handler before it returns.
    auto cancelled = recorded();
    ASSERT_EQ(cancelled.size(), 1u);
    EXPECT_EQ(cancelled[0].result, VIVUrudorodIZTokenOperationCancelled);
    EXPECT_FALSE(cancelled[0].token);
    EXPECT_FALSE(cancelled[0].error);

    // A cancelled operation must still finish when the queue gets to it. If it did not,
    // operationCount() would stay at 1 and, on a queue that runs one at a time, hold up whatever
    // came after.
    queue->addOperation(operation);
    ASSERT_TRUE(pumpUntil([&] { return queue->operationCount() == 0; }));
    EXPECT_EQ(outcomeCount(), 1u);
    EXPECT_EQ(operation->result(), VIVUrudorodIZTokenOperationCancelled);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(TokenOperation, CancelInFlightEndsAtOnceAndTheLateReplyCallsNoHandler) {
    // The delay of 0.2 seconds leaves time to cancel after the request has arrived but before its
    // reply.
    server.setStandingReply(FakeReply::withBody(200, "token=late", "").delayedBy(0.2));
    auto operation = fetchOperation();
    run(operation);
    ASSERT_TRUE(pumpUntil([&] { return server.requestCount() == 1; }));
    queue->cancelAllOperations();
    auto cancelled = recorded();
    ASSERT_EQ(cancelled.size(), 1u);
    EXPECT_EQ(cancelled[0].result, VIVUrudorodIZTokenOperationCancelled);
    // Cancelling also lets go of the data task, so the operation no longer holds the request.
    EXPECT_FALSE(operation->dataTask());
    // The condition stays false, so the loop runs the whole 0.5 seconds, well past the late reply,
    // which must not add a second outcome.
    foundation::RunLoop::main().runUntil([] { return false; }, 0.5);
    EXPECT_EQ(outcomeCount(), 1u);
    EXPECT_TRUE(operation->isFinishedForTesting());
}

TEST_F(TokenOperation, StartWithoutCredentialsFailsWithError6AndSendsNothing) {
    // One set lacks the secret, the other the device ID; either gap is enough to fail.
    for (auto credentials : {std::make_shared<VIVUrudorodIZCheckinPreferences>(vedtest::instanceid::kDeviceID, ""),
                             std::make_shared<VIVUrudorodIZCheckinPreferences>("", vedtest::instanceid::kSecret)}) {
        // Entity, scope and key pair are left out too, and the outcome is still the missing
        // check-in error.
        run(std::make_shared<VIVUrudorodIZTokenDeleteOperation>(std::nullopt, std::nullopt, credentials, nullptr,
                                                                VIVUrudorodIZTokenActionDeleteToken));
    }
    ASSERT_TRUE(pumpUntil([&] { return outcomeCount() == 2; }));
    for (const auto& outcome : recorded()) {
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->code, kVIVUrudorodIZErrorCodeMissingCheckin);
    }
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(TokenOperation, DeletionSendsItsFormAndAcceptsOnlyDeletedOrTokenReplies) {
    struct Case {
        const char* body;
        bool succeeds;
    } cases[] = {{"deleted=1", true}, {"token=x\nmore", true}, {"Error=NOT_FOUND", false}, {"", false}};
    // One reply per operation, handed out in the order of the cases.
    for (const auto& c : cases) server.enqueueReply(FakeReply::withBody(200, c.body, ""));
    for (size_t i = 0; i < std::size(cases); ++i) {
        run(std::make_shared<VIVUrudorodIZTokenDeleteOperation>(vedtest::instanceid::kSenderID, "raz", checkin, keyPair,
                                                                VIVUrudorodIZTokenActionDeleteToken));
    }
    ASSERT_TRUE(pumpUntil([&] { return outcomeCount() == std::size(cases); }));
    auto deletions = recorded();
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(deletions[i].result,
                  cases[i].succeeds ? VIVUrudorodIZTokenOperationSucceeded : VIVUrudorodIZTokenOperationError)
            << cases[i].body;
        // -1 stands for no error. A refused deletion carries an error with code 0, for an empty
        // body as well as for an error line.
        EXPECT_EQ(deletions[i].error ? deletions[i].error->code : -1, cases[i].succeeds ? -1 : 0) << cases[i].body;
    }
    // Just the reply with text is logged; the empty body fails without this message.
    EXPECT_EQ(messagesWithCode(21002), (std::vector<std::string>{"Invalid unregister response Error=NOT_FOUND"}));

    auto requests = server.requests();
    // Unlike a fetch, a deletion puts delete=true after the standard fields and sends no
    // X-subtype.
    EXPECT_EQ(requests[0].request.body, standardFields("raz") + "&delete=true&sender=123456789&appid=" + instanceID());
    // The two headers that the fetch test expects, info and the client header, are absent from a
    // deletion.
    EXPECT_FALSE(requests[0].request.header("info"));
    EXPECT_FALSE(requests[0].request.header("X-vediriri-client"));
}

// The parser is static, so no fixture is needed. "a=1=2" first gives a the value "1", which the
// later "a=3" replaces; the blank line and "noequals" add nothing, "b=" maps to an empty value and
// "=x" to an empty key.
TEST(TokenReply, LinesMapKeysToTheirSecondPieceAndLaterLinesWin) {
    EXPECT_EQ(VIVUrudorodIZTokenFetchOperation::parseFetchTokenResponse("a=1=2\n\nnoequals\nb=\na=3\n=x"),
              (std::map<std::string, std::string>{{"a", "3"}, {"b", ""}, {"", "x"}}));
}

}  // namespace
