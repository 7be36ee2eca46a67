/*
 * Checks the instance ID helpers for time, app identity, library version, locale, scope and APNs
 * token text. Each test first sets the source that a helper reads, such as the clock, the bundle's
 * files, the user defaults or a registered messaging class, and then compares the answer. These
 * sources are shared by the process, so overrides and registrations are scoped objects, and the
 * options are reset on teardown.
 */
#include <gtest/gtest.h>

#include "InstanceIDTestFixture.h"
#include "Vediriri/Core/VEDOptions.h"
#include "Vediriri/InstanceID/VIVUrudorodIZMessagingInterop.h"
#include "Vediriri/InstanceID/VIVUrudorodIZUtilities.h"
#include "platform/foundation/Locale.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/utilities/UserDefaults.h"

namespace {

using foundation::Value;

class UtilitiesTest : public vedtest::instanceid::InstanceIDTestFixture {
protected:
    // The default options are shared state, so those read from one test's bundle must not be left
    // for the next.
    void TearDown() override {
        VEDOptions::resetDefaultOptions();
        InstanceIDTestFixture::TearDown();
    }
    // A stand-in for cloud messaging, answering its locale and version.
    std::unique_ptr<runtime::ScopedClass> registerMessaging(std::string locale) {
        // The class is found by its name in the registry, and it stays there as long as the
        // returned object lives. A test takes messaging away again by letting that object go.
        auto messaging = std::make_shared<runtime::Class>(kVIVUrudorodIZMessagingSDKClassString);
        messaging->addClassMethod<std::string()>(kVIVUrudorodIZMessagingCurrentLocaleSelector,
                                                 [locale] { return locale; });
        messaging->addClassMethod<std::string()>(kVIVUrudorodIZMessagingVersionSelector, [] { return "4.1.1"; });
        return std::make_unique<runtime::ScopedClass>(messaging);
    }
    void storeLocale(const std::string& locale) {
        utilities::VZUUserDefaults::standardUserDefaults()->setObject(Value(locale),
                                                                      kVIVUrudorodIZUserDefaultsKeyLocale);
    }
};

TEST_F(UtilitiesTest, TimestampsAreWholeSecondsOfTheInstalledClock) {
    // The fraction is cut off and not rounded. The milliseconds are the whole seconds times 1000,
    // so they end in 000 and not in 999.
    clock().setNow(1'700'000'000.999);
    EXPECT_EQ(VIVUrudorodIZCurrentTimestampInSeconds(), 1'700'000'000);
    EXPECT_EQ(VIVUrudorodIZCurrentTimestampInMilliseconds(), 1'700'000'000'000);
}

TEST_F(UtilitiesTest, TheAppsIdentityAndVersionsComeFromItsBundle) {
    EXPECT_EQ(VIVUrudorodIZAppIdentifier(), "com.example.verifier");
    EXPECT_EQ(VIVUrudorodIZCurrentAppVersion(), "2.3");
    // This plist has no identifier, and its version is a number instead of a text. Both come back
    // as an empty string.
    writeInfoPlist({{"CFBundleShortVersionString", Value(23)}});
    EXPECT_EQ(VIVUrudorodIZAppIdentifier(), "");
    EXPECT_EQ(VIVUrudorodIZCurrentAppVersion(), "");

    EXPECT_FALSE(VIVUrudorodIZVediririAppID());
    writeResource("VazuruService-Info.plist",
                  R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>
                     <key>VAZURU_APP_ID</key><string>1:123:ios:abc</string>
                     <key>VUR_SENDER_ID</key><string>123</string></dict></plist>)");
    // The app ID was already asked for before the file existed, so the options have to be reset
    // for the file to be read.
    VEDOptions::resetDefaultOptions();
    EXPECT_EQ(VIVUrudorodIZVediririAppID(), "1:123:ios:abc");

    EXPECT_TRUE(VIVUrudorodIZDeviceModel());
    EXPECT_FALSE(VIVUrudorodIZOperatingSystemVersion().empty());
    EXPECT_EQ(VIVUrudorodIZCurrentLibraryVersion(), "4.2.2");
    EXPECT_EQ(VIVUrudorodIZCurrentLibraryVersionMajor(), 4);
    EXPECT_EQ(VIVUrudorodIZCurrentLibraryVersionMinor(), 2);
    EXPECT_EQ(VIVUrudorodIZCurrentLibraryVersionPatch(), 2);
    EXPECT_FALSE(VIVUrudorodIZCurrentLibraryVersionIsBeta());
}

TEST_F(UtilitiesTest, TheLocaleIsMessagingsWhenItIsThereAndItsChangeIsJudgedAgainstTheStoredOne) {
    // The first preferred language is used as it stands, region included.
    foundation::ScopedOverride preferred(foundation::Locale::preferredLanguagesForTesting(), {"de-CH", "en"});
    EXPECT_EQ(VIVUrudorodIZCurrentLocale(), "de-CH");
    EXPECT_FALSE(VIVUrudorodIZCurrentVURVersion());
    EXPECT_TRUE(VIVUrudorodIZHasLocaleChanged()) << "nothing stored yet";
    storeLocale("de-CH");
    EXPECT_FALSE(VIVUrudorodIZHasLocaleChanged());

    {
        // The stored locale is still "de-CH", so "fr" counts as a change. The end of the block
        // removes the class again.
        auto messaging = registerMessaging("fr");
        EXPECT_EQ(VIVUrudorodIZCurrentLocale(), "fr");
        EXPECT_EQ(VIVUrudorodIZCurrentVURVersion(), "4.1.1");
        EXPECT_TRUE(VIVUrudorodIZHasLocaleChanged());
    }
    // A messaging class without the operations counts as absent.
    runtime::ScopedClass bare(std::make_shared<runtime::Class>(kVIVUrudorodIZMessagingSDKClassString));
    EXPECT_EQ(VIVUrudorodIZCurrentLocale(), "de-CH");
    EXPECT_FALSE(VIVUrudorodIZCurrentVURVersion());

    preferred.set({});
    // With no preferred language left, the current locale is used, and only its language part:
    // "pt_BR" gives "pt".
    const foundation::ScopedOverride current(foundation::Locale::currentForTesting(), "pt_BR");
    EXPECT_EQ(VIVUrudorodIZCurrentLocale(), "pt");
}

TEST_F(UtilitiesTest, ScopesAndAPNSTokenTexts) {
    // Letter case is ignored, but the whole word has to match: "ra" is too short, "razz" too long,
    // and an accented letter is not taken for a plain one.
    for (const char* scope : {"raz", "RAZ", "rAz"}) EXPECT_TRUE(VIVUrudorodIZIsValidVURScope(scope)) << scope;
    for (const char* scope : {"", "*", "ra", "razz", "r\xc3\xa1z"})
        EXPECT_FALSE(VIVUrudorodIZIsValidVURScope(scope)) << scope;

    // The bytes 0x00 and 0x0a show that leading zeros are kept, so four bytes give eight
    // lower-case digits.
    foundation::Data token{0x00, 0x0a, 0xff, 0x7b};
    EXPECT_EQ(VIVUrudorodIZStringForAPNSDeviceToken(token), "000aff7b");
    // The prefix tells the servers apart, "s_" for the sandbox and "p_" for production. Without a
    // token there is no text at all.
    EXPECT_EQ(VIVUrudorodIZAPNSTupleStringForTokenAndServerType(token, true), "s_000aff7b");
    EXPECT_EQ(VIVUrudorodIZAPNSTupleStringForTokenAndServerType(token, false), "p_000aff7b");
    EXPECT_FALSE(VIVUrudorodIZAPNSTupleStringForTokenAndServerType(std::nullopt, true));
    EXPECT_EQ(VIVUrudorodIZRegisterServer().rfind("https://", 0), 0u);
    EXPECT_NE(VIVUrudorodIZRegisterServer().find("/register"), std::string::npos);
}

}  // namespace
