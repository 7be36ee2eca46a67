// The database's storage paths on a disk whose every file operation fails in turn, once and
// from then on: the stored configuration replaced, queued bundles deleted after their upload,
// and the open that rebuilds an intake log position table not as made. Whatever fails, the
// file stays sound, what was reported stored stays (unless reads keep failing in the open, which
// makes the file anew and says so), and a failure is answered as one.

#include <gtest/gtest.h>

#include <algorithm>

#include "measurement/database/DAVAppMetadataTable.h"
#include "measurement/database/DAVBundleQueueTable.h"
#include "measurement/database/DAVIntakePositionTable.h"
#include "measurement/database/tests/DatabaseFixture.h"
#include "nano/NANOAccessors.h"
#include "testing/FaultSweep.h"

namespace vedtest::measurement {
namespace {

using foundation::Value;

class DAVDatabaseFaultSweepTest : public DatabaseFixture {
protected:
    void TearDown() override {
        database_.reset();  // closed before the VFS goes
        DatabaseFixture::TearDown();
    }

    // A new file, opened through the faulty VFS, on a sound disk.
    void openNewFile() {
        database_.reset();
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(path_ + suffix);
        database_ = openDatabase();
        ASSERT_TRUE(database_);
    }
    // What a later launch finds: the file opened anew, which also takes up its log.
    void reopen(const InjectedFault& fault) {
        database_.reset();
        database_ = openDatabase();
        ASSERT_TRUE(database_) << fault.description();
        EXPECT_EQ(sql("PRAGMA integrity_check;"), "ok\n") << fault.description();
    }
    static std::shared_ptr<DAVPBMeasurementConfig> config(const char* appID) {
        auto made = DAVPBMeasurementConfig::initWithMessageInfo(nullptr);
        NANOSetInt64(made, DAVPBMeasurementConfig::version, 3);
        NANOSetString(made, DAVPBMeasurementConfig::doz_app_id, Value(appID));
        return made;
    }
    std::string storedAppID() {
        auto stored = DAVAppMetadataTable(*database_).queryMeasurementConfigWithError(nullptr);
        return stored ? NANOGetString(stored, DAVPBMeasurementConfig::doz_app_id).value_or("(none)") : "(none)";
    }

