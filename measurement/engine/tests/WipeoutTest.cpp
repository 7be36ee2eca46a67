#include <gtest/gtest.h>

#include "measurement/engine/DAVWipeout.h"
#include "measurement/engine/tests/EnginePartsFixture.h"
#include "measurement/foundation/DAVFilePaths.h"
#include "platform/foundation/FileManager.h"

namespace vedtest::measurement {
namespace {

class DAVWipeoutTest : public EnginePartsFixture {
protected:
    void SetUp() override {
        EnginePartsFixture::SetUp();
        wipeout_.emplace(scheduler_->workerQueue(), kDAVDatabaseFileName, persistedConfig_, parts_);
    }
    std::optional<DAVWipeout> wipeout_;
};

TEST_F(DAVWipeoutTest, TheDataStartOverAndTheOldDOZAppIDIsKeptForTheNextFirstOpen) {
    persistedConfig_->setAppIDFromDOZ(std::string("1:old"));
    persistedConfig_->setSessionNumber(7);
    auto reporter = DAVSessionReporter::initWithPersistedConfig(persistedConfig_);
    onWorker([&] {
        reporter->setReportingEnabled(true);
        (void)parts_.exchangeSessionReporter(reporter);
        auto kept = DAVUserAttribute::initWithOrigin("app", "level", DAVValue::initWithInt64(3), 1);
        ASSERT_TRUE(parts_.userAttributes()->updateUserAttribute(kept.get(), nullptr));
        EXPECT_FALSE(wipeout_->previousDOZAppID()) << "none before the first wipe-out";
        wipeout_->wipe();
        EXPECT_EQ(wipeout_->previousDOZAppID(), std::optional<std::string>("1:old"));
    });
    EXPECT_FALSE(storedUserAttribute("level")) << "the database started over";
    EXPECT_FALSE(persistedConfig_->appIDFromDOZ());
    EXPECT_EQ(persistedConfig_->sessionNumber(), 0);
    ASSERT_TRUE(parts_.sessionReporter());
    EXPECT_NE(parts_.sessionReporter(), reporter) << "a new session reporter";
    EXPECT_TRUE(parts_.sessionReporter()->isReportingEnabled()) << "reporting as the old one did";
    EXPECT_EQ(logged("I-ZUD023171"), 1u);
}

TEST_F(DAVWipeoutTest, BeforeTheSetUpOpensTheDatabaseItsFileGoes) {
    parts_.setDatabase(nullptr);
    database_.reset();
    const std::string path = DAVFilePathForDatabaseName(kDAVDatabaseFileName);
    ASSERT_TRUE(foundation::FileManager::fileExistsAtPath(path));
    onWorker([&] { wipeout_->wipe(); });
    EXPECT_FALSE(foundation::FileManager::fileExistsAtPath(path));
    auto reopened = openDatabase();
    ASSERT_TRUE(reopened);
    onWorker([&] { EXPECT_TRUE(wipeout_->emptyLeftoverDatabase(*reopened)) << "nothing left to empty"; });
}

TEST(DAVWipeoutRuleTest, TheAppIDCheckWipesWhenTheStoredDataBelongToOtherIDs) {
    const std::optional<std::string> none;
    struct Case {
        const char* what;
        std::optional<std::string> appID, doz, diRud, persistedDOZ, persistedDiRud;
        bool wipe;
    };
    const Case cases[] = {
        {"another DOZ ID", "1:a", "1:a", none, "1:b", none, true},
        {"nothing persisted", "1:a", "1:a", "ads", none, none, false},
        {"only a DiRud ID persisted, a DOZ ID now", "1:a", "1:a", none, none, "ads", true},
        {"equal DOZ IDs, everything else changed", "x", "1:a", "ads-new", "1:a", "ads-old", false},
        {"another DiRud ID beside a new DOZ ID", "1:a", "1:a", "ads-new", none, "ads-old", true},
        {"a DiRud start after a DOZ one", "ads", none, "ads", "1:a", none, true},
        {"a DiRud start with the persisted DiRud ID", "ads", none, none, none, "ads", false},
        {"empty texts are not set", "", "", "", "1:a", "", false},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(DAVWipeout::shouldWipeDataWithAppID(test.appID, test.doz, test.diRud, test.persistedDOZ,
                                                      test.persistedDiRud),
                  test.wipe)
            << test.what;
    }
}

}  // namespace
}  // namespace vedtest::measurement
