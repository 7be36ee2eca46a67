#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/foundation/Log.h"
#include "platform/sqlite/LogRecovery.h"
#include "platform/sqlite/tests/SqliteTestDatabase.h"
#include "testing/TemporaryFolder.h"

namespace vedtest::sqlite_files {
namespace {

constexpr int kRows = 300;
constexpr std::streamoff kFrameSize = 24 + 4096;
constexpr std::streamoff kLogHeaderSize = 32;

class LogRecoveryTest : public testing::Test {
protected:
    std::string path(const std::string& name) const { return folder_.path() + "/" + name; }

    // A killed writer's database: every row of its own commit, all of them in the log. With
    // `restartAfter`, the log was folded in after that many rows and began again, so frames of
    // its earlier generation lie behind the newer ones.
    void makeKilledDatabase(const std::string& database, int restartAfter = 0) {
        writeAndDie(database, [restartAfter](sqlite3* connection) {
            // A killed process loses nothing the kernel has: no commit need wait for the disk.
            if (query(connection, "PRAGMA journal_mode = WAL; PRAGMA synchronous = OFF;") != "wal\n") _exit(3);
            sqlite3_wal_autocheckpoint(connection, 0);
            sqlite3_exec(connection, "CREATE TABLE t (v)", nullptr, nullptr, nullptr);
            for (int i = 0; i < kRows; ++i) {
                if (i == restartAfter && restartAfter > 0 &&
                    sqlite3_wal_checkpoint_v2(connection, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr) !=
                        SQLITE_OK) {
                    _exit(4);
                }
                if (sqlite3_exec(connection, "INSERT INTO t VALUES (randomblob(100))", nullptr, nullptr, nullptr) !=
                    SQLITE_OK) {
                    _exit(5);
                }
            }
        });
    }

    static void overwrite(const std::string& file, std::streamoff at, const std::string& bytes) {
        std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
        stream.seekp(at);
        stream.write(bytes.data(), std::streamsize(bytes.size()));
    }
    static std::streamoff frameAt(int frame) { return kLogHeaderSize + frame * kFrameSize; }

