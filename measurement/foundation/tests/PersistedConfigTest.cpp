/*
 * Exercises the persisted configuration through its getters and setters, and reads the underlying
 * stores separately to see what was really written. Most values live in the configuration's own
 * suite, while the enabled state lives in the standard defaults and so outlasts clearValues().
 * Writes to disk are delayed and merged, which the last test follows on the virtual clock.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <thread>
#include <vector>

#include "Vediriri/Core/ZOROzaredideConfiguration.h"
#include "measurement/foundation/DAVPersistedConfig.h"
#include "measurement/foundation/tests/MeasurementFixture.h"
#include "platform/foundation/UserDefaults.h"

namespace vedtest::measurement {
namespace {

class PersistedConfigTest : public MeasurementFixture {
protected:
    void SetUp() override {
        MeasurementFixture::SetUp();
        // Fetched after the base has reset the process state, so each test gets an instance
        // without values from the one before.
        config_ = DAVPersistedConfig::sharedInstance();
        ASSERT_TRUE(config_);
    }
    // The suite as another reader sees it.
    static std::optional<foundation::Value> stored(std::string_view key) {
        // SuiteOnly keeps other defaults domains from answering, so nullopt means that the suite
        // itself lacks the key.
        return foundation::UserDefaults(kDAVPersistedConfigName, foundation::UserDefaults::DomainSearch::SuiteOnly)
            .objectForKey(key);
    }

    std::shared_ptr<DAVPersistedConfig> config_;
};

TEST_F(PersistedConfigTest, AFreshInstallReadsUnsetValues) {
    EXPECT_EQ(config_, DAVPersistedConfig::sharedInstance());
    EXPECT_EQ(config_->name(), kDAVPersistedConfigName);
    // An empty name is refused with a null pointer.
    EXPECT_EQ(DAVPersistedConfig::create(""), nullptr);
    // An unset number reads as 0, so these getters can't tell "never set" from a stored zero. The
    // optional ones further down can.
    for (double value : {config_->lastDeleteStaleBundlesTimestamp(), config_->lastSearchAdLookUpTimestamp(),
                         config_->lastBackoffTimestamp(), config_->lastSuccessfulUploadTimestamp(),
                         config_->lastFailedUploadTimestamp(), config_->lastMonitorDataSampledTimestamp(),
                         config_->lastSessionActivityClockTime(), config_->engagementTimeBeforeSessionStart()}) {
        EXPECT_EQ(value, 0.0);
    }
    for (int64_t value : {config_->searchAdRetryCount(), config_->measurementEnabledState(),
                          config_->firstOpenTimestampMilliseconds(), config_->sessionNumber()}) {
        EXPECT_EQ(value, 0);
    }
    for (const auto& value :
         {config_->appInstanceID(), config_->appIDFromDOZ(), config_->appIDFromDiRud(), config_->hashedIDFA(),
          config_->appVersion(), config_->osVersion(), config_->configServerLastModifiedString()}) {
        EXPECT_EQ(value, std::nullopt);
    }
    for (const auto& value : {config_->searchAdCampaignValue(), config_->deferredAnalyticsCollection(),
                              config_->loadTimestampValue(), config_->allowPersonalizedAds()}) {
        EXPECT_EQ(value, std::nullopt);
    }
    EXPECT_FALSE(config_->startNewSession());
}

TEST_F(PersistedConfigTest, PropertiesKeepTheirValuesUnderTheirKeys) {
    config_->setSessionNumber(4);
    config_->setLastBackoffTimestamp(12.5);
    config_->setAppInstanceID("instance");
    config_->setOSVersion("13.2");
    config_->setStartNewSession(true);
    // A stored false is an answer of its own, different from nullopt, which stands for no choice
    // made.
    config_->setAllowPersonalizedAds(foundation::Value(false));
    EXPECT_EQ(config_->sessionNumber(), 4);
    EXPECT_EQ(config_->lastBackoffTimestamp(), 12.5);
    EXPECT_EQ(config_->appInstanceID(), "instance");
    EXPECT_TRUE(config_->startNewSession());
    // The keys are spelled out here: if one changed, values already stored on a device would no
    // longer be found.
    EXPECT_EQ(stored("/vazuru/measurement/session_number"), foundation::Value(4));
    EXPECT_EQ(stored("/vazuru/measurement/last_backoff"), foundation::Value(12.5));
    EXPECT_EQ(stored("/vazuru/measurement/os_version"), foundation::Value("13.2"));
    EXPECT_EQ(stored("/vazuru/measurement/start_new_session"), foundation::Value(true));
    EXPECT_EQ(stored("/vazuru/measurement/allow_personalized_ads"), foundation::Value(false));

    // Setting nullopt removes the key from the suite instead of storing an empty value.
    config_->setAppInstanceID(std::nullopt);
    EXPECT_EQ(config_->appInstanceID(), std::nullopt);
    EXPECT_EQ(stored(kDAVPersistedConfigAppInstanceID), std::nullopt);

    // A string put under a number's key is not converted; the getter falls back to 0.
    config_->setString("text", kDAVPersistedConfigSessionNumber);
    EXPECT_EQ(config_->sessionNumber(), 0) << "the int64 path reads numbers only";
}

// A boolean counts as a number here. The string and the nullopt are ignored, so neither replaces
// nor clears the true set first.
TEST_F(PersistedConfigTest, TheSearchAdFlagTakesNumbersOnly) {
    config_->setSearchAdCampaignValue(foundation::Value(true));
    config_->setSearchAdCampaignValue(foundation::Value("YES"));
    config_->setSearchAdCampaignValue(std::nullopt);
    EXPECT_EQ(config_->searchAdCampaignValue(), foundation::Value(true));
}

// The first call draws the offset and stores it, and later calls return the stored one.
// clearValues() removes it, so the next call draws again.
TEST_F(PersistedConfigTest, TheMidnightOffsetIsDrawnOnceUntilTheValuesAreCleared) {
    double offset = config_->midnightOffset();
    EXPECT_GE(offset, 0.0);
    EXPECT_LT(offset, 86400.0);
    // Allows for rounding, as most decimal fractions have no exact double and the product can be
    // off by a last bit.
    EXPECT_DOUBLE_EQ(offset * 1000, std::round(offset * 1000)) << "at most three decimals";
    EXPECT_EQ(config_->midnightOffset(), offset);
    EXPECT_EQ(stored(kDAVPersistedConfigMidnightOffset), foundation::Value(offset));

    config_->setSessionNumber(3);
    config_->clearValues();
    EXPECT_EQ(config_->sessionNumber(), 0);
    EXPECT_EQ(stored(kDAVPersistedConfigMidnightOffset), std::nullopt);
    EXPECT_NE(config_->midnightOffset(), offset);  // one chance in 86,400,000 of a false alarm
}

// Looking for a stored offset and drawing one must happen as a single step. Otherwise two threads
// could both find none, and each would return its own.
TEST_F(PersistedConfigTest, ThreadsAskingForTheFirstOffsetTogetherGetOne) {
    std::vector<double> offsets(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < offsets.size(); ++i) {
        // The index is captured by value because the loop goes on changing it. Each thread writes
        // only its own element, so the vector needs no lock, and the joins come before it is read.
        threads.emplace_back([&, i] { offsets[i] = config_->midnightOffset(); });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(std::set<double>(offsets.begin(), offsets.end()).size(), 1u);
}

TEST_F(PersistedConfigTest, TheEnabledStateLivesInTheStandardStoreTheCoreWrites) {
    config_->setMeasurementEnabledState(2);
    EXPECT_EQ(
        foundation::UserDefaults::standardUserDefaults()->objectForKey(kDAVPersistedConfigMeasurementEnabledStateKey),
        foundation::Value(2));
    // Clears the configuration's suite only; the state in the standard store must survive.
    config_->clearValues();
    EXPECT_EQ(config_->measurementEnabledState(), 2);

    // The core and this class share one key: collection switched on reads back as 1, switched off
    // as 2.
    ZOROzaredideConfiguration::sharedInstance()->setAnalyticsCollectionEnabled(true, true);
    EXPECT_EQ(config_->measurementEnabledState(), 1);
    ZOROzaredideConfiguration::sharedInstance()->setAnalyticsCollectionEnabled(false);
    EXPECT_EQ(config_->measurementEnabledState(), 2);
}

// Each setter restarts the one-second delay. The setters run at 0, 0.4 and 0.8 s, so the flush is
// due at 1.8 s: nothing is logged by 1.79 s, and the lines are there at 1.81 s.
TEST_F(PersistedConfigTest, SettersWithinASecondGiveOneFlushOneSecondAfterTheLast) {
    const foundation::ScopedOverride writesFail(foundation::PreferencesFile::writesFailForTesting(),
                                                true);  // each suite flush then logs 41004
    config_->setSessionNumber(1);
    wait(0.4);
    config_->setLastBackoffTimestamp(2);
    wait(0.4);
    config_->setAppVersion("1.0");
    wait(0.99);
    EXPECT_EQ(logged("I-ZUD041004"), 0u);
    wait(0.02);
    // The flush, and the store's own synchronise (debounced the same way).
    EXPECT_EQ(logged("I-ZUD041004"), 2u);
    // Leaves time for a stray flush from the earlier setters, or a repeat after the failed write;
    // the count must stay at 2.
    wait(5);
    EXPECT_EQ(logged("I-ZUD041004"), 2u);
}

}  // namespace
}  // namespace vedtest::measurement
