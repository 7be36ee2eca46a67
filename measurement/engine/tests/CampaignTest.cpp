/*
 * Turns opened links into stored "_cmp" events and checks their parameters, time and origin, or
 * the code logged when a link is refused. A link arrives in one of three ways: handed straight to
 * the engine, read out of a user activity, or kept in the user defaults at launch until the next
 * start picks it up. Work runs on the engine's own queue, so the tests call finishWork() or
 * settle() before they read events or log counts. Stored events and logged codes add up within a
 * test, which is why the loops compare with counts taken beforehand.
 */
#include <gtest/gtest.h>

#include "measurement/engine/DAVMeasurement.h"
#include "measurement/engine/tests/EngineFixture.h"
#include "measurement/foundation/DAVUserDefaults.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/ScopedOverride.h"
#include "platform/uikit/UIApplication.h"

namespace vedtest::measurement {
namespace {

using foundation::Value;

// A campaign event's parameters as text (numbers in decimal), the internal marks ("_o",
// "_r", "_dbg") left out.
std::map<std::string, std::string> campaignOf(const DAVEvent& event) {
    std::map<std::string, std::string> parameters;
    for (const auto& [key, object] : event.parameters()) {
        // Skips each key with a leading underscore, not just the marks named above, so a new
        // internal mark would go unnoticed here.
        if (key.starts_with("_")) continue;
        auto value = DAVValueFromObject(object);
        parameters[key] = value->isString() ? *value->stringValue() : std::to_string(value->int64Value());
    }
    return parameters;
}

class DAVCampaignTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        DAVMeasurement::monitor()->setDebugModeEnabled(true);  // refusals are reported at the debug level
        writeInfoPlist({{"CFBundleIdentifier", Value("com.example.app")}});
    }

    // Reads the whole store again on each call and keeps storage order, so back() is the campaign
    // logged last.
    std::vector<StoredEvent> campaigns() {
        std::vector<StoredEvent> found;
        for (auto& event : stored()) {
            if (event.name == "_cmp") found.push_back(std::move(event));
        }
        return found;
    }
    // The text must parse as a URL, because the result is dereferenced unchecked.
    static foundation::URL url(const std::string& text) { return *foundation::URL::fromString(text); }
    // The launch notification with the launch options given.
    static void launch(foundation::Dictionary launchOptions) {
        DAVMeasurement::handleAppDidFinishLaunching(
            foundation::Notification(uikit::UIApplicationDidFinishLaunchingNotification, Value(), launchOptions));
    }
    static std::shared_ptr<NSUserActivity> browsing(const std::string& link) {
        auto activity = std::make_shared<NSUserActivity>(NSUserActivityTypeBrowsingWeb);
        activity->setWebpageURL(foundation::URL::fromString(link));
        return activity;
    }
    // The activity sits one level down: the launch options hold a dictionary under the first key,
    // and that dictionary holds the activity under the second.
    static foundation::Dictionary activityOptions(const std::shared_ptr<NSUserActivity>& activity) {
        return {{uikit::UIApplicationLaunchOptionsUserActivityDictionaryKey,
                 Value(foundation::Dictionary{
                     {uikit::UIApplicationLaunchOptionsUserActivityKey, Value::object(activity)}})}};
    }
    static std::optional<Value> keptLink() {
        return DAVUserDefaults::standardUserDefaults()->objectForKey(kDAVUserDefaultsDeepLinkKey);
    }
};

