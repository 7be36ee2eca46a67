#include "platform/sqlite/ReadableRows.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <set>

#include "platform/sqlite/tests/SqliteTestDatabase.h"
#include "testing/FaultySqliteVfs.h"
#include "testing/TemporaryFolder.h"

namespace {

namespace files = vedtest::sqlite_files;
using vedtest::ScopedFaultySqliteVfs;

constexpr int kSourceRows = 300;
constexpr int kSourcePageSize = 4096;

// Where a bad sector lies: a page of the source named by what dbstat says of it.
enum class BadPage {
    None,
    TableLeafInTheMiddle,
    TableFirstLeaf,
    TableLastLeaf,
    IndexLeaf,  // no row lies there
    Overflow,   // one large row's overflow page
    TableRoot,  // the whole table
    Schema,     // page 1
};

struct RowsCase {
    const char* name;
    BadPage bad;
    int code;  // what the read answers
};

class ReadableRowsTest : public testing::TestWithParam<RowsCase> {
protected:
    void SetUp() override {
        auto connection = files::open(source_);
        ASSERT_EQ(files::query(connection.get(),
                               "CREATE TABLE t (name TEXT, data BLOB);"
                               "CREATE INDEX t_name ON t (name);"
                               "CREATE TABLE other (id INTEGER PRIMARY KEY, value TEXT);"
                               "INSERT INTO other VALUES (7, 'seven'), (9, 'nine');"
                               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                               "INSERT INTO t (rowid, name, data) SELECT i, 'row ' || i, randomblob(180) FROM n;"
                               "UPDATE t SET data = randomblob(10000) WHERE rowid = 150;"),
                  "");
    }

    // The page the case names, and the rowids whose rows lie on it (none for an index's page).
    int badPage(BadPage bad) {
        auto connection = files::open(source_);
        auto pages = [&](const std::string& where) {
            std::vector<int> found;
            for (const auto& line : lines(
                     files::query(connection.get(), "SELECT pageno FROM dbstat WHERE " + where + " ORDER BY pageno"))) {
                found.push_back(std::stoi(line));
            }
            return found;
        };
        // The table's leaves in rowid order are its pages in the order a scan reads them.
        auto leaves = pages("name = 't' AND pagetype = 'leaf'");
        switch (bad) {
            case BadPage::None: return 0;
            case BadPage::TableLeafInTheMiddle: return leaves.at(leaves.size() / 3);
            case BadPage::TableFirstLeaf: return leaves.front();
            case BadPage::TableLastLeaf: return leaves.back();
            case BadPage::IndexLeaf: return pages("name = 't_name' AND pagetype = 'leaf'").front();
            case BadPage::Overflow: return pages("name = 't' AND pagetype = 'overflow'").at(1);
            case BadPage::TableRoot: return pages("name = 't' AND pagetype = 'internal'").front();
            case BadPage::Schema: return 1;
        }
        return 0;
    }

    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> out;
        size_t at = 0;
        for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
            out.push_back(text.substr(at, end - at));
        }
        return out;
    }

    vedtest::TemporaryFolder folder_{"ved-readable-rows"};
    const std::string source_ = folder_.path() + "/source.sqlite";
    const std::string target_ = folder_.path() + "/target.sqlite";
};

