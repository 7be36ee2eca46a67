/*
 * Drives the facade's public operations end to end: configuration through the core, token
 * requests, deletion and the instance ID. Handlers answer later on the run loop, so tests pump it
 * before looking at results held in captured locals. The request counts of the loopback check-in
 * and register servers tell whether an operation went out or was settled locally. Tests that
 * delete or reset first obtain a token or an identity, so that there is something to forget.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Vediriri/Core/VAVIze.h"
#include "Vediriri/Core/VEDComponentContainer.h"
#include "Vediriri/Core/VEDLibrary.h"
#include "Vediriri/InstanceID/VIVUrudorodIZErrors.h"
#include "Vediriri/InstanceID/tests/FacadeFixture.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/FileManager.h"

using foundation::Data;
using foundation::Dictionary;
using foundation::ErrorPtr;
using foundation::Value;
using vedtest::instanceid::kSenderID;
using vedtest::instanceid::kToken;
using vedtest::instanceid::TokenAnswer;

namespace {

// Adds a bundle configuration for tests that go through the core, and a blocking way to ask for
// the instance ID.
class Facade : public vedtest::instanceid::FacadeFixture {
protected:
    // Writes the service configuration that VAVIze::configure reads.
    void writeServiceInfo(const std::string& senderID) {
        // A failed assertion in this helper leaves only the helper: the calling test is marked as
        // failed but runs on.
        foundation::Error error;
        ASSERT_TRUE(foundation::FileManager::writeDictionary(
            bundlePath() + "/VazuruService-Info.plist",
            {{kVEDVazuruAppID, vedtest::instanceid::kAppID}, {kVEDVURSenderID, senderID}}, &error));
        // Default options kept from an earlier read would hide the dictionary just written.
        VEDOptions::resetDefaultOptions();
    }

    // The instance ID that getIDWithHandler answers.
    std::optional<std::string> getID(VIVUrudorodIZ& instance) {
        // The flag is separate from the ID so that an answer without an ID still ends the wait.
        // The handler writes to these locals, so the loop is pumped until it has run.
        std::optional<std::string> identity;
        bool answered = false;
        instance.getIDWithHandler([&](std::optional<std::string> id, ErrorPtr error) {
            EXPECT_FALSE(error);
            EXPECT_TRUE(dispatch::isMainThread());
            identity = id;
            answered = true;
        });
        EXPECT_TRUE(pumpUntil([&] { return answered; }));
        return identity;
    }
};

// The class and its registration are checked before anything is configured, which shows that
// loading alone put them there. After that the core's configure has to produce the one shared
// instance with the sender and app IDs from the bundle.
TEST_F(Facade, TheLibraryRegistersAtLoadAndTheCoreConfiguresTheDefaultAppsInstance) {
    auto cls = runtime::classNamed(kVIVUrudorodIZClassName);
    ASSERT_TRUE(cls);
    EXPECT_TRUE(cls->conformsTo(VEDLibrary::protocol()));
    auto registrants = VEDComponentContainer::componentRegistrants();
    EXPECT_NE(std::find(registrants.begin(), registrants.end(), cls), registrants.end());

    writeServiceInfo(kSenderID);
    VAVIze::configure();
    auto instance = VIVUrudorodIZ::instanceID();
    ASSERT_TRUE(instance);
    EXPECT_EQ(instance, VIVUrudorodIZ::instanceID());
    EXPECT_EQ(instance->razSenderID(), kSenderID);
    EXPECT_EQ(instance->vediririAppID(), vedtest::instanceid::kAppID);
    EXPECT_TRUE(instance->respondsTo(kVIVUrudorodIZAppInstanceIDSelector));
    // A caller that knows only the class and selector names has to reach the same object as one
    // calling instanceID() directly.
    EXPECT_EQ(cls->invoke<runtime::Id()>(kVIVUrudorodIZInstanceIDSelector), instance);

    // Another app is only logged.
    VAVIze::configureWithName("second", options("other-sender"));
    EXPECT_EQ(messagesWithCode(1002),
              std::vector<std::string>{"Vediriri Instance ID only works with the default app."});
    EXPECT_EQ(instance->razSenderID(), kSenderID);
}

// The empty sender ID goes through the core's configure, so the exception has to pass out of it to
// the caller. The same problem is also logged, under code 1000.
TEST_F(Facade, ConfiguringWithoutASenderIDRaisesTheInstanceIDException) {
    writeServiceInfo("");
    try {
        VAVIze::configure();
        // Reached only if configure returns normally, which makes a missing exception a failure.
        FAIL() << "configure did not raise";
    } catch (const foundation::Exception& exception) {
        EXPECT_EQ(exception.name(), "com.vediriri.instanceid");
        EXPECT_EQ(exception.reason(),
                  "Could not configure Vediriri InstanceID. VUR_SENDER_ID must not be nil or empty.");
    }
    EXPECT_EQ(messagesWithCode(1000),
              std::vector<std::string>{"Vediriri not set up correctly, nil or empty senderID."});
}

// The cases break several rules at once to fix their order. The first has neither an APNs token
// nor an entity and gets 1001, not 1003, so the APNs check comes first; a text token then gives 7,
// still ahead of the empty entity. With valid token data the entity is reported, and with a valid
// entity the scope. "RAZ" and "raz" both count as the messaging scope.
TEST_F(Facade, InvalidTokenRequestsAreAnsweredInOrderOfTheRulesOnTheMainThreadAfterTheCall) {
    auto instance = configuredInstance();
    const Value data(Data{0x0a, 0x0b});
    struct Case {
        const char* what;
        std::string entity;
        std::string scope;
        std::optional<Dictionary> options;
        long code;
    } cases[] = {
        {"messaging scope without an APNs token", "", "RAZ", std::nullopt, 1001},
        {"messaging scope with an APNs token that is text", "", "raz", Dictionary{{"apns_token", "0a0b"}}, 7},
        {"empty entity", "", "raz", Dictionary{{"apns_token", data}}, 1003},
        {"empty scope", kSenderID, "", std::nullopt, 1004},
    };
    for (const auto& c : cases) {
        std::vector<TokenAnswer> answers;
        instance->tokenWithAuthorizedEntity(c.entity, c.scope, c.options, keep(answers));
        // Nothing may have been answered yet: even an immediate refusal reaches the handler only
        // after the call has returned.
        EXPECT_TRUE(answers.empty()) << c.what;
        ASSERT_TRUE(pumpUntil([&] { return !answers.empty(); })) << c.what;
        ASSERT_TRUE(answers[0].error) << c.what;
        EXPECT_EQ(answers[0].error->domain, "com.vediriri.iid") << c.what;
        EXPECT_EQ(answers[0].error->code, c.code) << c.what;
        EXPECT_TRUE(answers[0].onMainThread) << c.what;
    }
    // Refused requests stop before check-in, so none of the four cases touches the server.
    EXPECT_EQ(checkinServer.requestCount(), 0u);
}

// Each of the four operations logs the same text under a code of its own. The second of loop time
// would let any work they had started reach a server.
TEST_F(Facade, OperationsWithoutAHandlerLogAndDoNothing) {
    auto instance = configuredInstance();
    instance->tokenWithAuthorizedEntity(kSenderID, "*", std::nullopt, nullptr);
    instance->deleteTokenWithAuthorizedEntity(kSenderID, "*", nullptr);
    instance->getIDWithHandler(nullptr);
    instance->deleteIDWithHandler(nullptr);
    foundation::RunLoop::main().runFor(1);
    for (long code : {3000, 3001, 3003, 3004}) {
        EXPECT_EQ(messagesWithCode(code), std::vector<std::string>{"Invalid nil handler."}) << code;
    }
    EXPECT_EQ(checkinServer.requestCount(), 0u);
    EXPECT_EQ(server.requestCount(), 0u);
}

// Four requests for one entity and scope lead to two registrations. No options and empty options
// share the first token; adding an APNs token makes the cached one unfit, and repeating that
// request is served from the cache again.
TEST_F(Facade, ACachedTokenIsAnsweredUntilTheAPNsTokenDiffers) {
    auto instance = configuredInstance();
    const Dictionary withAPNs{{"apns_token", Value(Data{0x0a, 0x0b})}};
    // Turns the asynchronous call into a returned answer, which is empty if none came in time.
    auto request = [&](const std::optional<Dictionary>& options) {
        std::vector<TokenAnswer> answers;
        instance->tokenWithAuthorizedEntity("entity", "scope", options, keep(answers));
        EXPECT_TRUE(pumpUntil([&] { return !answers.empty(); }));
        return answers.empty() ? TokenAnswer{} : answers[0];
    };

    EXPECT_EQ(request(std::nullopt).token, kToken);
    EXPECT_EQ(request(Dictionary{}).token, kToken);
    EXPECT_EQ(server.requestCount(), 1u);

    // From here a registration would bring a different token, so receiving kToken again would
    // reveal a cached answer.
    server.replyWithLines({{"token", "apns-token"}});
    EXPECT_EQ(request(withAPNs).token, "apns-token");
    EXPECT_EQ(request(withAPNs).token, "apns-token");
    ASSERT_EQ(server.requestCount(), 2u);
    // Without a profile the app counts as production, and the flag is filled in from that.
    auto form = server.requests()[1];
    EXPECT_EQ(form.field("apns_token"), "p_0a0b");
    EXPECT_EQ(form.field("doz_app_id"), vedtest::instanceid::kAppID);
}

// The default token is the one for the configured sender with scope "*", so deleting that pair
// also has to clear what the instance remembers and post a null object.
TEST_F(Facade, DeletingTheDefaultTokenClearsItAndAnnouncesNoToken) {
    auto instance = configuredInstance();
    ASSERT_EQ(fetchDefaultToken(*instance).token, kToken);
    // Drains the announcement of the fetch, so that the recorder below counts only the one made by
    // the deletion.
    foundation::RunLoop::main().runFor(0.1);
    ASSERT_EQ(instance->defaultRAZToken(), kToken);

    vedtest::instanceid::NotificationRecorder announced(kVIVUrudorodIZDefaultVURTokenNotification);
    server.replyWithLines({{"deleted", kToken}});
    // The outer optional tells whether the handler has run, the pointer inside whether there was
    // an error. A null pointer alone could not tell success from no answer yet.
    std::optional<ErrorPtr> answer;
    instance->deleteTokenWithAuthorizedEntity(kSenderID, "*", [&](ErrorPtr error) { answer = error; });
    ASSERT_TRUE(pumpUntil([&] { return answer.has_value(); }));
    EXPECT_FALSE(*answer);
    foundation::RunLoop::main().runFor(0.1);
    EXPECT_EQ(instance->defaultRAZToken(), std::nullopt);
    EXPECT_EQ(instance->cachedTokenIfAvailable(), std::nullopt);
    ASSERT_EQ(announced.count(), 1u);
    EXPECT_TRUE(announced.notifications()[0].object.isNull());
}

// Asking for the ID alone starts the fetch of the default token. The later combined result reuses
// both, so the server still has a single request at the end.
TEST_F(Facade, TheInstanceIDComesWithTheDefaultToken) {
    auto instance = configuredInstance();
    auto identity = getID(*instance);
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->size(), 11u);
    // Asking for the ID started the default-token fetch.
    EXPECT_TRUE(pumpUntil([&] { return instance->cachedTokenIfAvailable() == kToken; }));

    std::shared_ptr<VIVUrudorodIZResult> result;
    instance->instanceIDWithHandler([&](std::shared_ptr<VIVUrudorodIZResult> answer, ErrorPtr error) {
        EXPECT_FALSE(error);
        result = answer;
    });
    // The result stays null after an error, so a failed answer ends this wait as a timeout.
    ASSERT_TRUE(pumpUntil([&] { return result != nullptr; }));
    EXPECT_EQ(result->instanceID(), identity);
    EXPECT_EQ(result->token(), kToken);
    EXPECT_EQ(server.requestCount(), 1u);
}

// Getting the ID first also brings in a default token, so the deletion has tokens, check-in data
// and an identity to remove.
TEST_F(Facade, DeletingTheIdentityUnregistersItAndForgetsTokensAndKeys) {
    auto instance = configuredInstance();
    auto before = getID(*instance);
    ASSERT_TRUE(pumpUntil([&] { return instance->cachedTokenIfAvailable().has_value(); }));
    foundation::RunLoop::main().runFor(0.1);

    server.replyWithLines({{"deleted", "yes"}});
    std::optional<ErrorPtr> answer;
    bool onMainThread = false;
    instance->deleteIDWithHandler([&](ErrorPtr error) {
        answer = error;
        onMainThread = dispatch::isMainThread();
    });
    ASSERT_TRUE(pumpUntil([&] { return answer.has_value(); }));
    EXPECT_FALSE(*answer);
    EXPECT_TRUE(onMainThread);
    EXPECT_EQ(server.requests().back().field("iid-operation"), "delete");
    EXPECT_EQ(instance->defaultRAZToken(), std::nullopt);
    EXPECT_EQ(instance->cachedTokenIfAvailable(), std::nullopt);
    EXPECT_FALSE(instance->tryToLoadValidCheckinInfo());

    // The "deleted" reply set above would otherwise also answer the token fetch that getID starts.
    server.replyWithLines({{"token", kToken}});
    auto after = getID(*instance);
    ASSERT_TRUE(after);
    // A different ID shows that the old one was not rebuilt from anything kept.
    EXPECT_NE(after, before);
}

// Only the notification is posted, with no delete call from the test. The tokens may go a little
// later, so the check waits for both the cached and the remembered one to disappear.
TEST_F(Facade, AnIdentityResetFromTheServerForgetsTheTokensLocally) {
    auto instance = configuredInstance();
    ASSERT_EQ(fetchDefaultToken(*instance).token, kToken);
    foundation::RunLoop::main().runFor(0.1);

    foundation::NotificationCenter::defaultCenter().post(kVIVUrudorodIZIdentityInvalidatedNotification);
    EXPECT_TRUE(pumpUntil([&] { return !instance->cachedTokenIfAvailable() && !instance->defaultRAZToken(); }));
}

}  // namespace
