/*
 * Runs the write-ahead-log helpers against real database files, each test in a temporary folder of
 * its own. One test kills a writing process and reads the file back, one pushes far more data
 * through the log than its limit, and one uses a VFS that cannot keep a log. The results are read
 * back through plain SQL and the size of the "-wal" file beside the database.
 */
#include <gtest/gtest.h>

#include "platform/sqlite/WriteAheadLog.h"
#include "platform/sqlite/tests/SqliteTestDatabase.h"
#include "testing/TemporaryFolder.h"

namespace vedtest::sqlite_files {
namespace {

class WriteAheadLogTest : public testing::Test {
protected:
    std::string path(const std::string& name) const { return folder_.path() + "/" + name; }

    TemporaryFolder folder_{"ved-sqlite-wal"};
};

TEST_F(WriteAheadLogTest, EveryCommitSurvivesAKilledProcessAndTheFileKeepsTheMode) {
    const std::string database = path("log.sqlite");
    constexpr int kCommits = 200;
    // This runs in the forked child, where a failed gtest expectation would not reach the parent,
    // so each failure leaves with its own exit code. Code 3 shows up in the parent's message as
    // wait status 768 (3 * 256).
    writeAndDie(database, [](sqlite3* connection) {
        if (!sqlite::useWriteAheadLog(connection)) _exit(3);
        // 1 is NORMAL: in log mode a commit then outlives the process, though not necessarily a
        // power cut.
        if (query(connection, "PRAGMA synchronous;") != "1\n") _exit(4);
        sqlite3_exec(connection, "CREATE TABLE t (v)", nullptr, nullptr, nullptr);
        // No BEGIN surrounds the loop, so each insert is a commit of its own.
        for (int i = 0; i < kCommits; ++i) {
            const std::string insert = "INSERT INTO t VALUES (" + std::to_string(i) + ")";
            if (sqlite3_exec(connection, insert.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) _exit(5);
        }
    });
    auto reader = open(database);
    EXPECT_EQ(query(reader.get(), "PRAGMA journal_mode;"), "wal\n");
    EXPECT_EQ(query(reader.get(), "PRAGMA integrity_check; SELECT count(*) FROM t;"),
              "ok\n" + std::to_string(kCommits) + "\n");
    // The sum, 19900 for 0 to 199, catches a wrong or repeated value that the row count alone
    // would miss.
    EXPECT_EQ(query(reader.get(), "SELECT sum(v) FROM t;"), std::to_string(kCommits * (kCommits - 1) / 2) + "\n");
}

TEST_F(WriteAheadLogTest, TheLogStaysBoundedAndACheckpointEmptiesIt) {
    const std::string database = path("bounded.sqlite");
    auto connection = open(database);
    ASSERT_TRUE(sqlite::useWriteAheadLog(connection.get()));
    ASSERT_EQ(query(connection.get(), "CREATE TABLE t (v BLOB);"), "");
    // Five times the bound passes through the log, a commit of about two pages at a time.
    const int64_t written = 5 * sqlite::kWriteAheadLogSizeLimit;
    uintmax_t largest = 0;
    int rows = 0;
    for (int64_t total = 0; total < written; total += 6000, ++rows) {
        ASSERT_EQ(query(connection.get(), "INSERT INTO t VALUES (zeroblob(6000));"), "");
        // Measured after every commit, since the log may shrink again before the loop ends.
        largest = std::max(largest, std::filesystem::file_size(database + "-wal"));
    }
    EXPECT_LE(largest, uintmax_t(sqlite::kWriteAheadLogSizeLimit) + 64 * 1024);
    EXPECT_EQ(sqlite::checkpoint(connection.get()), SQLITE_OK);
    // The connection must still be open here: closing the last one normally deletes the log, and
    // file_size would throw.
    EXPECT_EQ(std::filesystem::file_size(database + "-wal"), 0u);
    EXPECT_EQ(query(connection.get(), "SELECT count(*) FROM t;"), std::to_string(rows) + "\n");
}

TEST_F(WriteAheadLogTest, ADatabaseThatCannotKeepALogCommitsWithAFullSync) {
    // SQLite's dot-file locking has no shared memory for a log's index.
    const std::string database = path("dotfile.sqlite");
    auto connection = open(database, "unix-dotfile");
    ASSERT_TRUE(connection);
    EXPECT_FALSE(sqlite::useWriteAheadLog(connection.get()));
    // 2 is FULL, which a rollback journal needs for the durability the test's name asks for.
    EXPECT_EQ(query(connection.get(), "PRAGMA journal_mode; PRAGMA synchronous;"), "delete\n2\n");
    EXPECT_EQ(sqlite::checkpoint(connection.get()), SQLITE_OK);
    EXPECT_EQ(query(connection.get(), "CREATE TABLE t (v); INSERT INTO t VALUES (1); SELECT count(*) FROM t;"), "1\n");
}

}  // namespace
}  // namespace vedtest::sqlite_files
