#include "platform/sqlite/FileRefusal.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>

#include "platform/sqlite/tests/SqliteTestDatabase.h"
#include "testing/TemporaryFolder.h"

namespace vedtest::sqlite_files {
namespace {

// Only a header field SQLite will not take refuses the file: a file the system will not let the
// process write (which SQLite opens read-only), damage SQLite names as such, and a file another
// connection holds are no refusal.
TEST(FileRefusalTest, OnlyAHeaderFieldSQLiteWillNotTakeRefusesTheFile) {
    TemporaryFolder folder("ved-sqlite-refusal");
    const struct {
        const char* what;
        std::optional<size_t> offset;
        char value;
        bool readOnly;  // opened as SQLite opens a file the system will not let it write
        bool held;      // another connection holds the file's exclusive lock
        std::optional<std::string> refusal;
    } cases[] = {
        {"a sound file", std::nullopt, 0, false, false, std::nullopt},
        {"a sound file the process may not write", std::nullopt, 0, true, false, std::nullopt},
        {"schema format 5", 47, 5, false, false, "unsupported file format: schema format 5"},
        {"write version 3", 18, 3, false, false, "read-only file format: write version 3"},
        {"write version 3 in a file the process may not write", 18, 3, true, false,
         "read-only file format: write version 3"},
        {"read version 3", 19, 3, false, false, "unsupported file format: read version 3"},
        {"no database: its opening text changed", 0, 'X', false, false, std::nullopt},
        {"schema format 5 in a file another connection holds", 47, 5, false, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = folder.path() + "/refusal.sqlite";
        std::filesystem::remove(path);
        {
            auto made = open(path);
            ASSERT_EQ(query(made.get(), "CREATE TABLE t (v); INSERT INTO t VALUES (1);"), "");
        }
        if (c.offset) {
            std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
            file.seekp(std::streamoff(*c.offset));
            file.put(c.value);
        }
        Connection holder;
        if (c.held) {
            holder = open(path);
            ASSERT_EQ(query(holder.get(), "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE;"), "exclusive\n");
        }
        sqlite3* connection = nullptr;
        ASSERT_EQ(sqlite3_open_v2(path.c_str(), &connection, c.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE,
                                  nullptr),
                  SQLITE_OK);
        const Connection owned(connection);
        EXPECT_EQ(sqlite::refusalOfFile(connection), c.refusal);
    }
}

}  // namespace
}  // namespace vedtest::sqlite_files
