#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "measurement/engine/DAVWipeout.h"
#include "measurement/engine/tests/EnginePartsFixture.h"
#include "measurement/foundation/DAVFilePaths.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/ScopedOverride.h"
#include "testing/FaultySqliteVfs.h"

namespace vedtest::measurement {
namespace {

class DAVWipeoutTest : public EnginePartsFixture {
protected:
    void SetUp() override {
        EnginePartsFixture::SetUp();
        wipeout_.emplace(scheduler_->workerQueue(), kDAVDatabaseFileName, persistedConfig_, parts_);
        mark_ = DAVFilePathForDatabaseName(kDAVDatabaseFileName) + ".wipe-out.mark";
    }
    // The wipe-out of a process started after this one's, on the same container.
    DAVWipeout nextProcessWipeout() {
        return DAVWipeout(scheduler_->workerQueue(), kDAVDatabaseFileName, persistedConfig_, parts_);
    }
    std::optional<DAVWipeout> wipeout_;
    std::string mark_;  // the wipe-out's mark beside the database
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
    onWorker([&] { EXPECT_TRUE(wipeout_->finish(*reopened)); });
}

// A mark that cannot be removed leaves the wipe-out unfinished: finish fails (the set-up with
// it), and the next process wipes out again, with the app ID before the first wipe-out.
TEST_F(DAVWipeoutTest, AMarkThatCannotBeRemovedLeavesTheWipeOutToTheNextProcess) {
    persistedConfig_->setAppIDFromDOZ(std::string("1:old"));
    onWorker([&] {
        wipeout_->wipe();
        const foundation::ScopedOverride failing(foundation::FileManager::failingRemovalPathForTesting(), mark_);
        EXPECT_FALSE(wipeout_->finish(*database_));
    });
    settle();
    EXPECT_EQ(logged("I-ZUD023182"), 1u);
    ASSERT_TRUE(std::filesystem::exists(mark_));
    auto next = nextProcessWipeout();
    onWorker([&] {
        ASSERT_TRUE(next.isUnfinished());
        next.wipe();
        EXPECT_EQ(next.previousDOZAppID(), std::optional<std::string>("1:old")) << "not the cleared one";
        EXPECT_FALSE(next.isUnfinished()) << "this process's wipe-out finishes it";
        EXPECT_TRUE(next.finish(*database_));
    });
    EXPECT_FALSE(std::filesystem::exists(mark_));
}

// A mark that cannot be written before the database goes (a full disk) is written once the
// database's deletion freed room, before anything else goes: a kill after it still finishes the
// wipe-out, with the app ID before it.
TEST_F(DAVWipeoutTest, AMarkThatCouldNotBeWrittenAtFirstIsWrittenOnceTheDatabaseIsGone) {
    persistedConfig_->setAppIDFromDOZ(std::string("1:old"));
    const foundation::ScopedOverride full(foundation::FileManager::nextWriteFailurePathForTesting(), mark_);
    std::map<std::string, bool> markedAt;
    DAVWipeout::observeStepsForTesting(
        [&](std::string_view step) { markedAt[std::string(step)] = std::filesystem::exists(mark_); });
    onWorker([&] { wipeout_->wipe(); });
    DAVWipeout::observeStepsForTesting(nullptr);
    EXPECT_FALSE(markedAt["marked"]) << "the disk was full";
    EXPECT_TRUE(markedAt["logs removed"]);
    EXPECT_EQ(logged("I-ZUD023181"), 0u);
    auto next = nextProcessWipeout();  // as after a kill
    onWorker([&] {
        ASSERT_TRUE(next.isUnfinished());
        next.wipe();
        EXPECT_EQ(next.previousDOZAppID(), std::optional<std::string>("1:old"));
        EXPECT_TRUE(next.finish(*database_));
    });
}

// A mark that does not read as one still stands for a wipe-out: it is finished, without the
// app ID before it, and the mark goes.
TEST_F(DAVWipeoutTest, AnUnreadableMarkIsFinishedAllTheSame) {
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"bytes of no app ID", [&] { std::ofstream(mark_) << std::string("1:\x01\xff", 4); }},
        {"a folder of its name", [&] { std::filesystem::create_directories(mark_ + "/inside"); }},
        {"logs below no number", [&] { std::ofstream(mark_) << "1:old\n12x"; }},
    };
    for (const auto& [what, make] : cases) {
        SCOPED_TRACE(what);
        log_.clear();
        make();
        auto next = nextProcessWipeout();
        onWorker([&] {
            ASSERT_TRUE(next.isUnfinished());
            next.wipe();
            EXPECT_FALSE(next.previousDOZAppID());
            EXPECT_TRUE(next.finish(*database_));
        });
        settle();
        EXPECT_EQ(logged("I-ZUD023183"), 1u);
        EXPECT_FALSE(std::filesystem::exists(mark_));
    }
}

// The set-up's wipe-out meets a file it cannot delete: the mark stays until the file is
// emptied, so a failure (or a kill) before then leaves the wipe-out to a later try.
TEST_F(DAVWipeoutTest, AFileLeftOverKeepsTheMarkUntilItIsEmptied) {
    ScopedFaultySqliteVfs vfs;  // the connection below opens through it
    parts_.setDatabase(nullptr);
    database_.reset();
    const std::string path = DAVFilePathForDatabaseName(kDAVDatabaseFileName);
    sql("INSERT INTO purchase_transactions VALUES ('bought before');");
    {
        const foundation::ScopedOverride failing(foundation::FileManager::failingRemovalPathForTesting(), path);
        onWorker([&] { wipeout_->wipe(); });
    }
    std::shared_ptr<DAVDatabase> reopened;
    onWorker([&] { reopened = openDatabase(scheduler_->workerQueue()); });
    ASSERT_TRUE(reopened);
    vfs.failWrites(SQLITE_IOERR_WRITE);
    onWorker([&] { EXPECT_FALSE(wipeout_->finish(*reopened)); });
    vfs.lift();
    EXPECT_TRUE(std::filesystem::exists(mark_));
    onWorker([&] {
        EXPECT_TRUE(wipeout_->finish(*reopened));
        reopened.reset();
    });
    EXPECT_FALSE(std::filesystem::exists(mark_));
    EXPECT_EQ(sql("SELECT count(*) FROM purchase_transactions;"), "0\n");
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
