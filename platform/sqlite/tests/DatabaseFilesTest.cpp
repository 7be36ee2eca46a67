/*
 * Exercises removeDatabase and moveDatabase on real files in a temporary folder, where a database
 * is more than its main file. Two of the tests start from a writer that died with its rows still
 * in the log, then open the result with a new connection, so a side file lost or wrongly left
 * behind shows up in the rows read. The other uses plain text files and checks only the answer and
 * which files remain.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/ScopedOverride.h"
#include "platform/sqlite/DatabaseFiles.h"
#include "platform/sqlite/WriteAheadLog.h"
#include "platform/sqlite/tests/SqliteTestDatabase.h"
#include "testing/TemporaryFolder.h"

namespace vedtest::sqlite_files {
namespace {

class DatabaseFilesTest : public testing::Test {
protected:
    std::string path(const std::string& name) const { return folder_.path() + "/" + name; }

    // A database whose last rows live only in its write-ahead log, as a killed writer leaves it.
    void makeKilledDatabase(const std::string& database,
                            const char* sql = "CREATE TABLE t (v); INSERT INTO t VALUES (1), (2), (3);") {
        writeAndDie(database, [sql](sqlite3* connection) {
            if (!sqlite::useWriteAheadLog(connection)) _exit(3);
            // Must follow useWriteAheadLog, which sets its own checkpoint threshold; zero turns
            // automatic checkpoints off, so no commit copies the log into the main file.
            sqlite3_wal_autocheckpoint(connection, 0);
            if (sqlite3_exec(connection, sql, nullptr, nullptr, nullptr) != SQLITE_OK) _exit(4);
        });
        // Without side files the tests below would pass without having tested them.
        ASSERT_TRUE(exists(database + "-wal"));
        ASSERT_TRUE(exists(database + "-shm"));
    }

    TemporaryFolder folder_{"ved-sqlite-files"};
};

TEST_F(DatabaseFilesTest, RemovingADatabaseTakesEveryCompanionAndANewOneStartsEmpty) {
    const std::string database = path("killed.sqlite");
    makeKilledDatabase(database);
    foundation::Error error;
    ASSERT_TRUE(sqlite::removeDatabase(database, &error)) << error.description();
    for (const auto& file : {database, database + "-wal", database + "-shm"}) EXPECT_FALSE(exists(file)) << file;
    auto fresh = open(database);
    EXPECT_EQ(query(fresh.get(), "SELECT count(*) FROM sqlite_master;"), "0\n") << "nothing of the old log is read";
}

TEST_F(DatabaseFilesTest, RemovalAnswersForTheDatabaseFileAndStillTakesStrayCompanions) {
    const struct {
        const char* what;
        bool withDatabase;
        const char* undeletable;  // a file (suffix of the database's path) that cannot be removed
        // The expected answer, not whether the main file is gone: in the last case it is gone, yet
        // the answer is false because the log stayed.
        bool removed;
    } cases[] = {
        {"a database with a journal", true, nullptr, true},
        {"companions without their database", false, nullptr, false},
        {"a log that cannot be removed", true, "-wal", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string database = path("files.sqlite");
        if (c.withDatabase) std::ofstream(database) << "database";
        for (const auto& companion : sqlite::databaseCompanionPaths(database)) std::ofstream(companion) << "companion";
        const foundation::ScopedOverride failing(foundation::FileManager::failingRemovalPathForTesting(),
                                                 c.undeletable ? database + c.undeletable : std::string());
        foundation::Error error;
        EXPECT_EQ(sqlite::removeDatabase(database, &error), c.removed);
        EXPECT_EQ(bool(error), !c.removed);
        EXPECT_FALSE(exists(database));
        for (const auto& companion : sqlite::databaseCompanionPaths(database)) {
            // Only the undeletable companion may remain; the null test comes first because a null
            // suffix cannot be appended to a string.
            EXPECT_EQ(exists(companion), c.undeletable && companion == database + c.undeletable) << companion;
        }
        // The cases share one path, so the log that could not be removed must not linger into a
        // later case.
        std::filesystem::remove(database + "-wal");
    }
}

TEST_F(DatabaseFilesTest, AMovedDatabaseOpensWithTheRowsItsLogHeld) {
    const std::string database = path("damaged.sqlite");
    const std::string aside = database + ".corrupt";
    // A log another database left at the destination must not be read into this one.
    makeKilledDatabase(aside, "CREATE TABLE other (v); INSERT INTO other VALUES (9);");
    // Takes only the main file, leaving its log and index stray at the destination.
    std::filesystem::remove(aside);
    makeKilledDatabase(database);
    foundation::Error error;
    ASSERT_TRUE(sqlite::moveDatabase(database, aside, &error)) << error.description();
    for (const auto& file : {database, database + "-wal", database + "-shm"}) EXPECT_FALSE(exists(file)) << file;
    EXPECT_TRUE(exists(aside + "-wal"));
    auto moved = open(aside);
    // The stray log would have shown the table "other"; the three rows show that the right log
    // moved along.
    EXPECT_EQ(query(moved.get(), "SELECT group_concat(name) FROM sqlite_master; SELECT group_concat(v) FROM t;"),
              "t\n1,2,3\n");

    // Something already at the destination: the database stays where it is, whole.
    makeKilledDatabase(database);
    EXPECT_FALSE(sqlite::moveDatabase(database, aside, &error));
    EXPECT_TRUE(error);
    auto kept = open(database);
    // These rows were only in the log, so reading them shows that the refused move left the log in
    // place too.
    EXPECT_EQ(query(kept.get(), "SELECT group_concat(v) FROM t;"), "1,2,3\n");
}

}  // namespace
}  // namespace vedtest::sqlite_files
