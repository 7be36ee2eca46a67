/*
 * Exercises DAVDatabase and DAVAppMetadataTable against a real SQLite file at path_, from first
 * creation through migration, damage, resets and failing disks. A typical test prepares or spoils
 * the file with sql() or plain file writes, opens it with openDatabase(), and then checks both
 * what the calls return and what sql() finds in the file without going through the handle. Tests
 * that expect a log code call settle() before they count it, and loops over several cases clear
 * log_ first so that each case counts only its own entries. A handle that is not kept in a
 * variable is dropped at the end of its statement, which is how many tests open and close in one
 * line.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "measurement/database/DAVAppMetadataTable.h"
#include "measurement/database/tests/DatabaseFixture.h"
#include "nano/NANOAccessors.h"
#include "platform/dispatch/ProgrammingCheck.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Text.h"
#include "testing/FaultySqliteVfs.h"
#include "testing/Program.h"

namespace vedtest::measurement {
namespace {

using foundation::Value;

class DAVDatabaseOpenTest : public DatabaseFixture {};

TEST_F(DAVDatabaseOpenTest, AFreshFileHoldsTheTwelveTablesAndTheMetadataRow) {
    auto database = openDatabase();
    ASSERT_TRUE(database);
    EXPECT_EQ(path_,
              foundation::Container::applicationSupportPath() + "/Vazuru/Measurement/vazuru-app-measurement.sql");
    // The twelve, the row count, the log position and its copy.
    EXPECT_EQ(
        sql("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name;"),
        "app_metadata\naudience_filter_values\nconditional_properties\nevent_filters\nevents\n"
        "intake_log_position\nintake_log_position_copy\nmain_event_params\nproperty_filters\npurchase_transactions\n"
        "queue\nraw_events\nraw_events_count\nraw_events_metadata\nuser_attributes\n");
    // The stored schema text is compared letter by letter, so the order of the columns and the
    // spacing of the CREATE statement are part of what is checked, not just the set of columns.
    EXPECT_EQ(sql("SELECT sql FROM sqlite_master WHERE name = 'queue';"),
              "CREATE TABLE queue ( data BLOB NOT NULL, bundle_end_timestamp REAL NOT NULL, is_realtime INTEGER, "
              "retry_count INTEGER)\n");
    // SQLite writes an added column before the table constraint.
    EXPECT_EQ(sql("SELECT sql FROM sqlite_master WHERE name = 'event_filters';"),
              "CREATE TABLE event_filters ( audience_id INTEGER NOT NULL, filter_id INTEGER NOT NULL, event_name TEXT "
              "NOT NULL, data BLOB NOT NULL, session_scoped INTEGER, PRIMARY KEY (audience_id, filter_id))\n");
    // sql() prints a null as nothing, so the line ends in a bare separator: the row has index 0
    // and both timestamps 0.0, while day has not been set yet.
    EXPECT_EQ(sql("SELECT rowid, last_bundle_index, last_bundle_start_timestamp, last_bundle_end_timestamp, day "
                  "FROM app_metadata;"),
              "1|0|0.0|0.0|\n");
    auto metadata = DAVAppMetadataTable(*database).queryAppMetadata(nullptr);
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->lastBundleIndex(), 0);
    EXPECT_EQ(metadata->lastBundleEndTimestamp(), 0);

    // A second open finds the row and leaves it.
    database.reset();
    // The handle returned here is a temporary and goes at once. The count of 1 below shows that
    // the opening adds its metadata row only when none is there.
    EXPECT_TRUE(openDatabase());
    EXPECT_EQ(sql("SELECT count(*) FROM app_metadata;"), "1\n");
}

// The database and its tables belong to the queue they were opened on: a call from anywhere
// else, the opening included, is stopped before it reaches the file.
TEST_F(DAVDatabaseOpenTest, CallsOffTheQueueItWasOpenedOnAbort) {
    if (!VED_PROGRAMMING_CHECKS_ENABLED) GTEST_SKIP() << "the checks run only in debug and sanitizer builds";
    // The threadsafe style starts the test program anew for each death test and runs this test up
    // to the statement that should die. A bare fork would carry over only the calling thread,
    // which is a poor base for code that works with queues.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto queue = dispatch::Queue::create("test.database");
    std::shared_ptr<DAVDatabase> database;
    // The opening runs inside sync() because the database is tied to the queue it is opened on.
    // The test body itself then stands off that queue, which makes each direct call below a wrong
    // one.
    queue->sync([&] { database = openDatabase(queue); });
    ASSERT_TRUE(database);
    const std::string offQueue = "must run on queue \"test.database\"";
    // The last entry passes a null configuration. If that argument were turned down before the
    // queue is checked, the call would return quietly and the death expected below would not come,
    // so the entry fixes the order of the two checks.
    const std::vector<std::pair<const char*, std::function<void()>>> calls{
        {"a transaction", [&] { (void)database->performTransaction([] { return true; }); }},
        {"a row read", [&] { (void)database->rowsFromTable("SELECT 1", {}, nullptr); }},
        {"the store", [&] { (void)database->sqliteStore(); }},
        {"a reset", [&] { (void)database->reset(); }},
        {"a table's read", [&] { (void)DAVAppMetadataTable(*database).queryAppMetadata(nullptr); }},
        {"a table's refused write", [&] { (void)DAVAppMetadataTable(*database).updateRemoteConfig(nullptr, nullptr); }},
    };
    // Each call runs in a child process, so an abort there leaves this process and its database as
    // they were. The text is matched as a regular expression against the child's error output; the
    // dot in the queue's name matches itself there.
    for (const auto& [what, call] : calls) EXPECT_DEATH(call(), offQueue) << what;
    EXPECT_DEATH(openDatabase(queue), offQueue) << "the opening";
    queue->sync([&] { EXPECT_TRUE(DAVAppMetadataTable(*database).queryAppMetadata(nullptr)) << "on its queue"; });
    // With a dot this resets the shared pointer, not the database's contents as database->reset()
    // would. It is done on the queue so that this reference is given up where the database was
    // opened.
    queue->sync([&] { database.reset(); });
}

TEST_F(DAVDatabaseOpenTest, AnEmptyNameGivesNoDatabase) {
    // The name is refused before there is anything to open: the result is null rather than a
    // handle whose calls fail, and the refusal is logged once.
    EXPECT_EQ(DAVDatabase::create("", persistedConfig_, dispatch::Queue::main()), nullptr);
    settle();
    EXPECT_EQ(logged("I-ZUD012000"), 1u);
}

TEST_F(DAVDatabaseOpenTest, AnOldFileIsMigrated) {
    // sql() writes the file here before any opening has made its folder, so the folder has to be
    // created first.
    ASSERT_TRUE(foundation::FileManager::createDirectoryAtPath(path_.substr(0, path_.rfind('/')), true));
    // This older layout differs in two ways: raw_events keeps its timestamp as INTEGER and has no
    // is_realtime, and app_metadata has only the index and the end timestamp. The first needs the
    // table rebuilt, since SQLite cannot change a column's type with ALTER TABLE; missing columns
    // that may be null can simply be added.
    sql("CREATE TABLE raw_events ( name TEXT NOT NULL, timestamp INTEGER NOT NULL, metadata_fingerprint INTEGER NOT "
        "NULL, data BLOB NOT NULL);"
        "INSERT INTO raw_events VALUES ('a', 1000, 7, x'01'), ('b', 2000, 7, x'02'), ('c', 3000, 8, x'03');"
        "CREATE TABLE app_metadata ( last_bundle_index INTEGER NOT NULL, last_bundle_end_timestamp REAL NOT NULL);"
        "INSERT INTO app_metadata (rowid, last_bundle_index, last_bundle_end_timestamp) VALUES (1, 4, 12.5);");
    // The clock is set before the opening so that any day taken from it is known: 1700000000 /
    // 86400 is 19675.9, which gives day 19675 below.
    clock().setNow(1700000000);
    auto database = openDatabase();
    ASSERT_TRUE(database);
    EXPECT_EQ(sql("SELECT name, type FROM pragma_table_info('raw_events');"),
              "name|TEXT\ntimestamp|REAL\nmetadata_fingerprint|INTEGER\ndata|BLOB\nis_realtime|INTEGER\n");
    // The copied rows keep their rowids 1 to 3 and their blobs. The integer 1000 comes back as
    // 1000.0 because the new column is REAL, and is_realtime, which the old rows never had, is
    // null.
    EXPECT_EQ(sql("SELECT rowid, name, timestamp, metadata_fingerprint, hex(data), is_realtime FROM raw_events;"),
              "1|a|1000.0|7|01|\n2|b|2000.0|7|02|\n3|c|3000.0|8|03|\n");
    // A table left under this name would mean the rebuild stopped halfway, with the rows held
    // twice.
    EXPECT_EQ(sql("SELECT count(*) FROM sqlite_master WHERE name = 'raw_events_old';"), "0\n");

    auto metadata = DAVAppMetadataTable(*database).queryAppMetadata(nullptr);
    ASSERT_TRUE(metadata);
    // Index 4 and end timestamp 12.5 come from the old row. The start timestamp had no column in
    // the old file and reads as 0.
    EXPECT_EQ(metadata->lastBundleIndex(), 4);
    EXPECT_EQ(metadata->lastBundleStartTimestamp(), 0);
    EXPECT_EQ(metadata->lastBundleEndTimestamp(), 12.5);
    auto counts = DAVAppMetadataTable(*database).dailyCounts(nullptr);
    ASSERT_TRUE(counts);
    // The old row holds no day, so the day comes from the clock, and the counts that go with it
    // start at 0.
    EXPECT_EQ(counts->day(), 19675);
    EXPECT_EQ(counts->allEventsCount(), 0);
    EXPECT_EQ(counts->realtimeCount(), 0);
}

class DAVDatabaseDamageTest : public DatabaseFixture {
protected:
    // Replaces whatever is at path_ with the given bytes; an empty string leaves a file of no
    // bytes for sql() to fill. The stream is a temporary, so the bytes are written out before the
    // function returns. A failed ASSERT_TRUE here leaves only this helper, not the test that
    // called it.
    void writeFile(const std::string& bytes) {
        ASSERT_TRUE(foundation::FileManager::createDirectoryAtPath(path_.substr(0, path_.rfind('/')), true));
        std::ofstream(path_, std::ios::binary) << bytes;
    }
};

TEST_F(DAVDatabaseDamageTest, AFileThatIsNoDatabaseIsRecreatedEmpty) {
    // SQLite knows its files by a fixed header, which these bytes lack. The filler makes the file
    // longer than one 4096-byte page, so it cannot pass for an empty, new database.
    writeFile(std::string("\x13\x37 not a database at all, just bytes") + std::string(5000, '\x5a'));
    ASSERT_TRUE(openDatabase());
    // The opening must succeed on a new file: the schema is whole, raw_events is empty and the one
    // metadata row is back.
    EXPECT_EQ(sql("PRAGMA integrity_check; SELECT count(*) FROM raw_events; SELECT count(*) FROM app_metadata;"),
              "ok\n0\n1\n");
}

TEST_F(DAVDatabaseDamageTest, APageOverwrittenMidFileIsFoundAtTheNextOpen) {
    ASSERT_TRUE(openDatabase());
    // The recursive query makes 500 rows in one statement, enough to spread the table over several
    // pages so that there is a middle of the file to damage.
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
        "INSERT INTO purchase_transactions SELECT printf('purchase-%04d', i) FROM n;");
    const auto size = std::filesystem::file_size(path_);
    // With more than four pages the offset computed below is at least 8192. The first page, which
    // holds the header and the start of the schema, therefore stays whole, and the damage can be
    // found only by looking further into the file.
    ASSERT_GT(size, 4u * 4096);
    {
        std::fstream file(path_, std::ios::binary | std::ios::in | std::ios::out);
        // The integer division rounds half the size down to the start of a page: for 45056 bytes,
        // 22528 / 4096 is 5, so writing begins at 20480 and replaces exactly one page.
        file.seekp(std::streamoff(size / 2 / 4096 * 4096));
        file << std::string(4096, '\x5a');
    }
    ASSERT_TRUE(openDatabase());
    // Nothing is salvaged from the damaged file: the new one is sound and holds none of the 500
    // rows.
    EXPECT_EQ(sql("PRAGMA integrity_check; SELECT count(*) FROM purchase_transactions;"), "ok\n0\n");
}

TEST_F(DAVDatabaseDamageTest, TablesThatCannotBeMadeRightFailTheOpenAndTheFileGoes) {
    // Each table blocks the opening in its own way. SQLite cannot add lifetime_count as a NOT NULL
    // column without a default, and an owner column that may not be null would make every insert
    // that leaves it out fail.
    for (const char* table :
         {"CREATE TABLE events ( name TEXT NOT NULL PRIMARY KEY, current_bundle_count INTEGER NOT NULL, "
          "last_fire_timestamp REAL NOT NULL);",  // lifetime_count missing
          "CREATE TABLE queue ( data BLOB NOT NULL, bundle_end_timestamp REAL NOT NULL, owner TEXT NOT NULL);",
          // SQLite refuses the index of that name: an error with SQLite's code, yet the file's own.
          "CREATE TABLE raw_events_timestamp (x);"}) {
        SCOPED_TRACE(table);
        log_.clear();
        writeFile("");
        sql(table);
        // Unlike the unreadable files above, this file is valid SQLite, and the opening that finds
        // the fault returns null. It also removes the file, so the next opening starts from
        // nothing and succeeds.
        EXPECT_EQ(openDatabase(), nullptr);
        settle();
        EXPECT_EQ(logged("I-ZUD012002"), 1u);
        EXPECT_EQ(logged("I-ZUD012047"), 1u);
        EXPECT_FALSE(foundation::FileManager::fileExistsAtPath(path_));
        ASSERT_TRUE(openDatabase());
        // The three names left out are bookkeeping tables. Twelve also shows that the table made
        // by hand in the third case is gone, since it would have been the thirteenth.
        EXPECT_EQ(sql("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name NOT IN ('raw_events_count', "
                      "'intake_log_position', 'intake_log_position_copy');"),
                  "12\n");
        std::filesystem::remove(path_);
    }
}

TEST_F(DAVDatabaseDamageTest, AnExtraColumnThatMayBeNullIsKept) {
    for (const char* table :
         {"CREATE TABLE events ( name TEXT NOT NULL PRIMARY KEY, lifetime_count INTEGER NOT NULL, current_bundle_count "
          "INTEGER NOT NULL, last_fire_timestamp REAL NOT NULL, note TEXT); INSERT INTO events (name, lifetime_count, "
          "current_bundle_count, last_fire_timestamp, note) VALUES ('e', 1, 2, 3.5, 'kept');",
          "CREATE TABLE raw_events ( name TEXT NOT NULL, timestamp REAL NOT NULL, metadata_fingerprint INTEGER NOT "
          "NULL, data BLOB NOT NULL, note TEXT); INSERT INTO raw_events (name, timestamp, metadata_fingerprint, data, "
          "note) VALUES ('e', 1, 2, x'05', 'kept');"}) {
        SCOPED_TRACE(table);
        writeFile("");
        sql(table);
        ASSERT_TRUE(openDatabase());
        // "CREATE TABLE " is 13 characters long, so the name runs from position 13 to the next
        // space. For events that space is at 19, which gives a length of 6.
        const std::string name = std::string(table).substr(13, std::string(table).find(' ', 13) - 13);
        EXPECT_EQ(sql("SELECT name, note FROM " + name + ";"), "e|kept\n");
        std::filesystem::remove(path_);
    }
}

// The same columns without a rowid pass a check by column names, yet every read selecting
// "rowid" fails on such a table: it is rebuilt with its rows, and said.
TEST_F(DAVDatabaseDamageTest, ATableWithoutARowidIsRebuiltWithItsRows) {
    // SQLite allows WITHOUT ROWID only on a table with a primary key, so a case added here must
    // name a table that has one. Its row must be called 'kept' or be otherwise valid under the
    // table's own constraints, as it is inserted before the table is changed.
    const struct {
        const char* table;
        const char* row;
    } cases[] = {
        {"user_attributes", "INSERT INTO user_attributes (name, set_timestamp, value) VALUES ('kept', 1, x'01');"},
        {"events",
         "INSERT INTO events (name, lifetime_count, current_bundle_count, last_fire_timestamp) "
         "VALUES ('kept', 1, 1, 1);"},
        {"raw_events_metadata", "INSERT INTO raw_events_metadata (metadata_fingerprint, metadata) VALUES (7, x'01');"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        log_.clear();
        std::filesystem::remove(path_);
        ASSERT_TRUE(openDatabase());
        const std::string table = c.table;
        std::string create = sql("SELECT sql FROM sqlite_master WHERE name = '" + table + "';");
        create.pop_back();  // the line's end
        // The row goes into the ordinary table first and is then carried into a copy made from the
        // same CREATE text with WITHOUT ROWID added. The parentheses matter: c.row is a plain
        // character pointer, and they make the right side a std::string before the two are joined.
        sql(c.row + ("ALTER TABLE " + table + " RENAME TO old; " + create + " WITHOUT ROWID; INSERT INTO " + table +
                     " SELECT * FROM old; DROP TABLE old;"));
        // The wr column is 1 for a table without a rowid. Checking it here makes sure the case was
        // really set up before the opening is tested on it.
        ASSERT_EQ(sql("SELECT wr FROM pragma_table_list('" + table + "');"), "1\n");

        auto database = openDatabase();
        ASSERT_TRUE(database);
        settle();
        EXPECT_EQ(logged("I-ZUD034029"), 1u);
        EXPECT_EQ(sql("SELECT wr FROM pragma_table_list('" + table + "');"), "0\n");
        // Naming rowid is the point of this query: SQLite refuses it on a table without one, so a
        // result at all shows that the rebuild took place.
        auto rows = database->sqliteStore()->recordsForQuery("SELECT rowid, * FROM " + table, {}, nullptr);
        ASSERT_TRUE(rows) << "the readers' statement works again";
        ASSERT_EQ(rows->size(), 1u);
        EXPECT_EQ(sql("PRAGMA integrity_check;"), "ok\n");
    }
}

// A file of no bytes is opened by SQLite as a new database, which drops the log beside it and
// every row in it: it goes aside with its log instead, and that is said. Alone, it is the new
// database it looks like.
TEST_F(DAVDatabaseDamageTest, AnEmptyFileBesideALogWithRowsGoesAsideWithIt) {
    std::string log;
    {
        // The log has to be copied while the database is open, because SQLite normally writes the
        // log back into the file and deletes it when the last connection closes.
        auto database = openDatabase();
        ASSERT_TRUE(database);
        ASSERT_TRUE(database->sqliteStore()->executeSQL("INSERT INTO purchase_transactions VALUES ('kept')", nullptr));
        ASSERT_TRUE(copyFileInAnotherProcess(path_ + "-wal", temporaryPath() + "/log"));
        log = contentsOf(temporaryPath() + "/log");
        ASSERT_FALSE(log.empty());
    }
    // Opening with trunc cuts the file to no bytes. The log is then put back beside it from the
    // copy, which gives the pair an empty file and a log with a committed row.
    std::ofstream(path_, std::ios::trunc);
    std::ofstream(path_ + "-wal", std::ios::binary) << log;
    ASSERT_TRUE(openDatabase());
    settle();
    EXPECT_EQ(logged("I-ZUD034026"), 1u);
    EXPECT_EQ(contentsOf(path_ + ".corrupt-wal"), log) << "the rows' log is kept beside the file moved aside";
    EXPECT_EQ(sql("PRAGMA integrity_check; SELECT count(*) FROM purchase_transactions;"), "ok\n0\n");

    log_.clear();
    std::filesystem::remove(path_);
    std::ofstream(path_, std::ios::trunc);
    ASSERT_TRUE(openDatabase());
    settle();
    EXPECT_EQ(logged("I-ZUD034026"), 0u);
    // The first half already left its files under ".corrupt", so a second file moved aside is
    // looked for under the next name.
    EXPECT_FALSE(std::filesystem::exists(path_ + ".corrupt.2"));
}

// What a crash leaves: the file as the last checkpoint wrote it and the log of every commit
// since, damaged. The frames SQLite cannot take up are lost, and that is said with their number.
TEST_F(DAVDatabaseDamageTest, CommittedFramesLostFromADamagedLogAreSaidWithTheirNumber) {
    const std::string crashed = temporaryPath() + "/crashed.sql";
    {
        auto database = openDatabase();
        ASSERT_TRUE(database);
        // Each insert is a commit of its own and adds at least one frame to the log, so there are
        // at least 100 frames to damage.
        for (int i = 0; i < 100; ++i) {
            ASSERT_TRUE(database->sqliteStore()->executeSQL(
                "INSERT INTO purchase_transactions VALUES ('purchase-" + std::to_string(i) + "')", nullptr));
        }
        for (const auto& suffix : {"", "-wal", "-shm"}) {
            // The three files are taken while the connection is open, since closing it would fold
            // the log into the file. Another process does the copying because on POSIX a process
            // that closes any descriptor of a file loses all its locks on that file, including
            // those SQLite holds.
            ASSERT_TRUE(copyFileInAnotherProcess(path_ + suffix, crashed + suffix));
        }
    }
    const struct {
        const char* what;
        std::function<void(const std::string& log)> damage;
        bool lost;
    } cases[] = {
        {"a whole log", [](const std::string&) {}, false},
        {"a flipped byte",
         [](const std::string& log) {
             std::fstream file(log, std::ios::binary | std::ios::in | std::ios::out);
             // A log has a 32-byte header, then frames of 24 bytes and a 4096-byte page. The
             // offset is 32 + 50 * 4120 + 100 = 206132, which lies 76 bytes into the page of the
             // 51st frame. Frame checksums build on one another, so that frame and all after it
             // are rejected while the first 50 stand.
             file.seekp(32 + 50 * (24 + 4096) + 100);
             file << '\x5a';
         },
         true},
        // The index the writer left counts the frames cut off.
        {"a log cut short",
         [](const std::string& log) { std::filesystem::resize_file(log, std::filesystem::file_size(log) / 2); }, true},
        {"a zeroed log",
         [](const std::string& log) {
             // The size is read before the file is opened with trunc, which would make it 0. The
             // log keeps its length but no longer has a valid header, so none of its frames can be
             // used.
             const auto size = std::filesystem::file_size(log);
             std::ofstream(log, std::ios::binary | std::ios::trunc) << std::string(size, '\0');
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log_.clear();
        // copy_file() fails when its target exists, so what the former case left is removed first;
        // removing a file that is not there does no harm.
        for (const auto& suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path_ + suffix);
        for (const auto& suffix : {"", "-wal", "-shm"}) std::filesystem::copy_file(crashed + suffix, path_ + suffix);
        c.damage(path_ + "-wal");
        ASSERT_TRUE(openDatabase());
        settle();
        EXPECT_EQ(logged("I-ZUD034028"), c.lost ? 1u : 0u);
        // The comparison is made in SQL and gives 1 or 0. How many rows survive depends on which
        // frames were lost, so a damaged log is only required to hold something other than the
        // full 100.
        EXPECT_EQ(sql("SELECT count(*) = 100 FROM purchase_transactions;"), c.lost ? "0\n" : "1\n");
    }
}

struct Entry {
    std::string key;
    int64_t number;
};

class DAVDatabaseRowTest : public DatabaseFixture {
protected:
    static std::optional<DAVDatabase::Row> row(const Entry& entry) {
        return DAVDatabase::Row{{"fingerprint", Value(entry.key + ":" + std::to_string(entry.number))}};
    }
    // Not the reverse of row(): the key becomes the whole stored text and the number becomes the
    // rowid, so Entry{"a", 1} comes back with the key "a:1". A fingerprint that begins with "skip"
    // gives null, standing for a row that cannot be turned into an object.
    static std::shared_ptr<Entry> entry(const DAVDatabase::Row& row) {
        auto fingerprint = row.find("fingerprint");
        if (fingerprint == row.end() || fingerprint->second.stringOr().starts_with("skip")) return nullptr;
        return std::make_shared<Entry>(Entry{fingerprint->second.stringOr(), row.at("rowid").longLongValue()});
    }
};

TEST_F(DAVDatabaseRowTest, LimitsKeysAndBlocks) {
    auto database = openDatabase();
    ASSERT_TRUE(database);
    const std::string table = "purchase_transactions";
    foundation::Error error;
    Entry a{"a", 1}, b{"b", 2};
    // The limit of 1 applies to new rows only. The first entry fills the table, the second is
    // refused as one too many, and writing "a:1" again passes because its row already exists.
    ASSERT_TRUE(database->upsertDataType<Entry>(&a, table, "fingerprint", Value("a:1"), 1, &error, row));
    EXPECT_FALSE(database->upsertDataType<Entry>(&b, table, "fingerprint", Value("b:2"), 1, &error, row));
    EXPECT_EQ(description(error), "Failed to insert data type. Table is full");
    EXPECT_TRUE(database->upsertDataType<Entry>(&a, table, "fingerprint", Value("a:1"), 1, &error, row));

    error = {};
    EXPECT_FALSE(database->updateDataType<Entry>(&b, table, "fingerprint", Value("b:2"), &error, row));
    EXPECT_EQ(description(error), "Failed to update record. Item doesn't exist");
    EXPECT_TRUE(database->updateDataType<Entry>(&a, table, "fingerprint", Value("a:1"), &error, row))
        << "a row that exists is updated even when nothing in it changes";
    // The braces return an empty optional, not an empty row: the converter does not know the type,
    // and the insert fails before anything is written.
    EXPECT_FALSE(database->insertDataType<Entry>(&b, table, &error,
                                                 [](const Entry&) -> std::optional<DAVDatabase::Row> { return {}; }));
    EXPECT_EQ(description(error), "Failed to insert unknown data type");

    // No matching row is a successful read with an empty list. Further down, a row that matches
    // but cannot be converted gives nullopt and an error, so callers can tell the two apart.
    auto none = database->dataTypesFromTableWithName<Entry>(table, "fingerprint", Value("zzz"), &error, entry);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    Entry skipped{"skip", 3};
    // A plain insert takes no limit, so the table now holds two rows although the upserts above
    // stopped at one.
    ASSERT_TRUE(database->insertDataType<Entry>(&skipped, table, nullptr, row));
    error = {};
    EXPECT_EQ(database->dataTypesFromTableWithName<Entry>(table, "fingerprint", Value("skip:3"), &error, entry),
              std::nullopt);
    EXPECT_EQ(error.code, 2);
    EXPECT_EQ(description(error), "Failed to initialize data types from dictionaries");
    auto all = database->allDataTypesFromTableWithName<Entry>(table, 10, nullptr, entry);
    ASSERT_TRUE(all);
    // When only some rows convert, the others are left out and the read still succeeds: "skip:3"
    // is in the table but not in the list.
    ASSERT_EQ(all->size(), 1u);
    EXPECT_EQ(all->front()->key, "a:1");
    EXPECT_EQ(sql("SELECT fingerprint FROM purchase_transactions ORDER BY rowid;"), "a:1\nskip:3\n");
}

TEST_F(DAVDatabaseRowTest, TransactionsCommitOrLeaveNoTrace) {
    auto database = openDatabase();
    ASSERT_TRUE(database);
    Entry a{"a", 1};
    // The block's return value decides: false rolls back the insert although it succeeded. The
    // inner transaction is refused without running its block, and the outer one goes on to its own
    // end.
    EXPECT_FALSE(database->performTransaction([&] {
        EXPECT_TRUE(database->insertDataType<Entry>(&a, "purchase_transactions", nullptr, row));
        EXPECT_FALSE(database->performTransaction([] { return true; })) << "transactions do not nest";
        return false;
    }));
    settle();
    EXPECT_EQ(logged("I-ZUD034010"), 1u);
    EXPECT_EQ(logged("I-ZUD034008"), 1u);
    EXPECT_EQ(sql("SELECT count(*) FROM purchase_transactions;"), "0\n");
    EXPECT_TRUE(database->performTransaction(
        [&] { return database->insertDataType<Entry>(&a, "purchase_transactions", nullptr, row); }));
    EXPECT_EQ(sql("SELECT fingerprint FROM purchase_transactions;"), "a:1\n");
}

class DAVDatabaseAppMetadataTest : public DatabaseFixture {
protected:
    // A null appID leaves the field unset, while "" sets it to an empty string. The two are
    // different messages, and the configuration test expects both to be refused.
    static std::shared_ptr<DAVPBMeasurementConfig> config(const char* appID) {
        auto made = DAVPBMeasurementConfig::initWithMessageInfo(nullptr);
        NANOSetInt64(made, DAVPBMeasurementConfig::version, 3);
        if (appID) NANOSetString(made, DAVPBMeasurementConfig::doz_app_id, Value(appID));
        return made;
    }
};

// A bundle index read back out of range made no metadata object, and the database then
// refused to open at every launch: its bookkeeping starts over, the rest of the row kept. One
// that is no whole number of 32 bits (beyond them, which would narrow to a small index, a real,
// text) is no index either, never one the bundles go on from.
TEST_F(DAVDatabaseAppMetadataTest, AnUnreadableBundleIndexStartsOverAndTheDatabaseOpens) {
    // The values are just outside what fits: 2147483648 is one more than the largest 32-bit
    // integer, and 4294967301 is 2^32 + 5, which would narrow to a believable 5. SQLite keeps 4.5
    // as a real and 'x' as text even in an INTEGER column.
    for (const char* index : {"9223372036854775807", "-1", "2147483648", "4294967301", "4.5", "'x'"}) {
        SCOPED_TRACE(index);
        log_.clear();
        // From the second value on, this opening meets the row as the last one repaired it. The
        // log was cleared just before, so the single entry expected below also shows that a
        // repaired row is not reported again.
        ASSERT_TRUE(openDatabase());
        sql(std::string("UPDATE app_metadata SET last_bundle_index = ") + index +
            ", last_bundle_end_timestamp = 5, remote_config_data = x'01', daily_events_count = 7;");
        ASSERT_TRUE(openDatabase());
        settle();
        EXPECT_EQ(logged("I-ZUD012057"), 1u);
        // The index and its end timestamp go back to 0 together, the 5 included, while the
        // configuration and the count of 7 stay.
        EXPECT_EQ(sql("SELECT last_bundle_index, last_bundle_end_timestamp, hex(remote_config_data), "
                      "daily_events_count FROM app_metadata;"),
                  "0|0.0|01|7\n");
    }
}

TEST_F(DAVDatabaseAppMetadataTest, DailyCountsAndBookkeepingAreKeptInTheOneRow) {
    clock().setNow(1700000000);
    auto database = openDatabase();
    ASSERT_TRUE(database);
    auto counts = DAVAppMetadataTable(*database).dailyCounts(nullptr);
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->day(), 19675);

    // The arguments follow the order of the columns read below: the day, then conversions, events,
    // public events, error events and real-time conversions.
    DAVDailyCounts stored(19000, 1, 5, 3, 2, 4);
    ASSERT_TRUE(DAVAppMetadataTable(*database).updateDailyCounts(&stored, nullptr));
    DAVAppMetadata bookkeeping(9, 100.5, 200.25);
    // Both updates write to the same row, and the query below shows that each leaves the other's
    // columns alone.
    ASSERT_TRUE(DAVAppMetadataTable(*database).updateAppMetadata(&bookkeeping, nullptr));
    EXPECT_EQ(sql("SELECT last_bundle_index, last_bundle_start_timestamp, last_bundle_end_timestamp, day, "
                  "daily_conversions_count, daily_events_count, daily_public_events_count, daily_error_events_count, "
                  "daily_real_time_conversion_events_count FROM app_metadata;"),
              "9|100.5|200.25|19000|1|5|3|2|4\n");
    counts = DAVAppMetadataTable(*database).dailyCounts(nullptr);
    EXPECT_EQ(counts->day(), 19000) << "the stored day, whatever today is";
    EXPECT_EQ(counts->realtimeCount(), 4);

    sql("UPDATE app_metadata SET last_bundle_index = -1;");
    foundation::Error error;
    // A read through an open handle reports the bad index and returns null. It does not repair the
    // row; that happens at the next opening.
    EXPECT_EQ(DAVAppMetadataTable(*database).queryAppMetadata(&error), nullptr);
    EXPECT_EQ(description(error), "Failed to initialize data types from dictionaries");
    error = {};
    EXPECT_FALSE(DAVAppMetadataTable(*database).updateDailyCounts(nullptr, &error));
    EXPECT_EQ(description(error), "Received empty data type to update");
}

TEST_F(DAVDatabaseAppMetadataTest, TheConfigurationIsStoredWithItsTimeAndReadBackWithoutTrust) {
    clock().setNow(1700000000);
    auto database = openDatabase();
    ASSERT_TRUE(database);
    foundation::Error error;
    // A null result has two meanings here, told apart by the error alone: nothing stored leaves it
    // unset, while bytes that cannot be read set it.
    EXPECT_EQ(DAVAppMetadataTable(*database).queryMeasurementConfigWithError(&error), nullptr);
    EXPECT_EQ(DAVAppMetadataTable(*database).lastRemoteConfigUpdateTimestamp(&error), std::nullopt);
    EXPECT_FALSE(error) << "nothing stored is no failure";

    for (const auto& refused : {config(nullptr), config("")}) {
        EXPECT_FALSE(DAVAppMetadataTable(*database).updateRemoteConfig(refused.get(), &error));
        EXPECT_EQ(error.code, 1);
    }
    auto empty = DAVPBMeasurementConfig::initWithMessageInfo(nullptr);
    EXPECT_FALSE(DAVAppMetadataTable(*database).updateRemoteConfig(empty.get(), &error));
    EXPECT_EQ(description(error), "Invalid measurement config data");
    // None of the three refused configurations has touched the row, so a bad update cannot replace
    // or clear what is stored.
    EXPECT_EQ(sql("SELECT remote_config_data IS NULL FROM app_metadata;"), "1\n");

    ASSERT_TRUE(DAVAppMetadataTable(*database).updateRemoteConfig(config("1:app").get(), nullptr));
    // The time stored with the configuration is that of the test's clock. Further down, a later
    // time is stored on its own and the configuration's bytes must not change with it.
    EXPECT_EQ(DAVAppMetadataTable(*database).lastRemoteConfigUpdateTimestamp(nullptr), 1700000000);
    auto stored = DAVAppMetadataTable(*database).queryMeasurementConfigWithError(nullptr);
    ASSERT_TRUE(stored);
    EXPECT_EQ(NANOGetString(stored, DAVPBMeasurementConfig::doz_app_id), "1:app");

    const std::string bytes = sql("SELECT hex(remote_config_data) FROM app_metadata;");
    ASSERT_TRUE(DAVAppMetadataTable(*database).updateRemoteConfigSuccessfulTimestamp(1700000500, nullptr));
    EXPECT_EQ(DAVAppMetadataTable(*database).lastRemoteConfigUpdateTimestamp(nullptr), 1700000500);
    EXPECT_EQ(sql("SELECT hex(remote_config_data) FROM app_metadata;"), bytes);

    // Bytes that do not parse are reported, and stay.
    sql("UPDATE app_metadata SET remote_config_data = x'0aff';");
    error = {};
    EXPECT_EQ(DAVAppMetadataTable(*database).queryMeasurementConfigWithError(&error), nullptr);
    EXPECT_EQ(error.code, 2);
    EXPECT_EQ(description(error), "Remote config data is corrupted");
    EXPECT_EQ(sql("SELECT hex(remote_config_data) FROM app_metadata;"), "0AFF\n");
}

class DAVDatabaseResetTest : public DatabaseFixture {
protected:
    // Puts something into each place expectEmpty() looks at: the bookkeeping, two other tables,
    // the configuration and the day. A place left at its default would pass that check even if the
    // reset had missed it.
    void fill(DAVDatabase& database) {
        DAVAppMetadata bookkeeping(9, 1, 2);
        ASSERT_TRUE(DAVAppMetadataTable(database).updateAppMetadata(&bookkeeping, nullptr));
        sql("INSERT INTO purchase_transactions VALUES ('p'); INSERT INTO queue VALUES (x'01', 5, 0, 0);"
            "UPDATE app_metadata SET remote_config_data = x'01', day = 3;");
    }
    void expectEmpty() {
        // Counts cannot be negative, so a sum of 0 means that both tables are empty.
        EXPECT_EQ(sql("SELECT (SELECT count(*) FROM purchase_transactions) + (SELECT count(*) FROM queue);"), "0\n");
        // Empty does not mean no row: the metadata row must be back with rowid 1 and its starting
        // values, and the two nulls at the end print as nothing.
        EXPECT_EQ(sql("SELECT rowid, last_bundle_index, last_bundle_start_timestamp, last_bundle_end_timestamp, "
                      "remote_config_data, day FROM app_metadata;"),
                  "1|0|0.0|0.0||\n");
    }
};

TEST_F(DAVDatabaseResetTest, EveryTableIsEmptyAfterwards) {
    auto database = openDatabase();
    ASSERT_TRUE(database);
    fill(*database);
    EXPECT_TRUE(database->reset());
    expectEmpty();
    // The same handle goes on working after the reset, so its holders need not open the database
    // again.
    EXPECT_TRUE(DAVAppMetadataTable(*database).queryAppMetadata(nullptr));
}

TEST_F(DAVDatabaseResetTest, AFileThatCannotBeDeletedIsEmptiedInstead) {
    auto database = openDatabase();
    ASSERT_TRUE(database);
    fill(*database);
    // The override makes the removal of path_ fail until the end of the test. With the file still
    // in place, the rows have to be deleted from it, and the reset still counts as done because
    // none is left.
    const foundation::ScopedOverride failing(foundation::FileManager::failingRemovalPathForTesting(), path_);
    EXPECT_TRUE(database->reset()) << "no old row is left";
    expectEmpty();
    settle();
    EXPECT_EQ(logged("I-ZUD012055"), 1u);
}

TEST_F(DAVDatabaseResetTest, AFailedReopeningLeavesEveryOperationFailing) {
    auto database = openDatabase();
    ASSERT_TRUE(database);
    // A folder where the file should be: nothing can be opened there.
    std::filesystem::remove(path_);
    // The folder takes the place of the file, and the override keeps it from being removed, so the
    // reset can neither start a new file nor empty the old one.
    std::filesystem::create_directory(path_);
    std::ofstream(path_ + "/occupied") << "x";
    const foundation::ScopedOverride failing(foundation::FileManager::failingRemovalPathForTesting(), path_);
    EXPECT_FALSE(database->reset()) << "what stays at the path is not known to be empty";
    foundation::Error error;
    // The handle outlives the failed reset with no database behind it. Its calls must then report
    // failure to the caller instead of crashing or working on the removed file.
    EXPECT_EQ(DAVAppMetadataTable(*database).queryAppMetadata(&error), nullptr);
    EXPECT_EQ(error.code, 2);
    EXPECT_FALSE(database->performTransaction([] { return true; }));
}

}  // namespace
}  // namespace vedtest::measurement

namespace vedtest::measurement {
namespace {

class DAVDatabaseFaultTest : public DatabaseFixture {
protected:
    struct Purchase {
        int number;
    };
    // Writes the single row "p<number>" in a transaction of its own. The insert and the end of the
    // transaction report through the same error, which may be null. The block refers to the local
    // purchase, which is fine because it runs before performTransaction() returns.
    static bool store(DAVDatabase& database, int number, foundation::Error* error) {
        Purchase purchase{number};
        return database.performTransaction(
            [&] {
                return database.insertDataType<Purchase>(
                    &purchase, "purchase_transactions", error,
                    [](const Purchase& written) -> std::optional<DAVDatabase::Row> {
                        return DAVDatabase::Row{{"fingerprint", Value("p" + std::to_string(written.number))}};
                    });
            },
            error);
    }
    // What the disk does to a write, and the SQLite code a failed commit then carries.
    struct Fault {
        const char* what;
        int code;
        const char* sqliteCode;
    };
    // The message carries SQLite's primary code: SQLITE_IOERR_WRITE is 778, whose low byte is 10.
    // The space after the number keeps "sqlite code 10 " from matching a longer code that begins
    // with the same digits.
    static constexpr Fault kFaults[] = {{"a failing write", SQLITE_IOERR_WRITE, "sqlite code 10 "},
                                        {"a full disk", SQLITE_FULL, "sqlite code 13 "}};
};

TEST_F(DAVDatabaseFaultTest, FailingWritesAndAFullDiskLoseNothingCommitted) {
    {
        // Declared before the database so that it is destroyed after it: the database's files are
        // still closed through this VFS.
        ScopedFaultySqliteVfs vfs;
        auto database = openDatabase();
        ASSERT_TRUE(database);
        for (int i = 0; i < 50; ++i) ASSERT_TRUE(store(*database, i, nullptr));
        for (const auto& fault : kFaults) {
            SCOPED_TRACE(fault.what);
            vfs.failWrites(fault.code);
            // The pages reach the file (its write-ahead log) when the transaction commits.
            foundation::Error error;
            EXPECT_FALSE(store(*database, 1000, &error));
            EXPECT_EQ(error.code, 3);
            EXPECT_THAT(description(error),
                        testing::HasSubstr("\"end transaction\" failed with " + std::string(fault.sqliteCode)));
            vfs.lift();
        }
    }
    settle();
    EXPECT_EQ(logged("I-ZUD034012"), 2u) << "each failed at its commit";
    ASSERT_TRUE(openDatabase());
    // Fingerprints compare as text, so the largest of p0 to p49 is p9. This query leaves p1000 out
    // and the next one does not; both finding 50 shows that neither failed write left a row.
    EXPECT_EQ(sql("PRAGMA integrity_check; SELECT count(*), min(fingerprint), max(fingerprint) FROM "
                  "purchase_transactions WHERE fingerprint != 'p1000';"),
              "ok\n50|p0|p9\n");
    EXPECT_EQ(sql("SELECT count(*) FROM purchase_transactions;"), "50\n");
}

TEST_F(DAVDatabaseFaultTest, AnOlderFileThatCannotBeMadeRightForAPassingCauseIsKeptWithEveryRow) {
    {
        auto database = openDatabase();
        ASSERT_TRUE(database);
        for (int i = 0; i < 20; ++i) ASSERT_TRUE(store(*database, i, nullptr));
    }
    struct Case {
        const char* what;
        int writeFault;  // 0: writes pass
        bool otherWriter;
        const char* sqliteCode;
    } cases[] = {{"a full disk", SQLITE_FULL, false, "\"end transaction\" failed with sqlite code 13 "},
                 {"a failing write", SQLITE_IOERR_WRITE, false, "\"end transaction\" failed with sqlite code 10 "},
                 {"another connection writing", 0, true, "\"begin transaction\" failed with sqlite code 5 "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log_.clear();
        // As a file written before the raw events were counted: the open makes the count.
        sql("DROP TRIGGER raw_events_count_insert; DROP TRIGGER raw_events_count_delete; DROP TABLE raw_events_count;");
        sqlite3* writer = nullptr;
        if (c.otherWriter) {
            // BEGIN IMMEDIATE takes SQLite's write lock at once and holds it, so the opening fails
            // at its own begin with code 5, SQLITE_BUSY, before it has changed anything.
            ASSERT_EQ(sqlite3_open(path_.c_str(), &writer), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        }
        {
            ScopedFaultySqliteVfs vfs;
            // A fault of 0 lets writes pass, so in the third case the lock alone stops the
            // opening.
            vfs.failWrites(c.writeFault);
            EXPECT_FALSE(openDatabase());
        }
        // SQLite accepts a null pointer here, as in the two cases without a second connection. In
        // the third, closing rolls the open transaction back and frees the lock for the opening
        // below.
        sqlite3_close(writer);
        settle();
        const auto failures = log_.entriesWithCode("I-ZUD012047");
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_THAT(failures[0].line, testing::HasSubstr(c.sqliteCode));
        const auto kept = log_.entriesWithCode("I-ZUD012002");
        // The same code that stands for a deleted file in the damage tests must here say that the
        // file was kept, with the SQLite error that explains it. A cause that can pass is no
        // reason to throw the rows away.
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_THAT(kept[0].line, testing::AllOf(testing::HasSubstr("file kept"), testing::HasSubstr(c.sqliteCode)));
        // Once the cause has passed, the next open finds every row and makes the count.
        ASSERT_TRUE(openDatabase());
        // All 20 purchases are still there, and the count made anew is 0 because no raw event was
        // ever written.
        EXPECT_EQ(sql("PRAGMA integrity_check; SELECT count(*) FROM purchase_transactions; SELECT count FROM "
                      "raw_events_count;"),
                  "ok\n20\n0\n");
    }
}

TEST_F(DAVDatabaseFaultTest, AGroupWhoseEndFailsKeepsNoneOfItsTransactionsAndRunsNoneOfItsHooks) {
    {
        ScopedFaultySqliteVfs vfs;
        auto database = openDatabase();
        ASSERT_TRUE(database);
        for (int i = 0; i < 10; ++i) ASSERT_TRUE(store(*database, i, nullptr));
        auto sqliteStore = database->sqliteStore();
        for (const auto& fault : kFaults) {
            SCOPED_TRACE(fault.what);
            ASSERT_TRUE(sqliteStore->beginGroup());
            bool reported = false;
            // Inside a group a transaction reports success before anything is final: its rows
            // stand or fall with commitGroup().
            EXPECT_TRUE(store(*database, 100, nullptr));
            database->afterCommit([&] { reported = true; });
            EXPECT_TRUE(store(*database, 101, nullptr));
            // The fault is set only after both transactions have run, so it strikes the end of the
            // group and not one of its parts.
            vfs.failWrites(fault.code);
            foundation::Error error;
            EXPECT_FALSE(sqliteStore->commitGroup(&error));
            vfs.lift();
            // The hook waits for the group's commit and not for that of the transaction before it,
            // so it must not have run for rows that were rolled back.
            EXPECT_FALSE(reported);
            EXPECT_EQ(error.code, 3);
            EXPECT_THAT(description(error),
                        testing::HasSubstr("\"end transaction\" failed with " + std::string(fault.sqliteCode)));
        }
        // The next group begins afresh.
        ASSERT_TRUE(sqliteStore->beginGroup());
        // Shows that a failed group leaves no open transaction and no group behind that would
        // block the next one.
        EXPECT_TRUE(store(*database, 10, nullptr));
        EXPECT_TRUE(sqliteStore->commitGroup());
    }
    settle();
    EXPECT_EQ(logged("I-ZUD034012"), 2u) << "each failed group at its end";
    // The two transactions each reported kept to its caller, rolled back with the group: said
    // with their count, on the console, as no loss (the group's caller knows whether it can
    // write them again, and counts what it loses).
    const auto rolledBack = log_.entriesWithCode("I-ZUD034030");
    ASSERT_EQ(rolledBack.size(), 2u);
    for (const auto& entry : rolledBack) {
        EXPECT_THAT(entry.line, testing::HasSubstr("rolled back. Count: 2"));
        EXPECT_THAT(entry.line, testing::Not(testing::HasSubstr("Data loss")));
    }
    ASSERT_TRUE(openDatabase());
    // In LIKE the underscore stands for exactly one character, so the pattern finds p100 and p101
    // but not p10, which the last group did keep. With the first ten rows that makes the 11 below.
    EXPECT_EQ(sql("PRAGMA integrity_check; SELECT count(*) FROM purchase_transactions WHERE fingerprint LIKE 'p10_';"),
              "ok\n0\n");
    EXPECT_EQ(sql("SELECT count(*) FROM purchase_transactions;"), "11\n");
}

}  // namespace
}  // namespace vedtest::measurement

namespace vedtest::measurement {
namespace {

// The measurement probe on the container's database, as a process of its own.
using DAVDatabaseProbeTest = DatabaseFixture;

TEST_F(DAVDatabaseProbeTest, OpensStoresAConfigurationAndResets) {
    // The expected results tell three outcomes apart: 0 for success, 1 for a configuration that
    // cannot be read or stored, and 2 for a command line with an argument too many.
    EXPECT_EQ(probe({"open"}), 0);
    EXPECT_EQ(sql("SELECT count(*) FROM app_metadata;"), "1\n");

    auto config = DAVPBMeasurementConfig::initWithMessageInfo(nullptr);
    NANOSetString(config, DAVPBMeasurementConfig::doz_app_id, Value("1:probe"));
    const auto bytes = *config->protoBuffer();
    std::ofstream(temporaryPath() + "/config.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    std::ofstream(temporaryPath() + "/garbage.bin") << "\xff\xff\xff";
    EXPECT_EQ(probe({"store-config", temporaryPath() + "/garbage.bin"}), 1);
    EXPECT_EQ(probe({"store-config", temporaryPath() + "/missing.bin"}), 1);
    EXPECT_EQ(probe({"store-config", temporaryPath() + "/config.bin"}), 0);
    // The stored blob equals the bytes of config.bin exactly, so the other process wrote to the
    // same file that sql() reads here, and storing did not change the message.
    EXPECT_EQ(sql("SELECT lower(hex(remote_config_data)) FROM app_metadata;"), foundation::hexString(bytes) + "\n");

    EXPECT_EQ(probe({"reset"}), 0);
    EXPECT_EQ(sql("SELECT remote_config_data IS NULL FROM app_metadata;"), "1\n");
    EXPECT_EQ(probe({"open", "extra"}), 2);
}

}  // namespace
}  // namespace vedtest::measurement
