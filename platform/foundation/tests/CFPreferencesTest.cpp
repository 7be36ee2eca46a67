/*
 * Tests the CFPreferences functions against UserDefaults, with which they share their domains.
 * Values set through one side are read through the other, and several tests call relaunch() before
 * reading again, to tell what reached the file from what was only in memory. Refused values and
 * failing writes are covered as well, and neither may stop later changes from being saved.
 */
#include <gtest/gtest.h>

#include "platform/foundation/CFPreferences.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/PreferencesFile.h"
#include "platform/foundation/UserDefaults.h"
#include "testing/AppFixture.h"

namespace vedtest {
namespace {

using namespace foundation;

class CFPreferencesTest : public AppFixture {};

TEST_F(CFPreferencesTest, ApplicationNamesAreTheDomainsOfUserDefaults) {
    // This identifier names the current application's domain, which is why "com.example.app"
    // further down reads the same value as kCFPreferencesCurrentApplication.
    writeInfoPlist({{"CFBundleIdentifier", Value("com.example.app")}});
    CFPreferencesSetAppValue("appKey", Value(1), kCFPreferencesCurrentApplication);
    CFPreferencesSetAppValue("suiteKey", Value("s"), "com.example.suite");
    EXPECT_EQ(UserDefaults::standardUserDefaults()->objectForKey("appKey"), Value(1));
    EXPECT_EQ(UserDefaults("com.example.suite").objectForKey("suiteKey"), Value("s"));
    UserDefaults::standardUserDefaults()->setObject(Value(2), "fromDefaults");
    EXPECT_EQ(CFPreferencesCopyAppValue("fromDefaults", kCFPreferencesCurrentApplication), Value(2));
    EXPECT_EQ(CFPreferencesCopyAppValue("fromDefaults", "com.example.app"), Value(2));
    EXPECT_EQ(CFPreferencesCopyAppValue("appKey", "com.example.suite"), std::nullopt) << "a domain reads itself only";

    relaunch();
    EXPECT_EQ(CFPreferencesCopyAppValue("suiteKey", "com.example.suite"), Value("s")) << "kept in the file";
    // Setting nullopt removes the key.
    CFPreferencesSetAppValue("suiteKey", std::nullopt, "com.example.suite");
    EXPECT_EQ(CFPreferencesCopyAppValue("suiteKey", "com.example.suite"), std::nullopt);
    // The null sits inside an array, so looking at the outer value's kind alone would not find it.
    EXPECT_THROW(CFPreferencesSetAppValue("bad", Value(Array{Value()}), "com.example.suite"), Exception);
}

TEST_F(CFPreferencesTest, KeyListsAndRemovingMany) {
    // A domain without any keys answers nullopt, not an empty list.
    EXPECT_EQ(CFPreferencesCopyKeyList("suite", kCFPreferencesCurrentUser, kCFPreferencesAnyHost), std::nullopt);
    Dictionary values{{"a", Value(1)}, {"b", Value(2)}, {"c", Value(3)}};
    CFPreferencesSetMultiple(&values, {}, "suite", kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
    EXPECT_EQ(CFPreferencesCopyKeyList("suite", kCFPreferencesCurrentUser, kCFPreferencesAnyHost),
              (std::vector<std::string>{"a", "b", "c"}));
    // The same domain has three keys for the current user, but none under another user's name.
    EXPECT_EQ(CFPreferencesCopyKeyList("suite", "someone else", kCFPreferencesAnyHost), std::nullopt);

    // A null dictionary means there is nothing to set, so this call only removes.
    CFPreferencesSetMultiple(nullptr, {"a", "c"}, "suite", kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
    EXPECT_EQ(CFPreferencesCopyKeyList("suite", kCFPreferencesCurrentUser, kCFPreferencesAnyHost),
              (std::vector<std::string>{"b"}));
}

TEST_F(CFPreferencesTest, TextThatIsNotUTF8IsRefusedAndLaterChangesStillReachTheFile) {
    // 0xFF occurs nowhere in UTF-8. Unlike the nested null in the first test, such text is refused
    // without an exception.
    CFPreferencesSetAppValue("bad", Value(std::string("\xff\xfe")), "suite");
    // 0xC3 opens a two-byte sequence that never ends. One bad item refuses the whole array, as the
    // key list at the end shows.
    CFPreferencesSetAppValue("nested", Value(Array{Value(std::string("ok")), Value(std::string("\xc3"))}), "suite");
    CFPreferencesSetAppValue("good", Value(1), "suite");
    EXPECT_EQ(CFPreferencesCopyAppValue("bad", "suite"), std::nullopt);
    EXPECT_TRUE(CFPreferencesAppSynchronize("suite"));
    relaunch();
    EXPECT_EQ(CFPreferencesCopyAppValue("good", "suite"), Value(1));
    EXPECT_EQ(CFPreferencesCopyKeyList("suite", kCFPreferencesCurrentUser, kCFPreferencesAnyHost),
              std::vector<std::string>{"good"});
}

TEST_F(CFPreferencesTest, SynchroniseAnswersFalseWhileWritesFail) {
    {
        const ScopedOverride writesFail(PreferencesFile::writesFailForTesting(), true);
        CFPreferencesSetAppValue("k", Value(1), "suite");
        // The failure is reported here, while the value set above stays readable.
        EXPECT_FALSE(CFPreferencesAppSynchronize("suite"));
        EXPECT_EQ(CFPreferencesCopyAppValue("k", "suite"), Value(1)) << "kept in memory";
    }
    // No value is set again after the block, so this call has to write the change that failed
    // before; the relaunch then proves that it did.
    EXPECT_TRUE(CFPreferencesAppSynchronize("suite"));
    relaunch();
    EXPECT_EQ(CFPreferencesCopyAppValue("k", "suite"), Value(1));
}

}  // namespace
}  // namespace vedtest
