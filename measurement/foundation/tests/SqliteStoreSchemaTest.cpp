// The SQLite store's schema operations: tables created, extended, validated and rebuilt.

#include <gmock/gmock.h>

#include "measurement/foundation/tests/SqliteStoreFixture.h"
#include "testing/FaultySqliteVfs.h"

namespace vedtest::measurement {
namespace {

using foundation::Value;

// Drives the store's table operations against a real SQLite file and judges them by what SQLite
// itself then holds: the text in sqlite_master, the rows, and the statements that ran. Each test
// starts with a freshly opened store whose connection is traced into a shared list, which the
// counting helper reads and empties, so a test clears it just before the call it wants to measure.
// Failures are provoked by bad arguments, by rows that break a constraint, and by a file layer
// that refuses reads or writes. After them the tests check the error handed back and, where a
// table was at stake, that it stands as before.
const DAVColumnInfo kElementary{{"name", "TEXT NOT NULL"}, {"data", "BLOB NOT NULL"}};
// An add-on column is optional: a table without it is extended, whereas a table lacking one of the
// elementary columns is refused.
const DAVColumnInfo kAddOns{{"note", "TEXT"}};

class SqliteStoreSchemaTest : public SqliteStoreFixture {
protected:
    void SetUp() override {
        SqliteStoreFixture::SetUp();
        store_ = open();
        ASSERT_TRUE(store_);
        // Tracing starts once the store is open, so statements run during opening are not in the
        // list. The callback gets the address of the list, not a copy.
        sqlite3_trace_v2(store_->sqliteHandle(), SQLITE_TRACE_STMT, &SqliteStoreSchemaTest::traced, &statements_);
    }
    // A failed assertion returns from this helper only; the calling test carries on.
    void run(const std::string& sql) { ASSERT_TRUE(store_->executeSQL(sql, nullptr)) << sql; }
    std::string schema(const std::string& table) {
        auto sql = store_->recordsForQuery("SELECT sql FROM sqlite_master WHERE name = ?", {Value(table)}, nullptr);
        return sql && !sql->empty() ? sql->front().at("sql").stringOr() : "<none>";
    }
    // A query that fails looks the same as one without rows, so callers expect particular rows or
    // counts rather than emptiness.
    std::vector<foundation::Dictionary> rows(const std::string& query) {
        return store_->recordsForQuery(query, {}, nullptr).value_or(std::vector<foundation::Dictionary>{});
    }
    // The statements run since the last call whose text begins with `prefix`.
    size_t ran(const std::string& prefix) {
        size_t count = 0;
        // rfind with position 0 matches only at the start of the text, and the comparison adds 1
        // or 0. An empty prefix matches every statement, so ran("") counts them all, or simply
        // empties the list.
        for (const auto& sql : statements_) count += sql.rfind(prefix, 0) == 0;
        statements_.clear();
        return count;
    }

