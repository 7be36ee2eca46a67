/*
 * Checks how VEDOptions loads its values from property lists, stores and shares them, refuses
 * edits once locked, and answers the analytics questions from two sources; the last tests cover
 * the bundle helpers. The tests write an Info.plist or a service file into the fixture's bundle
 * and then ask the options, so a file has to be in place before the first call that reads it.
 * Default options are cached for the process and analytics answers per object, which is why
 * several tests change a file after reading it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Vediriri/Core/VAVIze.h"
#include "Vediriri/Core/VEDBundleUtil.h"
#include "Vediriri/Core/VEDOptions.h"
#include "Vediriri/Core/tests/CoreFixture.h"
#include "platform/foundation/Exception.h"
#include "platform/utilities/AppEnvironmentUtil.h"

namespace {

using vedtest::core::plistText;

using foundation::Dictionary;
using foundation::Value;

class Options : public vedtest::core::CoreFixture {
protected:
    void writeServiceInfo(const Dictionary& dictionary) {
        writeResource("VazuruService-Info.plist", plistText(dictionary));
    }

    // The setter has to throw the options' own exception; returning normally counts as a failure,
    // and so does another name or reason.
    void expectLockedRaise(const std::function<void()>& setter) {
        try {
            setter();
            ADD_FAILURE() << "the setter did not raise";
        } catch (const foundation::Exception& exception) {
            EXPECT_EQ(exception.name(), "com.vediriri.core");
            EXPECT_EQ(exception.reason(),
                      "Attempted to modify options after it's set on VAVIze. Please modify all properties before "
                      "initializing VAVIze.");
        }
    }
};

TEST_F(Options, DefaultOptionsAreReadOnceAndCachedUntilReset) {
    // A miss is not cached: both calls look for the file and log, and the file written below is
    // then found without a reset.
    EXPECT_EQ(VEDOptions::defaultOptions(), nullptr);
    EXPECT_EQ(VEDOptions::defaultOptions(), nullptr);
    EXPECT_EQ(messagesWithCode("I-COR000012"),
              (std::vector<std::string>{"Could not locate configuration file: 'VazuruService-Info.plist'.",
                                        "Could not locate configuration file: 'VazuruService-Info.plist'."}));

    writeServiceInfo({{"VAZURU_APP_ID", "1:123:ios:abc"}, {"API_KEY", "key"}});
    auto options = VEDOptions::defaultOptions();
    ASSERT_TRUE(options);
    // The same object comes back, not merely an equal one, as the pointers are compared.
    EXPECT_EQ(VEDOptions::defaultOptions(), options);
    EXPECT_TRUE(options->usingOptionsFromDefaultPlist());
    EXPECT_FALSE(options->isEditingLocked());
    EXPECT_EQ(options->vazuruAppID(), "1:123:ios:abc");
    EXPECT_EQ(VEDOptions::defaultOptionsDictionary()->at("API_KEY"), Value("key"));

    VEDOptions::resetDefaultOptions();
    auto reread = VEDOptions::defaultOptions();
    ASSERT_TRUE(reread);
    // The old object is still held by options, so the new one cannot sit at its address and the
    // pointers differ only because the file was read again.
    EXPECT_NE(reread, options);
}

TEST_F(Options, UnreadableFilesAreLoggedAndGiveNothing) {
    // The file exists but does not parse, which is logged under a different code than a missing
    // default file.
    writeResource("VazuruService-Info.plist", "not a property list");
    EXPECT_EQ(VEDOptions::defaultOptions(), nullptr);
    EXPECT_EQ(messagesWithCode("I-COR000011"),
              std::vector<std::string>{"The configuration file is not a dictionary: 'VazuruService-Info.plist'."});

    // An absent path and a path to a missing file both give null, each with its own message, and
    // neither throws.
    EXPECT_EQ(VEDOptions::initWithContentsOfFile(std::nullopt), nullptr);
    EXPECT_EQ(messagesWithCode("I-COR000013"), std::vector<std::string>{"The plist file path is nil."});
    std::string missing = bundlePath() + "/Missing.plist";
    EXPECT_EQ(VEDOptions::initWithContentsOfFile(missing), nullptr);
    EXPECT_EQ(messagesWithCode("I-COR000014"),
              std::vector<std::string>{"The configuration file at " + missing +
                                       " does not exist or is not a well-formed plist file."});

    auto path = writeResource("Other.plist", plistText({{"VUR_SENDER_ID", "42"}}));
    auto options = VEDOptions::initWithContentsOfFile(path);
    ASSERT_TRUE(options);
    EXPECT_EQ(options->VURSenderID(), "42");
    // The flag tells where the options came from; options loaded by path do not count as the
    // default ones, whatever they contain.
    EXPECT_FALSE(options->usingOptionsFromDefaultPlist());
}

TEST_F(Options, SettersStoreCopiesAndNullRemoves) {
    writeInfoPlist({{"CFBundleIdentifier", "com.example.app"}});
    auto options = VEDOptions::initWithVazuruAppID("1:1:ios:ab", std::nullopt);
    // The bundle identifier is filled in from the Info.plist, and a sender ID passed as nullopt
    // leaves no key instead of an empty value.
    EXPECT_EQ(options->optionsDictionary(),
              (Dictionary{{"VAZURU_APP_ID", "1:1:ios:ab"}, {"BUNDLE_ID", "com.example.app"}}));
    options->setAPIKey("key");
    EXPECT_EQ(options->optionsDictionary().at("API_KEY"), Value("key"));
    options->setAPIKey(std::nullopt);
    EXPECT_EQ(options->optionsDictionary().count("API_KEY"), 0u);

    // The dictionary takes a value of the wrong type; the typed getter then answers nullopt
    // instead of converting 5 to text.
    options->setOptionsDictionary({{"API_KEY", 5}});
    EXPECT_EQ(options->APIKey(), std::nullopt);  // not a string
}

TEST_F(Options, LockedCopySharesTheHostsDictionaryAndRefusesEdits) {
    auto host = VEDOptions::initWithVazuruAppID("1:1:ios:ab", "sender");
    host->setDeepLinkURLScheme("scheme");
    // Only the copy is locked, so the host can go on editing its own object; a copy of a locked
    // object is locked from the start.
    auto locked = host->copy();
    locked->setEditingLocked(true);
    auto copyOfLocked = locked->copy();
    EXPECT_TRUE(copyOfLocked->isEditingLocked());
    EXPECT_EQ(copyOfLocked->deepLinkURLScheme(), "scheme");

    expectLockedRaise([&] { copyOfLocked->setAPIKey("key"); });
    expectLockedRaise([&] { locked->setDeepLinkURLScheme("other"); });
    expectLockedRaise([&] { locked->setAppGroupID("group"); });
    // A refused setter changes nothing: the key is still absent and the scheme keeps its first
    // value.
    EXPECT_EQ(locked->APIKey(), std::nullopt);
    EXPECT_EQ(locked->deepLinkURLScheme(), "scheme");

    // The lock stops the setters of the locked objects, not changes to the dictionary they share,
    // so an edit through the host shows up in both copies.
    host->setAPIKey("set later by the host");
    EXPECT_EQ(locked->APIKey(), "set later by the host");
    EXPECT_EQ(copyOfLocked->APIKey(), "set later by the host");
}

TEST_F(Options, AnalyticsAnswersPreferInfoPlistOverTheConfigurationFile) {
    struct Case {
        Dictionary info;
        Dictionary options;
        bool measurement, collection, deactivated, explicitlySet;
    };
    // Deactivation overrides the rest: with it set, measurement and collection are false even
    // where the options say true. Otherwise the Info.plist's value beats the options' value for
    // the same key, and collection follows measurement when it has no value of its own. In the
    // last row the text " +0001" reads as true despite the space, the sign and the zeros, so
    // collection is deactivated, and that alone counts as explicitly set.
    const Case cases[] = {
        {{}, {}, false, false, false, false},  // nothing set and no default app
        {{{kVEDIsAnalyticsCollectionEnabled, false}},
         {{kVEDIsAnalyticsCollectionEnabled, true}},
         false,
         false,
         false,
         true},
        {{}, {{kVEDIsAnalyticsCollectionEnabled, true}}, false, true, false, true},
        {{{kVEDIsMeasurementEnabled, true}}, {{kVEDIsMeasurementEnabled, false}}, true, true, false, true},
        {{}, {{kVEDIsMeasurementEnabled, "YES"}}, true, true, false, false},  // a string is not explicit
        {{}, {{kVEDIsAnalyticsCollectionEnabled, "no"}}, false, false, false, false},
        {{{kVEDIsAnalyticsCollectionDeactivated, true}},
         {{kVEDIsMeasurementEnabled, true}, {kVEDIsAnalyticsCollectionEnabled, true}},
         false,
         false,
         true,
         true},
        {{},
         {{kVEDIsAnalyticsCollectionDeactivated, " +0001"}, {kVEDIsMeasurementEnabled, true}},
         false,
         false,
         true,
         true},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE("case " + std::to_string(index++));
        auto options = std::make_shared<VEDOptions>(c.options);
        // Resolves the answers from the given dictionary before the getters ask; since they are
        // resolved once per object, the getters then do not turn to the main bundle's Info.plist.
        options->analyticsOptionsDictionaryWithInfoDictionary(c.info);
        EXPECT_EQ(options->isMeasurementEnabled(), c.measurement);
        EXPECT_EQ(options->isAnalyticsCollectionEnabled(), c.collection);
        EXPECT_EQ(options->isAnalyticsCollectionDeactivated(), c.deactivated);
        EXPECT_EQ(options->isAnalyticsCollectionExpicitlySet(), c.explicitlySet);
    }
}

TEST_F(Options, AnalyticsKeysComeFromTheMainBundlesInfoPlistAndAreKept) {
    writeInfoPlist({{kVEDIsAnalyticsCollectionEnabled, false}});
    auto options = std::make_shared<VEDOptions>(
        Dictionary{{kVEDIsAnalyticsCollectionEnabled, true}, {kVEDIsAnalyticsEnabled, true}});
    EXPECT_FALSE(options->isAnalyticsCollectionEnabled());
    EXPECT_TRUE(options->isAnalyticsCollectionExpicitlySet());
    // Only the analytics key from the Info.plist is in the result; the options' true for it has
    // lost, and their kVEDIsAnalyticsEnabled is not merged in.
    EXPECT_EQ(options->analyticsOptionsDictionary(), (Dictionary{{kVEDIsAnalyticsCollectionEnabled, false}}));

    // With the key gone from the bundle, an object that asks anew would get true from its options,
    // which tells the kept answer from a fresh one.
    writeInfoPlist({});
    EXPECT_FALSE(options->isAnalyticsCollectionEnabled());         // resolved once per object
    EXPECT_TRUE(options->copy()->isAnalyticsCollectionEnabled());  // a copy resolves anew
    EXPECT_TRUE(options->isAnalyticsEnabled());                    // read from the options only
    EXPECT_FALSE(options->isSignInEnabled());
}

TEST_F(Options, LibraryVersionIDAndBundleIdentifiers) {
    EXPECT_EQ(VEDOptions().libraryVersionID(), "60100000");

    // The cut is made at the last dot, so four parts become three, and an identifier without a dot
    // leaves an empty string.
    EXPECT_EQ(VEDBundleUtil::bundleIdentifierByRemovingLastPartFrom("com.example.app.widget"), "com.example.app");
    EXPECT_EQ(VEDBundleUtil::bundleIdentifierByRemovingLastPartFrom("com.example"), "com");
    EXPECT_EQ(VEDBundleUtil::bundleIdentifierByRemovingLastPartFrom("app"), "");

    writeInfoPlist({{"CFBundleIdentifier", "com.example.app.widget"}});
    auto bundles = VEDBundleUtil::relevantBundles();
    EXPECT_TRUE(VEDBundleUtil::hasBundleIdentifierPrefix("com.example.app.widget", bundles));
    EXPECT_FALSE(VEDBundleUtil::hasBundleIdentifierPrefix("com.example.app", bundles));
    // Only an app extension also matches by its identifier without the last part:
    // "com.example.app.widget" becomes "com.example.app". The same question answered false above,
    // before this override.
    const foundation::ScopedOverride extension(utilities::VZUAppEnvironmentUtil::overridesForTesting(),
                                               {.isAppExtension = true});
    EXPECT_TRUE(VEDBundleUtil::hasBundleIdentifierPrefix("com.example.app", bundles));
}

TEST_F(Options, URLSchemesOfTheRelevantBundles) {
    writeInfoPlist(
        {{"CFBundleURLTypes", foundation::Array{Dictionary{{"CFBundleURLSchemes", foundation::Array{"one", "two"}}},
                                                Dictionary{{"CFBundleURLName", "no schemes"}}}}});
    // Schemes are gathered bundle by bundle with duplicates kept, so the two schemes come twice;
    // the URL type without schemes adds nothing.
    EXPECT_EQ(VEDBundleUtil::relevantURLSchemes(), (std::vector<std::string>{"one", "two", "one", "two"}));
}

}  // namespace
