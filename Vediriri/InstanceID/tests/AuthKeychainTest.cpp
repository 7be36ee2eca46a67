/*
 * Checks the keychain wrapper that puts a cache in front of keychain items sharing one identifier.
 * The tests work on two levels: they call the wrapper as the library would, and they read or add
 * items directly through the security calls, so that a difference between cache and keychain
 * becomes visible. Writes change the cache at once, reach the keychain on its own queue and report
 * through a handler on the main queue, so the tests drain the first queue or pump the second
 * depending on which stage they look at.
 */
#include <gtest/gtest.h>

#include "InstanceIDTestFixture.h"
#include "Vediriri/Core/VEDLogger.h"
#include "Vediriri/InstanceID/VIVUrudorodIZAuthKeychain.h"
#include "platform/security/SecItem.h"
#include "platform/utilities/Logger.h"
#include "testing/Bytes.h"

namespace {

using foundation::Data;
using foundation::Dictionary;
using foundation::ErrorPtr;
using foundation::Value;

using vedtest::bytes;

// What the keychain itself holds for a pair, read past any cache.
std::vector<Data> stored(const std::string& generic, const std::string& service, const std::string& account) {
    // Returning data and matching all makes a successful result an array of data values, which the
    // unchecked dereferences below rely on.
    Dictionary query = VIVUrudorodIZAuthKeychain::keychainQueryForService(service, account, generic);
    query[security::kSecReturnData] = true;
    query[security::kSecMatchLimit] = security::kSecMatchLimitAll;
    Value result;
    // Every failure status reads as an empty list, whether nothing matched or the keychain
    // refused.
    if (security::SecItemCopyMatching(query, &result) != security::errSecSuccess) return {};
    std::vector<Data> items;
    for (const auto& item : *result.array()) items.push_back(*item.data());
    return items;
}

// Adds the item with a direct security call, so the wrapper's cache learns nothing of it. A failed
// assertion here returns from this helper only; the calling test runs on.
void storeBehindTheCache(const std::string& generic, const std::string& service, const std::string& account,
                         std::string_view data) {
    Dictionary query = VIVUrudorodIZAuthKeychain::keychainQueryForService(service, account, generic);
    query[security::kSecValueData] = bytes(data);
    ASSERT_EQ(security::SecItemAdd(query), security::errSecSuccess);
}

// Waits until every keychain call queued so far has run (a lookup queues behind them).
void drainKeychainQueue() {
    // The empty block is enough, because sync returns only once it has run. The main queue is not
    // pumped here, so handlers waiting there are still uncalled afterwards.
    VIVUrudorodIZKeychain::sharedInstance()->keychainOperationQueue()->sync([] {});
}

struct HandlerResult {
    bool called = false;
    ErrorPtr error;
    // The closure holds a pointer to this object, so a HandlerResult has to stay in scope until
    // its handler has run. That is why the tests pump until called is set.
    VIVUrudorodIZKeychainHandler handler() {
        return [this](ErrorPtr e) {
            called = true;
            error = e;
        };
    }
};

class AuthKeychainTest : public vedtest::instanceid::InstanceIDTestFixture {
protected:
    // The identifier becomes the generic attribute of the items, so items added directly under the
    // same string are visible to this object.
    VIVUrudorodIZAuthKeychain keychain{"com.vazuru.iid-tokens"};
};

TEST_F(AuthKeychainTest, QueriesLeaveOutEmptyAndWildcardValues) {
    EXPECT_EQ(VIVUrudorodIZAuthKeychain::keychainQueryForService("svc", "acc", "gen"),
              (Dictionary{{security::kSecClass, security::kSecClassGenericPassword},
                          {security::kSecAttrGeneric, "gen"},
                          {security::kSecAttrAccount, "acc"},
                          {security::kSecAttrService, "svc"}}));
    // An attribute left out of a keychain query restricts nothing, so this query matches generic
    // passwords of any service, account and identifier.
    EXPECT_EQ(VIVUrudorodIZAuthKeychain::keychainQueryForService("*", "", "*"),
              (Dictionary{{security::kSecClass, security::kSecClassGenericPassword}}));
}

TEST_F(AuthKeychainTest, LookupsAreCachedEvenWhenEmptyButWildcardLookupsNever) {
    // This lookup finds nothing and stores that empty result, which hides the item added next.
    EXPECT_TRUE(keychain.itemsMatchingService("entity:*", "app").empty());
    storeBehindTheCache("com.vazuru.iid-tokens", "entity:*", "app", "token");
    EXPECT_TRUE(keychain.itemsMatchingService("entity:*", "app").empty()) << "the empty entry is cached";
    EXPECT_FALSE(keychain.dataForService("entity:*", "app"));

    // Wildcard lookups always read the keychain and fill no cache entry.
    EXPECT_EQ(keychain.itemsMatchingService("*", "app"), std::vector<Data>{bytes("token")});
    storeBehindTheCache("com.vazuru.iid-tokens", "other:*", "app", "second");
    EXPECT_EQ(keychain.itemsMatchingService("*", "app"), (std::vector<Data>{bytes("token"), bytes("second")}));
    // The pair "other:*" was returned by a wildcard lookup but never looked up by itself. As
    // wildcard lookups cache nothing, this one reads the keychain and finds the new item.
    EXPECT_EQ(keychain.dataForService("other:*", "app"), bytes("second"));

    // Another identifier never sees these items.
    VIVUrudorodIZAuthKeychain checkin("com.vazuru.iid");
    EXPECT_TRUE(checkin.itemsMatchingService("*", "app").empty());
}

TEST_F(AuthKeychainTest, AStoreAnswersAtOnceAndReplacesTheItemInOneKeychainWrite) {
    storeBehindTheCache("com.vazuru.iid-tokens", "entity:*", "app", "old");
    // Besides checking the old value, this fills the cache, so the next read shows that the store
    // replaced a cached entry.
    ASSERT_EQ(keychain.dataForService("entity:*", "app"), bytes("old"));

    HandlerResult result;
    keychain.setData(bytes("new"), "entity:*", std::nullopt, "app", result.handler());
    EXPECT_EQ(keychain.dataForService("entity:*", "app"), bytes("new"));

    // The keychain queue swaps old for new in one step; the handler waits for the main queue.
    drainKeychainQueue();
    EXPECT_EQ(stored("com.vazuru.iid-tokens", "entity:*", "app"), std::vector<Data>{bytes("new")});
    // The keychain write is done, but this thread has only blocked on the keychain queue and not
    // yet run the main queue.
    EXPECT_FALSE(result.called);

    ASSERT_TRUE(pumpUntil([&] { return result.called; }));
    EXPECT_FALSE(result.error);
    // Without a match limit a single item comes back, so its attributes can be searched directly
    // instead of through an array.
    Dictionary query = keychain.keychainQueryForService("entity:*", "app");
    query[security::kSecReturnAttributes] = true;
    Value attributes;
    ASSERT_EQ(security::SecItemCopyMatching(query, &attributes), security::errSecSuccess);
    EXPECT_EQ(*attributes.find(security::kSecAttrAccessible), Value(security::kSecAttrAccessibleAlwaysThisDeviceOnly));
}

TEST_F(AuthKeychainTest, StoringEmptyDataRemovesThePair) {
    storeBehindTheCache("com.vazuru.iid-tokens", "entity:*", "app", "old");
    HandlerResult result;
    keychain.setData({}, "entity:*", std::nullopt, "app", result.handler());
    ASSERT_TRUE(pumpUntil([&] { return result.called; }));
    EXPECT_FALSE(result.error);
    EXPECT_TRUE(stored("com.vazuru.iid-tokens", "entity:*", "app").empty());
    // The cache now holds an item of zero bytes, so the answer is present but empty. That differs
    // from a pair never stored, for which dataForService gives nothing.
    EXPECT_EQ(keychain.dataForService("entity:*", "app"), Data{});
}

TEST_F(AuthKeychainTest, AWildcardStoreFailsAtOnceAndTouchesNothing) {
    storeBehindTheCache("com.vazuru.iid-tokens", "entity:*", "app", "old");
    // One pair has the wildcard as service, the other as account. Only a value that is exactly "*"
    // counts: "entity:*" is an ordinary service name.
    for (auto [service, account] : {std::pair{"*", "app"}, std::pair{"entity:*", "*"}}) {
        HandlerResult result;
        keychain.setData(bytes("new"), service, std::nullopt, account, result.handler());
        ASSERT_TRUE(result.called) << "called on the caller's thread before returning";
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error->domain, "com.vazuru.iid");
        EXPECT_EQ(result.error->code, -1301);
    }
    // The same refusal must work without a handler to tell. The short run of the main loop gives a
    // wrongly queued write time to show before the keychain is read.
    keychain.setData(bytes("new"), "*", std::nullopt, "app", nullptr);
    foundation::RunLoop::main().runFor(0.1);
    EXPECT_EQ(stored("com.vazuru.iid-tokens", "entity:*", "app"), std::vector<Data>{bytes("old")});
    EXPECT_EQ(keychain.dataForService("entity:*", "app"), bytes("old"));
}

