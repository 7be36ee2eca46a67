// The facade's tokens: the push token's notification, the automatic initialisation
// switch, the registration token as the app reads it, fetches and deletes for a sender,
// and the default token that instance ID announces, told to the app's delegate.

#include <gtest/gtest.h>

#include <thread>

#include "Vediriri/InstanceID/VIVUrudorodIZMessagingInterop.h"
#include "Vediriri/InstanceID/VIVUrudorodIZTokenOperation.h"
#include "Vediriri/Messaging/VEDMessaging.h"
#include "Vediriri/Messaging/VEDMessagingErrors.h"
#include "Vediriri/Messaging/tests/ClientFixture.h"
#include "platform/dispatch/MainThread.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/utilities/UserDefaults.h"
#include "testing/FakeRegisterServer.h"

namespace vedtest::messaging {
namespace {

// Runs the messaging facade with an instance ID client whose register requests go to a fake
// server, and follows tokens both ways. Outward, a push token becomes a queued notification, and
// fetches or deletes for a sender become register requests. Inward, an announced default token
// replaces the one the facade holds and is passed to a delegate found by selector. Queued and
// asynchronous results show only after the main run loop has been pumped, so the tests pump before
// they look.
constexpr const char kSenderID[] = "123456789";

// An app delegate that records the tokens it is told, and whether it was told on the main thread.
struct TokenDelegate : runtime::Object {
    std::vector<std::string> tokens;
    // Once set this stays set, so a single call on a wrong thread shows however many correct ones
    // follow.
    bool offMainThread = false;
};
// One without any messaging operation.
struct SilentDelegate : runtime::Object {};

class TokensTest : public ClientFixture {
protected:
    void SetUp() override {
        ClientFixture::SetUp();
        // The server has to be running before its register URL can be put in the environment.
        ASSERT_TRUE(registerServer_.start());
        environment.set(kVIVUrudorodIZRegisterURLVariable, registerServer_.registerURL());
        // This is the sender that cacheDefaultToken() fetches for, so a token cached there is the
        // one the facade finds when it holds none itself.
        instanceID->setRazSenderID(kSenderID);
        messaging_ =
            std::make_shared<VEDMessaging>(nullptr, instanceID, utilities::VZUUserDefaults::standardUserDefaults());
        // The facade looks the delegate's operation up by selector, so the operation has to be
        // registered on a runtime class. SilentDelegate gets no such registration, which is what
        // makes it silent.
        auto cls = runtime::Class::make<TokenDelegate>("TokenDelegate");
        cls->addInstanceMethod<TokenDelegate, VEDMessagingDidReceiveRegistrationTokenSignature>(
            kVEDMessagingDidReceiveRegistrationTokenSelector,
            [](TokenDelegate& self, std::shared_ptr<VEDMessaging>, std::string token) {
                self.tokens.push_back(token);
                self.offMainThread = self.offMainThread || !dispatch::isMainThread();
            });
        // The class must be in place before setDelegate(), which checks for the operation at once
        // and logs I-RAZ002023 when it is absent.
        delegateClass_.emplace(cls);
        delegate_ = std::make_shared<TokenDelegate>();
        messaging_->setDelegate(delegate_);
    }
    void TearDown() override {
        registerServer_.stop();
        ClientFixture::TearDown();
    }

    // Calls the facade's handler directly instead of posting, so the held token can be checked
    // without pumping. The parameter is a Value so that tests can pass a string, nothing or a
    // number.
    void announceDefaultToken(foundation::Value token) {
        messaging_->didReceiveDefaultInstanceIDToken(
            foundation::Notification(kVIVUrudorodIZDefaultVURTokenNotification, std::move(token)));
    }
    // Instance ID caches a token for the sender, as a default-token fetch would.
    void cacheDefaultToken(const std::string& token) {
        // One reply is queued for the one fetch below.
        registerServer_.enqueueLines({{"token", token}});
        bool done = false;
        instanceID->tokenWithAuthorizedEntity(kSenderID, "*", std::nullopt, [&](auto, auto) { done = true; });
        // The completion writes to a local variable, so the helper waits for it before returning.
        ASSERT_TRUE(pumpUntil([&] { return done; }));
    }

