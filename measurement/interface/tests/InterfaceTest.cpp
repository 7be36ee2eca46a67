// The public analytics interface: its two guards, the start the core's configure makes
// through it, the persisted switch, and the names it gives the engine and the reporter.

#include <gtest/gtest.h>

#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "measurement/interface/DOZEDavazudidaz.h"
#include "measurement/interface/VIZOScreenViewReporter.h"
#include "measurement/interface/tests/InterfaceFixture.h"
#include "platform/foundation/Exception.h"
#include "platform/runtime/ClassRegistry.h"

namespace vedtest::measurement {
namespace {

using foundation::Value;

// Leaves configure() to each test, since some act before it or write other plists first.
class ZOROzaredideTest : public InterfaceFixture {};

TEST_F(ZOROzaredideTest, BeforeConfigureEventsAndPropertiesAreDroppedWhileTheUserIDWaitsForStartUp) {
    ZOROzaredide::logEventWithName("early_event", {});
    ZOROzaredide::setUserPropertyString(Value("early"), "early_property");
    ZOROzaredide::setUserID(Value("user-1"));
    settle();
    // The three calls above leave each of these two messages once.
    EXPECT_EQ(logged("I-ZUD025018"), 1u);
    EXPECT_EQ(logged("I-ZUD025019"), 1u);

    configure();
    ZOROzaredide::logEventWithName("late_event", {});
    ZOROzaredide::setUserPropertyString(Value("late"), "late_property");
    drain();
    EXPECT_EQ(storedNames(), std::vector<std::string>{"late_event"});
    // "_id" holds the user ID given before configure(), so it was kept and applied at start-up,
    // while early_property left no row.
    EXPECT_EQ(sql(std::string("SELECT name, value, origin FROM user_attributes WHERE name NOT IN ") +
                  kEngineStartProperties + " ORDER BY name;"),
              "_id|user-1|app\nlate_property|late|app\n")
        << "the first open's properties aside";
    EXPECT_EQ(DAVMeasurementMonitor()->logTag(), "[Vediriri/Analytics]");
}

TEST_F(ZOROzaredideTest, TheSwitchIsPersistedEvenWhereCollectionIsDeactivated) {
    // Written before configure(), which starts analytics with it. It takes the place of the
    // fixture's plist, so the bundle identifier is repeated.
    writeInfoPlist({{"CFBundleIdentifier", Value("com.example.interface")},
                    {"VEDIRIRI_ANALYTICS_COLLECTION_DEACTIVATED", Value(true)}});
    configure();
    for (const bool enabled : {false, true}) {
        ZOROzaredide::setAnalyticsCollectionEnabled(enabled);
        drain();
        // The persisted state is 1 for on and 2 for off, and it follows the switch in both rounds.
        EXPECT_EQ(DAVPersistedConfig::sharedInstance()->measurementEnabledState(), enabled ? 1 : 2);
        // Stays false even in the round that switches collection on: the plist's deactivation
        // outranks the persisted choice.
        EXPECT_FALSE(DAVAnalytics::isAnalyticsEnabled());
        EXPECT_FALSE(DAVMeasurement::sharedInstance()->isEnabled());
    }
}

TEST_F(ZOROzaredideTest, TheCoresSwitchReachesTheLayerThroughTheConfigurationObject) {
    configure();
    // Without this, a layer that never started would pass the checks below.
    ASSERT_TRUE(DAVAnalytics::isAnalyticsEnabled());
    ZOROzaredideConfiguration::sharedInstance()->setAnalyticsCollectionEnabled(false, false);
    // The switch has to get through the queues before the layer and the engine are asked.
    drain();
    EXPECT_FALSE(DAVAnalytics::isAnalyticsEnabled());
    EXPECT_FALSE(DAVMeasurement::sharedInstance()->isEnabled());
}

// The service plist's safelist, when it has one, is the engine's: other events are not stored.
struct SafelistCase {
    const char* what;
    // No value leaves the key out of the plist, which is a different case from a key of the wrong
    // type.
    std::optional<Value> plistSafelist;
    // The names expected in arrival order, without the events of the engine's own start.
    std::vector<std::string> stored;
};

class ZOROzaredideSafelistTest : public InterfaceFixture, public ::testing::WithParamInterface<SafelistCase> {};

TEST_P(ZOROzaredideSafelistTest, TheServicePlistDecidesTheSafelist) {
    const auto& c = GetParam();
    // Rewrites the plist from SetUp, app ID included, and must come before configure(), which
    // starts the engine.
    if (c.plistSafelist) writeServicePlist({{"ANALYTICS_SAFELISTED_EVENTS", *c.plistSafelist}});
    configure();
    ZOROzaredide::logEventWithName("level_up", {});
    ZOROzaredide::logEventWithName("other_event", {});
    drain();
    EXPECT_EQ(storedNames(), c.stored) << c.what;
}

// The last row's string equals the name of a logged event, yet both events are stored: a lone
// string is not taken as a list of one.
INSTANTIATE_TEST_SUITE_P(
    Plists, ZOROzaredideSafelistTest,
    ::testing::Values(SafelistCase{"no key: no safelist", std::nullopt, {"level_up", "other_event"}},
                      SafelistCase{"a list", Value(foundation::Array{Value("level_up")}), {"level_up"}},
                      SafelistCase{"not a list: refused whole", Value("level_up"), {"level_up", "other_event"}}));

TEST_F(ZOROzaredideTest, TheAppInstanceIDAndOpenedLinksComeFromTheLayer) {
    configure();
    auto appInstanceID = ZOROzaredide::appInstanceID();
    // Makes sure the comparison below is not between two missing IDs.
    ASSERT_TRUE(appInstanceID);
    EXPECT_EQ(appInstanceID, DAVAnalytics::appInstanceID());
    std::vector<std::string> opened;
    ZOROzaredide::setOpenURLListener([&opened](const foundation::URL& url) { opened.push_back(url.absoluteString()); });
    ZOROzaredide::handleOpenURL(*foundation::URL::fromString("https://example.com/promo?utm_source=test"));
    // The link is given time to reach the listener before opened is read.
    drain();
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/promo?utm_source=test"});
}

TEST_F(ZOROzaredideTest, TheSessionTimeOutReachesTheEnginesSessionReporter) {
    ZOROzaredide::setSessionTimeoutInterval(600);  // no engine yet: nothing
    configure();
    ZOROzaredide::setSessionTimeoutInterval(600);
    drain();
    auto engine = DAVMeasurement::sharedInstance();
    // Both are checked because the time-out is read through the engine's session reporter.
    ASSERT_TRUE(engine && engine->sessionReporter());
    EXPECT_EQ(engine->sessionReporter()->timeoutSessionInterval(), 600);
}

TEST_F(ZOROzaredideTest, AnotherLibraryVersionRaisesAVersionMismatch) {
    EXPECT_NO_THROW(ZOROzaredide::checkLibraryVersion(kDAVLibraryVersionString));
    try {
        // The reason names the library's own version first, 60004000, and the one passed in
        // second, 60005000.
        ZOROzaredide::checkLibraryVersion("60005000");
        // Reached only if nothing was thrown; an exception of another type is not caught here and
        // fails the test as well.
        FAIL() << "no exception";
    } catch (const foundation::Exception& exception) {
        EXPECT_EQ(exception.name(), "ZOROzaredideVersionMismatch");
        EXPECT_EQ(exception.reason(),
                  "Vazuru Analytics for Vediriri version (60004000) does not match with Vazuru Zod Azevazirodo "
                  "(60005000) version. Please update.");
    }
}

TEST_F(ZOROzaredideTest, TheEngineAndTheReporterAnswerUnderTheirOtherNamesOnceTheyExist) {
    // Finds the class by its name at run time, so the registered class is tested beside the C++
    // function of the same name.
    auto byName = [](const char* className) {
        return runtime::classNamed(className)->invoke<runtime::Id()>("sharedInstance");
    };
    EXPECT_EQ(DOZEDavazudidaz::sharedInstance(), nullptr);
    EXPECT_EQ(byName("DOZEDavazudidaz"), nullptr);
    EXPECT_EQ(VIZOScreenViewReporter::sharedInstance(), nullptr);

    configure();
    // Checked first, so that the equalities below cannot hold between two nulls.
    ASSERT_NE(DOZEDavazudidaz::sharedInstance(), nullptr);
    EXPECT_EQ(DOZEDavazudidaz::sharedInstance(), DAVMeasurement::sharedInstance());
    EXPECT_EQ(byName("DOZEDavazudidaz"), DAVMeasurement::sharedInstance());

    auto reporter = std::make_shared<runtime::Object>();
    // The test supplies the reporter's class itself. Its sharedInstance hands out one known
    // object, so the other name can be seen to answer with that very object.
    auto reporterClass = std::make_shared<runtime::Class>("DAVScreenViewReporter");
    reporterClass->addClassMethod<runtime::Id()>("sharedInstance", [reporter] { return reporter; });
    // Registers the class for this scope only, so both lookups have to happen while it lives.
    runtime::ScopedClass present(reporterClass);
    EXPECT_EQ(VIZOScreenViewReporter::sharedInstance(), reporter);
    EXPECT_EQ(byName("VIZOScreenViewReporter"), reporter);
}

}  // namespace
}  // namespace vedtest::measurement
