/*
 * Exercises the key pair store against a fake keychain and a property list in the app's container:
 * the two keys live in the keychain under tags, the creation time in the plist, and the instance
 * ID is derived from the public key. The tests follow a pair from generation through relaunch,
 * second process, reinstall, legacy migration, deletion and forced failures. Keychain writes and
 * deletions finish later on the main run loop, so a test pumps it before it inspects the keychain.
 * Generation hands out pre-made keys in order, which lets a test name the ID it expects and count
 * how many pairs were made.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "InstanceIDTestFixture.h"
#include "Vediriri/Core/VEDLogger.h"
#include "Vediriri/InstanceID/VIVUrudorodIZErrors.h"
#include "Vediriri/InstanceID/VIVUrudorodIZKeyPairStore.h"
#include "Vediriri/InstanceID/VIVUrudorodIZKeyPairUtilities.h"
#include "platform/foundation/Bundle.h"
#include "platform/security/SecItem.h"
#include "platform/security/testing/ChildProcess.h"
#include "platform/utilities/Logger.h"

namespace {

using foundation::Data;
using foundation::Dictionary;
using foundation::ErrorPtr;
using foundation::FileManager;
using foundation::Value;

constexpr const char kPublicTag[] = "com.vazuru.iid.keypair.public-com.example.verifier";
constexpr const char kPrivateTag[] = "com.vazuru.iid.keypair.private-com.example.verifier";
constexpr const char kLegacyPublicTag[] = "com.vazuru.iid-|P|";
constexpr const char kLegacyPrivateTag[] = "com.vazuru.iid-|K|";
constexpr const char kCreationTimeKey[] = "|S|cre";

// Passes null for the result, so only the status counts: whatever stops the lookup, a forced
// failure included, reads as an absent key.
bool hasKey(const std::string& tag) {
    return security::SecItemCopyMatching(VIVUrudorodIZKeyPairQuery(tag, false, false), nullptr) ==
           security::errSecSuccess;
}

// Builds the item from the same query that hasKey uses, so both agree on what a tag refers to. A
// failed assertion here ends only this helper, not the test that called it.
void addKey(const security::SecKeyRef& key, const std::string& tag) {
    Dictionary query = VIVUrudorodIZKeyPairQuery(tag, false, false);
    query[security::kSecValueRef] = Value::object(key);
    ASSERT_EQ(security::SecItemAdd(query), security::errSecSuccess);
}

// The instance ID that a private key's pair has.
std::string identityOf(const security::SecKeyRef& privateKey) {
    // The public half and its bytes are enough for an ID, so the private key's data is left empty.
    // A pair without an ID gives an empty string, which fails the format checks below.
    auto publicKey = privateKey->publicKey();
    VIVUrudorodIZKeyPair pair(privateKey, publicKey, publicKey->externalRepresentation(), {});
    return VIVUrudorodIZAppIdentity(pair).value_or("");
}

class KeyPairStoreTest : public vedtest::instanceid::InstanceIDTestFixture {
protected:
    void SetUp() override {
        InstanceIDTestFixture::SetUp();
        // plistPath() points into this directory. It outlives relaunch(), but goes with the
        // container in the reinstall test, which has to create it again.
        createLibraryDirectory();
    }
    std::string plistPath() const {
        return foundation::Container::applicationSupportPath() +
               "/Vazuru/VediririInstanceID/com.vazuru.iid-keypair.plist";
    }
    // Lets every queued keychain call and its handler run.
    void settle() { foundation::RunLoop::main().runFor(0.1); }
};

TEST_F(KeyPairStoreTest, TagsAndTheInstanceIDFollowTheirFormat) {
    EXPECT_EQ(VIVUrudorodIZPublicTagWithSubtype(""), kPublicTag);
    // The current tags end in the bundle identifier and leave the subtype out, while the legacy
    // tags and the creation-time key put the subtype before their marker.
    EXPECT_EQ(VIVUrudorodIZPrivateTagWithSubtype("ignored"), kPrivateTag);
    EXPECT_EQ(VIVUrudorodIZLegacyPublicTagWithSubtype(""), kLegacyPublicTag);
    EXPECT_EQ(VIVUrudorodIZLegacyPrivateTagWithSubtype("sub"), "com.vazuru.iid-sub|K|");
    EXPECT_EQ(VIVUrudorodIZCreationTimeKeyWithSubtype(""), kCreationTimeKey);
    EXPECT_EQ(VIVUrudorodIZCreationTimeKeyWithSubtype("sub"), "sub|S|cre");

    VIVUrudorodIZKeyPair noPublicKey(nullptr, nullptr, {}, {});
    EXPECT_FALSE(VIVUrudorodIZAppIdentity(noPublicKey));
    auto key = vedtest::premadeKeys()[0];
    VIVUrudorodIZKeyPair noPublicKeyData(key, key->publicKey(), {}, {});
    EXPECT_FALSE(VIVUrudorodIZAppIdentity(noPublicKeyData)) << "no shared ID from empty data";
    // The first digest byte has its high half set to 7, so the first six bits are 0111xx, or 28 to
    // 31, which Base64 writes as c to f. Eight bytes are 64 bits, hence 11 characters without
    // padding.
    std::regex format("^[c-f][A-Za-z0-9_-]{10}$");
    for (const auto& key : vedtest::premadeKeys()) {
        auto identity = identityOf(key);
        EXPECT_TRUE(std::regex_match(identity, format)) << identity;
        EXPECT_EQ(identity, identityOf(key)) << "the same key gives the same ID";
        // Works the ID out a second time, step by step: hash the public key, force the high half
        // of the first byte (0xA5 would become 0x75), keep 8 of the 20 bytes and encode them.
        Data digest = VIVUrudorodIZSHA1(key->publicKey()->externalRepresentation());
        digest[0] = uint8_t((digest[0] & 0x0F) | 0x70);
        digest.resize(8);
        EXPECT_EQ(identity, VIVUrudorodIZWebSafeBase64(digest));
    }
}

TEST_F(KeyPairStoreTest, TheFirstLoadMakesAPairAndRecordsWhenAndLaterLoadsKeepIt) {
    // The fraction shows that the time is stored in whole seconds: 1700000123.75 is recorded as
    // 1700000123.
    clock().setNow(1'700'000'123.75);
    // An unrelated entry, which must still be there after the store adds its own creation time to
    // the plist.
    ASSERT_TRUE(FileManager::writeDictionary(plistPath(), {{"other|S|cre", Value(int64_t(5))}}));
    VIVUrudorodIZKeyPairStore store;
    EXPECT_FALSE(store.invalidateKeyPairsIfNeeded());  // the plist is there

    // Starts with an error already set, to show that a successful call clears it.
    foundation::Error error("stale", 1);
    auto identity = store.appIdentityWithError(&error);
    ASSERT_TRUE(identity);
    EXPECT_FALSE(VIVUrudorodIZHasError(error));
    EXPECT_TRUE(std::regex_match(*identity, std::regex("^[c-f][A-Za-z0-9_-]{10}$"))) << *identity;
    EXPECT_EQ(*identity, identityOf(vedtest::premadeKeys()[0]));
    EXPECT_EQ(FileManager::readDictionary(plistPath()),
              (Dictionary{{"other|S|cre", Value(int64_t(5))}, {kCreationTimeKey, Value(int64_t(1'700'000'123))}}));
    EXPECT_EQ(FileManager::isExcludedFromBackup(plistPath()), true);
    EXPECT_TRUE(hasKey(kPublicTag));
    EXPECT_TRUE(hasKey(kPrivateTag));

    auto pair = store.loadKeyPairWithError(nullptr);
    // The second load returns the pair already held in memory instead of building another.
    EXPECT_EQ(pair, store.loadKeyPairWithError(nullptr));
    EXPECT_EQ(pair->publicKeyData(), vedtest::premadeKeys()[0]->publicKey()->externalRepresentation());
    EXPECT_EQ(pair->privateKeyData(), vedtest::premadeKeys()[0]->externalRepresentation());

    // A new store in a relaunched app finds the stored pair.
    relaunch();
    VIVUrudorodIZKeyPairStore relaunched;
    EXPECT_FALSE(relaunched.invalidateKeyPairsIfNeeded());
    EXPECT_EQ(relaunched.appIdentityWithError(nullptr), identity);
    // One key handed out over both launches: the relaunched store read its pair from the keychain
    // and generated none.
    EXPECT_EQ(keys().handedOut(), 1u);
}

constexpr const char kExpectedIdentity[] = "VED_IID_TEST_EXPECTED_ID";

TEST_F(KeyPairStoreTest, ASecondProcessHasTheSameIDAndAReinstallANewOne) {
    VIVUrudorodIZKeyPairStore store;
    // Without a plist the store takes this for a fresh install, and the call returns true.
    EXPECT_TRUE(store.invalidateKeyPairsIfNeeded());  // first launch
    auto identity = store.appIdentityWithError(nullptr);
    ASSERT_TRUE(identity);
    // The queued keychain writes have to land before another process can find the pair.
    settle();

    // The child gets this test's container and bundle through its environment, along with the ID
    // it must arrive at. A result of 0 means that its tests passed.
    ASSERT_EQ(vedtest::runTestsInChildProcess("KeyPairStoreChildProcess.*",
                                              {{"VED_CONTAINER", foundation::Container::rootPath()},
                                               {"VED_BUNDLE", bundlePath()},
                                               {kExpectedIdentity, *identity}}),
              0);

    // Reinstall: the container goes, the keychain stays.
    ASSERT_TRUE(FileManager::removeItemAtPath(foundation::Container::rootPath()));
    relaunch();
    createLibraryDirectory();
    VIVUrudorodIZKeyPairStore reinstalled;
    EXPECT_TRUE(reinstalled.invalidateKeyPairsIfNeeded());
    // The old keys are deleted through the queue. Loading before they are gone could pick up the
    // old pair again.
    ASSERT_TRUE(pumpUntil([] { return !hasKey(kPublicTag) && !hasKey(kPrivateTag); }));
    auto newIdentity = reinstalled.appIdentityWithError(nullptr);
    ASSERT_TRUE(newIdentity);
    EXPECT_NE(*newIdentity, *identity);
    // The parent's first pair used key 0, so the pair made after the reinstall gets key 1.
    EXPECT_EQ(*newIdentity, identityOf(vedtest::premadeKeys()[1]));
}

TEST(KeyPairStoreChildProcess, FindsThePairThatTheParentMade) {
    const char* expected = std::getenv(kExpectedIdentity);
    if (!expected) GTEST_SKIP() << "runs only as the child of ASecondProcessHasTheSameIDAndAReinstallANewOne";
    vedtest::PremadeKeys keys;
    VIVUrudorodIZKeyPairStore store;
    EXPECT_FALSE(store.invalidateKeyPairsIfNeeded());
    EXPECT_EQ(store.appIdentityWithError(nullptr), std::optional<std::string>(expected));
    // A pair generated here could start from the same first pre-made key and so have the expected
    // ID. The zero count is what shows that the pair was found, not made.
    EXPECT_EQ(keys.handedOut(), 0u);
}

TEST_F(KeyPairStoreTest, ALegacyPairMovesToTheCurrentTagsOnce) {
    // Key 2 is not the one that generation would hand out first, so a matching ID can only come
    // from the legacy items.
    auto legacyKey = vedtest::premadeKeys()[2];
    addKey(legacyKey, kLegacyPrivateTag);
    addKey(legacyKey->publicKey(), kLegacyPublicTag);
    // With a creation time on disk the launch does not count as a fresh install, which would have
    // the stored keys removed.
    ASSERT_TRUE(FileManager::writeDictionary(plistPath(), {{kCreationTimeKey, Value(int64_t(1))}}));

    VIVUrudorodIZKeyPairStore store;
    EXPECT_FALSE(store.invalidateKeyPairsIfNeeded());
    ASSERT_TRUE(store.keyPair());  // in memory at once
    EXPECT_EQ(store.appIdentityWithError(nullptr), identityOf(legacyKey));
    // The copies under the current tags are written through the queue, after the pair is already
    // usable from memory.
    ASSERT_TRUE(pumpUntil([] { return hasKey(kPublicTag) && hasKey(kPrivateTag); }));
    EXPECT_TRUE(VIVUrudorodIZHasMigratedKeyPair(kLegacyPublicTag, kPublicTag));
    EXPECT_TRUE(hasKey(kLegacyPublicTag)) << "the legacy items stay";

    // Done once: the second migration answers at once and changes nothing.
    bool called = false;
    // Seeded with an error so that the check below proves the handler received null. The run loop
    // is not pumped before the checks, so the handler must run within the call.
    ErrorPtr error = foundation::makeError("unset", 0);
    store.migrateKeyPairCacheIfNeededWithHandler([&](ErrorPtr e) {
        called = true;
        error = e;
    });
    EXPECT_TRUE(called);
    EXPECT_FALSE(error);
    Value all;
    ASSERT_EQ(security::SecItemCopyMatching({{security::kSecClass, security::kSecClassKey},
                                             {security::kSecReturnData, true},
                                             {security::kSecMatchLimit, security::kSecMatchLimitAll}},
                                            &all),
              security::errSecSuccess);
    // Two legacy items and two current ones. The query names no tag, so an extra copy under
    // another tag would show up here.
    EXPECT_EQ(all.array()->size(), 4u);

    relaunch();
    VIVUrudorodIZKeyPairStore relaunched;
    EXPECT_EQ(relaunched.appIdentityWithError(nullptr), identityOf(legacyKey));
    EXPECT_EQ(keys().handedOut(), 0u);
}

TEST_F(KeyPairStoreTest, DeletingTheSavedPairForgetsItsTimeAndItsKeysUnderEveryTag) {
    // A private key alone is no usable legacy pair. It stands for a leftover that the deletion has
    // to clear as well.
    addKey(vedtest::premadeKeys()[3], kLegacyPrivateTag);
    VIVUrudorodIZKeyPairStore store;
    ASSERT_TRUE(store.loadKeyPairWithError(nullptr));
    settle();

    bool called = false;
    ErrorPtr error = foundation::makeError("unset", 0);
    store.deleteSavedKeyPairWithSubtype("", [&](ErrorPtr e) {
        called = true;
        error = e;
    });
    // Memory and plist are cleared before the call returns; only the keychain's answer needs the
    // run loop. The plist stays on disk as an empty dictionary for now.
    EXPECT_FALSE(store.keyPair());
    EXPECT_EQ(FileManager::readDictionary(plistPath()), Dictionary{});
    ASSERT_TRUE(pumpUntil([&] { return called; }));
    EXPECT_FALSE(error);
    settle();  // the legacy deletion follows without being waited for
    for (const char* tag : {kPublicTag, kPrivateTag, kLegacyPrivateTag}) EXPECT_FALSE(hasKey(tag)) << tag;

    // Nothing stored any more: the creation-time plist goes too.
    EXPECT_FALSE(store.hasCachedKeyPairs());
    // The query above has a side effect: finding no entries, it removes the empty file.
    EXPECT_FALSE(FileManager::fileExistsAtPath(plistPath()));

    // Deleting again skips the plist and still answers.
    called = false;
    store.deleteSavedKeyPairWithSubtype("", [&](ErrorPtr e) {
        called = true;
        error = e;
    });
    ASSERT_TRUE(pumpUntil([&] { return called; }));
    EXPECT_FALSE(error);
    EXPECT_FALSE(FileManager::fileExistsAtPath(plistPath()));
}

TEST_F(KeyPairStoreTest, PairsWhoseCreationTimeCannotBeWrittenAreNotKept) {
    // A directory at the plist's own path makes writing the file fail.
    ASSERT_TRUE(FileManager::createDirectoryAtPath(plistPath() + "/blocker", true));
    VIVUrudorodIZKeyPairStore store;
    foundation::Error error;
    EXPECT_FALSE(store.loadKeyPairWithError(&error));
    EXPECT_TRUE(VIVUrudorodIZHasError(error)) << "the failed save is reported";
    // Gives the queue time to finish, so that keys stored before the failed save would be seen if
    // they were not removed again.
    settle();
    EXPECT_FALSE(hasKey(kPublicTag));
    EXPECT_FALSE(hasKey(kPrivateTag));
}

TEST_F(KeyPairStoreTest, FailedGenerationReportsTheLookupAndMissingEntitlementsStopLoading) {
    VEDSetLoggerLevel(VEDLoggerLevelDebug);
    utilities::LoggerCapture capture;
    // Stays in force to the end of the test, so the second store cannot make a pair either.
    const foundation::ScopedOverride generation(
        security::failureForTesting(security::KeychainOperation::GenerateKeyPair), security::errSecMissingEntitlement);
    VIVUrudorodIZKeyPairStore store;
    foundation::Error error;
    EXPECT_FALSE(store.appIdentityWithError(&error));
    EXPECT_EQ(error.domain, "com.vediriri.iid");
    EXPECT_EQ(error.code, 2005);  // no creation time was recorded
    EXPECT_TRUE(capture.containsCode("I-IID010003"));
    EXPECT_TRUE(capture.containsCode("I-IID010009"));
    EXPECT_TRUE(capture.containsCode("I-IID023003"));

    // With a creation time recorded, a keychain that refuses the app is asked three times only.
    ASSERT_TRUE(FileManager::writeDictionary(plistPath(), {{kCreationTimeKey, Value(int64_t(1))}}));
    const foundation::ScopedOverride lookup(security::failureForTesting(security::KeychainOperation::CopyMatching),
                                            security::errSecMissingEntitlement);
    VIVUrudorodIZKeyPairStore refused;
    // The count belongs to the store and rises by one with each refused load: 1, 2, 3.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        EXPECT_FALSE(refused.loadKeyPairWithError(&error));
        EXPECT_EQ(error.code, -34018);
        EXPECT_EQ(refused.keychainEntitlementsErrorCount(), attempt);
    }
    // Drops the lines of the first three loads, so the checks below see only what the fourth one
    // logs.
    capture.clear();
    EXPECT_FALSE(refused.loadKeyPairWithError(&error));
    EXPECT_TRUE(capture.containsCode("I-IID010002"));
    EXPECT_FALSE(capture.containsCode("I-IID023000")) << "the keychain is not asked again";
}

}  // namespace
