/*
 * Checks how key pairs are generated, stored and found again through the keychain calls, starting
 * from one set of pair parameters and looking items up by tag. The storage tests install pre-made
 * keys, so the expected key is known, while the last test generates a real one. Stored keys are
 * compared as bytes, and their labels with a separately computed SHA-1, not only by status.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "platform/security/SecItem.h"
#include "platform/security/Testing.h"
#include "platform/security/testing/PremadeKeys.h"
#include "testing/AppFixture.h"
#include "testing/Bytes.h"

using namespace security;
using foundation::Data;
using foundation::Dictionary;
using foundation::Value;

namespace {

using vedtest::bytes;

// A query for the RSA key items under tag. returnKey names the form of the answer (data, reference
// or attributes) and is left out for adding and deleting.
Dictionary keyQuery(std::string_view tag, std::string_view returnKey = {}) {
    Dictionary query{
        {kSecClass, kSecClassKey}, {kSecAttrApplicationTag, bytes(tag)}, {kSecAttrKeyType, kSecAttrKeyTypeRSA}};
    if (!returnKey.empty()) query[std::string(returnKey)] = true;
    return query;
}

// A 2048-bit pair with both halves permanent, tagged priv and pub. The label at the top is the
// pair's; only the private half names its own, so both ways a label is chosen are covered.
Dictionary pairParameters() {
    return {{kSecAttrKeyType, kSecAttrKeyTypeRSA},
            {kSecAttrKeySizeInBits, 2048},
            {kSecAttrLabel, "Pair"},
            {kSecPrivateKeyAttrs, Dictionary{{kSecAttrIsPermanent, true},
                                             {kSecAttrApplicationTag, bytes("priv")},
                                             {kSecAttrLabel, "Private"},
                                             {kSecAttrAccessible, kSecAttrAccessibleAlwaysThisDeviceOnly}}},
            {kSecPublicKeyAttrs, Dictionary{{kSecAttrIsPermanent, true},
                                            {kSecAttrApplicationTag, bytes("pub")},
                                            {kSecAttrAccessible, kSecAttrAccessibleAlwaysThisDeviceOnly}}}};
}

// Calls OpenSSL directly rather than SecKey::applicationLabel, so the expected label does not come
// from the code under test. A SHA-1 digest is 20 bytes, which the buffer must hold before the
// call.
Data sha1(const Data& data) {
    Data digest(20);
    EVP_Digest(data.data(), data.size(), digest.data(), nullptr, EVP_sha1(), nullptr);
    return digest;
}

class KeyTest : public vedtest::AppFixture {
protected:
};

TEST_F(KeyTest, APermanentPairIsStoredUnderItsTagsAndReadBackAsDataAndReferences) {
    vedtest::PremadeKeys keys;
    SecKeyRef publicKey, privateKey;
    ASSERT_EQ(SecKeyGeneratePair(pairParameters(), &publicKey, &privateKey), errSecSuccess);
    ASSERT_TRUE(publicKey && privateKey);
    // Compares pointers: the pair's private key is the very object the generator handed out first.
    EXPECT_EQ(privateKey, vedtest::premadeKeys()[0]);
    EXPECT_FALSE(publicKey->isPrivate());

    Value publicData, privateData, privateRef, attributes;
    ASSERT_EQ(SecItemCopyMatching(keyQuery("pub", kSecReturnData), &publicData), errSecSuccess);
    ASSERT_EQ(SecItemCopyMatching(keyQuery("priv", kSecReturnData), &privateData), errSecSuccess);
    ASSERT_EQ(SecItemCopyMatching(keyQuery("priv", kSecReturnRef), &privateRef), errSecSuccess);
    ASSERT_EQ(SecItemCopyMatching(keyQuery("pub", kSecReturnAttributes), &attributes), errSecSuccess);

    // The public key's data is its PKCS#1 DER, always the same bytes for the same key.
    ASSERT_TRUE(publicData.isData());
    EXPECT_EQ(*publicData.data(), SecKeyCopyExternalRepresentationForTesting(publicKey));
    // Decoding and encoding again must give the same bytes, or labels derived from them would
    // change.
    auto reread = SecKey::createWithData(*publicData.data(), false);
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->externalRepresentation(), *publicData.data());
    EXPECT_EQ(reread->sizeInBits(), 2048);
    EXPECT_EQ(*privateData.data(), privateKey->externalRepresentation());
    auto ref = privateRef.objectAs<SecKey>();
    ASSERT_TRUE(ref);
    EXPECT_TRUE(ref->isPrivate());
    EXPECT_EQ(ref->externalRepresentation(), privateKey->externalRepresentation());

    // Each half carries its own attributes; a half without a label takes the pair's.
    EXPECT_EQ(*attributes.find(kSecAttrLabel), Value("Pair"));
    EXPECT_EQ(*attributes.find(kSecAttrKeyClass), Value(kSecAttrKeyClassPublic));
    EXPECT_EQ(*attributes.find(kSecAttrAccessible), Value(kSecAttrAccessibleAlwaysThisDeviceOnly));
    EXPECT_EQ(*attributes.find(kSecAttrApplicationLabel), Value(sha1(*publicData.data())));
    ASSERT_EQ(SecItemCopyMatching(keyQuery("priv", kSecReturnAttributes), &attributes), errSecSuccess);
    EXPECT_EQ(*attributes.find(kSecAttrLabel), Value("Private"));
    // The private half carries the digest of the public data too, so one label leads to both
    // halves.
    EXPECT_EQ(*attributes.find(kSecAttrApplicationLabel), Value(sha1(*publicData.data())));

    // Deleting by tag removes that half only.
    EXPECT_EQ(SecItemDelete(keyQuery("pub")), errSecSuccess);
    EXPECT_EQ(SecItemCopyMatching(keyQuery("pub", kSecReturnData), &publicData), errSecItemNotFound);
    EXPECT_EQ(SecItemCopyMatching(keyQuery("priv", kSecReturnData), &privateData), errSecSuccess);
}

TEST_F(KeyTest, AKeyReferenceIsStoredUnderAnotherTagOnceOnly) {
    vedtest::PremadeKeys keys;
    SecKeyRef publicKey, privateKey;
    ASSERT_EQ(SecKeyGeneratePair(pairParameters(), &publicKey, &privateKey), errSecSuccess);

    // No return key here: this dictionary describes the item to add, and its bytes come from the
    // reference.
    Dictionary add = keyQuery("copied");
    add[kSecValueRef] = Value::object(publicKey);
    add[kSecAttrAccessible] = kSecAttrAccessibleAlwaysThisDeviceOnly;
    ASSERT_EQ(SecItemAdd(add), errSecSuccess);
    // The same key under the same tag a second time is refused.
    EXPECT_EQ(SecItemAdd(add), errSecDuplicateItem);

    Value copied, original;
    ASSERT_EQ(SecItemCopyMatching(keyQuery("copied", kSecReturnData), &copied), errSecSuccess);
    ASSERT_EQ(SecItemCopyMatching(keyQuery("pub", kSecReturnData), &original), errSecSuccess);
    EXPECT_EQ(copied, original);

    // Another key under the same tag is another item; lookups answer the first stored.
    add[kSecValueRef] = Value::object(vedtest::premadeKeys()[1]->publicKey());
    ASSERT_EQ(SecItemAdd(add), errSecSuccess);
    ASSERT_EQ(SecItemCopyMatching(keyQuery("copied", kSecReturnData), &copied), errSecSuccess);
    EXPECT_EQ(copied, original);
    // Two items now have this tag and one deletion takes both, as the lookup after it shows.
    EXPECT_EQ(SecItemDelete(keyQuery("copied")), errSecSuccess);
    EXPECT_EQ(SecItemCopyMatching(keyQuery("copied", kSecReturnData), &copied), errSecItemNotFound);
}

TEST_F(KeyTest, GenerationFailuresStoreNothing) {
    // Shared by the three failing calls, so the checks at the end show that none of them left a
    // key here.
    SecKeyRef publicKey, privateKey;
    Dictionary wrongType = pairParameters();
    wrongType[kSecAttrKeyType] = "73";
    EXPECT_EQ(SecKeyGeneratePair(wrongType, &publicKey, &privateKey), errSecParam);

    {
        // The block ends this failure before the next case, which must get as far as the
        // generator.
        const foundation::ScopedOverride failure(failureForTesting(KeychainOperation::GenerateKeyPair),
                                                 errSecMissingEntitlement);
        EXPECT_EQ(SecKeyGeneratePair(pairParameters(), &publicKey, &privateKey), errSecMissingEntitlement);
    }

    const foundation::ScopedOverride generator(keyGeneratorForTesting(), [](int) { return SecKeyRef(); });
    // Only failure is required here, not a particular status.
    EXPECT_NE(SecKeyGeneratePair(pairParameters(), &publicKey, &privateKey), errSecSuccess);

    Value result;
    EXPECT_EQ(SecItemCopyMatching(keyQuery("priv", kSecReturnData), &result), errSecItemNotFound);
    EXPECT_FALSE(publicKey);
    EXPECT_FALSE(privateKey);
}

// No PremadeKeys object lives here, so new keys are really made; the pre-made list is read only
// for comparison.
TEST_F(KeyTest, RealGenerationMakesDistinctRSAKeys) {
    Dictionary parameters = pairParameters();
    parameters.erase(kSecPrivateKeyAttrs);
    parameters.erase(kSecPublicKeyAttrs);  // not permanent: nothing stored
    SecKeyRef publicKey, privateKey;
    ASSERT_EQ(SecKeyGeneratePair(parameters, &publicKey, &privateKey), errSecSuccess);
    EXPECT_EQ(privateKey->sizeInBits(), 2048);
    EXPECT_NE(privateKey->externalRepresentation(), vedtest::premadeKeys()[0]->externalRepresentation());
    EXPECT_EQ(SecKey::createWithData(publicKey->externalRepresentation(), false)->externalRepresentation(),
              publicKey->externalRepresentation());
    EXPECT_FALSE(SecKey::createWithData(bytes("not a key"), false));
    Value result;
    // Without a tag the query would match a key stored under any tag, so finding none shows that
    // nothing was kept.
    EXPECT_EQ(SecItemCopyMatching({{kSecClass, kSecClassKey}, {kSecReturnData, true}}, &result), errSecItemNotFound);
}

}  // namespace