TEST_F(DAVCampaignTest, AnOpenedLinkBecomesACampaignOnlyWhenAKeyNamesOne) {
    struct Case {
        const char* link;
        std::map<std::string, std::string> campaign;  // empty: no event
        const char* refusal;                          // the code logged instead
    };
    // In the second link the first utm_source wins ("news", not "ads"), "%20" becomes a space and
    // the empty cp1 vanishes. aclid is reported there beside a source, yet aclid and anid by
    // themselves name no campaign and give I-ZUD023001, as does a utm_source without a value.
    // I-ZUD023000 is for links with no parameters at all, and "&&" counts as none.
    const Case cases[] = {
        {"https://example.com/open?utm_source=news&utm_medium=mail&foo=1",
         {{"medium", "mail"}, {"source", "news"}},
         ""},
        {"myapp://open?utm_source=news&utm_source=ads&gclid=g1&utm_campaign=spring%20sale&cp1=&aclid=a1",
         {{"aclid", "a1"}, {"campaign", "spring sale"}, {"gclid", "g1"}, {"source", "news"}},
         ""},
        {"https://example.com/open?aclid=1&anid=2", {}, "I-ZUD023001"},
        {"https://example.com/open?utm_source=", {}, "I-ZUD023001"},
        {"https://example.com/open", {}, "I-ZUD023000"},
        {"https://example.com/open?&&", {}, "I-ZUD023000"},
    };
    start();
    for (const auto& c : cases) {
        // Taken before the link is handled, so that a refused link shows as an unchanged count and
        // an accepted one as exactly one more.
        const size_t before = campaigns().size();
        const size_t refusals = *c.refusal ? logged(c.refusal) : 0;
        engine_->handleNonFirstOpenEventURL(url(c.link), clock().now());
        finishWork();
        auto found = campaigns();
        if (c.campaign.empty()) {
            EXPECT_EQ(found.size(), before) << c.link;
            EXPECT_EQ(logged(c.refusal), refusals + 1) << c.link;
        } else {
            ASSERT_EQ(found.size(), before + 1) << c.link;
            EXPECT_EQ(campaignOf(*found.back().event), c.campaign) << c.link;
            EXPECT_EQ(found.back().event->origin(), "auto");
        }
    }
}

TEST_F(DAVCampaignTest, ACampaignNeverPredatesTheFirstOpen) {
    start();
    // The first open is placed 100 seconds ahead of the clock, and the links are opened 50 seconds
    // before and after it. The earlier one is moved up to the first open; the later one keeps its
    // own time.
    const double firstOpen = clock().now() + 100;
    DAVPersistedConfig::sharedInstance()->setFirstOpenTimestampMilliseconds(int64_t(firstOpen * 1000));
    for (const double eventTime : {firstOpen - 50, firstOpen + 50}) {
        engine_->handleNonFirstOpenEventURL(url("https://example.com/?utm_source=news"), eventTime);
        finishWork();
        EXPECT_DOUBLE_EQ(campaigns().back().timestamp, std::max(firstOpen, eventTime));
    }
}

TEST_F(DAVCampaignTest, OnTheWorkerQueueAnOpenedLinkIsRefused) {
    start();
    // The handler is called from a block already running on the worker queue. It has to notice
    // this and give up with a logged code, leaving no event behind.
    engine_->scheduler()->dispatchSyncOnWorkerQueueBlockID(
        "test", [&] { engine_->handleNonFirstOpenEventURL(url("https://example.com/?utm_source=news"), 0); });
    finishWork();
    EXPECT_EQ(logged("I-ZUD023163"), 1u);
    EXPECT_TRUE(campaigns().empty());
}

