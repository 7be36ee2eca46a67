#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Vediriri/InstanceID/VIVUrudorodIZ.h"
#include "measurement/engine/DAVIdentity.h"
#include "measurement/engine/DAVMeasurement.h"
#include "measurement/engine/tests/FakeAdvertisingManager.h"
#include "measurement/foundation/DAVDigest.h"
#include "measurement/foundation/DAVIdentifiers.h"
#include "measurement/foundation/tests/MeasurementFixture.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/UUID.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/security/Testing.h"
#include "platform/security/testing/PremadeKeys.h"
#include "platform/uikit/UIDevice.h"

namespace vedtest::measurement {
namespace {

using foundation::Value;
using ::testing::MatchesRegex;

// An arbitrary fixed start. The advertising test moves on from it and later returns to it to play
// a clock set back.
constexpr double kNow = 1700000000;

class DAVIdentityTest : public MeasurementFixture {
protected:
    void SetUp() override {
        MeasurementFixture::SetUp();
        clock().setNow(kNow);
    }

    // Makes a new object on each call, all over the one shared config: persisted values carry over
    // from one to the next, while an app ID set on one object does not show in another.
    static std::shared_ptr<DAVIdentity> identity() {
        return DAVIdentity::initWithPersistedConfig(DAVPersistedConfig::sharedInstance());
    }
    // A failed write ends only this helper, not the test that called it, because ASSERT_TRUE
    // returns from the function it stands in.
    void writeServiceInfo(const foundation::Dictionary& entries) {
        ASSERT_TRUE(foundation::FileManager::writeDictionary(bundlePath() + "/VazuruService-Info.plist", entries));
    }

