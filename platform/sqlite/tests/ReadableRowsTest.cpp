#include "platform/sqlite/ReadableRows.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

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