    std::shared_ptr<DAVSqliteStore> store_;
    std::vector<std::string> statements_;

private:
    static int traced(unsigned, void* context, void* statement, void*) {
        // For SQLITE_TRACE_STMT the third argument is the prepared statement. Its text still has
        // the "?" placeholders, and it is copied into a string because the pointer lives only as
        // long as the statement.
        static_cast<std::vector<std::string>*>(context)->push_back(sqlite3_sql(static_cast<sqlite3_stmt*>(statement)));
        return 0;
    }
};

TEST_F(SqliteStoreSchemaTest, AMissingTableIsCreatedWithItsAddOnsOnce) {
    ASSERT_TRUE(store_->ensureTableWithName("t", kElementary, kAddOns, nullptr));
    EXPECT_EQ(schema("t"), "CREATE TABLE t ( name TEXT NOT NULL, data BLOB NOT NULL, note TEXT)");
    ran("");
    EXPECT_TRUE(store_->ensureTableWithName("t", kElementary, kAddOns, nullptr));
    EXPECT_EQ(ran("CREATE") + ran("ALTER"), 0u);

    // The "PRIMARY KEY" entry is a table constraint in the shape of a column. It has to reach the
    // CREATE text, yet stay out of the list of column names.
    const DAVColumnInfo keyed{{"audience_id", "INTEGER NOT NULL"},
                              {"filter_id", "INTEGER NOT NULL"},
                              {"PRIMARY KEY", "(audience_id, filter_id)"}};
    ASSERT_TRUE(store_->ensureTableWithName("a", keyed, {}, nullptr));
    EXPECT_EQ(schema("a"),
              "CREATE TABLE a ( audience_id INTEGER NOT NULL, filter_id INTEGER NOT NULL, "
              "PRIMARY KEY (audience_id, filter_id))");
    EXPECT_EQ(DAVColumnNamesFromColumnInfo(keyed), (std::vector<std::string>{"audience_id", "filter_id"}));
}

TEST_F(SqliteStoreSchemaTest, ExistingTablesAreValidated) {
    // Code 0 means the table is accepted, and an empty `after` means its schema must stay as it
    // was. An unknown column is tolerated while it is nullable, like `extra TEXT`, but refused
    // when it is NOT NULL.
    const struct {
        std::string existing;
        long code;
        std::string text;
        std::string after;
    } cases[] = {
        {"CREATE TABLE t (name TEXT NOT NULL, data BLOB NOT NULL, extra TEXT, note TEXT)", 0, "",
         "CREATE TABLE t (name TEXT NOT NULL, data BLOB NOT NULL, extra TEXT, note TEXT)"},
        {"CREATE TABLE t (name TEXT NOT NULL, data BLOB NOT NULL)", 0, "",
         "CREATE TABLE t (name TEXT NOT NULL, data BLOB NOT NULL, note TEXT)"},
        {"CREATE TABLE t (name TEXT NOT NULL, data BLOB NOT NULL, note TEXT, extra TEXT NOT NULL)", 2,
         "Table contains unknown non-optional columns", ""},
        {"CREATE TABLE t (name TEXT NOT NULL)", 2, "Table is missing required columns", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.existing);
        run("DROP TABLE IF EXISTS t");
        run(c.existing);
        foundation::Error error;
        EXPECT_EQ(store_->ensureTableWithName("t", kElementary, kAddOns, &error), c.code == 0);
        EXPECT_EQ(error.code, c.code);
        if (c.code) {
            EXPECT_EQ(description(error), c.text);
        }
        // The last case lacks both `data` and `note`. The unchanged text shows that the add-on is
        // not added before the refusal.
        EXPECT_EQ(schema("t"), c.after.empty() ? c.existing : c.after);
    }
}

TEST_F(SqliteStoreSchemaTest, ValidationOfAMissingOrExactTable) {
    foundation::Error error;
    // The answer has three states: a missing table gives no value at all, which is distinct from
    // false.
    EXPECT_EQ(store_->validateTableWithName("missing", {"name"}, std::nullopt, &error), std::nullopt);

    run("CREATE TABLE t (name TEXT NOT NULL, note TEXT)");
    // Here an add-on is given as the statement that would add it, keyed by column name.
    const foundation::Dictionary addOns{{"note", Value("ALTER TABLE t ADD COLUMN note TEXT")}};
    ran("");
    EXPECT_EQ(store_->validateTableWithName("t", {"name"}, addOns, nullptr), true);
    EXPECT_EQ(ran("PRAGMA table_info"), 1u) << "the column names only";
}

TEST_F(SqliteStoreSchemaTest, RenameAndCopyRefuseOneNameTwice) {
    run("CREATE TABLE t (a)");
    run("INSERT INTO t VALUES (1)");
    ran("");
    foundation::Error error;
    EXPECT_FALSE(store_->renameTable("t", "t", &error));
    EXPECT_EQ(error.code, 1);
    EXPECT_EQ(description(error), "Received duplicate name for rename table");
    EXPECT_FALSE(store_->copyContentsFromTable("t", "t", &error));
    EXPECT_EQ(error.code, 1);
    EXPECT_EQ(description(error), "Received duplicate name for copy table");
    // Counted before the rows are read, since that query would itself be traced. Zero shows the
    // duplicate name is refused before any SQL runs.
    EXPECT_EQ(ran(""), 0u);
    EXPECT_EQ(rows("SELECT a FROM t").size(), 1u);
}

TEST_F(SqliteStoreSchemaTest, ATableWhoseTypesDifferIsRebuiltWithItsRows) {
    run("CREATE TABLE raw (name TEXT NOT NULL, timestamp INTEGER NOT NULL)");
    run("INSERT INTO raw VALUES ('a', 1), ('b', 2)");
    const DAVColumnInfo elementary{{"name", "TEXT NOT NULL"}, {"timestamp", "INTEGER NOT NULL"}};
    // The override names the type wanted for a column and wins over the elementary one. SQLite
    // cannot change a declared type in place, hence the rebuild.
    const std::map<std::string, std::string> modify{{"timestamp", "REAL NOT NULL"}};

    ASSERT_TRUE(store_->ensureTableWithName("raw", elementary, {}, modify, nullptr));
    EXPECT_EQ(schema("raw"), "CREATE TABLE raw ( name TEXT NOT NULL, timestamp REAL NOT NULL)");
    EXPECT_EQ(schema("raw_old"), "<none>");
    // The REAL column turns the copied integers 1 and 2 into 1.0 and 2.0.
    EXPECT_EQ(rows("SELECT name, timestamp FROM raw ORDER BY name"),
              (std::vector<foundation::Dictionary>{{{"name", Value("a")}, {"timestamp", Value(1.0)}},
                                                   {{"name", Value("b")}, {"timestamp", Value(2.0)}}}));
    ran("");
    // The elementary info still says INTEGER while the table now says REAL, so the comparison has
    // to use the overridden type, or each call would rebuild again.
    ASSERT_TRUE(store_->ensureTableWithName("raw", elementary, {}, modify, nullptr));
    EXPECT_EQ(ran("ALTER"), 0u) << "matching types rebuild nothing";
}

TEST_F(SqliteStoreSchemaTest, ARebuildCopiesByColumnNameAndKeepsTheKey) {
    // An older table whose add-on column stands before a later elementary one.
    run("CREATE TABLE probe (k INTEGER NOT NULL, note TEXT, v TEXT NOT NULL, t INTEGER NOT NULL, PRIMARY KEY (k, v))");
    // The rebuilt order is k, v, t, note. A copy by position would put 'n1' into v, 'v1' into t
    // and 10 into note.
    run("INSERT INTO probe VALUES (1, 'n1', 'v1', 10)");
    const DAVColumnInfo elementary{
        {"k", "INTEGER NOT NULL"}, {"v", "TEXT NOT NULL"}, {"t", "INTEGER NOT NULL"}, {"PRIMARY KEY", "(k, v)"}};
    ASSERT_TRUE(store_->ensureTableWithName("probe", elementary, kAddOns, {{"t", "REAL NOT NULL"}}, nullptr));
    EXPECT_EQ(rows("SELECT * FROM probe"),
              (std::vector<foundation::Dictionary>{
                  {{"k", Value(int64_t(1))}, {"v", Value("v1")}, {"t", Value(10.0)}, {"note", Value("n1")}}}));
    // Same key (1, 'v1') as the copied row. Had the rebuild lost the primary key, this would
    // insert a second row and the count would be 2.
    ASSERT_TRUE(store_->upsertRecord({{"k", Value(1)}, {"v", Value("v1")}, {"t", Value(11.5)}}, "probe", nullptr));
    EXPECT_EQ(store_->rowCountForTableWithName("probe", nullptr), Value(int64_t(1))) << "the key still replaces";
}

TEST_F(SqliteStoreSchemaTest, ARebuildThatFailsLeavesTheOldTable) {
    const std::string old = "CREATE TABLE probe (k INTEGER, v TEXT, t INTEGER NOT NULL)";
    run(old);
    // The NULL in v is what stops the copy, because the new table declares v as NOT NULL.
    run("INSERT INTO probe VALUES (1, NULL, 10)");
    const DAVColumnInfo elementary{{"k", "INTEGER"}, {"v", "TEXT NOT NULL"}, {"t", "INTEGER NOT NULL"}};
    foundation::Error error;
    EXPECT_FALSE(store_->ensureTableWithName("probe", elementary, {}, {{"t", "REAL NOT NULL"}}, &error));
    EXPECT_EQ(error.code, 3);
    EXPECT_NE(description(error).find("NOT NULL constraint failed: probe.v"), std::string::npos) << description(error);
    EXPECT_EQ(schema("probe"), old);
    EXPECT_EQ(schema("probe_old"), "<none>");
    // t is still the integer 10, so neither the type nor the row was touched.
    EXPECT_EQ(rows("SELECT k, t FROM probe"),
              (std::vector<foundation::Dictionary>{{{"k", Value(int64_t(1))}, {"t", Value(int64_t(10))}}}));
    settle();
    EXPECT_EQ(logged("I-ZUD034010"), 1u);
}

TEST_F(SqliteStoreSchemaTest, ARebuildWhoseCommitFailsHandsBackSQLitesError) {
    const std::string old = "CREATE TABLE probe (k INTEGER NOT NULL, t INTEGER NOT NULL)";
    run(old);
    run("INSERT INTO probe VALUES (1, 10)");
    // SQLite chooses its file layer when a connection opens, so the store has to be opened anew
    // once the faulty one is in place.
    store_.reset();
    {
        // Declared before the store so that it is destroyed after it, and the connection closes
        // while its file layer still exists.
        ScopedFaultySqliteVfs vfs;
        auto store = open();
        ASSERT_TRUE(store);
        // With the write-ahead log the rebuilt table's pages are first written at the commit.
        vfs.failWrites(SQLITE_IOERR_WRITE);
        foundation::Error error;
        EXPECT_FALSE(store->ensureTableWithName("probe", {{"k", "INTEGER NOT NULL"}, {"t", "INTEGER NOT NULL"}}, {},
                                                {{"t", "REAL NOT NULL"}}, &error));
        vfs.lift();
        EXPECT_EQ(error.code, 3);
        // SQLITE_IOERR_WRITE is 778, that is 10 + 3 * 256; the message carries the primary code,
        // its low byte 10.
        EXPECT_THAT(description(error), testing::HasSubstr("\"end transaction\" failed with sqlite code 10 "));
    }
    settle();
    EXPECT_EQ(logged("I-ZUD034012"), 1u);
    // A separate process reads the file, so the result does not depend on anything the store held
    // in memory. It prints the check, the schema and the row, with columns joined by "|".
    EXPECT_EQ(sqliteProgram(path_, "PRAGMA integrity_check; SELECT sql FROM sqlite_master; SELECT * FROM probe;"),
              "ok\n" + old + "\n1|10\n");
}

// A read of the schema that fails says nothing of the table: no answer, with SQLite's error,
// rather than "missing" (which would have it made again) or fewer columns.
TEST_F(SqliteStoreSchemaTest, ASchemaReadThatFailsIsAnErrorAndNoMissingTable) {
    run("CREATE TABLE probe (name TEXT NOT NULL, data BLOB NOT NULL)");
    store_.reset();
    ScopedFaultySqliteVfs vfs;
    auto store = open();
    ASSERT_TRUE(store);
    const struct {
        const char* what;
        std::function<bool(foundation::Error*)> read;  // true: an answer came
        const char* operation;
    } cases[] = {
        {"whether it exists", [&](auto* e) { return store->tableExists("probe", e).has_value(); }, "table exists"},
        {"its columns", [&](auto* e) { return store->columnsForTableWithName("probe", e).has_value(); }, "table info"},
        {"its declared types", [&](auto* e) { return store->columnInfoForTableWithName("probe", e).has_value(); },
         "table info"},
        {"ensuring it", [&](auto* e) { return store->ensureTableWithName("probe", kElementary, kAddOns, e); },
         "table exists"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Another connection's schema change has this one read the schema from the file again.
        sqliteProgram(path_, "CREATE TABLE IF NOT EXISTS other (x); DROP TABLE other;");
        // Pages still in the cache could answer without touching the file, and the read failure
        // would never be met.
        ASSERT_EQ(sqlite3_db_release_memory(store->sqliteHandle()), SQLITE_OK);
        vfs.failReads(SQLITE_IOERR_READ);
        foundation::Error error;
        EXPECT_FALSE(c.read(&error));
        vfs.lift();
        EXPECT_EQ(error.code, 3);
        EXPECT_THAT(description(error),
                    testing::HasSubstr("\"" + std::string(c.operation) + "\" failed with sqlite code 10"));
        // The failure must not stick: with reads working, the same connection finds the table.
        EXPECT_EQ(store->tableExists("probe", nullptr), true) << "read again once the disk answers";
    }
    // `note` is absent, so the failed ensure did not extend the table either.
    EXPECT_EQ(store->columnsForTableWithName("probe", nullptr), (std::vector<std::string>{"name", "data"}));
}

TEST_F(SqliteStoreSchemaTest, ArgumentsAreChecked) {
    const std::pair<std::function<bool(foundation::Error*)>, std::string> cases[] = {
        {[&](auto* e) { return store_->ensureTableWithName("", kElementary, kAddOns, e); },
         "Received empty table name for ensure table"},
        {[&](auto* e) { return store_->ensureTableWithName("t", {}, kAddOns, e); },
         "Received empty elementary column info for ensure table"},
        {[&](auto* e) { return store_->ensureSchemaOfTableWithName("t", {}, {}, e); },
         "Received empty column info for ensure table schema"},
        {[&](auto* e) { return store_->ensureSchemaOfTableWithName("missing", kElementary, {}, e); },
         "Table does not exist for ensure table schema"},
        {[&](auto* e) { return store_->ensureTableWithName("t", "CREATE TABLE t (a)", {}, std::nullopt, e); },
         "Received no table columns for ensure table"},
        {[&](auto* e) { return store_->renameTable("t", "", e); }, "Received empty new name for rename table"},
        {[&](auto* e) { return store_->copyContentsFromTable("", "t", e); },
         "Received empty source name for copy table"},
        {[&](auto* e) { return store_->dropTableWithName("", e); }, "Received empty table name for drop table"},
    };
    // Each call gets a fresh error, so a text left by one case cannot satisfy the next.
    for (const auto& [operation, text] : cases) {
        SCOPED_TRACE(text);
        foundation::Error error;
        EXPECT_FALSE(operation(&error));
        EXPECT_EQ(description(error), text);
    }
}

}  // namespace
}  // namespace vedtest::measurement
