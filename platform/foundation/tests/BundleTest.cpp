/*
 * Tests what Bundle answers from a folder on disk, from the environment and from its table of
 * classes, and how it ranks localizations. The fixture supplies the bundle folder, and the tests
 * write an Info.plist or resources into it before asking. ScopedOverride replaces one of Bundle's
 * test hooks until the end of its block, so an expectation placed after the block checks that the
 * normal answer is back.
 */
#include <gtest/gtest.h>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "testing/AppFixture.h"
#include "testing/ScopedEnvironment.h"

using namespace foundation;

namespace {

class BundleTest : public vedtest::AppFixture {};

TEST_F(BundleTest, MainBundleAnswersFromItsInfoPlistAndResources) {
    writeInfoPlist({{"CFBundleIdentifier", Value("com.example.app")}, {"Version", Value(3)}});
    std::string config = writeResource("Service-Info.plist", "<plist/>");
    writeResource("README", "text");

    auto bundle = Bundle::mainBundle();
    EXPECT_EQ(bundle->bundlePath(), bundlePath());
    EXPECT_EQ(bundle->bundleIdentifier(), "com.example.app");
    EXPECT_EQ(bundle->objectForInfoDictionaryKey("Version"), Value(3));
    EXPECT_EQ(bundle->objectForInfoDictionaryKey("Missing"), std::nullopt);
    EXPECT_EQ(bundle->infoDictionary().size(), 2u);
    EXPECT_EQ(bundle->pathForResource("Service-Info", "plist"), config);
    // An empty extension adds no dot to the file name.
    EXPECT_EQ(bundle->pathForResource("README", ""), bundlePath() + "/README");
    EXPECT_EQ(bundle->pathForResource("Other", "plist"), std::nullopt);
}

TEST_F(BundleTest, IdentifierMustBeAString) {
    // A number under the identifier's key must read as no identifier, not be turned into "7".
    writeInfoPlist({{"CFBundleIdentifier", Value(7)}});
    EXPECT_EQ(Bundle::mainBundle()->bundleIdentifier(), std::nullopt);
}

TEST_F(BundleTest, MalformedInfoPlistIsIgnoredWithALoggedLine) {
    // The text breaks off with three elements still open.
    writeResource("Info.plist", "<plist><dict><key>");
    // Capturing starts before the bundle is made, so the single line expected covers both making
    // it and asking it.
    LogCapture log;
    const ScopedOverride mainBundle(Bundle::mainBundleForTesting(), Bundle::bundleWithPath(bundlePath()));
    EXPECT_TRUE(Bundle::mainBundle()->infoDictionary().empty());
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(BundleTest, WithoutABundleFolderTheMainBundleIsEmpty) {
    // An empty path stands for a program without a bundle folder. The main bundle is then still an
    // object that can be asked, while bundleWithPath answers null for a folder that does not
    // exist.
    const ScopedOverride mainBundle(Bundle::mainBundleForTesting(), std::make_shared<Bundle>("", Dictionary{}));
    auto bundle = Bundle::mainBundle();
    EXPECT_EQ(bundle->bundlePath(), "");
    EXPECT_EQ(bundle->bundleIdentifier(), std::nullopt);
    EXPECT_TRUE(bundle->infoDictionary().empty());
    EXPECT_EQ(bundle->pathForResource("Info", "plist"), std::nullopt);
    EXPECT_EQ(Bundle::bundleWithPath(bundlePath() + "/none"), nullptr);
}

TEST_F(BundleTest, EnvironmentNamesTheMainBundle) {
    writeInfoPlist({{"CFBundleIdentifier", Value("from.environment")}});
    vedtest::ScopedEnvironment environment;
    // Set before the override is cleared, so that the next mainBundle() call finds the variable in
    // place.
    environment.set("VED_BUNDLE", bundlePath());
    Bundle::mainBundleForTesting().clear();  // the fixture's bundle
    EXPECT_EQ(Bundle::mainBundle()->bundleIdentifier(), "from.environment");
}

}  // namespace

namespace {

TEST_F(BundleTest, ClassesAnswerTheirRegisteredBundleElseTheMainOne) {
    auto library = Bundle::bundleWithPath(temporaryPath());
    ASSERT_TRUE(library);
    // With nothing registered under the name, the main bundle answers.
    EXPECT_EQ(Bundle::bundleForClass("Library")->bundlePath(), bundlePath());
    {
        const ScopedOverride bundles(Bundle::bundlesForClassesForTesting(), {{"Library", library}});
        EXPECT_EQ(Bundle::bundleForClass("Library"), library);
        EXPECT_EQ(Bundle::bundleForClass("Other")->bundlePath(), bundlePath());
    }
    EXPECT_EQ(Bundle::bundleForClass("Library")->bundlePath(), bundlePath());

    // Nothing in this test undoes the registration, so the name must be one that no other test
    // relies on.
    Bundle::registerBundleForClass("BundleTest.PlatformClass", Bundle::platformBundle());
    EXPECT_EQ(Bundle::bundleForClass("BundleTest.PlatformClass"), Bundle::platformBundle());
    // The platform's bundle has an empty path too, yet it must be a different object from the main
    // one.
    EXPECT_NE(Bundle::platformBundle(), Bundle::mainBundle());
    EXPECT_EQ(Bundle::platformBundle()->bundlePath(), "");
    {
        const ScopedOverride bundles(Bundle::bundlesForClassesForTesting(), {{"BundleTest.PlatformClass", library}});
        EXPECT_EQ(Bundle::bundleForClass("BundleTest.PlatformClass"), library) << "a test's bundle comes first";
    }
}

TEST_F(BundleTest, ReceiptLivesInTheBundleUnlessATestMovesIt) {
    EXPECT_EQ(Bundle::mainBundle()->appStoreReceiptURL(), bundlePath() + "/StoreKit/receipt");
    {
        // The override is the complete path and is not joined to the bundle's folder.
        const ScopedOverride receipt(Bundle::appStoreReceiptPathForTesting(), "/elsewhere/sandboxReceipt");
        EXPECT_EQ(Bundle::mainBundle()->appStoreReceiptURL(), "/elsewhere/sandboxReceipt");
    }
    const ScopedOverride mainBundle(Bundle::mainBundleForTesting(), std::make_shared<Bundle>("", Dictionary{}));
    EXPECT_EQ(Bundle::mainBundle()->appStoreReceiptURL(), std::nullopt);
}

TEST(PreferredLocalizationsTest, MatchesExactlyThenByLeadingSubtagsThenByLanguage) {
    // The candidates mix '-' with '_' and upper with lower case. Matching ignores both
    // differences, but the results keep the candidate's own spelling.
    const std::vector<std::string> candidates{"de", "de_AT", "de-CH", "fr_FR", "FR", "pt-BR", "pt_PT"};
    const struct {
        std::vector<std::string> preferences;
        std::vector<std::string> expected;
    } cases[] = {
        {{"de-CH-1996"}, {"de-CH", "de", "de_AT"}},
        {{"fr-fr"}, {"fr_FR", "FR"}},
        {{"pt_br"}, {"pt-BR", "pt_PT"}},
        {{"sw", "pt-PT"}, {"pt_PT", "pt-BR"}},
        {{"sw"}, {}},
        {{}, {}},
    };
    // For "de-CH-1996" nothing matches exactly. Without its last subtag it matches "de-CH", then
    // "de", and "de_AT" follows because only the language agrees. "sw" matches nothing, so "pt-PT"
    // after it decides; with no match at all the result is empty.
    for (const auto& c : cases) {
        EXPECT_EQ(Bundle::preferredLocalizationsFromArray(candidates, c.preferences), c.expected)
            << testing::PrintToString(c.preferences);
    }
}

}  // namespace
