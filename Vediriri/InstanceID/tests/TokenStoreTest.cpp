/*
 * Exercises the APNs record, the token record and the token store, from the smallest piece up.
 * Records go through KeyedArchiver and back, and damaged ones are forged field by field with
 * RawTokenArchive so that the real decoder meets input its own encoder would not write. The
 * freshness tests rest on the fixture's clock, the stored locale and the current app version and
 * app ID, which have to be in place before isFresh() is asked. The store tests write through the
 * store or straight into the keychain, pump until the completion has run, and then read back,
 * often through a second store.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "Vediriri/InstanceID/VIVUrudorodIZAPNSInfo.h"
#include "Vediriri/InstanceID/VIVUrudorodIZTokenInfo.h"
#include "Vediriri/InstanceID/VIVUrudorodIZTokenStore.h"
#include "Vediriri/InstanceID/tests/StoreFixture.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/security/Testing.h"

using foundation::Data;
using foundation::Date;
using foundation::Dictionary;
using foundation::KeyedArchiver;
using foundation::KeyedUnarchiver;
using foundation::Value;

namespace {

// The text "abcd01" in the options test spells these same bytes in hex, so that case fails on the
// type of the value and not on its content.
const Data kDeviceToken{0xAB, 0xCD, 0x01};

// Writes arbitrary fields under the token record's class name, as a damaged or foreign
// writer might have left them.
struct RawTokenArchive : foundation::Coding {
    Dictionary fields;
    // The unarchiver is asked for a VIVUrudorodIZTokenInfo, so the archive has to carry that
    // class's name for the forged fields to reach its decoder.
    std::string_view archiveClassName() const override { return VIVUrudorodIZTokenInfo::kArchiveClassName; }
    void encodeWithCoder(KeyedArchiver& coder) const override {
        // Each value is written with the type it has in the dictionary, which lets a case put a
        // number or a text where the record expects something else.
        for (const auto& [key, value] : fields) coder.encodeObject(value, key);
    }
};

// The starting point that the decoding cases spoil one key at a time. It has no "apns_info", so a
// decoded record shows an APNs info only if a case supplies a readable one. The version and app ID
// are mere fillers; a test that goes on to ask isFresh() has to replace them with the current
// ones.
Dictionary completeTokenFields() {
    return {{"authorized_entity", Value("entity")},
            {"scope", Value("*")},
            {"token", Value("tok")},
            {"app_version", Value("1.0")},
            {"vediriri_app_id", Value("app")},
            {"cache_time", Value(Date(5))}};
}

// Forges an archive from the fields and runs the record's own decoder on it. Null means that the
// decoder refused the record.
std::shared_ptr<VIVUrudorodIZTokenInfo> decodeToken(const Dictionary& fields) {
    RawTokenArchive archive;
    archive.fields = fields;
    return KeyedUnarchiver::unarchivedObjectOfClass<VIVUrudorodIZTokenInfo>(
        KeyedArchiver::archivedDataWithRootObject(archive));
}

}  // namespace

// ---- APNs record ----

TEST(APNSInfo, IsMadeFromTokenOptionsOnlyWithDataAndANumber) {
    // Each refused case spoils one entry and leaves the other usable, so a null result points at
    // that entry. A missing flag is refused and not read as "production".
    struct Case {
        const char* what;
        Dictionary options;
        bool made;
    } cases[] = {
        {"data and number", {{"apns_token", Value(kDeviceToken)}, {"apns_sandbox", Value(true)}}, true},
        {"no sandbox flag", {{"apns_token", Value(kDeviceToken)}}, false},
        {"token as text", {{"apns_token", Value("abcd01")}, {"apns_sandbox", Value(1)}}, false},
        {"flag as text", {{"apns_token", Value(kDeviceToken)}, {"apns_sandbox", Value("YES")}}, false},
    };
    for (const auto& c : cases) {
        auto info = VIVUrudorodIZAPNSInfo::initWithTokenOptionsDictionary(c.options);
        EXPECT_EQ(info != nullptr, c.made) << c.what;
        if (info) {
            EXPECT_EQ(info->deviceToken(), kDeviceToken);
            EXPECT_TRUE(info->isSandbox());
        }
    }
}

TEST(APNSInfo, EqualityAndArchiveRoundTrip) {
    VIVUrudorodIZAPNSInfo sandbox(kDeviceToken, true);
    VIVUrudorodIZAPNSInfo production(kDeviceToken, false);
    // A second object with equal contents, so that equality has to compare the fields and can't
    // rest on the address.
    VIVUrudorodIZAPNSInfo sandboxAgain(kDeviceToken, true);
    EXPECT_FALSE(sandbox.isEqualToAPNSInfo(&production));
    EXPECT_TRUE(sandbox.isEqualToAPNSInfo(&sandboxAgain));
    EXPECT_TRUE(sandbox.isEqualToAPNSInfo(&sandbox));
    EXPECT_FALSE(sandbox.isEqualToAPNSInfo(nullptr));

    auto back = KeyedUnarchiver::unarchivedObjectOfClass<VIVUrudorodIZAPNSInfo>(
        KeyedArchiver::archivedDataWithRootObject(sandbox));
    // The next check dereferences the result, so a failed decode has to end the test here.
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqualToAPNSInfo(&sandbox));
}

// ---- Token record ----

class TokenInfo : public vedtest::instanceid::StoreFixture {
protected:
    // Builds a record with the current app version and app ID, which leaves its age and the stored
    // locale as the things that can make it stale. cacheTime is in seconds on the same scale as
    // the fixture's clock.
    std::shared_ptr<VIVUrudorodIZTokenInfo> savedRecord(double cacheTime) {
        auto info = std::make_shared<VIVUrudorodIZTokenInfo>("entity", "*", "token", VIVUrudorodIZCurrentAppVersion(),
                                                             vedtest::instanceid::kAppID);
        info->setCacheTime(Date(cacheTime));
        return info;
    }
};

TEST_F(TokenInfo, FreshnessFollowsAgeAppVersionAppIDAndLocale) {
    // Has to come first: without a stored locale no record is fresh, as the next test shows, and
    // the age checks below would fail for that reason.
    storeCurrentLocale();
    const double now = 1'700'000'000;
    clock().setNow(now);

    // The limit is 604'800 seconds, which is 7 * 24 * 3600 or seven days, and it is exclusive: an
    // age of 604'799 passes and 604'800 does not. The third check has an age of -3600, which is
    // below the limit as well.
    EXPECT_TRUE(savedRecord(now - 604'799)->isFresh());
    EXPECT_FALSE(savedRecord(now - 604'800)->isFresh());
    EXPECT_TRUE(savedRecord(now + 3600)->isFresh()) << "a cache time in the future counts as young";

    auto unsaved = savedRecord(now);
    // A record without a cache time has no age to judge and counts as stale, even though
    // everything else about it is current.
    unsaved->setCacheTime(std::nullopt);
    EXPECT_FALSE(unsaved->isFresh());

    // Every case has one wrong field, with an age of zero and the locale stored. A missing value
    // and a differing one are logged under the same code, one code for the version and another for
    // the app ID.
    struct Case {
        const char* what;
        std::optional<std::string> appVersion;
        std::optional<std::string> appID;
        long loggedCode;
    } cases[] = {
        {"no app version", std::nullopt, vedtest::instanceid::kAppID, kVIVUrudorodIZMessageCodeTokenManager004},
        {"older app version", "0.9", vedtest::instanceid::kAppID, kVIVUrudorodIZMessageCodeTokenManager004},
        {"no app ID", VIVUrudorodIZCurrentAppVersion(), std::nullopt, kVIVUrudorodIZMessageCodeTokenInfo001},
        {"other app ID", VIVUrudorodIZCurrentAppVersion(), "1:1:ios:other", kVIVUrudorodIZMessageCodeTokenInfo001},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so that the count of one below covers this case alone.
        log.clear();
        VIVUrudorodIZTokenInfo info("entity", "*", "token", c.appVersion, c.appID);
        info.setCacheTime(Date(now));
        EXPECT_FALSE(info.isFresh()) << c.what;
        EXPECT_EQ(messagesWithCode(c.loggedCode).size(), 1u) << c.what;
    }
    // The log still holds the message of the last case, so this check needs "other app ID" to stay
    // last in the table. The message names the record's ID first and the current one second.
    EXPECT_EQ(messagesWithCode(kVIVUrudorodIZMessageCodeTokenInfo001).back(),
              "Invalidating cached token due to Vediriri App IID change from 1:1:ios:other to 1:123456789:ios:abcdef");
}

TEST_F(TokenInfo, NoRecordIsFreshWhileNoLocaleIsStored) {
    clock().setNow(1'700'000'000);
    // Pins down the starting state. The record below has an age of zero and the current version
    // and app ID, so the missing locale is the one reason left to refuse it.
    EXPECT_FALSE(storedLocale());
    EXPECT_FALSE(savedRecord(1'700'000'000)->isFresh());
    EXPECT_EQ(messagesWithCode(kVIVUrudorodIZMessageCodeTokenInfo002),
              std::vector<std::string>{"Invalidating cached token due to locale change"});
    EXPECT_FALSE(storedLocale()) << "the freshness test stores nothing";
}

TEST_F(TokenInfo, ArchiveRoundTripKeepsEveryField) {
    // The quarter second shows that fractions survive the archive. It has an exact binary form, so
    // the cache time can be compared with plain equality further down.
    auto info = savedRecord(1'699'000'000.25);
    info->setAPNSInfo(std::make_shared<VIVUrudorodIZAPNSInfo>(kDeviceToken, true));
    auto back = KeyedUnarchiver::unarchivedObjectOfClass<VIVUrudorodIZTokenInfo>(
        KeyedArchiver::archivedDataWithRootObject(*info));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->authorizedEntity(), "entity");
    EXPECT_EQ(back->scope(), "*");
    EXPECT_EQ(back->token(), "token");
    EXPECT_EQ(back->appVersion(), VIVUrudorodIZCurrentAppVersion());
    EXPECT_EQ(back->vediririAppID(), vedtest::instanceid::kAppID);
    EXPECT_EQ(back->cacheTime(), Date(1'699'000'000.25));
    ASSERT_TRUE(back->APNSInfo());
    // Decoding makes a new APNs record, so the two are compared by content and not by pointer.
    EXPECT_TRUE(back->APNSInfo()->isEqualToAPNSInfo(info->APNSInfo().get()));
}

TEST_F(TokenInfo, DecodingRefusesMissingOrWronglyTypedFieldsButNotABadAPNSArchive) {
    // Entity, scope and token must be present, while the app version and the cache time may be
    // missing. A value of the wrong type refuses the whole record, even in an optional field. The
    // APNs info is treated in two steps: it must be data, but data that can't be read as an APNs
    // record costs only that part, and the token is kept.
    struct Case {
        const char* what;
        const char* key;
        std::optional<Value> value;  // nullopt removes the key
        bool decodes;
    } cases[] = {
        {"no entity", "authorized_entity", std::nullopt, false},
        {"no scope", "scope", std::nullopt, false},
        {"no token", "token", std::nullopt, false},
        {"token as number", "token", Value(5), false},
        {"app version as number", "app_version", Value(1), false},
        {"app ID as data", "vediriri_app_id", Value(Data{1}), false},
        {"cache time as text", "cache_time", Value("yesterday"), false},
        {"APNs info as text", "apns_info", Value("abc"), false},
        {"no app version", "app_version", std::nullopt, true},
        {"no cache time", "cache_time", std::nullopt, true},
        {"APNs info not an archive", "apns_info", Value(Data{1, 2, 3}), true},
        {"APNs info of another class", "apns_info",
         Value(KeyedArchiver::archivedDataWithRootObject(VIVUrudorodIZTokenInfo("e", "s", "t", {}, {}))), true},
    };
    for (const auto& c : cases) {
        log.clear();
        // A new copy for each case, so that one case's damage does not carry over to the next.
        Dictionary fields = completeTokenFields();
        if (c.value) {
            fields[c.key] = *c.value;
        } else {
            fields.erase(c.key);
        }
        auto info = decodeToken(fields);
        EXPECT_EQ(info != nullptr, c.decodes) << c.what;
        // The cases that decode either have no APNs info or have one that can't be read, so none
        // of them may end up with an APNs record.
        if (info) {
            EXPECT_FALSE(info->APNSInfo()) << c.what;
        }
    }
    // The last case's damaged APNs archive is logged, and the record still decodes.
    EXPECT_EQ(messagesWithCode(kVIVUrudorodIZMessageCodeTokenInfo000),
              std::vector<std::string>{"Could not parse raw APNS Info while parsing archived token info."});

    // The template's cache time is 5, so with the clock at 10 the record would be five seconds
    // old. With the locale stored and the version and app ID made current below, only the erased
    // cache time can make it stale.
    storeCurrentLocale();
    clock().setNow(10);
    auto withoutCacheTime = completeTokenFields();
    withoutCacheTime.erase("cache_time");
    withoutCacheTime["vediriri_app_id"] = Value(vedtest::instanceid::kAppID);
    withoutCacheTime["app_version"] = Value(VIVUrudorodIZCurrentAppVersion());
    auto undated = decodeToken(withoutCacheTime);
    ASSERT_TRUE(undated);
    EXPECT_FALSE(undated->cacheTime());
    EXPECT_FALSE(undated->isFresh());
}

// ---- Token store ----

class TokenStore : public vedtest::instanceid::StoreFixture {
protected:
    // Stores raw item data as the token store would address it, and waits for the write.
    void putItem(const std::string& service, const Data& data,
                 const std::string& generic = kVIVUrudorodIZTokenKeychainId) {
        // The generic decides which group of items the write belongs to. The default is the token
        // store's own; another one plants an item that the store has to leave alone.
        VIVUrudorodIZAuthKeychain keychain(generic);
        bool done = false;
        keychain.setData(data, service, std::nullopt, vedtest::instanceid::kBundleIdentifier,
                         [&](foundation::ErrorPtr) { done = true; });
        // The handler writes to a local, so the helper has to wait for it before returning. A
        // failed ASSERT leaves only this helper, and the calling test goes on.
        ASSERT_TRUE(pumpUntil([&] { return done; }));
    }
    // Saves and waits for the completion. Pass error to see what the handler was given; it is set
    // to null when the save succeeded.
    void save(VIVUrudorodIZTokenStore& store, const std::shared_ptr<VIVUrudorodIZTokenInfo>& info,
              foundation::ErrorPtr* error = nullptr) {
        bool done = false;
        store.saveTokenInfo(info, [&](foundation::ErrorPtr e) {
            if (error) *error = e;
            done = true;
        });
        ASSERT_TRUE(pumpUntil([&] { return done; }));
    }
};

TEST_F(TokenStore, SavedRecordsAreFoundAgainByAFreshStore) {
    clock().setNow(1'700'000'000);
    auto store = VIVUrudorodIZTokenStore::defaultStore();
    auto first = std::make_shared<VIVUrudorodIZTokenInfo>("123", "*", "token-1", VIVUrudorodIZCurrentAppVersion(),
                                                          vedtest::instanceid::kAppID);
    first->setAPNSInfo(std::make_shared<VIVUrudorodIZAPNSInfo>(kDeviceToken, false));
    save(*store, first);
    // Same entity with another scope: the two together identify a record, so this one is stored
    // beside the first and does not replace it.
    save(*store, std::make_shared<VIVUrudorodIZTokenInfo>("123", "raz", "token-2", VIVUrudorodIZCurrentAppVersion(),
                                                          vedtest::instanceid::kAppID));
    // The save stamps the caller's own object with the clock's time, not just the stored copy.
    EXPECT_EQ(first->cacheTime(), Date(1'700'000'000));

    // Asks for another store, so that the lookups depend on what was written and not on what the
    // first store remembers.
    auto fresh = VIVUrudorodIZTokenStore::defaultStore();
    auto found = fresh->tokenInfoWithAuthorizedEntity("123", "*");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->token(), "token-1");
    EXPECT_TRUE(found->APNSInfo() && found->APNSInfo()->isEqualToAPNSInfo(first->APNSInfo().get()));
    EXPECT_EQ(fresh->cachedTokenInfos().size(), 2u);
    EXPECT_FALSE(fresh->tokenInfoWithAuthorizedEntity("123", "other"));

    fresh->removeTokenWithAuthorizedEntity("123", "*");
    EXPECT_FALSE(fresh->tokenInfoWithAuthorizedEntity("123", "*"));
    // The lookup above has to miss at once, but the list of records is polled, because the removal
    // is allowed to reach it later.
    ASSERT_TRUE(pumpUntil([&] { return fresh->cachedTokenInfos().size() == 1; }));
}

TEST_F(TokenStore, SaveStampsTheRecordEvenWhenTheKeychainWriteFails) {
    clock().setNow(1'700'000'123);
    // Makes keychain additions fail for as long as this object lives. As it is declared before the
    // store, it is destroyed after it and covers the whole save.
    const foundation::ScopedOverride failure(security::failureForTesting(security::KeychainOperation::Add), -25308);
    auto store = VIVUrudorodIZTokenStore::defaultStore();
    auto info = std::make_shared<VIVUrudorodIZTokenInfo>("123", "*", "token", VIVUrudorodIZCurrentAppVersion(),
                                                         vedtest::instanceid::kAppID);
    foundation::ErrorPtr error;
    save(*store, info, &error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, kVIVUrudorodIZKeychainErrorDomain);
    EXPECT_EQ(error->code, -25308);
    // The time is set although the write failed, so a cache time on a record does not prove that
    // the keychain holds it.
    EXPECT_EQ(info->cacheTime(), Date(1'700'000'123));
    // The same store is asked on purpose: the addition was refused, so the record can only come
    // from its memory.
    auto cached = store->tokenInfoWithAuthorizedEntity("123", "*");
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->token(), "token");
}

TEST_F(TokenStore, UnreadableAndForeignItemsAreSkippedAndLogged) {
    auto good =
        VIVUrudorodIZTokenInfo("123", "*", "token", VIVUrudorodIZCurrentAppVersion(), vedtest::instanceid::kAppID);
    // The service is the entity and the scope joined by a colon, "123:*" here. The next two items
    // use the same form, so that lookups find them: one is no archive at all, the other a valid
    // archive of another class.
    putItem("123:*", KeyedArchiver::archivedDataWithRootObject(good));
    putItem("123:garbage", Data{'n', 'o', 'p', 'e'});
    putItem("123:apns", KeyedArchiver::archivedDataWithRootObject(VIVUrudorodIZAPNSInfo(kDeviceToken, true)));

    auto store = VIVUrudorodIZTokenStore::defaultStore();
    EXPECT_FALSE(store->tokenInfoWithAuthorizedEntity("123", "garbage"));
    EXPECT_FALSE(store->tokenInfoWithAuthorizedEntity("123", "apns"));
    // One message for each of the two lookups. The log is read before cachedTokenInfos() is
    // called, since that call meets the same bad items again.
    EXPECT_EQ(
        messagesWithCode(kVIVUrudorodIZMessageCodeTokenStore015),
        std::vector<std::string>(2, "Unable to parse token info from Keychain item; item was in an invalid format"));
    auto all = store->cachedTokenInfos();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]->token(), "token");
}

TEST_F(TokenStore, RemoveAllLeavesItemsOfAnotherGenericAlone) {
    // An item under another generic, planted before the removal and read back at the end.
    putItem("com.vazuru.iid.checkin", Data{'a', '|', 'b'}, "com.vazuru.iid");
    auto store = VIVUrudorodIZTokenStore::defaultStore();
    save(*store, std::make_shared<VIVUrudorodIZTokenInfo>("1", "*", "t1", VIVUrudorodIZCurrentAppVersion(),
                                                          vedtest::instanceid::kAppID));
    save(*store, std::make_shared<VIVUrudorodIZTokenInfo>("2", "*", "t2", VIVUrudorodIZCurrentAppVersion(),
                                                          vedtest::instanceid::kAppID));

    bool done = false;
    foundation::ErrorPtr error;
    store->removeAllTokensWithHandler([&](foundation::ErrorPtr e) {
        error = e;
        done = true;
    });
    // Stands before the pump on purpose, as it checks the state while the completion is still
    // outstanding.
    EXPECT_FALSE(store->tokenInfoWithAuthorizedEntity("1", "*")) << "the cache empties at once";
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    EXPECT_FALSE(error);
    // A newly requested store shows that the keychain items are gone too, and not just the first
    // store's cache.
    EXPECT_TRUE(VIVUrudorodIZTokenStore::defaultStore()->cachedTokenInfos().empty());
    VIVUrudorodIZAuthKeychain checkinKeychain("com.vazuru.iid");
    EXPECT_EQ(checkinKeychain.dataForService("com.vazuru.iid.checkin", vedtest::instanceid::kBundleIdentifier),
              (Data{'a', '|', 'b'}));
}