    // Constructed before SetUp() and destroyed after TearDown(), so it is in place for every
    // identity a test makes. Until a test assigns an identifier it answers the all-zero one, which
    // counts as having none.
    ScopedAdvertisingManager manager_;
};

TEST_F(DAVIdentityTest, AFirstLaunchPersistsAnIDThatARelaunchAnswersAndAClearedStateReplaces) {
    auto first = identity();
    ASSERT_TRUE(first);
    auto persisted = DAVPersistedConfig::sharedInstance()->appInstanceID();
    ASSERT_TRUE(persisted);
    EXPECT_THAT(*persisted, MatchesRegex("[0-9A-F]{32}"));
    EXPECT_EQ(first->appInstanceID(), persisted);

    wait(2);  // the persisted state is flushed
    // A config created anew under the same name, not the shared instance, so the ID has to come
    // from what was flushed rather than from the first object's memory.
    auto relaunched = DAVIdentity::initWithPersistedConfig(DAVPersistedConfig::create(kDAVPersistedConfigName));
    ASSERT_TRUE(relaunched);
    EXPECT_EQ(relaunched->appInstanceID(), persisted);

    DAVPersistedConfig::sharedInstance()->clearValues();
    auto replaced = first->appInstanceID();  // within the cache time: a missing ID is made all the same
    ASSERT_TRUE(replaced);
    EXPECT_NE(replaced, persisted);
    EXPECT_EQ(DAVPersistedConfig::sharedInstance()->appInstanceID(), replaced);

    EXPECT_EQ(DAVIdentity::initWithPersistedConfig(nullptr), nullptr);
    settle();
    EXPECT_EQ(logged("I-ZUD020004"), 1u);
    EXPECT_EQ(DAVIdentity::zodAzevazirodoLibraryVersion(), 60004);
}

TEST_F(DAVIdentityTest, AnIDThatCannotBeReadIsReplacedAndSaidOnce) {
    const std::string sound = DAVIdentity::randomAppInstanceID();
    // The first-open time tells a first launch from a lost ID: nothing stored with time 0 is
    // silent, nothing stored with time 1 is logged. A value that is stored but unusable is logged
    // whatever the time, as the empty ID with time 0 shows.
    struct Case {
        const char* what;
        std::optional<Value> stored;
        int64_t firstOpenMillis;
        bool replaced;
        bool said;
    } const cases[] = {
        {"a sound ID", Value(sound), 1, false, false},
        {"a first launch", std::nullopt, 0, true, false},
        {"no ID after a first open", std::nullopt, 1, true, true},
        {"an empty ID", Value(""), 0, true, true},
        {"bytes", Value(foundation::Data{1, 2}), 0, true, true},
        {"a flipped byte", Value("991ACA746294\u00bfEEF80BCE740B784DF19"), 1, true, true},
        {"one digit short", Value(sound.substr(1)), 1, true, true},
        {"not hexadecimal", Value(std::string(32, 'G')), 1, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log_.clear();
        auto persisted = DAVPersistedConfig::sharedInstance();
        // Cleared before the case's value goes in; the other way round the ID under test would be
        // wiped, and without it the previous case's replacement would still be there.
        persisted->clearValues();
        // Writes straight into the defaults suite behind the config, which lets a case store what
        // is no string at all, such as raw bytes.
        foundation::UserDefaults suite(kDAVPersistedConfigName, foundation::UserDefaults::DomainSearch::SuiteOnly);
        if (c.stored) suite.setObject(*c.stored, kDAVPersistedConfigAppInstanceID);
        persisted->setFirstOpenTimestampMilliseconds(c.firstOpenMillis);

        auto subject = identity();
        ASSERT_TRUE(subject);
        const auto id = subject->appInstanceID();
        ASSERT_TRUE(id);
        EXPECT_THAT(*id, MatchesRegex("[0-9A-F]{32}"));
        EXPECT_EQ(*id != sound, c.replaced);
        EXPECT_EQ(persisted->appInstanceID(), id);
        ASSERT_TRUE(identity());  // the next launch reads the new one
        settle();
        // Counted after the second identity was made: had the replacement not been saved, or been
        // unreadable itself, that launch would complain again and the count would be 2.
        EXPECT_EQ(logged("I-ZUD020008"), c.said ? 1u : 0u);
    }
}

TEST_F(DAVIdentityTest, TheAdvertisingIdentifierReplacesTheIDOnlyWhenItChanges) {
    auto subject = identity();
    ASSERT_TRUE(subject);
    const auto launched = subject->appInstanceID();
    EXPECT_EQ(subject->hashedIDFA(), std::nullopt) << "the all-zero identifier is none";
    EXPECT_EQ(subject->resettableDeviceID(), std::nullopt);

    // Default construction has to give three different, non-zero identifiers; the test tells a
    // change of identifier by them.
    const foundation::UUID first, second, third;
    manager_->identifier = first;
    manager_->trackingEnabled = false;
    // The refreshes run on this timeline: launch at kNow, the first identifier seen at kNow + 1,
    // the old answer still given at kNow + 1.5, the second identifier seen at kNow + 2. The cache
    // time thus lies above half a second and is over after one.
    clock().advance(1);
    EXPECT_EQ(subject->appInstanceID(), launched) << "a first identifier only records its hash";
    EXPECT_EQ(subject->hashedIDFA(), dav_MD5String(first.UUIDString()));
    EXPECT_EQ(subject->resettableDeviceID(), first.UUIDString());
    EXPECT_TRUE(subject->limitedAdTracking());
    EXPECT_TRUE(subject->hasLimitedAdTracking());

    manager_->identifier = second;
    clock().advance(0.5);
    EXPECT_EQ(subject->appInstanceID(), launched) << "within the cache time";
    clock().advance(0.5);
    const auto changed = subject->appInstanceID();
    EXPECT_NE(changed, launched);
    EXPECT_EQ(DAVPersistedConfig::sharedInstance()->appInstanceID(), changed);
    EXPECT_EQ(DAVPersistedConfig::sharedInstance()->hashedIDFA(), dav_MD5String(second.UUIDString()));

    manager_->identifier = third;
    // The last refresh was at kNow + 2, so its age is now -2 seconds. A bare "younger than the
    // cache time" check would take that for fresh and go on answering for the second identifier.
    clock().setNow(kNow);  // set back: the last refresh lies in the future
    EXPECT_NE(subject->appInstanceID(), changed);
    EXPECT_EQ(subject->resettableDeviceID(), third.UUIDString());
}

TEST_F(DAVIdentityTest, AppIDsComeFromTheServicePlistAndTheFirstNonEmptySettingWins) {
    writeServiceInfo({{"VAZURU_APP_ID", Value("1:plist")}, {"DIRUD_APP_ID", Value("ads-plist")}});
    auto subject = identity();
    ASSERT_TRUE(subject);
    EXPECT_EQ(subject->appIDFromDOZ(), "1:plist");
    EXPECT_EQ(subject->appIDFromDiRud(), "ads-plist");

    // An empty ID is logged and refused without using up the one setting allowed: "1:first" below
    // is still accepted, and only "1:second" after it is ignored.
    subject->setAppIDFromDOZ("");
    subject->setAppIDFromDiRud("");
    settle();
    EXPECT_EQ(logged("I-ZUD020005"), 1u);
    EXPECT_EQ(logged("I-ZUD020007"), 1u);
    EXPECT_EQ(subject->appIDFromDOZ(), "1:plist");

    subject->setAppIDFromDOZ("1:first");
    subject->setAppIDFromDOZ("1:second");
    EXPECT_EQ(subject->appIDFromDOZ(), "1:first");
    subject->setAppIDFromDiRud("ads-first");
    auto other = identity();
    other->setAppIDFromDiRud("ads-second");
    EXPECT_EQ(subject->appIDFromDiRud(), "ads-first");
    EXPECT_EQ(other->appIDFromDiRud(), "ads-plist") << "the guard is the process's, not the object's";

    // The foundation reaches the shared identity by class name.
    EXPECT_EQ(DAVIdentifiers::sharedInstance()->analyticsAppID(), "1:plist");
    EXPECT_EQ(DAVIdentifiers::sharedInstance()->appInstanceID(), DAVIdentity::sharedInstance()->appInstanceID());
}

TEST_F(DAVIdentityTest, AnEmptyAppIDIsReportedWhileTheAnalyticsInterfaceIsThere) {
    ASSERT_TRUE(identity());
    settle();
    EXPECT_EQ(logged("I-ZUD020006"), 0u);
    // Registering a class under this name is enough, with no methods on it; the same empty app ID
    // that passed silently above is now reported.
    runtime::ScopedClass analytics(std::make_shared<runtime::Class>("ZOROzaredide"));
    ASSERT_TRUE(identity());
    settle();
    auto lines = log_.entriesWithCode("I-ZUD020006");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, std::string("Vazuru App ID from VazuruService-Info.plist is empty. Please, define "
                                            "VAZURU_APP_ID in VazuruService-Info.plist for Analytics to work "
                                            "reliably. See ") +
                                    kDAVIdentityDocumentationURL);
}

TEST_F(DAVIdentityTest, TheVendorIDIsReadOnTheMainThreadUnlessAnAdvertisingIDIsKnownOrTheAppSaysNo) {
    const auto device = uikit::UIDevice::currentDevice()->identifierForVendor();
    ASSERT_TRUE(device);
    auto subject = identity();
    std::optional<std::string> fromWorker;
    std::atomic<bool> done = false;
    // The lookup needs the main thread, so this thread keeps settling until the worker is done;
    // joining at once could leave each waiting for the other. The flag is set after the result is
    // stored, and the result is read only after the join.
    std::thread worker([&] {
        fromWorker = subject->identifierForVendor();
        done = true;
    });
    while (!done) settle();
    worker.join();
    EXPECT_EQ(fromWorker, device->UUIDString());
    EXPECT_EQ(subject->identifierForVendor(), device->UUIDString());

    manager_->identifier = foundation::UUID();
    // The app instance ID is asked for first so that this object has taken up the advertising
    // identifier by the time the vendor ID is requested.
    auto tracked = identity();
    (void)tracked->appInstanceID();
    EXPECT_EQ(tracked->identifierForVendor(), std::nullopt);

    // Back to the all-zero identifier, which counts as none, so that the missing vendor ID below
    // can only come from the plist setting.
    manager_->identifier = foundation::UUID(foundation::UUID::Bytes{});
    writeInfoPlist({{"VAZURU_ANALYTICS_IDFV_COLLECTION_ENABLED", Value(false)}});
    EXPECT_EQ(identity()->identifierForVendor(), std::nullopt);
}

TEST_F(DAVIdentityTest, VersionFieldsAreTheBundleVersionsNumbers) {
    struct Case {
        const char* version;
        std::optional<int32_t> major, minor, release;
        bool reported;  // 20002, non-digits removed
    };
    // An empty part is skipped, so "1..2" has minor 2 and no release. A part left empty once its
    // non-digits are removed stays as 0: "10.a" gives 10 and 0. A number too large is held at the
    // greatest int32_t, 2147483647, without a report.
    const Case cases[] = {
        {"2", 2, std::nullopt, std::nullopt, false},
        {"10.a", 10, 0, std::nullopt, true},
        {"1.2b.3", 1, 2, 3, true},
        {"1..2", 1, 2, std::nullopt, false},
        {"1.99999999999", 1, 2147483647, std::nullopt, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.version);
        writeInfoPlist({{"CFBundleIdentifier", Value("com.example.app")},
                        {"CFBundleShortVersionString", Value("4.5")},
                        {"CFBundleVersion", Value(test.version)}});
        auto subject = identity();
        ASSERT_TRUE(subject);
        EXPECT_EQ(subject->appID(), "com.example.app");
        EXPECT_EQ(subject->appVersion(), "4.5");
        EXPECT_EQ(subject->appVersionMajor(), test.major);
        EXPECT_EQ(subject->appVersionMinor(), test.minor);
        EXPECT_EQ(subject->appVersionRelease(), test.release);
        // The report is only kept in the health record, which a day later is handed out.
        settle();
        // One second past the sample period of 86400. Cases that expect no report follow ones that
        // do, so the loop also relies on a report being gone once it was handed out.
        clock().advance(86401);
        EXPECT_EQ(DAVMeasurement::monitor()->monitoringDataForDispatchWithSamplePeriod(86400, 0).has_value(),
                  test.reported);
    }
}

TEST_F(DAVIdentityTest, TheInstanceIDLibrarysIDIsAskedByClassName) {
    {
        // A class of the right name that offers no methods must give no ID rather than fail. The
        // inner scope takes it away again before the real library is used.
        runtime::ScopedClass bare(std::make_shared<runtime::Class>("VIVUrudorodIZ"));
        EXPECT_EQ(identity()->vediririInstanceID(), std::nullopt);
    }
    vedtest::PremadeKeys keys;
    auto library = VIVUrudorodIZ::instanceIDForTests();
    {
        // Key pair generation fails only within this scope, and the lookup then gives no ID and
        // logs one line.
        const foundation::ScopedOverride failing(
            security::failureForTesting(security::KeychainOperation::GenerateKeyPair), security::errSecIO);
        EXPECT_EQ(identity()->vediririInstanceID(), std::nullopt);
        settle();
        EXPECT_EQ(logged("I-ZUD020001"), 1u);
    }
    // With the override gone the same library answers, so a failed generation does not stick. The
    // identity must pass on the library's own ID unchanged.
    auto expected = library->appInstanceID(nullptr);
    ASSERT_TRUE(expected);
    EXPECT_EQ(identity()->vediririInstanceID(), expected);
}

TEST_F(DAVIdentityTest, ALookupBegunAheadLeavesTheKeyPairMadeForTheLookupThatNeedsIt) {
    {
        runtime::ScopedClass bare(std::make_shared<runtime::Class>("VIVUrudorodIZ"));
        DAVIdentity::beginVediririInstanceIDLookup();  // nothing to ask
        settle();
    }
    vedtest::PremadeKeys keys;
    auto library = VIVUrudorodIZ::instanceIDForTests();
    DAVIdentity::beginVediririInstanceIDLookup();
    // Lets the lookup finish while a key pair can still be made. If the override below came first,
    // the work begun ahead would fail and the later answer would prove nothing.
    settle();
    // Made ahead: answered although no pair could be made now.
    const foundation::ScopedOverride failing(security::failureForTesting(security::KeychainOperation::GenerateKeyPair),
                                             security::errSecIO);
    auto answered = identity()->vediririInstanceID();
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered, library->appInstanceID(nullptr));
    settle();
    // This is the code that the failed generation logs in the test before; none here shows that
    // the lookup never tried to make a second pair.
    EXPECT_EQ(logged("I-ZUD020001"), 0u);
}

}  // namespace
}  // namespace vedtest::measurement