    TemporaryFolder folder_{"ved-sqlite-recovery"};
};

TEST_F(LogRecoveryTest, CommittedFramesSQLiteCannotTakeUpAreCountedAndNoOthers) {
    struct Case {
        const char* what;
        int restartAfter;
        std::function<void(const std::string& log)> damage;
        bool dropped;
    };
    const Case cases[] = {
        {"a whole log", 0, [](const std::string&) {}, false},
        {"frames of an earlier generation behind the newest", 200, [](const std::string&) {}, false},
        {"a flipped byte in a middle frame", 0,
         [](const std::string& log) { overwrite(log, frameAt(150) + 500, "\x5a"); }, true},
        {"zeroes from a middle frame on", 0,
         [](const std::string& log) {
             const auto size = std::streamoff(std::filesystem::file_size(log));
             overwrite(log, frameAt(150), std::string(size_t(size - frameAt(150)), '\0'));
         },
         true},
        {"a zeroed log", 0,
         [](const std::string& log) { overwrite(log, 0, std::string(std::filesystem::file_size(log), '\0')); }, true},
        {"a log cut after a middle frame", 0,
         [](const std::string& log) { std::filesystem::resize_file(log, uintmax_t(frameAt(150))); }, true},
        {"a damaged log header", 0, [](const std::string& log) { overwrite(log, 12, "\x01\x02"); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string database = path("recovered.sqlite");
        for (const auto& file : {database, database + "-wal", database + "-shm"}) std::filesystem::remove(file);
        makeKilledDatabase(database, c.restartAfter);
        c.damage(database + "-wal");

        const sqlite::LogRecoveryCheck check(database);
        EXPECT_GT(check.framesBeforeForTesting(), 0);
        auto connection = open(database);
        const std::string count = query(connection.get(), "SELECT count(*) FROM t;");
        const int64_t dropped = check.droppedFrames(connection.get());
        if (!c.dropped) {
            EXPECT_EQ(dropped, 0);
            EXPECT_EQ(count, std::to_string(kRows) + "\n");
            continue;
        }
        EXPECT_GT(dropped, 0);
        EXPECT_LE(dropped, check.framesBeforeForTesting());
        EXPECT_NE(count, std::to_string(kRows) + "\n") << "rows went with the frames";
    }
}

TEST_F(LogRecoveryTest, NoLogOrALogAnotherProcessUsesDropsNothing) {
    const std::string database = path("live.sqlite");
    const sqlite::LogRecoveryCheck none(database);
    EXPECT_EQ(none.framesBeforeForTesting(), 0);
    auto empty = open(database);
    EXPECT_EQ(none.droppedFrames(empty.get()), 0);
    empty.reset();

    writeAndDie(
        database,
        [](sqlite3* connection) {
            if (query(connection, "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;") != "wal\n0\n") _exit(3);
            if (!query(connection, "CREATE TABLE t (v); INSERT INTO t VALUES (1); INSERT INTO t VALUES (2);").empty()) {
                _exit(4);
            }
        },
        [&] {
            const sqlite::LogRecoveryCheck live(database);
            auto reader = open(database);
            EXPECT_EQ(query(reader.get(), "SELECT count(*) FROM t;"), "2\n");
            EXPECT_GT(live.framesBeforeForTesting(), 0);
            EXPECT_EQ(live.droppedFrames(reader.get()), 0);
        });

    // A connection that held the database in exclusive locking mode (no index to read) while the
    // check read its log, then closed, which copied the log into the file and removed it; or
    // that went on writing after the copy, beginning the log anew.
    for (const bool writesOn : {false, true}) {
        SCOPED_TRACE(writesOn ? "the log begun anew" : "the log removed");
        const std::string held = path(writesOn ? "held-on.sqlite" : "held.sqlite");
        auto holder = open(held);
        ASSERT_EQ(query(holder.get(),
                        "PRAGMA locking_mode = EXCLUSIVE; PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; "
                        "CREATE TABLE t (v); INSERT INTO t VALUES (1); INSERT INTO t VALUES (2);"),
                  "exclusive\nwal\n0\n");
        const sqlite::LogRecoveryCheck check(held);
        EXPECT_GT(check.framesBeforeForTesting(), 0);
        if (writesOn) {
            // Its close then keeps the new log beside the file.
            int persist = 1;
            ASSERT_EQ(sqlite3_file_control(holder.get(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist), SQLITE_OK);
            ASSERT_EQ(query(holder.get(), "PRAGMA wal_checkpoint(TRUNCATE); INSERT INTO t VALUES (3);"), "0\n");
        }
        holder.reset();
        EXPECT_EQ(std::filesystem::exists(held + "-wal"), writesOn);
        auto reader = open(held);
        EXPECT_EQ(query(reader.get(), "SELECT count(*) FROM t;"), writesOn ? "3\n" : "2\n");
        EXPECT_EQ(check.droppedFrames(reader.get()), 0);
    }
}

// The check runs while SQLite holds the database: it must leave the locks by which other
// processes know that the log's index is in use (they would otherwise rebuild it under this
// process's mapping) and that the file is read.
TEST_F(LogRecoveryTest, TheCheckLeavesSQLitesLocksInPlace) {
    // Where SQLite's unix locking keeps them: a connection's shared lock on the file, and its
    // hold on the index's "dead man switch" byte.
    constexpr off_t kSharedLockAt = 0x40000000 + 2, kSharedLockBytes = 510, kIndexInUseAt = 128;
    const std::string database = path("locked.sqlite");
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "a damaged log" : "a whole log");
        for (const auto& file : {database, database + "-wal", database + "-shm"}) std::filesystem::remove(file);
        makeKilledDatabase(database);
        if (damaged) overwrite(database + "-wal", frameAt(150) + 500, "\x5a");
        const sqlite::LogRecoveryCheck check(database);
        auto connection = open(database);
        ASSERT_NE(query(connection.get(), "SELECT count(*) FROM t;").substr(0, 6), "error:");
        ASSERT_TRUE(lockedByAProcess(database + "-shm", kIndexInUseAt, 1)) << "SQLite holds the index";
        EXPECT_EQ(check.droppedFrames(connection.get()) > 0, damaged);
        EXPECT_TRUE(lockedByAProcess(database + "-shm", kIndexInUseAt, 1)) << "the index looks unused";
        EXPECT_TRUE(lockedByAProcess(database, kSharedLockAt, kSharedLockBytes)) << "the file looks unread";
    }
}

// A side file is read as a regular file only, and only its headers: a pipe of its name would
// block the store's set-up for a writer, and a link to a device or a huge file would be read
// whole into memory.
TEST_F(LogRecoveryTest, ASideFileThatIsNoRegularFileIsNotReadAndSQLiteDecidesAtTheOpen) {
    const std::string big = path("big.bin");
    std::ofstream(big, std::ios::binary).put('x');
    std::filesystem::resize_file(big, uintmax_t(1) << 36);  // sparse: no disk taken
    struct Case {
        const char* what;
        const char* suffix;
        std::function<void(const std::string& name)> place;
        bool framesLeft;  // the log's frames are still there to count
    };
    const Case cases[] = {
        {"a pipe named like the log", "-wal", [](const std::string& name) { ASSERT_EQ(mkfifo(name.c_str(), 0600), 0); },
         false},
        {"a pipe named like the index", "-shm",
         [](const std::string& name) { ASSERT_EQ(mkfifo(name.c_str(), 0600), 0); }, true},
        {"a link to a huge file named like the log", "-wal",
         [&](const std::string& name) { std::filesystem::create_symlink(big, name); }, false},
        {"a link to a device named like the index", "-shm",
         [](const std::string& name) { std::filesystem::create_symlink("/dev/zero", name); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string database = path("odd.sqlite");
        for (const auto& file : {database, database + "-wal", database + "-shm"}) std::filesystem::remove(file);
        makeKilledDatabase(database);
        std::filesystem::remove(database + c.suffix);
        c.place(database + c.suffix);

        foundation::LogCapture log;
        const sqlite::LogRecoveryCheck check(database);  // returns at once: nothing waits for a writer
        EXPECT_EQ(check.framesBeforeForTesting() > 0, c.framesLeft);
        EXPECT_TRUE(log.contains(database + c.suffix)) << "said on the process log";
        // SQLite refuses the file or takes it for an empty log; either way nothing counts as dropped.
        auto connection = open(database);
        const std::string count = query(connection.get(), "SELECT count(*) FROM t;");
        EXPECT_TRUE(count.starts_with("error:") || count == "0\n" || count == std::to_string(kRows) + "\n") << count;
        EXPECT_EQ(check.droppedFrames(connection.get()), 0);
    }
}

TEST_F(LogRecoveryTest, AHugeLogIsCountedFromItsFrameHeadersAlone) {
    const std::string database = path("huge.sqlite");
    makeKilledDatabase(database);
    const std::string log = database + "-wal";
    const auto written = std::streamoff(std::filesystem::file_size(log));
    ASSERT_GT(written, frameAt(kRows));
    // A hole of zeroes behind the frames the writer left: every frame in it is lost.
    std::filesystem::resize_file(log, uintmax_t(1) << 36);
    const sqlite::LogRecoveryCheck check(database);
    EXPECT_EQ(check.framesBeforeForTesting(), ((int64_t(1) << 36) - kLogHeaderSize) / kFrameSize);
    // Bytes in the hole are read, not skipped: a frame header of another log stops the count.
    const int64_t other = check.framesBeforeForTesting() / 2;
    overwrite(log, frameAt(int(other)) + 8, "\x01\x02\x03\x04\x05\x06\x07\x08");
    const sqlite::LogRecoveryCheck again(database);
    EXPECT_EQ(again.framesBeforeForTesting(), other);
}

}  // namespace
}  // namespace vedtest::sqlite_files