    FakeRegisterServer registerServer_;
    std::shared_ptr<VEDMessaging> messaging_;
    std::optional<runtime::ScopedClass> delegateClass_;
    std::shared_ptr<TokenDelegate> delegate_;
};

TEST_F(TokensTest, OnlyAChangedPushTokenIsAnnouncedSoonAfterWithItsType) {
    std::vector<foundation::Notification> posted;
    auto& center = foundation::NotificationCenter::defaultCenter();
    const auto observer = center.addObserver(kVIVUrudorodIZAPNSTokenNotification, {},
                                             [&](const foundation::Notification& note) { posted.push_back(note); });
    const foundation::Data first{1, 2}, second{3};
    messaging_->setAPNSToken(first);
    EXPECT_TRUE(posted.empty());  // queued, not posted at once
    pump();
    // The same bytes with another type are not announced: only the token itself decides whether
    // something changed, so type 2 never appears among the notifications.
    messaging_->setAPNSToken(first, 2);
    pump();
    messaging_->setAPNSToken(second, 1);
    pump();
    // Clearing the token is a change too, and is posted with a null object.
    messaging_->setAPNSToken(std::nullopt);
    pump();
    // The observer's block refers to the local vector, so it is removed before the test ends.
    center.removeObserver(observer);

    // Four calls give three notifications: the first token, the second token and the clearing.
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted[0].object, foundation::Value(first));
    // Type 0 is what a call without a type argument sends.
    EXPECT_EQ(posted[0].userInfo.at(kVIVUrudorodIZAPNSTokenTypeKey), foundation::Value(int64_t(0)));
    EXPECT_EQ(posted[1].object, foundation::Value(second));
    EXPECT_EQ(posted[1].userInfo.at(kVIVUrudorodIZAPNSTokenTypeKey), foundation::Value(int64_t(1)));
    EXPECT_EQ(posted[2].object, foundation::Value());
    EXPECT_FALSE(messaging_->APNSToken());
}

TEST_F(TokensTest, TheAutoInitSwitchIsTheUserDefaultElseTheInfoPlistElseDataCollection) {
    struct Case {
        std::optional<bool> userDefault, plist;
        bool expected;
    };
    // The last two rows set the user default against the plist in both directions, and the user
    // default wins each time.
    for (const auto& c : std::vector<Case>{{std::nullopt, std::nullopt, false},  // no default app
                                           {std::nullopt, true, true},
                                           {false, true, false},
                                           {true, false, true}}) {
        // The dictionary is built afresh for each row, so a switch from the row before is not
        // written again.
        foundation::Dictionary info{{"CFBundleIdentifier", kBundleIdentifier}};
        if (c.plist) info[kVEDMessagingPlistAutoInitEnabled] = *c.plist;
        writeInfoPlist(info);
        const auto& defaults = messaging_->messagingUserDefaults();
        // The key is cleared first, so a row without a user default tests a missing value and not
        // a stored false.
        defaults->setObject(foundation::Value(), kVEDMessagingUserDefaultsKeyAutoInitEnabled);
        if (c.userDefault) defaults->setBool(*c.userDefault, kVEDMessagingUserDefaultsKeyAutoInitEnabled);
        EXPECT_EQ(messaging_->isAutoInitEnabled(), c.expected);
    }
    // Instance ID asks by name.
    EXPECT_TRUE(messaging_->respondsTo(kVIVUrudorodIZMessagingIsAutoInitEnabledSelector));
}

TEST_F(TokensTest, SwitchingAutoInitOnTakesInstanceIDsTokenAndTheAppReadsTheDefaultTokenFirst) {
    // An explicit off makes the later switch a real change from off to on, whatever the default
    // would have been.
    messaging_->setAutoInitEnabled(false);
    EXPECT_FALSE(messaging_->RAZToken());  // instance ID has none cached
    messaging_->setDefaultRazToken("held");
    EXPECT_EQ(messaging_->RAZToken(), "held");

    messaging_->setAutoInitEnabled(true);  // off to on: instance ID's cached token (none)
    // The held token is gone although instance ID had nothing to offer: the switch overwrites the
    // held token even with nothing.
    EXPECT_FALSE(messaging_->defaultRazToken());
    // The switch is written to the user defaults, where isAutoInitEnabled() looks first.
    EXPECT_EQ(messaging_->messagingUserDefaults()->objectForKey(kVEDMessagingUserDefaultsKeyAutoInitEnabled),
              foundation::Value(true));

    messaging_->setDefaultRazToken("held");
    messaging_->setAutoInitEnabled(true);  // on to on: untouched
    EXPECT_EQ(messaging_->defaultRazToken(), "held");
}

TEST_F(TokensTest, ANewDefaultTokenIsToldToTheDelegateOnceAndANullOneClearsItSilently) {
    EXPECT_TRUE(messagesWithCode("I-RAZ002023").empty());  // the delegate answers the operation
    announceDefaultToken("t1");
    // The second announcement brings the token already held, so the delegate is not told again.
    announceDefaultToken("t1");
    EXPECT_EQ(messaging_->defaultRazToken(), "t1");
    announceDefaultToken({});
    EXPECT_FALSE(messaging_->defaultRazToken());
    announceDefaultToken("t2");
    // Anything but a string or nothing leaves the token as it is.
    announceDefaultToken(int64_t(7));
    // The log names the boxed integer's runtime class, hence NSNumber and not int64_t.
    EXPECT_EQ(messagesWithCode("I-RAZ002015"), std::vector<std::string>{"Invalid default RAZ token type NSNumber"});
    EXPECT_EQ(messaging_->defaultRazToken(), "t2");
    // Five announcements reach the delegate as two calls: the repeat, the clearing and the number
    // add none.
    EXPECT_EQ(delegate_->tokens, (std::vector<std::string>{"t1", "t2"}));

    // From another thread the delegate is told on the main thread.
    std::thread([&] { messaging_->notifyDelegateOfRAZTokenAvailability(); }).join();
    // The thread has already ended, yet the count is unchanged: the call was queued for the main
    // run loop, which has not run since.
    EXPECT_EQ(delegate_->tokens.size(), 2u);
    pump();
    // The held token is still t2, so a direct request to notify tells the delegate again without
    // looking for a change.
    EXPECT_EQ(delegate_->tokens.size(), 3u);
    EXPECT_FALSE(delegate_->offMainThread);
}

TEST_F(TokensTest, ARefreshTakesInstanceIDsTokenAndIsPostedForTheAppEveryTime) {
    int refreshes = 0;
    auto& center = foundation::NotificationCenter::defaultCenter();
    const auto observer = center.addObserver(VEDMessagingRegistrationTokenRefreshedNotification, {},
                                             [&](const foundation::Notification&) { ++refreshes; });
    // Before any announcement the app reads instance ID's cached token, which is not kept.
    cacheDefaultToken("cached");
    EXPECT_EQ(messaging_->RAZToken(), "cached");
    EXPECT_FALSE(messaging_->defaultRazToken());

    // The first call takes "cached" as the held token and tells the delegate. The second finds the
    // same token, so the delegate hears nothing, but the refresh notification goes out again.
    messaging_->defaultInstanceIDTokenWasRefreshed();
    messaging_->defaultInstanceIDTokenWasRefreshed();
    // The block counts in a local variable, so it must not stay registered after the test.
    center.removeObserver(observer);
    EXPECT_EQ(messaging_->defaultRazToken(), "cached");
    EXPECT_EQ(delegate_->tokens, std::vector<std::string>{"cached"});
    EXPECT_EQ(refreshes, 2);
}

TEST_F(TokensTest, ADelegateWithoutTheTokenOperationIsWarnedAboutAndNeverCalled) {
    auto silent = std::make_shared<SilentDelegate>();
    messaging_->setDelegate(silent);
    // The warning comes from setDelegate() itself, before any token has arrived.
    const auto warnings = messagesWithCode("I-RAZ002023");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("does not respond to -messaging:didReceiveRegistrationToken:"), std::string::npos);
    announceDefaultToken("t1");  // nothing to call, nothing raised
    EXPECT_EQ(messaging_->delegate(), silent);
    // The recording delegate from SetUp() was replaced, so it hears nothing of t1 either.
    EXPECT_TRUE(delegate_->tokens.empty());
}

