#include <gtest/gtest.h>

#include <cstdint>

#include "measurement/database/DAVIntakePositionTable.h"
#include "measurement/database/tests/DatabaseFixture.h"

namespace vedtest::measurement {
namespace {

class DAVIntakePositionTableTest : public DatabaseFixture {};

TEST_F(DAVIntakePositionTableTest, APositionIsStoredInOneRowAsSignedIntegersBitForBit) {
    auto database = openDatabase();
    ASSERT_TRUE(database);
    DAVIntakePositionTable table(*database);
    ASSERT_TRUE(table.setPosition({3, 40}, nullptr));
    ASSERT_TRUE(table.setPosition({UINT64_MAX, uint64_t(INT64_MAX) + 1}, nullptr));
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
    } cases[] = {
        {"no row", "", 0, 0},
        {"a row", "INSERT INTO intake_log_position VALUES (7, 1234);", 7, 1234},
        {"text written by something else", "INSERT INTO intake_log_position VALUES ('x', 'y');", 0, 0},
    };
    auto database = openDatabase();
    ASSERT_TRUE(database);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sql(std::string("DELETE FROM intake_log_position;") + c.statements);
        auto read = DAVIntakePositionTable(*database).position(nullptr);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->generation, c.generation);
        EXPECT_EQ(read->offset, c.offset);
    }
}

TEST_F(DAVIntakePositionTableTest, AFailedReadOrWriteAnswersNothingWithTheStoresError) {
    auto database = openDatabase();
    ASSERT_TRUE(database);
    sql("DROP TABLE intake_log_position;");
    foundation::Error error;
    EXPECT_FALSE(DAVIntakePositionTable(*database).position(&error));
    EXPECT_EQ(error.code, 3);
    foundation::Error writeError;
    EXPECT_FALSE(DAVIntakePositionTable(*database).setPosition({1, 1}, &writeError));
    EXPECT_EQ(writeError.code, 3);
}

}  // namespace
}  // namespace vedtest::measurement
