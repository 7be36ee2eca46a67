/*
 * Checks the lookup of app, instance and advertising identifiers through classes registered by
 * name at run time. The fixture registers two doubles, "DAVIdentity" and "DAVMeasurement", whose
 * methods read the fixture's own members, so a test changes what is found by writing to
 * sharedIdentity_ or engine_ between two calls. A failed lookup leaves a code in the log, and
 * codes() hands these over and empties the log, so each expectation covers just the calls since
 * the one before. The last two tests leave these doubles alone and work with a platform manager
 * that is absent at first and then registered piece by piece.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "measurement/foundation/DAVASIdentifierManager.h"
#include "measurement/foundation/DAVExperimentIDs.h"
#include "measurement/foundation/DAVIdentifiers.h"
#include "measurement/foundation/Testing.h"
#include "measurement/foundation/tests/MeasurementFixture.h"
#include "platform/foundation/UUID.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassRegistry.h"

namespace vedtest::measurement {
namespace {

// All three IDs start as nullopt, so a new identity is one that has nothing to offer.
struct FakeIdentity : runtime::Object {
    std::optional<std::string> doz, diRud, appInstance;
};

// The identity is null until a test sets it, which gives the case of an engine that exists but
// cannot name an identity.
struct FakeEngine : runtime::Object {
    std::shared_ptr<FakeIdentity> identity;
};

// The engine and identity classes of the libraries above, as doubles for one test.
class IdentifiersTest : public MeasurementFixture {
protected:
    void SetUp() override {
        MeasurementFixture::SetUp();
        utilities::VZUSetLoggerLevel(utilities::VZULoggerLevelDebug);
        // The lambdas capture the fixture and read the member at the time of the call, so a test
        // may replace or fill the object long after registration.
        identityClass_->addClassMethod<runtime::Id()>("sharedInstance", [this] { return sharedIdentity_; });
        identityClass_->addInstanceMethod<FakeIdentity, std::optional<std::string>()>(
            "appIDFromDOZ", [](FakeIdentity& self) { return self.doz; });
        identityClass_->addInstanceMethod<FakeIdentity, std::optional<std::string>()>(
            "appIDFromDiRud", [](FakeIdentity& self) { return self.diRud; });
        identityClass_->addInstanceMethod<FakeIdentity, std::optional<std::string>()>(
            "appInstanceID", [](FakeIdentity& self) { return self.appInstance; });
        // Follows engine_, so a null pointer stands for "no engine yet" while the class itself
        // stays registered.
        engineClass_->addClassMethod<bool()>("hasSharedInstance", [this] { return engine_ != nullptr; });
        engineClass_->addClassMethod<runtime::Id()>("sharedInstance", [this] { return engine_; });
        engineClass_->addInstanceMethod<FakeEngine, runtime::Id()>("identity",
                                                                   [](FakeEngine& self) { return self.identity; });
    }

    // Every code logged since the last call, in order.
    std::vector<std::string> codes() {
        settle();
        std::vector<std::string> found;
        for (const auto& entry : log_.entries()) found.push_back(entry.messageCode);
        // Emptying the log here is what lets a test call codes() several times and list only the
        // new codes each time.
        log_.clear();
        return found;
    }

    // The two objects are declared before the scoped classes and so are destroyed after them; the
    // registered lambdas read these members and must not outlive them.
    std::shared_ptr<FakeIdentity> sharedIdentity_ = std::make_shared<FakeIdentity>();
    std::shared_ptr<FakeEngine> engine_;
    runtime::ScopedClass identityClass_{runtime::Class::make<FakeIdentity>("DAVIdentity")};
    runtime::ScopedClass engineClass_{runtime::Class::make<FakeEngine>("DAVMeasurement")};
};

TEST_F(IdentifiersTest, IDsComeFromTheEnginesIdentityElseTheSharedOne) {
    auto identifiers = DAVIdentifiers::sharedInstance();
    sharedIdentity_->doz = "1:shared";
    sharedIdentity_->appInstance = "shared-instance";
    EXPECT_EQ(identifiers->vazuruAppID(), "1:shared");
    EXPECT_EQ(identifiers->appInstanceID(), "shared-instance");

    engine_ = std::make_shared<FakeEngine>();
    // The engine is there but its identity is null, so the lookup falls back to the shared
    // identity and still finds "1:shared".
    EXPECT_EQ(identifiers->vazuruAppID(), "1:shared") << "an engine without an identity";
    engine_->identity = std::make_shared<FakeIdentity>();
    engine_->identity->doz = "1:engine";
    engine_->identity->appInstance = "engine-instance";
    // The shared identity still holds "1:shared", so this answer shows that the engine's identity
    // wins when both have an ID.
    EXPECT_EQ(identifiers->vazuruAppID(), "1:engine");
    EXPECT_EQ(identifiers->appInstanceID(), "engine-instance");
    EXPECT_THAT(codes(), testing::IsEmpty());
}

TEST_F(IdentifiersTest, AMissingIDIsLoggedByWhereItWasLookedFor) {
    auto identifiers = DAVIdentifiers::sharedInstance();
    // No engine: the shared identity has nothing.
    EXPECT_EQ(identifiers->vazuruAppID(), std::nullopt);
    EXPECT_EQ(identifiers->appInstanceID(), std::nullopt);
    EXPECT_EQ(identifiers->analyticsAppID(), std::nullopt);
    // One code for each of the three calls, in call order: 037001 for the app ID, 037003 for the
    // instance ID and 037005 for the analytics ID.
    EXPECT_THAT(codes(), testing::ElementsAre("I-ZUD037001", "I-ZUD037003", "I-ZUD037005"));

    // An engine without an identity reads the shared one as well.
    engine_ = std::make_shared<FakeEngine>();
    EXPECT_EQ(identifiers->vazuruAppID(), std::nullopt);
    EXPECT_EQ(identifiers->analyticsAppID(), std::nullopt);
    EXPECT_THAT(codes(), testing::ElementsAre("I-ZUD037001", "I-ZUD037005"));

    // The engine's identity has nothing.
    engine_->identity = std::make_shared<FakeIdentity>();
    // The shared identity now has an ID, yet the app ID stays missing: once the engine has an
    // identity, an empty answer from it is final. The codes show the source, with 037000 and
    // 037002 in place of 037001 and 037003, while 037005 is the same for both sources.
    sharedIdentity_->doz = "1:shared";
    EXPECT_EQ(identifiers->vazuruAppID(), std::nullopt);
    EXPECT_EQ(identifiers->appInstanceID(), std::nullopt);
    EXPECT_EQ(identifiers->analyticsAppID(), std::nullopt);
    EXPECT_THAT(codes(), testing::ElementsAre("I-ZUD037000", "I-ZUD037002", "I-ZUD037005"));
}

TEST_F(IdentifiersTest, TheAnalyticsAppIDIsTheFirstNonEmptyOfDOZAndAds) {
    auto identifiers = DAVIdentifiers::sharedInstance();
    // An empty string counts as missing, just like nullopt. With "" and "ads" the answer is "ads";
    // with "" twice it is nullopt rather than "".
    struct Case {
        std::optional<std::string> doz, diRud, answer;
    } cases[] = {
        {"1:doz", "ads", "1:doz"},
        {"", "ads", "ads"},
        {std::nullopt, "ads", "ads"},
        {"", "", std::nullopt},
    };
    for (const auto& c : cases) {
        sharedIdentity_->doz = c.doz;
        sharedIdentity_->diRud = c.diRud;
        EXPECT_EQ(identifiers->analyticsAppID(), c.answer);
    }
    // Four lookups but one code: just the last case, where both sources are empty, counts as a
    // failure.
    EXPECT_THAT(codes(), testing::ElementsAre("I-ZUD037005"));
}

TEST_F(IdentifiersTest, WithoutTheIdentityClassEveryIDIsMissing) {
    // Taken out before the first lookup, so no identity can be reached at all. The codes are those
    // of a shared identity that has nothing, so the log does not tell these two cases apart.
    runtime::unregisterClass(identityClass_.get());
    auto identifiers = DAVIdentifiers::sharedInstance();
    EXPECT_EQ(identifiers->vazuruAppID(), std::nullopt);
    EXPECT_EQ(identifiers->analyticsAppID(), std::nullopt);
    EXPECT_THAT(codes(), testing::ElementsAre("I-ZUD037001", "I-ZUD037005"));
}

TEST_F(IdentifiersTest, AdEventIDsAreConsecutiveAndDistinctAcrossThreads) {
    auto identifiers = DAVIdentifiers::sharedInstance();
    int64_t first = std::stoll(identifiers->adEventID());
    // The sum is done unsigned because the first ID may be any int64_t. If it were the largest
    // one, adding 1 as signed would be undefined, whereas this wraps to the smallest.
    EXPECT_EQ(std::stoll(identifiers->adEventID()), int64_t(uint64_t(first) + 1));

    constexpr int kThreads = 8, kEach = 1000;
    // Sized before the threads start, and each thread appends only to its own inner vector, so no
    // lock is needed here and the ID source is the one thing shared.
    std::vector<std::vector<std::string>> taken(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) taken[t].push_back(identifiers->adEventID());
        });
    }
    for (auto& thread : threads) thread.join();
    std::set<std::string> distinct;
    for (const auto& ids : taken) distinct.insert(ids.begin(), ids.end());
    // 8 threads with 1000 IDs each must leave 8000 entries; an ID given out twice would make the
    // set smaller.
    EXPECT_EQ(distinct.size(), size_t(kThreads * kEach));
}

TEST_F(IdentifiersTest, TheOriginRefusesEmptyTextAndTheVersionIsTheLibrarys) {
    auto identifiers = DAVIdentifiers::sharedInstance();
    EXPECT_EQ(identifiers, DAVIdentifiers::sharedInstance());
    EXPECT_EQ(identifiers->origin(), std::nullopt);
    identifiers->setOrigin("fa");
    // The empty text is refused and logged as 037004, and the earlier "fa" stays in place instead
    // of being cleared.
    identifiers->setOrigin("");
    EXPECT_EQ(identifiers->origin(), "fa");
    EXPECT_THAT(codes(), testing::ElementsAre("I-ZUD037004"));
    EXPECT_EQ(identifiers->libraryVersion(), "60004");
    EXPECT_TRUE(DAVExperimentIDs().empty());
}

struct FakeAdvertisingManager : runtime::Object {
    bool trackingEnabled = true;
    foundation::UUID identifier;
};

TEST_F(IdentifiersTest, WithoutTheAdvertisingManagerNothingIsKnownAndThatIsLoggedOnce) {
    // Three rounds ask for the instance and its answers again, yet the log below may hold one line
    // only.
    for (int i = 0; i < 3; ++i) {
        auto manager = DAVASIdentifierManager::sharedInstance();
        EXPECT_EQ(manager->advertisingIdentifierString(), std::nullopt);
        // False here does not mean that tracking is allowed. It has to be read with
        // hasLimitedAdTracking(), which is false as well and says that the answer is not known.
        EXPECT_FALSE(manager->limitedAdTracking());
        EXPECT_FALSE(manager->hasLimitedAdTracking());
    }
    settle();
    auto lines = log_.entriesWithCode("I-ZUD005000");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, std::string("The AdSupport Framework is not currently linked. Some features will not "
                                            "function properly. Learn more at ") +
                                    kDAVAdSupportDocumentationURL);
}

TEST_F(IdentifiersTest, TheAdvertisingManagerIsAskedByClassName) {
    auto platformManager = std::make_shared<FakeAdvertisingManager>();
    runtime::ScopedClass managerClass(runtime::Class::make<FakeAdvertisingManager>("ASIdentifierManager"));
    // Captures the local pointer by reference, which holds because platformManager is declared
    // before managerClass and so is destroyed after it.
    managerClass->addClassMethod<runtime::Id()>("sharedManager", [&] { return platformManager; });
    managerClass->addInstanceMethod<FakeAdvertisingManager, bool()>(
        "isAdvertisingTrackingEnabled", [](FakeAdvertisingManager& self) { return self.trackingEnabled; });
    EXPECT_FALSE(DAVASIdentifierManager::sharedInstance()->hasLimitedAdTracking())
        << "instances that lack an operation are not used";

    // At the first lookup the class had no "advertisingIdentifier" and was not used. The reset
    // comes before the next sharedInstance() so that the lookup starts over with the class now
    // complete.
    measurement_foundation::resetForTesting();
    managerClass->addInstanceMethod<FakeAdvertisingManager, foundation::UUID()>(
        "advertisingIdentifier", [](FakeAdvertisingManager& self) { return self.identifier; });
    auto manager = DAVASIdentifierManager::sharedInstance();
    EXPECT_TRUE(manager->hasLimitedAdTracking());
    EXPECT_EQ(manager->advertisingIdentifierString(), platformManager->identifier.UUIDString());
    EXPECT_FALSE(manager->limitedAdTracking());
    // Changed after the manager was obtained, so the next answer shows that the flag is read on
    // each call. The sense is inverted: tracking enabled gives false, disabled gives true.
    platformManager->trackingEnabled = false;
    EXPECT_TRUE(manager->limitedAdTracking());
}

}  // namespace
}  // namespace vedtest::measurement