TEST_F(AuthKeychainTest, RemovalsClearTheCacheAtOnceAndDeleteLater) {
    storeBehindTheCache("com.vazuru.iid-tokens", "a:*", "app", "1");
    storeBehindTheCache("com.vazuru.iid-tokens", "b:*", "app", "2");
    // This item has the same account but another identifier, so the wildcard removal below must
    // leave it alone.
    storeBehindTheCache("com.vazuru.iid", "checkin", "app", "credentials");
    ASSERT_EQ(keychain.dataForService("a:*", "app"), bytes("1"));

    HandlerResult missing;
    keychain.removeItemsMatchingService("none:*", "app", missing.handler());
    ASSERT_TRUE(pumpUntil([&] { return missing.called; }));
    EXPECT_FALSE(missing.error) << "removing nothing is no error";

    HandlerResult all;
    keychain.removeItemsMatchingService("*", "app", all.handler());
    // The value "1" was cached above. Reading before any pumping shows that the removal does not
    // wait for its handler to clear the cache.
    EXPECT_TRUE(keychain.itemsMatchingService("a:*", "app").empty());
    ASSERT_TRUE(pumpUntil([&] { return all.called; }));
    EXPECT_FALSE(all.error);
    EXPECT_TRUE(stored("com.vazuru.iid-tokens", "*", "app").empty());
    EXPECT_EQ(stored("com.vazuru.iid", "checkin", "app"), std::vector<Data>{bytes("credentials")});
}