TEST_F(DAVCampaignTest, AUserActivityGivesItsWebPageOnlyWhenItBrowsesTheWeb) {
    auto other = std::make_shared<NSUserActivity>("com.example.reading");
    other->setWebpageURL(foundation::URL::fromString("https://example.com/?utm_source=news"));
    struct Case {
        std::shared_ptr<NSUserActivity> activity;
        int systemMajorVersion;
        const char* refusal;  // empty: the link comes
    };
    // The third row differs from the first in the system version alone, so version 8 is what
    // refuses it. The last two rows share a code: one has a web page but the wrong activity type,
    // the other the right type but no web page.
    const Case cases[] = {
        {browsing("https://example.com/?utm_source=news"), 15, ""},
        {nullptr, 15, "I-ZUD023003"},
        {browsing("https://example.com/?utm_source=news"), 8, "I-ZUD023004"},
        {other, 15, "I-ZUD023006"},
        {std::make_shared<NSUserActivity>(NSUserActivityTypeBrowsingWeb), 15, "I-ZUD023006"},
    };
    for (const auto& c : cases) {
        // Lives for one pass of the loop, so version 8 from the third row does not reach the rows
        // that expect I-ZUD023006.
        const foundation::ScopedOverride version(foundation::ProcessInfo::operatingSystemVersionForTesting(),
                                                 foundation::OperatingSystemVersion{c.systemMajorVersion, 0, 0});
        const size_t refusals = *c.refusal ? logged(c.refusal) : 0;
        auto link = DAVMeasurement::deepLinkFromUserActivity(c.activity);
        settle();
        if (*c.refusal) {
            EXPECT_FALSE(link) << c.refusal;
            EXPECT_EQ(logged(c.refusal), refusals + 1) << c.refusal;
        } else {
            ASSERT_TRUE(link);
            EXPECT_EQ(link->absoluteString(), "https://example.com/?utm_source=news");
        }
    }
    // A platform whose activities cannot say their web page.
    runtime::ScopedClass bare(std::make_shared<runtime::Class>(kNSUserActivityClassName));
    // The same activity as the accepted first row, so the bare class registered above is the sole
    // reason for the refusal.
    EXPECT_FALSE(DAVMeasurement::deepLinkFromUserActivity(browsing("https://example.com/?utm_source=news")));
    settle();
    EXPECT_EQ(logged("I-ZUD023005"), 1u);
}

TEST_F(DAVCampaignTest, TheLaunchKeepsTheActivitysLinkForTheNextSetUpWhichDropsItValidOrNot) {
    start();  // the first open is behind
    // Noted before the clock moves on 60 seconds, because the campaign logged at the next start
    // must carry the time of the launch and not of that start.
    const double launchTime = clock().now();
    launch({{uikit::UIApplicationLaunchOptionsURLKey,
             Value::object(std::make_shared<foundation::URL>(url("myapp://open?utm_source=url")))},
            {uikit::UIApplicationLaunchOptionsUserActivityDictionaryKey,
             activityOptions(browsing("https://example.com/?utm_campaign=spring&utm_medium=web"))
                 .at(uikit::UIApplicationLaunchOptionsUserActivityDictionaryKey)}});
    // Both a URL and an activity were given; the activity's link is the one kept.
    EXPECT_EQ(keptLink(), Value("https://example.com/?utm_campaign=spring&utm_medium=web"));
    clock().advance(60);
    relaunchApp();
    start();
    auto found = campaigns();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(campaignOf(*found[0].event),
              (std::map<std::string, std::string>{{"campaign", "spring"}, {"medium", "web"}}));
    EXPECT_DOUBLE_EQ(found[0].timestamp, launchTime) << "at the launch, without a click time";
    // Using the link also removes it, otherwise the following start would log the same campaign
    // again.
    EXPECT_FALSE(keptLink());

    // A launch URL alone is kept too; one that is no campaign is dropped for good.
    launch({{uikit::UIApplicationLaunchOptionsURLKey,
             Value::object(std::make_shared<foundation::URL>(url("myapp://open?foo=1")))}});
    EXPECT_EQ(keptLink(), Value("myapp://open?foo=1"));
    relaunchApp();
    start();
    // Still the one campaign from before: the link with just "foo" added none, and yet it is
    // removed below together with its timestamp.
    EXPECT_EQ(campaigns().size(), 1u);
    EXPECT_FALSE(keptLink());
    EXPECT_FALSE(DAVUserDefaults::standardUserDefaults()->objectForKey(kDAVUserDefaultsDeepLinkTimestampKey));
}

}  // namespace
}  // namespace vedtest::measurement