TEST_P(ReadableRowsTest, EveryRowThatReadsIsCopiedAndTheRowsUnderTheBadSectorAreSaid) {
    const RowsCase& c = GetParam();
    const int page = badPage(c.bad);
    ScopedFaultySqliteVfs vfs;
    sqlite3* source = nullptr;
    const int opened = sqlite3_open_v2(source_.c_str(), &source, SQLITE_OPEN_READONLY, nullptr);
    files::Connection sourceOwned(source);
    ASSERT_EQ(opened, SQLITE_OK);
    if (page > 0) {
        ASSERT_TRUE(
            vfs.failReadsOf(source_, c.code, int64_t(page - 1) * kSourcePageSize, int64_t(page) * kSourcePageSize));
    }
    auto target = files::open(target_);
    ASSERT_EQ(files::query(target.get(), "BEGIN"), "");
    const sqlite::DatabaseCopy copy = sqlite::copyReadableDatabase(source, target.get());
    ASSERT_EQ(files::query(target.get(), "COMMIT"), "");
    EXPECT_EQ(copy.failure, "");
    vfs.lift();

    if (c.bad == BadPage::Schema) {
        EXPECT_FALSE(copy.schemaRead);
        EXPECT_EQ(copy.copied(), 0);
        EXPECT_TRUE(copy.lostAny());
        return;
    }
    ASSERT_TRUE(copy.schemaRead);
    ASSERT_EQ(copy.tables.size(), 2u);
    const sqlite::TableCopy& t = copy.tables[0];
    EXPECT_EQ(t.table, "t");
    EXPECT_EQ(copy.tables[1].copied, 2) << "the other table reads whole";
    EXPECT_EQ(files::query(target.get(), "SELECT value FROM other ORDER BY id"), "seven\nnine\n");

    // Every row copied is the source's, its rowid kept; what is missing is one run, said as such.
    auto sound = files::open(source_);
    ASSERT_EQ(files::query(sound.get(), "ATTACH '" + target_ + "' AS copied"), "");
    EXPECT_EQ(files::query(sound.get(),
                           "SELECT count(*) FROM copied.t c LEFT JOIN main.t s ON s.rowid = c.rowid "
                           "WHERE s.name IS NOT c.name OR s.data IS NOT c.data"),
              "0\n");
    std::set<int> missing;
    for (const auto& line :
         lines(files::query(sound.get(), "SELECT rowid FROM main.t WHERE rowid NOT IN (SELECT rowid FROM copied.t)"))) {
        missing.insert(std::stoi(line));
    }
    EXPECT_EQ(t.copied + int64_t(missing.size()), kSourceRows);
    // Indexes are made anew over the copied rows: the copy passes SQLite's own check.
    EXPECT_EQ(files::query(target.get(), "PRAGMA integrity_check"), "ok\n");
    EXPECT_EQ(files::query(target.get(), "SELECT count(*) FROM t INDEXED BY t_name WHERE name > ''"),
              std::to_string(t.copied) + "\n");

    switch (c.bad) {
        case BadPage::None:
        case BadPage::IndexLeaf:
            EXPECT_TRUE(missing.empty());
            EXPECT_TRUE(t.unread.empty());
            EXPECT_FALSE(copy.lostAny());
            EXPECT_EQ(sqlite::describeCopy(copy), "every row copied (302)");
            return;
        case BadPage::TableRoot:
            EXPECT_EQ(t.copied, 0);
            EXPECT_FALSE(t.readAtAll);
            EXPECT_NE(sqlite::describeCopy(copy).find("t: not read"), std::string::npos) << sqlite::describeCopy(copy);
            return;
        default: break;
    }
    ASSERT_FALSE(missing.empty());
    EXPECT_LT(missing.size(), 40u) << "only the rows of one page";
    EXPECT_EQ(*missing.rbegin() - *missing.begin() + 1, int(missing.size())) << "one run of rowids";
    ASSERT_EQ(t.unread.size(), 1u);
    const sqlite::UnreadRows& run = t.unread[0];
    if (*missing.begin() == 1) {
        EXPECT_FALSE(run.after);
    } else {
        EXPECT_EQ(run.after, *missing.begin() - 1);
    }
    if (*missing.rbegin() == kSourceRows) {
        EXPECT_FALSE(run.before);
    } else {
        EXPECT_EQ(run.before, *missing.rbegin() + 1);
    }
    if (c.bad == BadPage::Overflow) EXPECT_EQ(missing, std::set<int>{150});
    EXPECT_TRUE(copy.lostAny());
}

INSTANTIATE_TEST_SUITE_P(
    BadSectors, ReadableRowsTest,
    testing::Values(RowsCase{"Sound", BadPage::None, 0},
                    RowsCase{"UnderALeafOfTheTable", BadPage::TableLeafInTheMiddle, SQLITE_IOERR_READ},
                    RowsCase{"UnderALeafAnsweredAsDamage", BadPage::TableLeafInTheMiddle, SQLITE_IOERR_CORRUPTFS},
                    RowsCase{"UnderTheFirstLeaf", BadPage::TableFirstLeaf, SQLITE_IOERR_CORRUPTFS},
                    RowsCase{"UnderTheLastLeaf", BadPage::TableLastLeaf, SQLITE_IOERR_READ},
                    RowsCase{"UnderAnIndexLeafWhereNoRowLies", BadPage::IndexLeaf, SQLITE_IOERR_CORRUPTFS},
                    RowsCase{"UnderALargeRowsOverflow", BadPage::Overflow, SQLITE_IOERR_CORRUPTFS},
                    RowsCase{"UnderTheTablesRoot", BadPage::TableRoot, SQLITE_IOERR_READ},
                    RowsCase{"UnderTheSchema", BadPage::Schema, SQLITE_IOERR_CORRUPTFS}),
    [](const testing::TestParamInfo<RowsCase>& info) { return info.param.name; });

