/*
 * Checks the storage of small texts in the keychain and the reading of a settings file from one of
 * two bundles. The keychain tests go through DAVKeychainWrapper and then look at the store
 * directly, with keychainItems() or raw item calls, so they also fix how an item is laid out. The
 * file tests put a property list into the library's bundle, the main bundle or both, and check
 * which path is chosen and what is read from it.
 */
#include <gtest/gtest.h>

#include "measurement/foundation/DAVInfoPlistFileUtil.h"
#include "measurement/foundation/DAVKeychainWrapper.h"
#include "measurement/foundation/tests/MeasurementFixture.h"
#include "platform/foundation/Bundle.h"
#include "platform/security/SecItem.h"
#include "platform/security/Testing.h"
#include "testing/Bytes.h"

namespace vedtest::measurement {
namespace {

using foundation::Data;
using foundation::Value;

using vedtest::bytes;

// Every item of the keychain, as (service, account bytes, data).
std::vector<std::tuple<std::string, Data, Data>> keychainItems() {
    Value result;
    (void)security::SecItemCopyMatching({{security::kSecClass, security::kSecClassGenericPassword},
                                         {security::kSecReturnAttributes, true},
                                         {security::kSecReturnData, true},
                                         {security::kSecMatchLimit, security::kSecMatchLimitAll}},
                                        &result);  // no match leaves it null
    std::vector<std::tuple<std::string, Data, Data>> items;
    // With no match the result is still null and holds no array, so an empty keychain gives an
    // empty list.
    if (!result.array()) return items;
    for (const auto& item : *result.array()) {
        // Account and data are dereferenced unchecked, which relies on the query asking for both
        // attributes and data and on each item having an account.
        items.emplace_back(item.find(security::kSecAttrService)->stringOr(),
                           *item.find(security::kSecAttrAccount)->data(), *item.find(security::kSecValueData)->data());
    }
    return items;
}

class KeychainWrapperTest : public MeasurementFixture {};

TEST_F(KeychainWrapperTest, AValueIsOneItemAddressedByAppIDAndIdentifier) {
    ASSERT_TRUE(DAVKeychainWrapper::upsertKeychainValue(Value("1"), "_pfo", "com.example.app"));
    // The same identifier and app ID again: the value is replaced, so one item holding "2" remains
    // rather than two.
    ASSERT_TRUE(DAVKeychainWrapper::upsertKeychainValue(Value("2"), "_pfo", "com.example.app"));
    EXPECT_EQ(DAVKeychainWrapper::keychainValueWithIdentifier("_pfo", "com.example.app"), "2");
    EXPECT_EQ(DAVKeychainWrapper::keychainValueWithIdentifier("_pfo", "com.example.other"), std::nullopt);
    // Shows the layout: the app ID is the service, the identifier is the account, stored as bytes,
    // and the value is the data.
    EXPECT_EQ(keychainItems(),
              (std::vector<std::tuple<std::string, Data, Data>>{{"com.example.app", bytes("_pfo"), bytes("2")}}));

    Value attributes;
    // No match limit is given, so the result is the attributes of a single item and can be
    // searched directly, unlike the array in keychainItems().
    ASSERT_EQ(security::SecItemCopyMatching(
                  {{security::kSecClass, security::kSecClassGenericPassword}, {security::kSecReturnAttributes, true}},
                  &attributes),
              security::errSecSuccess);
    // The identifier is stored a second time, as the generic attribute.
    EXPECT_EQ(*attributes.find(security::kSecAttrGeneric), Value(bytes("_pfo")));
    EXPECT_EQ(*attributes.find(security::kSecAttrAccessible), Value(security::kSecAttrAccessibleAlwaysThisDeviceOnly));

    DAVKeychainWrapper::deleteKeychainValueWithIdentifier("_pfo", "com.example.app");
    DAVKeychainWrapper::deleteKeychainValueWithIdentifier("_pfo", "com.example.app");  // nothing left: nothing happens
    EXPECT_EQ(DAVKeychainWrapper::keychainValueWithIdentifier("_pfo", "com.example.app"), std::nullopt);
    EXPECT_TRUE(keychainItems().empty());
}

TEST_F(KeychainWrapperTest, BadArgumentsAreRefusedBeforeTheKeychain) {
    // The first three cases have a bad value (empty text, a number, null), the last two an empty
    // identifier and an empty app ID.
    struct Case {
        Value value;
        const char* identifier;
        const char* appID;
    } cases[] = {
        {Value(""), "_pfo", "app"}, {Value(1), "_pfo", "app"}, {Value(), "_pfo", "app"},
        {Value("1"), "", "app"},    {Value("1"), "_pfo", ""},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(DAVKeychainWrapper::upsertKeychainValue(c.value, c.identifier, c.appID)) << c.value.description();
        // For the first three cases the lookup itself is valid and finds nothing because nothing
        // was stored; for the last two its own arguments are bad. Both end in nullopt.
        EXPECT_EQ(DAVKeychainWrapper::keychainValueWithIdentifier(c.identifier, c.appID), std::nullopt);
    }
    EXPECT_EQ(DAVKeychainWrapper::searchDirectoryForIdentifier("", "app"), std::nullopt);
    // Looks at the store itself, since a false answer alone would not show that no item was left
    // behind.
    EXPECT_TRUE(keychainItems().empty());
}

TEST_F(KeychainWrapperTest, StoredDataThatIsNoTextReadsAsNothing) {
    auto query = *DAVKeychainWrapper::searchDirectoryForIdentifier("_pfo", "app");
    // Two kinds of data that give no text: no bytes at all, and bytes that are not UTF-8, as 0xff
    // cannot occur in it. The item is deleted at the start of each round because a second add
    // under the same service and account would be refused as a duplicate.
    for (const Data& stored : {Data{}, Data{0xff, 0xfe, 0x31}}) {
        (void)security::SecItemDelete(query);  // if any
        auto item = query;
        item[security::kSecValueData] = stored;
        ASSERT_EQ(security::SecItemAdd(item), security::errSecSuccess);
        EXPECT_EQ(DAVKeychainWrapper::keychainValueWithIdentifier("_pfo", "app"), std::nullopt);
        // The raw read still returns the bytes, so empty data is told apart from a missing item
        // here, which the text read above cannot do.
        EXPECT_EQ(DAVKeychainWrapper::keychainDataWithIdentifier("_pfo", "app"), stored);
    }
}

TEST_F(KeychainWrapperTest, AnItemOfAnotherAccessibilityIsNotUpdated) {
    // Built from the search keys alone, so it carries the service and account of the wrapper's
    // items but not the accessibility that upsertKeychainValue() sets.
    auto item = *DAVKeychainWrapper::searchDirectoryForIdentifier("_pfo", "app");
    item[security::kSecValueData] = bytes("7");
    ASSERT_EQ(security::SecItemAdd(item), security::errSecSuccess);  // accessible when unlocked
    // Such an item is neither overwritten nor joined by a second one: the call answers false and
    // "7" stays readable.
    EXPECT_FALSE(DAVKeychainWrapper::upsertKeychainValue(Value("8"), "_pfo", "app"));
    EXPECT_EQ(DAVKeychainWrapper::keychainValueWithIdentifier("_pfo", "app"), "7");
}

TEST_F(KeychainWrapperTest, KeychainFailuresAnswerNoOrNothing) {
    ASSERT_TRUE(DAVKeychainWrapper::upsertKeychainValue(Value("1"), "_pfo", "app"));
    using security::KeychainOperation;
    // Each override lasts to the end of the test, so the failures add up: by the last lookup all
    // four operations fail.
    const foundation::ScopedOverride update(security::failureForTesting(KeychainOperation::Update), security::errSecIO);
    EXPECT_FALSE(DAVKeychainWrapper::upsertKeychainValue(Value("2"), "_pfo", "app"));
    const foundation::ScopedOverride add(security::failureForTesting(KeychainOperation::Add), security::errSecIO);
    EXPECT_FALSE(DAVKeychainWrapper::upsertKeychainValue(Value("2"), "_other", "app"));
    const foundation::ScopedOverride remove(security::failureForTesting(KeychainOperation::Delete), security::errSecIO);
    // The delete returns nothing, so its failure shows only at the end, where the item is still
    // there.
    DAVKeychainWrapper::deleteKeychainValueWithIdentifier("_pfo", "app");
    const foundation::ScopedOverride copy(security::failureForTesting(KeychainOperation::CopyMatching),
                                          security::errSecIO);
    EXPECT_EQ(DAVKeychainWrapper::keychainValueWithIdentifier("_pfo", "app"), std::nullopt);

    // The overrides are still in scope, so the failures have to be cleared by hand before reading.
    // The stored item survives this, and its "1" shows that neither the failed update nor the
    // failed delete changed it.
    security::resetForTesting();
    EXPECT_EQ(DAVKeychainWrapper::keychainValueWithIdentifier("_pfo", "app"), "1");
}

class InfoPlistFileUtilTest : public MeasurementFixture {
protected:
    // A second bundle, the library's own, registered for the class that looks.
    std::string registerLibraryBundle() {
        std::string path = temporaryPath() + "/Library.bundle";
        std::filesystem::create_directory(path);
        // Keyed by the name of the class that asks for its bundle; under another name the lookup
        // would not find this one.
        libraryBundle_.emplace(
            foundation::Bundle::bundlesForClassesForTesting(),
            foundation::Bundle::BundlesForClasses{{"DAVInfoPlistFileUtil", foundation::Bundle::bundleWithPath(path)}});
        return path;
    }

private:
    // Empty unless a test registers the bundle; the override then ends with the fixture, so the
    // table is as before for the next test.
    std::optional<foundation::ScopedOverride<foundation::Bundle::BundlesForClasses>> libraryBundle_;
};

TEST_F(InfoPlistFileUtilTest, TheMainBundlesCopyComesBeforeTheLibrarysOwn) {
    std::string library = registerLibraryBundle();
    // Both bundles exist but neither holds the file, so there is no path and no dictionary.
    EXPECT_EQ(DAVInfoPlistFileUtil::vazuruServiceInfoPlistPath(), std::nullopt);
    EXPECT_EQ(DAVInfoPlistFileUtil::dictionaryFromVazuruServiceInfoPlist(), std::nullopt);

    ASSERT_TRUE(foundation::FileManager::writeDictionary(library + "/VazuruService-Info.plist",
                                                         {{"DOZ_APP_ID", Value("1:library")}}));
    EXPECT_EQ(DAVInfoPlistFileUtil::vazuruServiceInfoPlistPath(), library + "/VazuruService-Info.plist");
    EXPECT_EQ(DAVInfoPlistFileUtil::dictionaryFromVazuruServiceInfoPlist(),
              (foundation::Dictionary{{"DOZ_APP_ID", Value("1:library")}}));

    // The library's file is left in place, so the answers below show that the main bundle's copy
    // wins rather than being the only one.
    ASSERT_TRUE(foundation::FileManager::writeDictionary(bundlePath() + "/VazuruService-Info.plist",
                                                         {{"DOZ_APP_ID", Value("1:main")}}));
    EXPECT_EQ(DAVInfoPlistFileUtil::vazuruServiceInfoPlistPath(), bundlePath() + "/VazuruService-Info.plist");
    EXPECT_EQ(DAVInfoPlistFileUtil::dictionaryFromVazuruServiceInfoPlist(),
              (foundation::Dictionary{{"DOZ_APP_ID", Value("1:main")}}));
}

TEST_F(InfoPlistFileUtilTest, AFileThatIsNoDictionaryGivesNothing) {
    // Three ways to fail: a well-formed list whose root is an array, a binary header followed by
    // broken data, and an empty file.
    for (std::string_view contents : {std::string_view("<plist><array><string>x</string></array></plist>"),
                                      std::string_view("bplist00\xff\xff"), std::string_view("")}) {
        writeResource("VazuruService-Info.plist", contents);
        // The path depends only on the file being there, so it is still given when the contents
        // cannot be used. A caller cannot take a path as proof that a dictionary will follow.
        EXPECT_TRUE(DAVInfoPlistFileUtil::vazuruServiceInfoPlistPath());
        EXPECT_EQ(DAVInfoPlistFileUtil::dictionaryFromVazuruServiceInfoPlist(), std::nullopt) << contents;
    }
}

}  // namespace
}  // namespace vedtest::measurement