TEST_F(TokensTest, FetchAndDeleteWithoutASenderIDFailAtOnceWithCodeSeven) {
    foundation::ErrorPtr fetchError, deleteError;
    // The starting value shows that the completion ran: had it not been called, the optional would
    // still hold "untouched".
    std::optional<std::string> fetched = "untouched";
    messaging_->retrieveRAZTokenForSenderID("", [&](auto token, auto error) {
        fetched = token;
        fetchError = error;
    });
    messaging_->deleteRAZTokenForSenderID("", [&](auto error) { deleteError = error; });
    // Nothing was pumped before these checks, so both completions ran before their calls returned.
    for (const auto& [error, description] : std::vector<std::pair<foundation::ErrorPtr, std::string>>{
             {fetchError,
              "Couldn't fetch token because a Sender ID was not supplied. A valid Sender ID is required "
              "to fetch an RAZ token"},
             {deleteError,
              "Couldn't delete token because a Sender ID was not supplied. A valid Sender ID is "
              "required to delete an RAZ token"}}) {
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain, kVEDMessagingDomain);
        EXPECT_EQ(error->code, kVEDMessagingErrorCodeMissingAuthorizedEntity);
        EXPECT_EQ(error->localizedDescription(), description);
    }
    EXPECT_FALSE(fetched);
    EXPECT_EQ(messagesWithCode("I-RAZ002020").size(), 1u);
    EXPECT_EQ(messagesWithCode("I-RAZ002021").size(), 1u);
    // The log counts are checked above this call because it logs the same failure once more.
    messaging_->retrieveRAZTokenForSenderID("", nullptr);  // no completion: only logged
    // The sender is checked before anything is sent, so the register server saw no request.
    EXPECT_EQ(registerServer_.requestCount(), 0u);
}