// A read that fails for a moment costs no row: one read of the copy failing once, wherever it
// falls (a probe past the bad sector included), is read again. A copy that lost what an outage of
// the device took (through the reads again, or from a read on to the copy's end) is no verdict
// on the file, for the caller to copy it again later; one that lost only what the bad sector
// holds is. Before, the copy read nothing again: one failed read cost the whole schema or the
// rows of its probe's stride, and said so as the file's loss.
TEST_F(ReadableRowsTest, AReadThatFailsForAMomentCostsNoRowOrIsNoVerdict) {
    const int leaf = badPage(BadPage::TableLeafInTheMiddle);
    ScopedFaultySqliteVfs vfs;
    struct Copied {
        sqlite::DatabaseCopy copy;
        bool verdict = false;
        int64_t reads = 0;
    };
    // One copy into a new target under the faults `arm` sets, the source's bad sector under `page`.
    auto copyWith = [&](int page, const std::function<void()>& arm) {
        vfs.lift();
        std::filesystem::remove(target_);
        if (page > 0) {
            EXPECT_TRUE(vfs.failReadsOf(source_, SQLITE_IOERR_READ, int64_t(page - 1) * kSourcePageSize,
                                        int64_t(page) * kSourcePageSize));
        }
        Copied copied;
        sqlite3* source = nullptr;
        EXPECT_EQ(sqlite3_open_v2(source_.c_str(), &source, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        auto target = files::open(target_);
        EXPECT_EQ(files::query(target.get(), "BEGIN"), "");
        const int64_t before = vfs.operations(ScopedFaultySqliteVfs::Operation::Read);
        arm();
        copied.copy = sqlite::copyReadableDatabase(source, target.get());
        copied.reads = vfs.operations(ScopedFaultySqliteVfs::Operation::Read) - before;
        sqlite3_close(source);
        copied.verdict = sqlite::isVerdictOnFile(copied.copy, source_);
        return copied;
    };
    for (const int page : {0, leaf}) {
        SCOPED_TRACE(page > 0 ? "a bad sector under a leaf" : "no bad sector");
        const Copied whole = copyWith(page, [] {});
        EXPECT_EQ(whole.copy.failure, "");
        EXPECT_TRUE(whole.verdict);
        EXPECT_EQ(whole.copy.lostAny(), page > 0);
        EXPECT_EQ(whole.copy.copied() < kSourceRows + 2, page > 0);
        for (int64_t nth = 1; nth <= whole.reads; ++nth) {
            SCOPED_TRACE("read " + std::to_string(nth) + " fails once");
            const Copied copied = copyWith(page, [&] {
                vfs.failNth(ScopedFaultySqliteVfs::Operation::Read, nth, SQLITE_IOERR_READ,
                            ScopedFaultySqliteVfs::Persistence::Once);
            });
            // A read of the new file that fails is a failed write of the copy, which the caller
            // rolls back, keeping the old file.
            if (!copied.copy.failure.empty()) continue;
            EXPECT_EQ(copied.copy.copied(), whole.copy.copied()) << sqlite::describeCopy(copied.copy);
            EXPECT_TRUE(copied.verdict);
        }
        // The device gone from the middle of the copy on, and back only once it ended.
        const Copied cut = copyWith(page, [&] {
            vfs.failNth(ScopedFaultySqliteVfs::Operation::Read, whole.reads / 2, SQLITE_IOERR_READ,
                        ScopedFaultySqliteVfs::Persistence::FromThenOn);
        });
        EXPECT_TRUE(cut.copy.lostAny());
        EXPECT_FALSE(cut.verdict);
        // An outage from the copy's first read, through 1 to 6 of the reads' waits.
        for (const int64_t waits : {1, 2, 3, 6}) {
            SCOPED_TRACE(std::to_string(waits) + " waits of outage");
            const Copied copied = copyWith(page, [&] { vfs.failReadsThroughWaits(waits, SQLITE_IOERR_READ); });
            if (waits == 1) EXPECT_EQ(copied.copy.copied(), whole.copy.copied());
            if (copied.copy.copied() < whole.copy.copied()) EXPECT_FALSE(copied.verdict);
        }
    }
}

// A table made without rowids is copied in its own order: whole where it reads, and where a bad
// sector lies under it, its rows before the sector, the rest said as not read. Before, its scan
// by rowid failed the whole copy (no such column), at every start.
TEST_F(ReadableRowsTest, ATableWithoutRowidsIsCopiedInItsOwnOrder) {
    {
        auto connection = files::open(source_);
        ASSERT_EQ(files::query(connection.get(),
                               "CREATE TABLE w (k TEXT PRIMARY KEY, v BLOB) WITHOUT ROWID;"
                               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                               "INSERT INTO w SELECT printf('key %05d', i), randomblob(180) FROM n;"),
                  "");
    }
    auto connection = files::open(source_);
    const auto leaves = lines(files::query(connection.get(),
                                           "SELECT pageno FROM dbstat WHERE name = 'w' AND pagetype = 'leaf' "
                                           "ORDER BY pageno"));
    ASSERT_GT(leaves.size(), 3u);
    for (const int page : {0, std::stoi(leaves[leaves.size() / 2])}) {
        SCOPED_TRACE(page > 0 ? "a bad sector under a leaf" : "no bad sector");
        std::filesystem::remove(target_);
        sqlite::DatabaseCopy copy;
        {
            ScopedFaultySqliteVfs vfs;
            sqlite3* source = nullptr;
            ASSERT_EQ(sqlite3_open_v2(source_.c_str(), &source, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
            files::Connection sourceOwned(source);
            if (page > 0) {
                ASSERT_TRUE(vfs.failReadsOf(source_, SQLITE_IOERR_READ, int64_t(page - 1) * kSourcePageSize,
                                            int64_t(page) * kSourcePageSize));
            }
            auto target = files::open(target_);
            ASSERT_EQ(files::query(target.get(), "BEGIN"), "");
            copy = sqlite::copyReadableDatabase(source, target.get());
            ASSERT_EQ(files::query(target.get(), "COMMIT"), "");
        }
        auto target = files::open(target_);
        EXPECT_EQ(copy.failure, "");
        ASSERT_EQ(copy.tables.size(), 3u);
        const sqlite::TableCopy& w = copy.tables[2];
        EXPECT_EQ(w.table, "w");
        EXPECT_EQ(copy.tables[0].copied, kSourceRows) << "the other tables whole";
        const std::string copied = files::query(target.get(), "SELECT count(*) FROM w");
        EXPECT_EQ(copied, std::to_string(w.copied) + "\n");
        if (page == 0) {
            EXPECT_EQ(w.copied, kSourceRows);
            EXPECT_FALSE(copy.lostAny());
        } else {
            EXPECT_GT(w.copied, 0);
            EXPECT_LT(w.copied, kSourceRows);
            const std::string said = sqlite::describeCopy(copy);
            const std::string expected = "w: " + std::to_string(w.copied) + " rows copied, the rest not read";
            EXPECT_NE(said.find(expected), std::string::npos) << said;
        }
        // What was copied is the source's, in its key order.
        EXPECT_EQ(files::query(target.get(), "ATTACH '" + source_ +
                                                 "' AS source; SELECT count(*) FROM w JOIN "
                                                 "source.w s USING (k) WHERE s.v = w.v"),
                  copied);
    }
}

// A target that cannot take the rows (a full disk) ends the copy with the failure said, for the
// caller to roll back: never a copy said whole that is not.
TEST_F(ReadableRowsTest, AWriteThatFailsEndsTheCopyWithTheFailureSaid) {
    sqlite3* source = nullptr;
    const int opened = sqlite3_open_v2(source_.c_str(), &source, SQLITE_OPEN_READONLY, nullptr);
    files::Connection sourceOwned(source);
    ASSERT_EQ(opened, SQLITE_OK);
    auto target = files::open(target_);
    ASSERT_EQ(files::query(target.get(), "PRAGMA max_page_count = 20; BEGIN"), "20\n");
    const sqlite::DatabaseCopy copy = sqlite::copyReadableDatabase(source, target.get());
    EXPECT_NE(copy.failure.find("writing t: 13"), std::string::npos) << copy.failure;
    // SQLite rolled the transaction back itself on the full disk; nothing of the copy stands.
    (void)files::query(target.get(), "ROLLBACK");
    EXPECT_EQ(files::query(target.get(), "SELECT count(*) FROM sqlite_master"), "0\n");
}

}  // namespace