TEST_F(AuthKeychainTest, KeychainFailuresReachTheHandlerAndTheCacheKeepsTheNewValue) {
    VEDSetLoggerLevel(VEDLoggerLevelDebug);
    utilities::LoggerCapture capture;
    storeBehindTheCache("com.vazuru.iid-tokens", "entity:*", "app", "old");
    {
        // The forced failure lasts until the end of this block and covers both additions in it.
        const foundation::ScopedOverride failure(security::failureForTesting(security::KeychainOperation::Add),
                                                 security::errSecMissingEntitlement);
        HandlerResult result;
        keychain.setData(bytes("new"), "entity:*", std::nullopt, "app", result.handler());
        ASSERT_TRUE(pumpUntil([&] { return result.called; }));
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error->domain, "com.vazuru.iid");
        // This is the value of errSecMissingEntitlement: the keychain status is passed on
        // unchanged as the error code.
        EXPECT_EQ(result.error->code, -34018);
        EXPECT_TRUE(capture.containsCode("I-IID023001"));
        // Cache and keychain now disagree: readers in this process get "new", while the keychain
        // still holds "old".
        EXPECT_EQ(keychain.dataForService("entity:*", "app"), bytes("new"));
        EXPECT_EQ(stored("com.vazuru.iid-tokens", "entity:*", "app"), std::vector<Data>{bytes("old")})
            << "the old item stays when the new one cannot be added";

        // Without a handler a failed addition is not even logged.
        capture.clear();
        VIVUrudorodIZKeychain::sharedInstance()->addItemWithQuery(
            {{security::kSecClass, security::kSecClassGenericPassword}, {security::kSecValueData, bytes("x")}},
            nullptr);
        // The addition has to have run before the log is checked, or the missing line would prove
        // nothing.
        drainKeychainQueue();
        EXPECT_FALSE(capture.containsCode("I-IID023001"));
    }

    // A removal that fails stops the store before anything is added.
    const foundation::ScopedOverride failure(security::failureForTesting(security::KeychainOperation::Delete),
                                             security::errSecIO);
    // Additions work again here, as their override ended with the block above. Only the deletion
    // can fail, and the old item surviving shows that the store went no further.
    HandlerResult refused;
    keychain.setData(bytes("newer"), "entity:*", std::nullopt, "app", refused.handler());
    ASSERT_TRUE(pumpUntil([&] { return refused.called; }));
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code, security::errSecIO);
    EXPECT_TRUE(capture.containsCode("I-IID023002"));
    EXPECT_EQ(stored("com.vazuru.iid-tokens", "entity:*", "app"), std::vector<Data>{bytes("old")});
}

}  // namespace
