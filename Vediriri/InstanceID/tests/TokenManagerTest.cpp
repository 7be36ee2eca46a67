/*
 * Drives the token manager against a loopback register server and checks what reaches its callers,
 * its cache, the keychain and the wire. The manager takes up the stored check-in when it is made,
 * so a test calls saveCheckin() before makeManager(), and saves token records only after that,
 * because they go through the manager's own store. Fetch results collect in `answers`; deletions
 * write to a local optional whose outer level says whether the handler has run and whose inner
 * level holds the error. Answers come later, so a test pumps the main loop until its condition
 * holds and only then asserts.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Vediriri/InstanceID/VIVUrudorodIZErrors.h"
#include "Vediriri/InstanceID/VIVUrudorodIZKeychain.h"
#include "Vediriri/InstanceID/VIVUrudorodIZTokenManager.h"
#include "Vediriri/InstanceID/tests/TokenFixture.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/FileManager.h"
#include "platform/security/Testing.h"

using foundation::Data;
using foundation::Dictionary;
using foundation::ErrorPtr;
using foundation::Value;
using vedtest::FakeReply;
using TokenInfos = std::vector<std::shared_ptr<VIVUrudorodIZTokenInfo>>;

namespace {

// Together with scope "raz" this gives a token that is not the default one; kSenderID with scope
// "*" is the default token that the refresh policy keeps.
constexpr const char kOtherEntity[] = "987654321";

// What one fetch handler was called with, and whether on the main queue.
struct TokenAnswer {
    std::optional<std::string> token;
    ErrorPtr error;
    bool onMainQueue;
};

// The manager is made by each test rather than in SetUp, because making it already acts on stored
// state: in the fresh-install test construction alone sends a request.
class TokenManager : public vedtest::instanceid::TokenFixture {
protected:
    void SetUp() override {
        TokenFixture::SetUp();
        // Directory and locale are in place before a manager exists, so the manager finds them
        // from its first moment.
        libraryDirectory = createLibraryDirectory();
        storeCurrentLocale();
    }
    void TearDown() override {
        // The manager has to go before the base class stops the server and undoes its setup,
        // because its destruction still cancels pending operations.
        manager.reset();
        TokenFixture::TearDown();
    }

    // Saves the fixture's credentials as the stored check-in, which a new manager takes up.
    void saveCheckin() {
        auto store = VIVUrudorodIZStore::initWithDelegate({});
        bool saved = false;
        // The handler writes to a local by reference, so the helper waits for it before returning.
        // A failing ASSERT here ends only this helper, not the test that called it.
        store->saveCheckinPreferences(checkin, [&](ErrorPtr error) {
            EXPECT_FALSE(error);
            saved = true;
        });
        ASSERT_TRUE(pumpUntil([&] { return saved; }));
    }
    void makeManager() { manager = VIVUrudorodIZTokenManager::init(); }

    // Needs makeManager() first. Answers are appended in the order in which the handlers run, so
    // answers[0] belongs to the fetch that finished first.
    void fetch(const std::string& entity, const std::string& scope, const Dictionary& options = {}) {
        manager->fetchNewTokenWithAuthorizedEntity(
            entity, scope, keyPair, options, [this](std::optional<std::string> token, ErrorPtr error) {
                answers.push_back({token, error, dispatch::Queue::main()->isCurrent()});
            });
    }
    // Saves a record into the manager's cache and the keychain.
    void saveToken(const std::string& entity, const std::string& scope,
                   std::shared_ptr<VIVUrudorodIZAPNSInfo> apnsInfo = nullptr) {
        // The token text is built from its key, for example "token-987654321raz". The record is
        // stamped with the app version of this moment, which is what makes it stale once a test
        // raises the version.
        auto info = std::make_shared<VIVUrudorodIZTokenInfo>(
            entity, scope, "token-" + entity + scope, VIVUrudorodIZCurrentAppVersion(), vedtest::instanceid::kAppID);
        // With no APNs info given, the record counts as saved without an APNs token, which an APNs
        // update treats as a mismatch.
        info->setAPNSInfo(std::move(apnsInfo));
        bool saved = false;
        manager->instanceIDStore()->saveTokenInfo(info, [&](ErrorPtr error) {
            EXPECT_FALSE(error);
            saved = true;
        });
        ASSERT_TRUE(pumpUntil([&] { return saved; }));
    }
    bool isCached(const std::string& entity, const std::string& scope) {
        return manager->cachedTokenInfoWithAuthorizedEntity(entity, scope) != nullptr;
    }
    // Keeps the order of the list. Scopes are enough to tell records apart here, since a test
    // saves its two entities under different scopes.
    static std::vector<std::string> scopesOf(const TokenInfos& infos) {
        std::vector<std::string> scopes;
        for (const auto& info : infos) scopes.push_back(info->scope());
        return scopes;
    }

    std::string libraryDirectory;
    // Null until makeManager(); resetting it is also how a test makes the manager go away.
    std::shared_ptr<VIVUrudorodIZTokenManager> manager;
    std::vector<TokenAnswer> answers;
};

TEST_F(TokenManager, FetchesRunOneAfterAnotherAndAnswerOnTheMainQueueOnceTheTokenIsInTheKeychain) {
    saveCheckin();
    makeManager();
    EXPECT_EQ(manager->tokenOperations()->name(), "com.vazuru.iid-token-operations");
    // The first reply is held back 0.2 seconds. If the fetches overlapped, the second request
    // would arrive during that time, before any answer had gone out.
    server.enqueueLines({{"token", "first"}}, 0.2);
    server.enqueueLines({{"token", "second"}});
    Dictionary options{{kVIVUrudorodIZTokenOptionsAPNSKey, Value(Data{0x01, 0x02})},
                       {kVIVUrudorodIZTokenOptionsAPNSIsSandboxKey, Value(true)},
                       {kVIVUrudorodIZTokenOptionsVediririAppIDKey, Value(vedtest::instanceid::kAppID)}};
    // Set inside the handler, because the point is the order: the token must already be in the
    // keychain when the requester hears of it, not just some time later.
    bool firstWasInKeychain = false;
    manager->fetchNewTokenWithAuthorizedEntity(
        vedtest::instanceid::kSenderID, "*", keyPair, options, [&](std::optional<std::string> token, ErrorPtr error) {
            answers.push_back({token, error, dispatch::Queue::main()->isCurrent()});
            // A store of its own reads the keychain, not a cache.
            firstWasInKeychain = VIVUrudorodIZTokenStore::defaultStore()->tokenInfoWithAuthorizedEntity(
                                     vedtest::instanceid::kSenderID, "*") != nullptr;
        });
    fetch(kOtherEntity, "raz");
    ASSERT_TRUE(pumpUntil([&] { return answers.size() == 2; }));

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // One reply had been given when the second request came in, which proves that the second fetch
    // waited for the first.
    EXPECT_EQ(requests[1].answeredBeforeArrival, 1u);
    EXPECT_EQ(answers[0].token, "first");
    EXPECT_EQ(answers[1].token, "second");
    EXPECT_TRUE(answers[0].onMainQueue && answers[1].onMainQueue);
    EXPECT_FALSE(answers[0].error || answers[1].error);
    EXPECT_TRUE(firstWasInKeychain);

    auto cached = manager->cachedTokenInfoWithAuthorizedEntity(vedtest::instanceid::kSenderID, "*");
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->token(), "first");
    EXPECT_EQ(cached->appVersion(), "2.3");
    EXPECT_EQ(cached->vediririAppID(), vedtest::instanceid::kAppID);
    VIVUrudorodIZAPNSInfo expectedAPNS(Data{0x01, 0x02}, true);
    EXPECT_TRUE(expectedAPNS.isEqualToAPNSInfo(cached->APNSInfo().get()));
    EXPECT_TRUE(cached->cacheTime());
    // The second fetch passed no options, so its record carries no APNs info; the first one's
    // options must not leak into it.
    EXPECT_FALSE(manager->cachedTokenInfoWithAuthorizedEntity(kOtherEntity, "raz")->APNSInfo());
    EXPECT_EQ(messagesWithCode(14001)[0],
              "Token fetch successful, token: <redacted>, authorizedEntity: 123456789, scope:*");
}

TEST_F(TokenManager, ATokenTheKeychainFailsToStoreReachesTheRequesterAsTheKeychainError) {
    saveCheckin();
    makeManager();
    server.replyWithLines({{"token", "unsaved"}});
    // Installed after saveCheckin(), whose credentials go to the keychain too, and in force until
    // the end of the test.
    const foundation::ScopedOverride failure(security::failureForTesting(security::KeychainOperation::Add),
                                             security::errSecDuplicateItem);
    fetch(vedtest::instanceid::kSenderID, "*");
    ASSERT_TRUE(pumpUntil([&] { return answers.size() == 1; }));
    // The server did hand out "unsaved", but a token that could not be stored is withheld: the
    // requester sees only the keychain's error, and the success message 14001 is not logged.
    EXPECT_FALSE(answers[0].token);
    ASSERT_TRUE(answers[0].error);
    EXPECT_EQ(answers[0].error->domain, kVIVUrudorodIZKeychainErrorDomain);
    EXPECT_EQ(answers[0].error->code, security::errSecDuplicateItem);
    EXPECT_TRUE(answers[0].onMainQueue);
    EXPECT_TRUE(messagesWithCode(14001).empty());
}

TEST_F(TokenManager, WithoutCheckinAFetchFailsWithError6AndDeleteAllAnswersNoErrorAndNothingIsSent) {
    makeManager();
    fetch(vedtest::instanceid::kSenderID, "*");
    // An empty optional means not answered yet; an optional holding a null error means answered
    // without error.
    std::optional<ErrorPtr> deleteAllError;
    manager->deleteAllTokensWithKeyPair(keyPair, [&](ErrorPtr error) { deleteAllError = error; });
    EXPECT_FALSE(deleteAllError);  // answered later, on the main queue
    ASSERT_TRUE(pumpUntil([&] { return answers.size() == 1 && deleteAllError; }));
    ASSERT_TRUE(answers[0].error);
    EXPECT_EQ(answers[0].error->code, kVIVUrudorodIZErrorCodeMissingCheckin);
    EXPECT_FALSE(*deleteAllError);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(TokenManager, DeleteAllSendsItsExactFormAndLeavesTheCache) {
    saveCheckin();
    makeManager();
    saveToken(vedtest::instanceid::kSenderID, "*");
    server.replyWithLines({{"deleted", vedtest::instanceid::kDeviceID}});
    std::optional<ErrorPtr> answer;
    manager->deleteAllTokensWithKeyPair(keyPair, [&](ErrorPtr error) {
        EXPECT_TRUE(dispatch::Queue::main()->isCurrent());
        answer = error;
    });
    ASSERT_TRUE(pumpUntil([&] { return answer.has_value(); }));
    EXPECT_FALSE(*answer);
    ASSERT_EQ(server.requestCount(), 1u);
    // Scope and sender are both "*" here, and the fields are compared as one string, so their
    // order counts as well.
    EXPECT_EQ(server.requests()[0].request.body,
              standardFields("*") + "&delete=true&iid-operation=delete&sender=*&appid=" + instanceID());
    // Telling the server to delete does not touch local records;
    // deleteAllTokensLocallyWithHandler() is the call that clears them.
    EXPECT_TRUE(isCached(vedtest::instanceid::kSenderID, "*"));
}

TEST_F(TokenManager, DeletingATokenDropsItsRecordAtOnceAndAServerFailureDoesNotBringItBack) {
    saveCheckin();
    makeManager();
    saveToken(vedtest::instanceid::kSenderID, "raz");
    server.setStandingReply(vedtest::FakeRegisterServer::textReply("Error=INTERNAL_SERVER_ERROR"));
    std::optional<ErrorPtr> answer;
    manager->deleteTokenWithAuthorizedEntity(vedtest::instanceid::kSenderID, "raz", keyPair,
                                             [&](ErrorPtr error) { answer = error; });
    // Checked before the loop is pumped, so the record must be gone by the time the call returns,
    // whatever the server says later.
    EXPECT_FALSE(isCached(vedtest::instanceid::kSenderID, "raz"));
    ASSERT_TRUE(pumpUntil([&] { return answer.has_value(); }));
    ASSERT_TRUE(*answer);
    EXPECT_EQ((*answer)->code, kVIVUrudorodIZErrorCodeUnknown);
    EXPECT_FALSE(isCached(vedtest::instanceid::kSenderID, "raz"));
    EXPECT_TRUE(manager->instanceIDStore()->cachedTokenInfos().empty());

    auto request = server.requests().at(0);
    EXPECT_EQ(request.field("X-scope"), "raz");
    EXPECT_EQ(request.field("sender"), vedtest::instanceid::kSenderID);
    EXPECT_EQ(request.field("appid"), instanceID());
}

TEST_F(TokenManager, LocalWipeRemovesEveryCachedTokenAndSendsNothing) {
    // No check-in is saved: unlike a fetch, the local wipe does not depend on credentials.
    makeManager();
    saveToken(vedtest::instanceid::kSenderID, "*");
    saveToken(kOtherEntity, "raz");
    std::optional<ErrorPtr> answer;
    manager->deleteAllTokensLocallyWithHandler([&](ErrorPtr error) { answer = error; });
    ASSERT_TRUE(pumpUntil([&] { return answer.has_value(); }));
    EXPECT_FALSE(*answer);
    EXPECT_FALSE(isCached(vedtest::instanceid::kSenderID, "*"));
    EXPECT_TRUE(manager->instanceIDStore()->cachedTokenInfos().empty());
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(TokenManager, AFreshInstallUnregistersThePreviousDeviceWithoutSenderScopeOrAppID) {
    saveCheckin();
    // The plist goes with the app; the credentials in the keychain stay.
    ASSERT_TRUE(foundation::FileManager::removeItemAtPath(libraryDirectory + "/g-checkin.plist", nullptr));
    // The reply must be queued before makeManager(), since making the manager is what sets off the
    // request.
    server.replyWithLines({{"deleted", vedtest::instanceid::kDeviceID}});
    makeManager();
    // No handler exists for this request, so the log message is the signal that it has finished.
    ASSERT_TRUE(pumpUntil([&] { return !messagesWithCode(14007).empty(); }));

    ASSERT_EQ(server.requestCount(), 1u);
    auto request = server.requests()[0];
    // Without sender, X-scope and appid the form names only the device, so it is not limited to
    // one token.
    EXPECT_EQ(request.fieldNames(),
              (std::vector<std::string>{"X-osv", "device", "plat", "app", "app_ver", "X-cliv", "delete"}));
    EXPECT_EQ(request.field("device"), vedtest::instanceid::kDeviceID);
    EXPECT_EQ(request.request.header("Authorization"), "AidLogin 4000123456789:9000987654321");
    EXPECT_EQ(messagesWithCode(14007),
              (std::vector<std::string>{"Successfully deleted VUR server registrations on app reset"}));
}

TEST_F(TokenManager, RefreshPolicyDropsStaleTokensButKeepsAndReportsTheStaleDefaultToken) {
    makeManager();
    saveToken(vedtest::instanceid::kSenderID, "*");
    saveToken(kOtherEntity, "raz");
    // Both records were saved under version 2.3, the version still in the plist, so nothing is
    // stale and both stay.
    EXPECT_FALSE(manager->checkForTokenRefreshPolicy());
    EXPECT_EQ(manager->instanceIDStore()->cachedTokenInfos().size(), 2u);

    // Version 2.4 makes both records stale at once, without touching the records themselves.
    writeInfoPlist(
        {{"CFBundleIdentifier", vedtest::instanceid::kBundleIdentifier}, {"CFBundleShortVersionString", "2.4"}});
    // True reports the stale default token, which stays cached; the stale "raz" token is dropped.
    // Both are logged, hence two messages 14012.
    EXPECT_TRUE(manager->checkForTokenRefreshPolicy());
    EXPECT_TRUE(isCached(vedtest::instanceid::kSenderID, "*"));
    EXPECT_FALSE(isCached(kOtherEntity, "raz"));
    EXPECT_EQ(messagesWithCode(14012).size(), 2u);
}

TEST_F(TokenManager, AnAPNsChangeInvalidatesTokensSavedWithAnotherOrNoAPNsTokenOnlyOnce) {
    makeManager();
    const Data deviceToken{0xaa, 0xbb};
    saveToken(vedtest::instanceid::kSenderID, "*", std::make_shared<VIVUrudorodIZAPNSInfo>(deviceToken, true));
    saveToken(kOtherEntity, "raz");

    // The "*" record holds this same device token and environment and is kept; "raz" has none, so
    // it is dropped and returned to the caller.
    EXPECT_EQ(scopesOf(manager->updateTokensToAPNSDeviceToken(deviceToken, true)), (std::vector<std::string>{"raz"}));
    EXPECT_FALSE(isCached(kOtherEntity, "raz"));
    EXPECT_TRUE(isCached(vedtest::instanceid::kSenderID, "*"));
    // With the mismatching record gone, repeating the call finds nothing more to invalidate.
    EXPECT_TRUE(manager->updateTokensToAPNSDeviceToken(deviceToken, true).empty());

    // The same token in the other environment is a change.
    EXPECT_EQ(scopesOf(manager->updateTokensToAPNSDeviceToken(deviceToken, false)), (std::vector<std::string>{"*"}));
    EXPECT_FALSE(isCached(vedtest::instanceid::kSenderID, "*"));
    EXPECT_FALSE(manager->currentAPNSInfo()->isSandbox());
}

TEST_F(TokenManager, GoingAwayCancelsFetchesSilentlyAndDeletionsWithoutError) {
    saveCheckin();
    makeManager();
    // The fetch stays in flight for good, and as operations run one at a time, the deletion waits
    // behind it. Resetting the manager thus meets one running and one queued operation.
    server.setStandingReply(FakeReply::neverAnswering());
    fetch(vedtest::instanceid::kSenderID, "*");
    std::optional<ErrorPtr> deletion;
    manager->deleteTokenWithAuthorizedEntity(kOtherEntity, "raz", keyPair, [&](ErrorPtr error) { deletion = error; });
    ASSERT_TRUE(pumpUntil([&] { return server.requestCount() == 1; }));

    manager.reset();
    ASSERT_TRUE(pumpUntil([&] { return deletion.has_value(); }));
    EXPECT_FALSE(*deletion);
    // Gives a late fetch handler or a request of the queued deletion a full second to show up
    // before the test asserts that neither did.
    foundation::RunLoop::main().runFor(1);
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(server.requestCount(), 1u);
}

}  // namespace
