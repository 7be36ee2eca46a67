/*
 * Stores a log position, a pair of unsigned 64-bit numbers, in SQLite and checks both what the
 * table object answers and which rows the file really holds, the latter by SQL run beside it. A
 * plain read or write needs only an open database. Repairs happen in the open itself, so the tests
 * of a changed table open a file, let it go, alter it by SQL and open it again. A position of 0, 0
 * stands for none taken in, while an absent answer means that the read failed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#include "measurement/database/DAVIntakePositionTable.h"
#include "measurement/database/tests/DatabaseFixture.h"

namespace vedtest::measurement {
namespace {

class DAVIntakePositionTableTest : public DatabaseFixture {};

TEST_F(DAVIntakePositionTableTest, APositionIsStoredInOneRowAsSignedIntegersBitForBit) {
    auto database = openDatabase();
    ASSERT_TRUE(database);
    DAVIntakePositionTable table(*database);
    // The second write must replace this one: the query below prints a single line.
    ASSERT_TRUE(table.setPosition({3, 40}, nullptr));
    ASSERT_TRUE(table.setPosition({UINT64_MAX, uint64_t(INT64_MAX) + 1}, nullptr));
    // SQLite integers are signed 64-bit, so the upper half of the unsigned range comes out
    // negative: UINT64_MAX is stored as -1, and INT64_MAX + 1, which is 2^63, as the lowest signed
    // value. The read must turn both back without loss.
    EXPECT_EQ(sql("SELECT generation, offset FROM intake_log_position;"), "-1|-9223372036854775808\n");
    auto read = table.position(nullptr);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->generation, UINT64_MAX);
    EXPECT_EQ(read->offset, uint64_t(INT64_MAX) + 1);
}

TEST_F(DAVIntakePositionTableTest, WhatTheFileHoldsIsReadAsAPositionOrAsNoneTakenIn) {
    const struct {
        const char* what;
        const char* statements;
        uint64_t generation;
        uint64_t offset;
        bool notTwoNumbers = false;  // told apart from none, for the take-in to say what it costs
    } cases[] = {
        {"no row", "", 0, 0},
        {"a row", "INSERT INTO intake_log_position VALUES (7, 1234);", 7, 1234},
        {"text written by something else", "INSERT INTO intake_log_position VALUES ('x', 'y');", 0, 0, true},
        {"a number beside a blob", "INSERT INTO intake_log_position VALUES (7, x'01');", 0, 0, true},
    };
    auto database = openDatabase();
    ASSERT_TRUE(database);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sql(std::string("DELETE FROM intake_log_position;") + c.statements);
        // Starts as the opposite of what is expected, so a call that leaves the flag untouched
        // fails the case.
        bool notTwoNumbers = !c.notTwoNumbers;
        auto read = DAVIntakePositionTable(*database).position(nullptr, &notTwoNumbers);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->generation, c.generation);
        EXPECT_EQ(read->offset, c.offset);
        EXPECT_EQ(notTwoNumbers, c.notTwoNumbers);
    }
}

TEST_F(DAVIntakePositionTableTest, AFailedReadOrWriteAnswersNothingWithTheStoresError) {
    auto database = openDatabase();
    ASSERT_TRUE(database);
    // Dropped while the database is open, so the rebuild that an open does cannot step in. The
    // copy's table is still there, yet the read must fail rather than answer from it.
    sql("DROP TABLE intake_log_position;");
    foundation::Error error;
    EXPECT_FALSE(DAVIntakePositionTable(*database).position(&error));
    EXPECT_EQ(error.code, 3);
    foundation::Error writeError;
    EXPECT_FALSE(DAVIntakePositionTable(*database).setPosition({1, 1}, &writeError));
    EXPECT_EQ(writeError.code, 3);
}

// Each case swaps the table for something of the same name that may refuse or distort a write. The
// open must put the made table in its place and carry over a position that can be read: the view's
// 5, 6 becomes a stored row, and the row 7, 8 survives the loss of its extra column.
TEST_F(DAVIntakePositionTableTest, ATableNotAsMadeIsRebuiltAtOpenSoThatAPositionWriteCannotFail) {
    const struct {
        const char* what;
        const char* statements;
        const char* kept;  // the row the rebuilt table holds
    } cases[] = {
        {"a view", "CREATE VIEW intake_log_position AS SELECT 5 AS generation, 6 AS offset;", "5|6\n"},
        {"an extra column that may not be null",
         "CREATE TABLE intake_log_position (generation INTEGER NOT NULL, offset INTEGER NOT NULL, note TEXT NOT NULL);"
         "INSERT INTO intake_log_position VALUES (7, 8, 'x');",
         "7|8\n"},
        {"a check that fails",
         "CREATE TABLE intake_log_position (generation INTEGER NOT NULL, offset INTEGER NOT NULL "
         "CHECK (offset < 0));",
         ""},
        {"a trigger that refuses writes",
         "CREATE TABLE intake_log_position (generation INTEGER NOT NULL, offset INTEGER NOT NULL);"
         "INSERT INTO intake_log_position VALUES (9, 10);"
         "CREATE TRIGGER refuse BEFORE INSERT ON intake_log_position BEGIN SELECT RAISE(ABORT, 'no'); END;",
         "9|10\n"},
        {"a unique index over an expression",
         "CREATE TABLE intake_log_position (generation INTEGER NOT NULL, offset INTEGER NOT NULL);"
         "CREATE UNIQUE INDEX odd ON intake_log_position (abs(generation));",
         ""},
        {"the name in other letters", "CREATE TABLE INTAKE_LOG_POSITION (generation, offset);", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(path_);
        // The database is released at the end of this statement, so the SQL below changes a file
        // that this test no longer holds open.
        ASSERT_TRUE(openDatabase());
        sql(std::string("DROP TABLE intake_log_position;") + c.statements);
        log_.clear();
        auto database = openDatabase();
        ASSERT_TRUE(database);
        settle();
        EXPECT_EQ(logged("I-ZUD012058"), 1u);
        EXPECT_EQ(sql("SELECT generation, offset FROM intake_log_position;"), c.kept);
        // One line of output means that no view, trigger or index is left on the name. The stored
        // text must equal the create statement, and lower() is needed because SQLite matches names
        // without regard to case but keeps the spelling they were created with.
        EXPECT_EQ(sql("SELECT type, sql FROM sqlite_master WHERE lower(tbl_name) = 'intake_log_position';"),
                  std::string("table|") + kDAVIntakePositionTableCreate + "\n");
        EXPECT_TRUE(DAVIntakePositionTable(*database).setPosition({11, 12}, nullptr));
        EXPECT_EQ(sql("SELECT generation, offset FROM intake_log_position;"), "11|12\n");
    }
}

TEST_F(DAVIntakePositionTableTest, ATableAsMadeIsLeftAsItIs) {
    {
        auto database = openDatabase();
        ASSERT_TRUE(database);
        ASSERT_TRUE(DAVIntakePositionTable(*database).setPosition({3, 40}, nullptr));
    }
    // SQLite raises schema_version with each change of the schema, so an equal number after the
    // next open shows that the table was not dropped and made again, which equal rows alone would
    // not.
    const std::string before = sql("PRAGMA schema_version; SELECT * FROM intake_log_position;");
    log_.clear();
    ASSERT_TRUE(openDatabase());
    settle();
    EXPECT_EQ(sql("PRAGMA schema_version; SELECT * FROM intake_log_position;"), before);
    EXPECT_EQ(logged("I-ZUD012058"), 0u);
}

// The position is kept twice, each write replacing both rows: where the table's row is gone (a
// copy of the file's readable rows could not read its page), its copy answers; where both are,
// the read says so rather than answer none, which would take every log in again. An older file
// gets the copy at its open, with the table's row.
TEST_F(DAVIntakePositionTableTest, APositionWhoseRowIsLostIsReadFromItsCopy) {
    using Found = DAVIntakePositionTable::Found;
    // Two cases end with no position but differ in what they say. Empty rows in both tables mean
    // that a position was lost; an empty table with no copy table beside it is an older file that
    // never held one, so it reads as 0, 0 found in the table.
    const struct {
        const char* what;
        const char* statements;  // on a file holding the position 7, 1234
        uint64_t generation;
        uint64_t offset;
        Found found;
    } cases[] = {
        {"both rows", "", 7, 1234, Found::InTable},
        {"the table's row lost", "DELETE FROM intake_log_position;", 7, 1234, Found::InCopy},
        {"the copy's row lost", "DELETE FROM intake_log_position_copy;", 7, 1234, Found::InTable},
        {"both lost", "DELETE FROM intake_log_position; DELETE FROM intake_log_position_copy;", 0, 0, Found::Lost},
        {"an older file without the copy", "DROP TABLE intake_log_position_copy;", 7, 1234, Found::InTable},
        {"an older file that held none", "DROP TABLE intake_log_position_copy; DELETE FROM intake_log_position;", 0, 0,
         Found::InTable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(path_);
        {
            auto database = openDatabase();
            ASSERT_TRUE(database);
            Found found = Found::Lost;
            auto none = DAVIntakePositionTable(*database).position(nullptr, nullptr, &found);
            ASSERT_TRUE(none);
            EXPECT_EQ(found, Found::InTable) << "a new file holds none, and says so";
            ASSERT_TRUE(DAVIntakePositionTable(*database).setPosition({7, 1234}, nullptr));
        }
        // Run between two opens, so that the second open meets the file as altered and can add the
        // copy where its table is gone.
        sql(c.statements);
        auto database = openDatabase();
        ASSERT_TRUE(database);
        Found found = Found::InTable;
        auto read = DAVIntakePositionTable(*database).position(nullptr, nullptr, &found);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->generation, c.generation);
        EXPECT_EQ(read->offset, c.offset);
        EXPECT_EQ(found, c.found);
        // Written after every kind of loss, since a write that only updated existing rows would
        // leave the lost one missing.
        ASSERT_TRUE(DAVIntakePositionTable(*database).setPosition({8, 99}, nullptr));
        EXPECT_EQ(sql("SELECT generation, offset FROM intake_log_position; "
                      "SELECT generation, offset FROM intake_log_position_copy;"),
                  "8|99\n8|99\n")
            << "a write keeps both again";
    }
}

}  // namespace
}  // namespace vedtest::measurement