    ScopedFaultySqliteVfs disk_;
    std::shared_ptr<DAVDatabase> database_;
};

TEST_F(DAVDatabaseFaultSweepTest, ReplacingTheConfigurationKeepsTheOldOneOrTheNew) {
    bool answered = false;
    const int64_t runs = sweepFaults(
        disk_,
        [&] {
            openNewFile();
            ASSERT_TRUE(DAVAppMetadataTable(*database_).updateRemoteConfig(config("1:old").get(), nullptr));
        },
        [&] { answered = DAVAppMetadataTable(*database_).updateRemoteConfig(config("1:new").get(), nullptr); },
        [&](const InjectedFault& fault) {
            reopen(fault);
            const std::string stored = storedAppID();
            if (answered) {
                EXPECT_EQ(stored, "1:new") << fault.description();
            } else {
                EXPECT_TRUE(stored == "1:old" || stored == "1:new") << fault.description() << ": " << stored;
            }
        });
    EXPECT_GT(runs, 0);
}

TEST_F(DAVDatabaseFaultSweepTest, DeletingUploadedBundlesTakesThemAllOrNoneAndNoOther) {
    auto bundle = [](double end) {
        auto made = DAVPBMeasurementBundle::initWithMessageInfo(nullptr);
        NANOSetString(made, DAVPBMeasurementBundle::app_id, Value("com.example.app"));
        NANOSetInt64(made, DAVPBMeasurementBundle::bundle_end_time_ms, int64_t(end * 1000));
        return made;
    };
    bool answered = false;
    const int64_t runs = sweepFaults(
        disk_,
        [&] {
            openNewFile();
            for (int i = 1; i <= 3; ++i) {
                ASSERT_TRUE(
                    DAVBundleQueueTable(*database_).insertBundle(bundle(clock().now() + i).get(), false, nullptr));
            }
        },
        [&] {
            answered = DAVBundleQueueTable(*database_).deleteBundlesWithRowIDs({Value(1), Value(2)}, nullptr);
        },
        [&](const InjectedFault& fault) {
            reopen(fault);
            const std::string left = sql("SELECT group_concat(rowid) FROM queue;");
            if (answered) {
                EXPECT_EQ(left, "3\n") << fault.description();
            } else {
                EXPECT_TRUE(left == "1,2,3\n" || left == "3\n") << fault.description() << ": " << left;
            }
        });
    EXPECT_GT(runs, 0);
}

// The position is read before the table goes: a read that failed for the disk, taken for no
// position, left the rebuilt table empty, and the engine then took in every log again. A read that
// failed once in the store's open (EIO, which SQLite answers as damage) had the file deleted with
// the position. Only reads that keep failing may cost the file, said as such: the engine then takes
// in every log from its start, into the new one.
TEST_F(DAVDatabaseFaultSweepTest, RebuildingTheIntakePositionTableKeepsThePositionWhateverReadFails) {
    const int64_t runs = sweepFaults(
        disk_,
        [&] {
            openNewFile();
            database_.reset();
            // A cache of a few pages, and rows enough after the table's, so that the open reads
            // the position from the disk rather than from what its check read before.
            sql("DROP TABLE intake_log_position;"
                "CREATE TABLE intake_log_position (generation INTEGER NOT NULL, offset INTEGER NOT NULL);"
                "INSERT INTO intake_log_position VALUES (9, 10);"
                "CREATE TRIGGER refuse BEFORE INSERT ON intake_log_position BEGIN SELECT RAISE(ABORT, 'no'); END;"
                "PRAGMA default_cache_size = 10;"
                "CREATE TABLE filler (x);"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 12) "
                "INSERT INTO filler SELECT randomblob(3000) FROM n;");
            log_.clear();
        },
        [&] { database_ = openDatabase(); },
        [&](const InjectedFault& fault) {
            reopen(fault);
            settle();
            // Given up by the store's open (which says which read keeps failing), or by the
            // table steps that SQLite answered damage twice (the file not kept).
            const auto unreadable = log_.entriesWithCode("I-ZUD034025");
            const auto tablesFailed = log_.entriesWithCode("I-ZUD012002");
            const bool givenUp = std::any_of(tablesFailed.begin(), tablesFailed.end(), [](const auto& line) {
                return line.message.find("file kept") == std::string::npos;
            });
            // A file whose reads keep failing has its rows that read copied into a new one (the
            // start after, where the new one could not be made either): the position with them.
            const bool lost = givenUp || std::any_of(unreadable.begin(), unreadable.end(), [](const auto& line) {
                                  return line.level == utilities::VZULoggerLevelError;
                              });
            for (const auto& line : unreadable) {
                EXPECT_NE(line.message.find("reads keep failing"), std::string::npos) << line.message;
            }
            if (!unreadable.empty() || givenUp) {
                EXPECT_TRUE(fault.operation == ScopedFaultySqliteVfs::Operation::Read &&
                            fault.persistence == ScopedFaultySqliteVfs::Persistence::FromThenOn)
                    << fault.description();
            }
            if (lost) {
                EXPECT_EQ(sql("SELECT count(*) FROM intake_log_position;"), "0\n") << fault.description();
                return;
            }
            EXPECT_EQ(sql("SELECT generation, offset FROM intake_log_position;"), "9|10\n") << fault.description();
        },
        {SQLITE_IOERR_READ, SQLITE_IOERR_CORRUPTFS});
    EXPECT_GT(runs, 0);
}

}  // namespace
}  // namespace vedtest::measurement
