#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>

#include "platform/foundation/ScopedOverride.h"
#include "platform/sqlite/Library.h"
#include "platform/sqlite/OpeningOrder.h"
#include "platform/sqlite/tests/SqliteTestDatabase.h"
#include "testing/TemporaryFolder.h"

namespace {

namespace files = vedtest::sqlite_files;

// Another connection holds the database in exclusive locking mode across an opening whose first
// steps read it twice.
class OpeningWaitTest : public testing::Test {
protected:
    void SetUp() override {
        holder_ = files::open(database_);
        ASSERT_EQ(files::query(holder_.get(), "CREATE TABLE t (x); INSERT INTO t VALUES (1);"), "");
        ASSERT_EQ(files::query(holder_.get(),
                               "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; "
                               "INSERT INTO t VALUES (2);"),
                  "exclusive\n");
    }
    // Out of exclusive locking mode, the connection lets go of its locks at its next read.
    void release() {
        EXPECT_EQ(files::query(holder_.get(), "COMMIT; PRAGMA locking_mode = NORMAL; SELECT count(*) FROM t"),
                  "normal\n2\n");
    }

    sqlite::Opening open(int* waitsTold, std::string* reads) {
        sqlite::OpeningSteps steps;
        steps.firstRead = [&](sqlite3* connection) {
            *reads += files::query(connection, "SELECT count(*) FROM t");
            *reads += files::query(connection, "SELECT max(x) FROM t");
            // A store's steps may take a failed read for no verdict on the file.
            return fitWhatever_ || !reads->starts_with("error");
        };
        steps.waiting = [&] {
            ++*waitsTold;
            if (releaseWhenTold_) release();
        };
        sqlite3* connection = nullptr;
        const auto opening = sqlite::openInOrder(database_, SQLITE_OPEN_READWRITE, &connection, steps, nullptr);
        sqlite3_close(connection);
        return opening;
    }

    vedtest::TemporaryFolder folder_{"ved-opening-wait"};
    const std::string database_ = folder_.path() + "/store.sqlite";
    files::Connection holder_;
    bool releaseWhenTold_ = false;
    bool fitWhatever_ = false;
    // The whole wait, its pauses passing at once: it is told past a fifth of it.
    const foundation::ScopedOverride<bool> pausesAtOnce_{sqlite::openingPausesAtOnceForTesting(), true};
};

TEST_F(OpeningWaitTest, ALockHeldPastTheWaitIsWaitedOnOnceTellingItAndEndsBusy) {
    int told = 0;
    std::string reads;
    EXPECT_EQ(open(&told, &reads), sqlite::Opening::Busy);
    EXPECT_EQ(told, 1) << "one wait, told once";
    EXPECT_TRUE(reads.starts_with("error: database is locked")) << reads;
}

TEST_F(OpeningWaitTest, StepsThatFoundNothingAgainstTheFileStillEndBusy) {
    fitWhatever_ = true;
    int told = 0;
    std::string reads;
    EXPECT_EQ(open(&told, &reads), sqlite::Opening::Busy);
    EXPECT_EQ(told, 1);
}

TEST_F(OpeningWaitTest, ALockLetGoWhileTheOpeningWaitsLetsItGoOn) {
    releaseWhenTold_ = true;
    int told = 0;
    std::string reads;
    EXPECT_EQ(open(&told, &reads), sqlite::Opening::Opened);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(reads, "2\n2\n");
}

}  // namespace