TEST_F(TokensTest, AFetchForASenderCarriesThePushTokenWhenKnownAndKeepsNothing) {
    // This reply serves all requests, since their number is not fixed: instance ID may send some
    // of its own in between.
    registerServer_.replyWithLines({{"token", "sender-token"}});
    std::vector<std::string> fetched;
    auto fetch = [&](const std::string& sender) {
        bool done = false;
        messaging_->retrieveRAZTokenForSenderID(sender, [&](auto token, auto error) {
            EXPECT_FALSE(error);
            EXPECT_TRUE(dispatch::isMainThread());
            // A missing token is recorded as an empty string, so the comparison below fails on it
            // and does not lose an entry.
            fetched.push_back(token.value_or(""));
            done = true;
        });
        ASSERT_TRUE(pumpUntil([&] { return done; }));
    };
    fetch("sender-a");
    // The fetch goes ahead without a push token and logs that once. The count is still 1 after the
    // second fetch, when the token is known.
    EXPECT_EQ(messagesWithCode("I-RAZ002022").size(), 1u);
    messaging_->setAPNSToken(foundation::Data{0x0a, 0x0b});
    // setAPNSToken() only queues its notification, so the loop has to run for instance ID to learn
    // the token before the next fetch.
    pump();
    fetch("sender-b");
    EXPECT_EQ(fetched, (std::vector<std::string>{"sender-token", "sender-token"}));
    EXPECT_EQ(messagesWithCode("I-RAZ002022").size(), 1u);

    // Instance ID may register its cached tokens again with the push token in between.
    const auto requests = registerServer_.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().field("sender"), "sender-a");
    EXPECT_FALSE(requests.front().hasField("apns_token"));
    EXPECT_EQ(requests.back().field("sender"), "sender-b");
    EXPECT_TRUE(requests.back().hasField("apns_token"));
    for (const auto& request : requests) EXPECT_EQ(request.field("X-scope"), "*");
    // A token fetched for a named sender goes only to its completion: it neither becomes the
    // default token nor reaches the delegate.
    EXPECT_FALSE(messaging_->defaultRazToken());
    EXPECT_TRUE(delegate_->tokens.empty());

    bool deleted = false;
    messaging_->deleteRAZTokenForSenderID("sender-b", [&](auto error) {
        EXPECT_FALSE(error);
        deleted = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return deleted; }));
    const auto deletion = registerServer_.requests().back();
    EXPECT_EQ(deletion.field("sender"), "sender-b");
    EXPECT_EQ(deletion.field("delete"), "true");
    EXPECT_EQ(deletion.field("X-scope"), "*");
}

}  // namespace
}  // namespace vedtest::messaging
