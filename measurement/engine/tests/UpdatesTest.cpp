/*
 * Drives the engine through successive launches and restarts and checks what it derives from the
 * bundle's Info.plist, the system version and the persisted configuration. Version changes are
 * read back from the internal events the fixture collects, the ads property from the stored user
 * attributes. Inputs must be written before the engine starts or is enabled again, since that is
 * when the tests expect them to take effect.
 */
#include <gtest/gtest.h>

#include "measurement/engine/tests/EngineFixture.h"
#include "measurement/foundation/DAVValue.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/ScopedOverride.h"

namespace vedtest::measurement {
namespace {

using foundation::Value;

class DAVUpdatesTest : public EngineFixture {
protected:
    // The launch of one version of the app on one version of the system.
    void launch(const char* appVersion, long systemMajorVersion) {
        // Held in a named local so that the override lasts through the start and the relaunch. The
        // minor version is fixed at 1, so 15 is recorded as "15.1".
        const foundation::ScopedOverride system(foundation::ProcessInfo::operatingSystemVersionForTesting(),
                                                foundation::OperatingSystemVersion{systemMajorVersion, 1, 0});
        writeInfoPlist(
            {{"CFBundleIdentifier", Value("com.example.app")}, {"CFBundleShortVersionString", Value(appVersion)}});
        start();
        relaunchApp();
    }
    // The internal events of that name logged so far, with their one parameter's text.
    std::vector<std::string> updates(const std::string& name, const char* parameter) {
        std::vector<std::string> previous;
        // The two fixture vectors run in parallel: index i is one event's name and its parameters.
        // They span launches, so a repeated report would show as a second element.
        for (size_t i = 0; i < internalEventNames_.size(); ++i) {
            if (internalEventNames_[i] != name) continue;
            auto value = DAVValueFromObject(errorEventParameters_[i].at(parameter));
            // A value without text still adds a "?", so the event is counted.
            previous.push_back(value ? value->stringValue().value_or("?") : "?");
        }
        return previous;
    }
};

TEST_F(DAVUpdatesTest, EachNewAppOrSystemVersionIsReportedOnceWithTheOldOne) {
    launch("1.0", 15);
    EXPECT_TRUE(updates("_au", "_pv").empty()) << "a first launch records the versions only";
    EXPECT_TRUE(updates("_ou", "_po").empty());
    EXPECT_EQ(DAVPersistedConfig::sharedInstance()->appVersion(), "1.0");
    EXPECT_EQ(DAVPersistedConfig::sharedInstance()->osVersion(), "15.1");

    launch("1.1", 15);
    // The same pair again must add nothing; the next launch changes the system alone, so each list
    // ends with one entry.
    launch("1.1", 15);
    launch("1.1", 16);
    EXPECT_EQ(updates("_au", "_pv"), std::vector<std::string>{"1.0"});
    EXPECT_EQ(updates("_ou", "_po"), std::vector<std::string>{"15.1"});
    EXPECT_EQ(DAVPersistedConfig::sharedInstance()->osVersion(), "16.1");
}

TEST_F(DAVUpdatesTest, ThePersonalizedAdsPropertyFollowsTheAppsChoiceOverTheInfoPlist) {
    writeInfoPlist({{"CFBundleIdentifier", Value("com.example.app")},
                    {"VAZURU_ANALYTICS_DEFAULT_ALLOW_AD_PERSONALIZATION_SIGNALS", Value(false)}});
    start();
    // The value is inverted: 1 when personalized ads are not allowed, 0 when they are. An absent
    // property gives nullopt, distinct from 0.
    auto npa = [this] {
        auto attribute = storedUserAttribute("_npa");
        return attribute ? std::optional<int64_t>(attribute->value()->int64Value()) : std::nullopt;
    };
    EXPECT_EQ(npa(), 1) << "the Info.plist does not allow them";

    DAVPersistedConfig::sharedInstance()->setAllowPersonalizedAds(Value(true));
    engine_->setEnabled(true);  // the next start
    finishWork();
    // The Info.plist still says false here, so 0 can only come from the app's choice.
    EXPECT_EQ(npa(), 0);

    // Neither a choice nor an Info.plist value: the property goes.
    DAVPersistedConfig::sharedInstance()->setAllowPersonalizedAds(std::nullopt);
    writeInfoPlist({{"CFBundleIdentifier", Value("com.example.app")}});
    engine_->setEnabled(true);
    finishWork();
    EXPECT_EQ(npa(), std::nullopt);
    EXPECT_EQ(logged("I-ZUD023180"), 1u);

    // Another type under the Info.plist's key disables nothing.
    writeInfoPlist({{"CFBundleIdentifier", Value("com.example.app")},
                    {"VAZURU_ANALYTICS_DEFAULT_ALLOW_AD_PERSONALIZATION_SIGNALS", Value("YES")}});
    engine_->setEnabled(true);
    finishWork();
    // The property was gone before this start, so the 0 is newly set, not left over.
    EXPECT_EQ(npa(), 0);
}

}  // namespace
}  // namespace vedtest::measurement
