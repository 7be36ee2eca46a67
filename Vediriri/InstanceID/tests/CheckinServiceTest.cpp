/*
 * Checks the device check-in from the HTTP request to the saved credentials, against a fake server
 * in the same process. Some tests drive the check-in service directly to look at the request and
 * the reading of replies; others go through the auth service, which shares one request among
 * callers, saves the result in a store, posts a notification and retries with growing waits. The
 * server's address reaches the library through an environment variable and time comes from the
 * fixture's clock. Handlers may run on another queue, so the tests pump the main loop until the
 * expected number of answers has arrived.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "Vediriri/InstanceID/VIVUrudorodIZAuthService.h"
#include "Vediriri/InstanceID/VIVUrudorodIZCheckinService.h"
#include "Vediriri/InstanceID/VIVUrudorodIZErrors.h"
#include "Vediriri/InstanceID/tests/StoreFixture.h"
#include "platform/dispatch/Mutex.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/URLError.h"
#include "platform/security/Testing.h"
#include "testing/FakeCheckinServer.h"

using foundation::Dictionary;
using foundation::ErrorPtr;
using foundation::Value;
using PreferencesPtr = std::shared_ptr<VIVUrudorodIZCheckinPreferences>;

namespace {

// Small enough for a signed 64-bit integer and exact even in a double, unlike the secret below.
constexpr uint64_t kDeviceID = 4'000'123'456'789ull;
// The signed maximum is 9'223'372'036'854'775'807 and the unsigned one 18'446'744'073'709'551'615,
// so this fits only unsigned. A trip through a double would also lose the final 1, so the exact
// digits in the answers prove integer handling.
constexpr uint64_t kSecret = 18'000'000'000'000'000'001ull;  // beyond the signed 64-bit range

// What one handler was answered with.
struct Answer {
    // The tests expect one of the two to be set: a record on success, an error on failure.
    PreferencesPtr checkin;
    ErrorPtr error;
};

// The answers handlers were given, in the order they came. Handlers run on the session's
// queue while the test's thread polls, so each access holds the lock.
class Answers {
public:
    void push_back(Answer answer) {
        dispatch::MutexLock lock(mutex_);
        answers_.push_back(std::move(answer));
    }
    size_t size() const {
        dispatch::MutexLock lock(mutex_);
        return answers_.size();
    }
    // Returns a copy, so the caller holds nothing that a later push_back could move. An index
    // without an answer throws, so tests wait for the count first.
    Answer operator[](size_t index) const {
        dispatch::MutexLock lock(mutex_);
        return answers_.at(index);
    }
    // Hands out a copy, so that looping over it does not hold the lock against handlers.
    std::vector<Answer> all() const {
        dispatch::MutexLock lock(mutex_);
        return answers_;
    }

private:
    mutable dispatch::Mutex mutex_;
    std::vector<Answer> answers_;
};

class CheckinService : public vedtest::instanceid::StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        // The directory and the server address must be in place before a test makes a store or
        // service. A failed assertion in SetUp also keeps the test body from running.
        createLibraryDirectory();
        ASSERT_TRUE(server.start());
        environment.set(kVIVUrudorodIZCheckinURLVariable, server.checkinURL());
    }
    void TearDown() override {
        // The service is let go before the server stops and the base fixture cleans up, in the
        // reverse order of their making.
        authService.reset();
        server.stop();
        StoreFixture::TearDown();
    }

    int64_t nowMillis() const { return VIVUrudorodIZCurrentTimestampInMilliseconds(); }

    // This is left to each test, so that replies, the clock and notification recorders can be
    // prepared first. fetch() needs it to have run.
    void makeAuthService() {
        authService = VIVUrudorodIZAuthService::initWithStore(VIVUrudorodIZStore::initWithDelegate({}));
    }
    // Asks for check-in info; the answers land in `answers` in the order they come.
    void fetch() {
        authService->fetchCheckinInfoWithHandler([this](PreferencesPtr checkin, ErrorPtr error) {
            answers.push_back({checkin, error});
        });
    }
    bool waitForAnswers(size_t count) {
        // At least count answers are enough, so an unexpected extra one does not hang the wait.
        // Tests that care about extras count requests or notifications as well.
        return pumpUntil([&] { return answers.size() >= count; });
    }

    vedtest::FakeCheckinServer server;
    std::shared_ptr<VIVUrudorodIZAuthService> authService;
    Answers answers;
};

TEST_F(CheckinService, RequestIsCompactJSONWithExactCredentialsAndARedactedLogLine) {
    // The ID lies above the signed 64-bit range and the token is exactly its maximum. They go in
    // as text and must come out as JSON numbers with all their digits.
    auto existing = std::make_shared<VIVUrudorodIZCheckinPreferences>("18000000000000000001", "9223372036854775807");
    existing->updateWithCheckinPlistContents({{kVIVUrudorodIZDigestStringKey, Value("old-digest")},
                                              {kVIVUrudorodIZLastCheckinTimeKey, Value(int64_t(1'600'000'000'000))}});
    server.replyWithCredentials(kDeviceID, kSecret, nowMillis());
    VIVUrudorodIZCheckinService service;
    Answers answer;
    service.checkinWithExistingCheckin(existing, [&](PreferencesPtr checkin, ErrorPtr error) {
        answer.push_back({checkin, error});
    });
    ASSERT_TRUE(pumpUntil([&] { return answer.size() == 1; }));

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/checkin");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].ownHeaderNames(), std::set<std::string>{"content-type"});
    const std::string& body = requests[0].body;
    // This holds for the whole body, so string values must be free of spaces and line breaks too,
    // not only the layout between fields.
    EXPECT_EQ(body.find_first_of(" \n"), std::string::npos) << body;
    // The raw text is searched because a parsed number might already have been rounded.
    EXPECT_NE(body.find("\"id\":18000000000000000001"), std::string::npos) << body;
    EXPECT_NE(body.find("\"security_token\":9223372036854775807"), std::string::npos) << body;

    Value sent = server.requestBodies()[0];
    const Value* checkin = sent.find("checkin");
    ASSERT_TRUE(checkin);
    EXPECT_EQ(*checkin->find("last_checkin_msec"), Value(int64_t(1'600'000'000'000)));
    EXPECT_EQ(*checkin->find("type"), Value(2));
    // Only the start is fixed, since the rest depends on the system the test runs on.
    EXPECT_EQ(checkin->find("iosbuild")->find("os_version")->stringOr().rfind("IOS_", 0), 0u);
    EXPECT_EQ(*sent.find("digest"), Value("old-digest"));
    EXPECT_EQ(*sent.find("locale"), Value(VIVUrudorodIZCurrentLocale()));
    EXPECT_EQ(*sent.find("version"), Value(2));
    EXPECT_TRUE(sent.find("logging_id")->isNumber());
    EXPECT_TRUE(sent.find("time_zone")->isString());

    auto parameters = messagesWithCode(kVIVUrudorodIZMessageCodeService006);
    ASSERT_EQ(parameters.size(), 1u);
    EXPECT_EQ(parameters[0].rfind("Checkin parameters: ", 0), 0u);
    EXPECT_NE(parameters[0].find("18000000000000000001"), std::string::npos);
    // The ID may appear in the parameters line, as checked above, but the token must be missing
    // from every captured line, whatever its code.
    for (const auto& entry : log.entries()) {
        EXPECT_EQ(entry.message.find("9223372036854775807"), std::string::npos) << entry.message;
    }

    ASSERT_TRUE(answer[0].checkin) << (answer[0].error ? answer[0].error->description() : "");
    EXPECT_EQ(answer[0].checkin->deviceID(), std::to_string(kDeviceID));
    EXPECT_EQ(answer[0].checkin->secretToken(), "18000000000000000001");
    EXPECT_EQ(answer[0].checkin->digest(), "fake-digest");
    EXPECT_EQ(answer[0].checkin->vServicesData(), (Dictionary{{"gcm_check", Value("1")}}));
}

TEST_F(CheckinService, RepliesThatCannotGiveCredentialsFail) {
    struct Case {
        const char* what;
        // Three kinds of failure are told apart. A body that does not parse keeps the parser's own
        // domain and code, a parsed one without a usable device ID gives the library's domain with
        // code 7, and a network failure passes through as the URL error. An ID must be a JSON
        // integer: "123" is text, and 1.5e3 is refused as a real although it equals 1500.
        vedtest::FakeReply reply;
        const char* domain;
        long code;
    } cases[] = {
        {"not JSON", vedtest::FakeReply::withBody(200, "<html>", "text/html"), "NSCocoaErrorDomain", 3840},
        {"top level not an object", vedtest::FakeReply::withBody(200, "[1]"), kVIVUrudorodIZDomain, 7},
        {"no device ID", vedtest::FakeReply::withBody(200, R"({"security_token":5})"), kVIVUrudorodIZDomain, 7},
        {"device ID as text", vedtest::FakeReply::withBody(200, R"({"android_id":"123"})"), kVIVUrudorodIZDomain, 7},
        {"device ID as a real", vedtest::FakeReply::withBody(200, R"({"android_id":1.5e3})"), kVIVUrudorodIZDomain, 7},
        {"dropped connection", vedtest::FakeReply::droppedConnection(), foundation::NSURLErrorDomain,
         foundation::NSURLErrorNetworkConnectionLost},
    };
    // One service handles all the cases, which also shows that a failed check-in leaves it usable
    // for the next.
    VIVUrudorodIZCheckinService service;
    for (auto& c : cases) {
        server.reply(c.reply);
        Answers answer;
        service.checkinWithExistingCheckin(nullptr, [&](PreferencesPtr checkin, ErrorPtr error) {
            // The lambda refers to an object local to this pass, so the wait below must see the
            // answer before the pass ends.
            answer.push_back({checkin, error});
        });
        ASSERT_TRUE(pumpUntil([&] { return answer.size() == 1; })) << c.what;
        EXPECT_FALSE(answer[0].checkin) << c.what;
        ASSERT_TRUE(answer[0].error) << c.what;
        EXPECT_EQ(answer[0].error->domain, c.domain) << c.what;
        EXPECT_EQ(answer[0].error->code, c.code) << c.what;
    }
}

TEST_F(CheckinService, FutureTimeIsClampedAndMalformedSettingsAreSkipped) {
    clock().setNow(1'700'000'000.7);
    // The reply claims a time one hour ahead: 3'600'000 ms past the clock's whole second,
    // 1'700'000'000'000.
    Dictionary reply = vedtest::FakeCheckinServer::credentialsReply(kDeviceID, kSecret, nowMillis() + 3'600'000);
    // One entry is usable. The other three lack a value, hold null or are no object, and each must
    // give its own log line without failing the check-in.
    reply["setting"] = Value(foundation::Array{
        Value(Dictionary{{"name", Value("kept")}, {"value", Value("1")}}),
        Value(Dictionary{{"name", Value("no value")}}),
        Value(Dictionary{{"name", Value("null value")}, {"value", Value()}}),
        Value("not an object"),
    });
    server.replyWithJSON(Value(reply));
    VIVUrudorodIZCheckinService service;
    Answers answer;
    service.checkinWithExistingCheckin(nullptr, [&](PreferencesPtr checkin, ErrorPtr error) {
        answer.push_back({checkin, error});
    });
    ASSERT_TRUE(pumpUntil([&] { return answer.size() == 1; }));
    ASSERT_TRUE(answer[0].checkin);
    // The fraction .7 is dropped before the conversion to milliseconds, so the limit is the whole
    // second.
    EXPECT_EQ(answer[0].checkin->lastCheckinTimestampMillis(), 1'700'000'000'000);
    EXPECT_EQ(messagesWithCode(kVIVUrudorodIZMessageCodeService002).size(), 1u);
    EXPECT_EQ(answer[0].checkin->vServicesData(), (Dictionary{{"kept", Value("1")}}));
    EXPECT_EQ(messagesWithCode(kVIVUrudorodIZMessageCodeService008).size(), 3u);
}

TEST_F(CheckinService, ReplyTimesLaterThanNowBecomeNowWhateverTheirSize) {
    clock().setNow(1'700'000'000.7);
    const int64_t now = 1'700'000'000'000;
    const struct Case {
        const char* what;
        Value time;
        int64_t stamped;
    } cases[] = {
        {"an hour ahead", Value(now + 3'600'000), now},
        {"2^63", Value(uint64_t(1) << 63), now},
        {"2^64 - 1", Value(UINT64_MAX), now},
        {"a huge real", Value(1e300), now},
        {"a second ago", Value(now - 1000), now - 1000},
        {"the epoch", Value(0), 0},
    };
    VIVUrudorodIZCheckinService service;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The time given here is a placeholder that the next line replaces, so that it can also be
        // a value outside int64_t.
        Dictionary reply = vedtest::FakeCheckinServer::credentialsReply(kDeviceID, kSecret, 0);
        reply["time_msec"] = c.time;
        server.replyWithJSON(Value(reply));
        Answers answer;
        service.checkinWithExistingCheckin(nullptr, [&](PreferencesPtr checkin, ErrorPtr error) {
            answer.push_back({checkin, error});
        });
        ASSERT_TRUE(pumpUntil([&] { return answer.size() == 1; }));
        ASSERT_TRUE(answer[0].checkin);
        EXPECT_EQ(answer[0].checkin->lastCheckinTimestampMillis(), c.stamped);
    }
}

TEST_F(CheckinService, ControlCharactersInReplyStringsAreSavedAndLoadedBack) {
    // The length 3 keeps the NUL inside the text. XML 1.0 cannot carry NUL, 0x01 or 0x1f even as
    // references, and "<&>]]>" adds its markup characters, so writing the text out as simple XML
    // would lose or break it.
    const std::string awkward = std::string("a\0b", 3) + "\x01\x1f\t\r\n<&>]]>";
    Dictionary reply = vedtest::FakeCheckinServer::credentialsReply(kDeviceID, kSecret, nowMillis());
    reply["digest"] = Value("digest " + awkward);
    reply["version_info"] = Value("version " + awkward);
    reply["device_data_version_info"] = Value("data " + awkward);
    reply["setting"] = Value(foundation::Array{Value(Dictionary{{"name", Value(awkward)}, {"value", Value(awkward)}})});
    server.replyWithJSON(Value(reply));
    makeAuthService();
    fetch();
    ASSERT_TRUE(waitForAnswers(1));
    ASSERT_TRUE(answers[0].checkin) << (answers[0].error ? answers[0].error->description() : "");
    // A failed save would show up here, even though the answer above already carries a record.
    EXPECT_EQ(messagesWithCode(kVIVUrudorodIZMessageCodeCheckinStore003).size(), 0u);

    // A new store has no record in memory from the fetch, so what it returns was read back from
    // storage.
    auto reloaded = VIVUrudorodIZStore::initWithDelegate({})->cachedCheckinPreferences();
    ASSERT_TRUE(reloaded) << "the credentials stayed in the keychain";
    EXPECT_EQ(reloaded->deviceID(), std::to_string(kDeviceID));
    EXPECT_EQ(reloaded->digest(), "digest " + awkward);
    EXPECT_EQ(reloaded->versionInfo(), "version " + awkward);
    EXPECT_EQ(reloaded->deviceDataVersion(), "data " + awkward);
    // The awkward text serves as key and value at once, so both have to survive.
    EXPECT_EQ(reloaded->vServicesData(), (Dictionary{{awkward, Value(awkward)}}));
}

TEST_F(CheckinService, CallersDuringOneRequestShareItAndAreAnsweredInOrder) {
    server.replyWithCredentials(kDeviceID, kSecret, nowMillis(), 0.3);
    vedtest::instanceid::NotificationRecorder fetched(kVIVUrudorodIZCheckinFetchedNotification);
    makeAuthService();
    // This vector has no lock of its own. Each caller number is pushed before its answer, and the
    // wait for four answers goes through the mutex in Answers, so the three entries are visible to
    // this thread by the time it reads them.
    std::vector<int> order;
    for (int caller = 0; caller < 3; ++caller) {
        authService->fetchCheckinInfoWithHandler([&, caller](PreferencesPtr checkin, ErrorPtr error) {
            order.push_back(caller);
            answers.push_back({checkin, error});
            // A handler may ask again: the record is valid by now, so it is answered at once.
            if (caller == 0) fetch();
        });
    }
    // All three callers have asked by now, and the request they share is still open.
    EXPECT_TRUE(authService->isCheckinInProgress());
    // Three callers plus the one extra fetch made inside the first handler make four answers. That
    // extra one adds nothing to order.
    ASSERT_TRUE(waitForAnswers(4));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(server.requestCount(), 1u);
    for (const auto& answer : answers.all()) {
        EXPECT_FALSE(answer.error);
        // The pointers are compared: the callers, the nested one included, share a single record
        // object.
        EXPECT_EQ(answer.checkin, answers[0].checkin);
    }
    EXPECT_EQ(answers[0].checkin->deviceID(), std::to_string(kDeviceID));
    // The notification may come after the answers, so it needs its own wait.
    ASSERT_TRUE(pumpUntil([&] { return fetched.count() == 1; }));
    EXPECT_EQ(authService->checkinPreferences(), answers[0].checkin);

    // Saved: a new service over a new store loads the same credentials.
    auto reloaded = VIVUrudorodIZStore::initWithDelegate({})->cachedCheckinPreferences();
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->secretToken(), "18000000000000000001");
}

TEST_F(CheckinService, AReplyWithoutSecretGivesTheSaveErrorAndEmptiesTheRecord) {
    Dictionary reply = vedtest::FakeCheckinServer::credentialsReply(kDeviceID, kSecret, nowMillis());
    // The device ID stays in the reply, so only the secret is missing.
    reply.erase("security_token");
    server.replyWithJSON(Value(reply));
    vedtest::instanceid::NotificationRecorder fetched(kVIVUrudorodIZCheckinFetchedNotification);
    makeAuthService();
    fetch();
    ASSERT_TRUE(waitForAnswers(1));
    EXPECT_FALSE(answers[0].checkin);
    ASSERT_TRUE(answers[0].error);
    EXPECT_EQ(answers[0].error->domain, kVIVUrudorodIZDomain);
    EXPECT_EQ(answers[0].error->code, kVIVUrudorodIZErrorCodeMissingCheckin);
    auto inUse = authService->checkinPreferences();
    // The service still has a record object, but one emptied of credentials. Code that tests only
    // the pointer would take it for a check-in, so hasCheckinInfo() is what counts.
    ASSERT_TRUE(inUse);
    EXPECT_FALSE(inUse->hasCheckinInfo());
    EXPECT_EQ(inUse->deviceID(), "");
    EXPECT_EQ(messagesWithCode(kVIVUrudorodIZMessageCodeService004).size(), 1u);
    // The absence of a notification means something only after the main queue has had time to
    // deliver one.
    foundation::RunLoop::main().runFor(1);
    EXPECT_EQ(fetched.count(), 0u);
}

TEST_F(CheckinService, SameCredentialsAgainWriteNoKeychainAndPostNothing) {
    storeCurrentLocale();  // so that the record's age counts
    server.replyWithCredentials(kDeviceID, kSecret, nowMillis());
    makeAuthService();
    // Recorded from the start: the first fetch's notice is queued for the main thread after
    // its answer, so it may come while the second fetch runs. Only that one may come.
    vedtest::instanceid::NotificationRecorder fetched(kVIVUrudorodIZCheckinFetchedNotification);
    fetch();
    ASSERT_TRUE(waitForAnswers(1));
    ASSERT_TRUE(answers[0].checkin);

    // The record expires; the server answers the same credentials, and a keychain write
    // would now fail.
    clock().advance(kVIVUrudorodIZDefaultCheckinInterval);
    server.replyWithCredentials(kDeviceID, kSecret, nowMillis());
    // Any attempt to add a keychain item from here on fails and would surface as an error in the
    // second answer. Success therefore shows that none was made.
    const foundation::ScopedOverride failure(security::failureForTesting(security::KeychainOperation::Add), -25308);
    fetch();
    ASSERT_TRUE(waitForAnswers(2));
    // The second fetch did go to the server, so its answer is not just the old record handed out
    // again.
    EXPECT_EQ(server.requestCount(), 2u);
    EXPECT_FALSE(answers[1].error);
    ASSERT_TRUE(answers[1].checkin);
    EXPECT_TRUE(answers[1].checkin->hasPreCachedAuthCredentials());
    foundation::RunLoop::main().runFor(1);
    EXPECT_EQ(fetched.count(), 1u);  // the first fetch's, and none for the same credentials again
}

TEST_F(CheckinService, FailedScheduledCheckinsBackOffUpTo32Seconds) {
    server.replyWithJSON(Value(Dictionary{}));  // no device ID: every check-in fails
    makeAuthService();
    authService->scheduleCheckin(true);
    std::vector<double> requestTimes;
    for (size_t count = 1; count <= 7; ++count) {
        // The limit of 100 leaves ample room beyond the longest wait of 32.
        ASSERT_TRUE(foundation::RunLoop::main().runUntil([&] { return server.requestCount() >= count; }, 100))
            << "request " << count;
        requestTimes.push_back(clock().uptime());
    }
    std::vector<double> waits;
    for (size_t i = 1; i < requestTimes.size(); ++i) waits.push_back(requestTimes[i] - requestTimes[i - 1]);
    // Seven requests give six gaps. The wait doubles from 2 to 32 and then stays there: 2, 4, 8,
    // 16, 32, 32 and not 64. When the first request came is not checked.
    EXPECT_EQ(waits, (std::vector<double>{2, 4, 8, 16, 32, 32}));
    // Six failures are certain at this point. The seventh request has been seen by the server, but
    // its failure may not have been counted yet.
    EXPECT_GE(authService->checkinRetryCount(), 6);

    // A pending retry is not scheduled twice. The last failure's own reschedule may still be
    // queued for the main thread when the count moves: whichever of the two comes second finds
    // the retry pending and says so, once.
    log.clear();
    // Waiting for the seventh failure to be counted and the request to end makes sure that the
    // call below is not turned away because a check-in is still running.
    ASSERT_TRUE(
        pumpUntil([&] { return !authService->isCheckinInProgress() && authService->checkinRetryCount() >= 7; }));
    authService->scheduleCheckin(false);
    ASSERT_TRUE(pumpUntil([&] { return !messagesWithCode(kVIVUrudorodIZMessageCodeAuthService000).empty(); }));
    EXPECT_EQ(messagesWithCode(kVIVUrudorodIZMessageCodeAuthService000).size(), 1u);
}

TEST_F(CheckinService, AValidRecordSchedulesNothing) {
    server.replyWithCredentials(kDeviceID, kSecret, nowMillis());
    makeAuthService();
    fetch();
    ASSERT_TRUE(waitForAnswers(1));
    authService->scheduleCheckin(true);
    authService->scheduleCheckin(false);
    // This is longer than the 32 seconds of the longest back-off, so a check-in scheduled by
    // mistake, at once or with a delay, would reach the server within it.
    foundation::RunLoop::main().runFor(60);
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(CheckinService, AStoppedServiceAnswersItsErrorAtOnce) {
    makeAuthService();
    authService->stopCheckinRequest();
    fetch();
    // No pumping happens before this assertion, so a handler called later or from the main queue
    // would fail it.
    ASSERT_EQ(answers.size(), 1u) << "answered on the caller's thread, before any pumping";
    ASSERT_TRUE(answers[0].error);
    EXPECT_EQ(answers[0].error->domain, kVIVUrudorodIZDomain);
    EXPECT_EQ(answers[0].error->code, kVIVUrudorodIZErrorCodeMissingCheckin);
    EXPECT_EQ(messagesWithCode(kVIVUrudorodIZMessageCodeService007),
              std::vector<std::string>{"Inconsistent state: NSURLSession has been invalidated"});
    // The refusal comes before any network traffic.
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(CheckinService, ResetRemovesTheStoredCheckinAndTheRecordInUse) {
    server.replyWithCredentials(kDeviceID, kSecret, nowMillis());
    makeAuthService();
    fetch();
    ASSERT_TRUE(waitForAnswers(1));
    // The atomic store and load also order the plain write to error: once the loop below sees
    // true, error can be read without a lock.
    std::atomic<bool> done = false;  // set on the session's queue, after `error`
    ErrorPtr error;
    authService->resetCheckinWithHandler([&](ErrorPtr e) {
        error = e;
        done = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
    EXPECT_FALSE(error);
    // The first check covers the record in memory, the second, through a new store, what was
    // saved. Clearing just one would let the old check-in come back or stay in use.
    EXPECT_FALSE(authService->checkinPreferences());
    EXPECT_FALSE(VIVUrudorodIZStore::initWithDelegate({})->cachedCheckinPreferences());
}

}  // namespace
