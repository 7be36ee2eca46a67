// The faulty SQLite VFS's reads (testing/FaultySqliteVfs.h): a failure it answers as a short read leaves in the
// buffer what SQLite's own file layer leaves for bytes a read did not reach, zeros, and none of what the buffer held;
// a bad sector of one file fails only the reads over it, until a write covers it whole.

#include "testing/FaultySqliteVfs.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>

#include "testing/TemporaryFolder.h"

namespace vedtest {
namespace {

TEST(FaultySqliteVfsTest, AShortReadItAnswersZeroesTheBufferAsTheFileLayerDoes) {
    const TemporaryFolder folder{"faulty-vfs"};
    ScopedFaultySqliteVfs vfs;
    sqlite3* database = nullptr;
    ASSERT_EQ(sqlite3_open((folder.path() + "/file.sqlite").c_str(), &database), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(database, "CREATE TABLE t(x); INSERT INTO t VALUES (randomblob(3000));", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    sqlite3_file* file = nullptr;
    ASSERT_EQ(sqlite3_file_control(database, "main", SQLITE_FCNTL_FILE_POINTER, &file), SQLITE_OK);
    using Operation = ScopedFaultySqliteVfs::Operation;
    const struct {
        const char* name;
        std::function<void()> fail;
        sqlite3_int64 offset;  // the file holds 8 KiB
    } cases[] = {
        {"past the file's end, the file layer itself", [] {}, 1 << 20},
        {"the next read, scheduled",
         [&] { vfs.failNth(Operation::Read, 1, SQLITE_IOERR_SHORT_READ, ScopedFaultySqliteVfs::Persistence::Once); },
         0},
        {"every read, standing", [&] { vfs.failReads(SQLITE_IOERR_SHORT_READ); }, 4096},
    };
    for (const auto& [name, fail, offset] : cases) {
        SCOPED_TRACE(name);
        std::array<unsigned char, 1024> buffer;
        buffer.fill(0xa5);
        fail();
        EXPECT_EQ(file->pMethods->xRead(file, buffer.data(), int(buffer.size()), offset), SQLITE_IOERR_SHORT_READ);
        vfs.lift();
        EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0), std::ptrdiff_t(buffer.size()));
    }
    EXPECT_EQ(sqlite3_close(database), SQLITE_OK);
}

TEST(FaultySqliteVfsTest, ABadSectorFailsTheReadsOverItUntilOneWriteCoversIt) {
    const TemporaryFolder folder{"faulty-vfs"};
    ScopedFaultySqliteVfs vfs;
    sqlite3* database = nullptr;
    ASSERT_EQ(sqlite3_open((folder.path() + "/file.sqlite").c_str(), &database), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(database, "CREATE TABLE t(x); INSERT INTO t VALUES (randomblob(9000));", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    sqlite3_file* file = nullptr;
    ASSERT_EQ(sqlite3_file_control(database, "main", SQLITE_FCNTL_FILE_POINTER, &file), SQLITE_OK);
    ASSERT_TRUE(vfs.failReadsOf(folder.path() + "/file.sqlite", SQLITE_IOERR_READ, 5000, 5512));
    std::array<unsigned char, 512> buffer{};
    const auto readAt = [&](sqlite3_int64 offset) {
        return file->pMethods->xRead(file, buffer.data(), int(buffer.size()), offset);
    };
    const struct {
        sqlite3_int64 offset;
        int expected;
    } reads[] = {{4096, SQLITE_OK},         {4488, SQLITE_OK},         {4489, SQLITE_IOERR_READ},
                 {5000, SQLITE_IOERR_READ}, {5511, SQLITE_IOERR_READ}, {5512, SQLITE_OK}};
    for (const auto& [offset, expected] : reads) EXPECT_EQ(readAt(offset), expected) << "at byte " << offset;

    // A write over part of the sector leaves it bad; one over all of it repairs it.
    ASSERT_EQ(file->pMethods->xWrite(file, buffer.data(), 256, 5000), SQLITE_OK);
    EXPECT_EQ(readAt(5000), SQLITE_IOERR_READ);
    ASSERT_EQ(file->pMethods->xWrite(file, buffer.data(), 512, 5000), SQLITE_OK);
    EXPECT_EQ(readAt(5000), SQLITE_OK);
    EXPECT_EQ(sqlite3_close(database), SQLITE_OK);
}

}  // namespace
}  // namespace vedtest
