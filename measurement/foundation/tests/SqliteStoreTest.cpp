// The SQLite store's operations on an open store: statements and their cache, values,
// records, queries, transactions, errors and the closed store.

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "measurement/foundation/tests/SqliteStoreFixture.h"
#include "platform/foundation/FileManager.h"

namespace vedtest::measurement {
namespace {

using foundation::Array;
using foundation::Data;
using foundation::Value;

// Runs a DAVSqliteStore against a real database file and checks what it returns, the error codes
// and texts it fills in, the codes it logs and what ends up in the file. Before a test body runs,
// SetUp opens a store and creates table t; bodies write through insert() or the store's own calls
// and mostly read back through rows(). Log counts are read after settle(). Where it matters what
// was really committed, a test looks at the same file from outside, through sqliteProgram or a
// second store.
class SqliteStoreTest : public SqliteStoreFixture {
protected:
    // GoogleTest skips the test body when an ASSERT fails in SetUp, so bodies may use store_
    // without checking it for null.
    void SetUp() override {
        SqliteStoreFixture::SetUp();
        store_ = open();
        ASSERT_TRUE(store_);
        // The column types matter to the tests below. As INTEGER PRIMARY KEY, a is the row's
        // identity, so a second upsert of the same a hits the existing row. The lower-case
        // "integer" of c must still pass increaseColumn's type check. Column d has no declared
        // type, so SQLite stores a bound value there in its own class.
        ASSERT_TRUE(store_->executeSQL("CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT, c integer, d)", nullptr));
    }
    // Column d is left out and so stays NULL. The ASSERT leaves this helper only: a failed insert
    // is recorded, but the calling test runs on.
    void insert(int64_t a, const std::string& b, int64_t c) {
        ASSERT_TRUE(store_->upsertRecord({{"a", Value(a)}, {"b", Value(b)}, {"c", Value(c)}}, "t", nullptr));
    }
    // A failed query and one without rows both come back as an empty vector here. Tests that care
    // about the difference call recordsForQuery themselves, and a caller that indexes the result
    // needs a row to be there.
    std::vector<foundation::Dictionary> rows(const std::string& query, const Array& parameters = {}) {
        return store_->recordsForQuery(query, parameters, nullptr).value_or(std::vector<foundation::Dictionary>{});
    }

    std::shared_ptr<DAVSqliteStore> store_;
};

TEST_F(SqliteStoreTest, CreationNeedsAPathAndMakesTheFolders) {
    EXPECT_EQ(DAVSqliteStore::create(""), nullptr);
    settle();
    // Exactly one entry: the refused empty path logs it, and the successful open in SetUp adds
    // none.
    EXPECT_EQ(logged("I-ZUD034000"), 1u);

    EXPECT_TRUE(foundation::FileManager::fileExistsAtPath(path_));
    EXPECT_EQ(foundation::FileManager::isExcludedFromBackup(path_), true);
    EXPECT_EQ(store_->databasePath(), path_);
}

TEST_F(SqliteStoreTest, StatementsAreCachedWhenTheyHavePlaceholdersOrNoWhereClause) {
    insert(1, "x", 2);
    store_->finalizeAndClearStatements();  // the insert's own, cached too
    const struct {
        std::string query;
        Array parameters;
        bool cached;
    } cases[] = {
        {"SELECT count(1) FROM t", {}, true},
        {"DELETE FROM t WHERE a=?", {Value(5)}, true},
        {"SELECT * FROM t WHERE a = 1", {}, false},
        {"select * from t wHeRe a = 1", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        foundation::Error error;
        // Preparing and handing back is the whole life of a statement here; nothing is stepped.
        // What is still alive on the connection afterwards tells the outcome: 1 when the cache
        // kept the statement, 0 when cleanUpStatement finalized it.
        sqlite3_stmt* statement = store_->statementForQuery(c.query, c.parameters, &error);
        ASSERT_NE(statement, nullptr) << error.description();
        store_->cleanUpStatement(statement, c.query);
        EXPECT_EQ(liveStatements(store_->sqliteHandle()), c.cached ? 1 : 0);
        // Empties the cache between cases. Without this the statements cached by the first two
        // cases would still be counted in the last two, which expect 0.
        store_->finalizeAndClearStatements();
    }
}

TEST_F(SqliteStoreTest, PlaceholdersNeedParameterValuesOnEveryUse) {
    const std::string query = "UPDATE t SET b=? WHERE a=1";
    insert(1, "kept", 2);
    // Two rounds, because a statement may come from a fresh prepare or from the cache, and the
    // missing values must be refused on either path.
    for (int use = 0; use < 2; ++use) {
        foundation::Error error;
        EXPECT_EQ(store_->statementForQuery(query, &error), nullptr);
        EXPECT_EQ(error.code, 1);
        EXPECT_EQ(description(error), "Received empty parameters");
        // The second round finds the statement in the cache.
        sqlite3_stmt* statement = store_->statementForQuery(query, {Value("new")}, nullptr);
        ASSERT_NE(statement, nullptr);
        store_->cleanUpStatement(statement, query);
    }
    // Both rounds bound "new" to the update but never stepped it, so the row must still hold
    // "kept".
    EXPECT_EQ(rows("SELECT b FROM t")[0].at("b"), Value("kept")) << "a statement runs only when asked to";
}

TEST_F(SqliteStoreTest, ATextMustHoldOneStatementAndNothingAfterIt) {
    // The last text has an explicit length of 11: eight characters of SELECT 1, a NUL, a space and
    // an x. Built from a plain C string it would end at the NUL and pass as a single statement.
    // The two before it show that even white space after the semicolon counts as more text.
    for (const std::string& sql :
         std::vector<std::string>{"SELECT 1; SELECT 2", "SELECT 1; ", "SELECT 1;\n", std::string("SELECT 1\0 x", 11)}) {
        SCOPED_TRACE(sql);
        foundation::Error error;
        EXPECT_EQ(store_->prepareSQL(sql, &error), nullptr);
        EXPECT_EQ(error.code, 1);
        EXPECT_EQ(description(error), "Query contained more than one SQL statement.");
    }
    // A closing semicolon is accepted as long as it is the last character.
    for (const std::string sql : {"SELECT 1", "SELECT 1;"}) {
        sqlite3_stmt* statement = store_->prepareSQL(sql, nullptr);
        EXPECT_NE(statement, nullptr) << sql;
        // A statement from prepareSQL belongs to the caller, so it is finalized here;
        // sqlite3_finalize does nothing when given null.
        sqlite3_finalize(statement);
    }
    foundation::Error error;
    // SQLite prepares a text holding just a comment without an error and yields a null statement.
    // The store has to turn that into a failure itself, hence code 1 and not the code 3 that the
    // syntax error below gets from SQLite.
    EXPECT_EQ(store_->prepareSQL("-- nothing", &error), nullptr);
    EXPECT_EQ(error.code, 1);
    EXPECT_FALSE(store_->executeSQL("SELEC 1", &error));
    EXPECT_EQ(error.code, 3);
    EXPECT_EQ(description(error),
              "Database operation \"prepare statement\" failed with sqlite code 1 and error "
              "message \"near \"SELEC\": syntax error\"");
}

TEST_F(SqliteStoreTest, QueriesMustBeginWithSelect) {
    insert(1, "x", 2);
    // The check looks at the start of the text: letter case is ignored, but a leading space is not
    // skipped, and a WITH query is refused although SQLite could run it.
    const struct {
        std::string query;
        bool accepted;
    } cases[] = {
        {"SELECT a FROM t", true},
        {"select a FROM t", true},
        {" SELECT a FROM t", false},
        {"WITH x AS (SELECT 1) SELECT * FROM x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        foundation::Error error;
        auto result = store_->recordsForQuery(c.query, {}, &error);
        EXPECT_EQ(result.has_value(), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(description(error), "Received invalid select query");
        }
    }
    foundation::Error error;
    // A null filter passed explicitly is an error, unlike the three-argument call, which needs
    // none.
    EXPECT_FALSE(store_->recordsForQuery("SELECT a FROM t", {}, &error, nullptr));
    EXPECT_EQ(description(error), "Received empty filter for selecting records");

    // A query that matches nothing still returns a value, an empty vector; the missing optional is
    // kept for failures.
    EXPECT_EQ(store_->recordsForQuery("SELECT a FROM t WHERE a = ?", {Value(9)}, nullptr)->size(), 0u);
    settle();
    EXPECT_EQ(logged("I-ZUD034005"), 0u) << "no row read is not a filtered-out result";
}

TEST_F(SqliteStoreTest, ValuesAreBoundByKindAndReadByStorageClass) {
    const Data bytes{0, 1, 2};
    // Text is bound with its length, so the NUL inside this three-byte string must survive. SQLite
    // has no boolean class, so true for c is expected back as the integer 1.
    ASSERT_TRUE(store_->upsertRecord(
        {{"a", Value(1)}, {"b", Value(std::string("x\0y", 3))}, {"c", Value(true)}, {"d", Value(1.5)}}, "t", nullptr));
    ASSERT_TRUE(store_->upsertRecord({{"a", Value(2)}, {"b", Value()}, {"c", Value(uint64_t(7))}, {"d", Value(bytes)}},
                                     "t", nullptr));
    // Column c is not given here, so it is stored as NULL. Unlike the empty blob in d, it stays in
    // the row that is read, as an empty Value.
    ASSERT_TRUE(store_->upsertRecord({{"a", Value(3)}, {"b", Value("")}, {"d", Value(Data{})}}, "t", nullptr));

    // typeof reports the class SQLite really stored, which the value alone cannot show: in the
    // third row d is missing from the result, yet td proves that a blob is there.
    auto read = rows("SELECT a, b, c, d, typeof(c) AS tc, typeof(d) AS td FROM t ORDER BY a");
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[0], (foundation::Dictionary{{"a", Value(int64_t(1))},
                                               {"b", Value(std::string("x\0y", 3))},
                                               {"c", Value(int64_t(1))},
                                               {"d", Value(1.5)},
                                               {"tc", Value("integer")},
                                               {"td", Value("real")}}));
    EXPECT_EQ(read[1], (foundation::Dictionary{{"a", Value(int64_t(2))},
                                               {"b", Value()},
                                               {"c", Value(int64_t(7))},
                                               {"d", Value(bytes)},
                                               {"tc", Value("integer")},
                                               {"td", Value("blob")}}));
    // A zero-length blob is stored as one, and left out of its row.
    EXPECT_EQ(
        read[2],
        (foundation::Dictionary{
            {"a", Value(int64_t(3))}, {"b", Value("")}, {"c", Value()}, {"tc", Value("null")}, {"td", Value("blob")}}));
    settle();
    // One entry, for the zero-length blob of the third row; NULL and the empty text are ordinary
    // values and log nothing.
    EXPECT_EQ(logged("I-ZUD034004"), 1u);
}

TEST_F(SqliteStoreTest, TextThatIsNotUTF8IsLeftOutOfItsRow) {
    // The cast relabels raw bytes as text without checking them, which puts invalid UTF-8 into a
    // text column.
    ASSERT_TRUE(store_->executeSQL("INSERT INTO t (a, b) VALUES (1, CAST(x'ff00fe' AS TEXT))", nullptr));
    auto read = rows("SELECT a, b FROM t");
    ASSERT_EQ(read.size(), 1u);
    // The bad column is absent, not present as an empty Value, and the rest of the row is still
    // delivered.
    EXPECT_EQ(read[0], (foundation::Dictionary{{"a", Value(int64_t(1))}}));
    settle();
    EXPECT_EQ(logged("I-ZUD034004"), 1u);
}

TEST_F(SqliteStoreTest, AFilterStopsTheReading) {
    for (int a = 1; a <= 3; ++a) insert(a, "x", a);
    std::vector<int32_t> seen;
    // The filter gets a zero-based row index and the record. Index 0 answers true and is kept;
    // index 1 answers false, which drops that row and ends the reading, so the third row is never
    // offered and seen holds 0 and 1.
    auto kept = store_->recordsForQuery("SELECT a FROM t ORDER BY a", {}, nullptr, [&](int32_t index, const auto&) {
        seen.push_back(index);
        return index < 1;
    });
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->size(), 1u);
    EXPECT_EQ(seen, (std::vector<int32_t>{0, 1}));

    foundation::Error error;
    auto none = store_->recordsForQuery("SELECT a FROM t", {}, &error, [](int32_t, const auto&) { return false; });
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_FALSE(error) << "a stop is no failure";
    settle();
    // The count is one for two filtered queries: it is logged when rows were read but none was
    // kept, as in the second query, and not when the filter stopped after keeping some.
    EXPECT_EQ(logged("I-ZUD034005"), 1u);
}

TEST_F(SqliteStoreTest, NumberQueries) {
    insert(1, "text", 4);
    EXPECT_EQ(store_->numberForQuery("SELECT count(1) FROM t", {}, nullptr), Value(int64_t(1)));
    EXPECT_EQ(store_->numberForQuery("SELECT 2.5", {}, nullptr), Value(2.5));

    // A missing result does not by itself mean failure. SELECT NULL gives no number and leaves the
    // error at code 0, while a query without a row gives code 3, so a caller has to look at the
    // error to tell them apart.
    const struct {
        std::string query;
        long code;
        std::string text;
    } cases[] = {
        {"SELECT NULL", 0, ""},
        {"SELECT b FROM t", 1, "Found result that was not numeric"},
        {"SELECT a FROM t WHERE a = 2", 3, ""},
        {"", 1, "Received empty query to get numeric result"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        foundation::Error error;
        EXPECT_EQ(store_->numberForQuery(c.query, {}, &error), std::nullopt);
        EXPECT_EQ(error.code, c.code);
        // An empty text in the table means that the description is not checked for that case, not
        // that it must be empty.
        if (!c.text.empty()) {
            EXPECT_EQ(description(error), c.text);
        }
    }
}

TEST_F(SqliteStoreTest, RecordsAreUpsertedUpdatedAndDeleted) {
    insert(1, "one", 10);
    insert(2, "two", 20);
    // Same key as the row before, so the row is overwritten: the count stays at 2 and b becomes
    // "deux".
    insert(2, "deux", 20);
    EXPECT_EQ(store_->rowCountForTableWithName("t", nullptr), Value(int64_t(2)));
    EXPECT_EQ(store_->rowCountForTableWithName("t", "c", Value(20), nullptr), Value(int64_t(1)));

    EXPECT_TRUE(store_->updateRecord({{"b", Value("uno")}}, "t", "a", Value(1), nullptr));
    EXPECT_TRUE(store_->updateAllRecordsInTableWithName("t", "c", Value(5), nullptr));
    EXPECT_EQ(rows("SELECT a, b, c FROM t ORDER BY a"),
              (std::vector<foundation::Dictionary>{
                  {{"a", Value(int64_t(1))}, {"b", Value("uno")}, {"c", Value(int64_t(5))}},
                  {{"a", Value(int64_t(2))}, {"b", Value("deux")}, {"c", Value(int64_t(5))}}}));

    // The conditional delete returns how many rows went, and 0 is a valid answer for no match.
    // With keys 1 and 2 present, a > 5 removes none and a > 1 removes one.
    EXPECT_EQ(store_->deleteRecordsFromTableWithName("t", "a > ?", {Value(5)}, nullptr), 0);
    EXPECT_EQ(store_->deleteRecordsFromTableWithName("t", "a > ?", {Value(1)}, nullptr), 1);
    EXPECT_TRUE(store_->deleteRecordFromTableWithName("t", "a", Value(1), nullptr));
    // Puts a row back so that the delete-all below has something to remove.
    insert(3, "three", 30);
    EXPECT_TRUE(store_->deleteAllRecordsFromTableWithName("t", nullptr));
    EXPECT_EQ(store_->rowCountForTableWithName("t", nullptr), Value(int64_t(0)));
}

// Readers keep what they read while a table's count stays: every way a row can change must
// move it, those SQLite's row hook does not see included.
TEST_F(SqliteStoreTest, EveryWriteMovesItsTablesChangeCountAndNoReadDoes) {
    // Each step returns whether it succeeded, so a write that fails cannot pass as one that left
    // the count alone. The deletes without a WHERE clause matter most: SQLite may clear the whole
    // table at once and then does not call its update hook for the single rows.
    const struct {
        const char* what;
        std::function<bool(DAVSqliteStore&)> step;
        bool moves;
    } cases[] = {
        {"an upsert",
         [](DAVSqliteStore& s) {
             return s.upsertRecord({{"a", Value(9)}, {"b", Value("n")}}, "t", nullptr);
         },
         true},
        {"an update",
         [](DAVSqliteStore& s) {
             return s.updateRecord({{"b", Value("u")}}, "t", "a", Value(1), nullptr);
         },
         true},
        {"an update of all",
         [](DAVSqliteStore& s) { return s.updateAllRecordsInTableWithName("t", "c", Value(3), nullptr); }, true},
        {"an increase", [](DAVSqliteStore& s) { return s.increaseColumn("c", 1, "t", "a = ?", {Value(1)}, nullptr); },
         true},
        {"a delete", [](DAVSqliteStore& s) { return s.deleteRecordFromTableWithName("t", "a", Value(1), nullptr); },
         true},
        {"a conditional delete",
         [](DAVSqliteStore& s) { return s.deleteRecordsFromTableWithName("t", "a >= ?", {Value(1)}, nullptr) == 2; },
         true},
        {"emptying it", [](DAVSqliteStore& s) { return s.deleteAllRecordsFromTableWithName("t", nullptr); }, true},
        {"emptying it by statement", [](DAVSqliteStore& s) { return s.executeSQL("DELETE FROM t", nullptr); }, true},
        {"reads",
         [](DAVSqliteStore& s) {
             return s.recordsForQuery("SELECT * FROM t", {}, nullptr) &&
                    s.numberForQuery("SELECT count(*) FROM t", {}, nullptr) && s.rowCountForTableWithName("t", nullptr);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Gives each case the same two rows, whatever the previous step left. The count is taken
        // after these writes, so they do not blur what the step itself does.
        ASSERT_TRUE(store_->executeSQL("DELETE FROM t", nullptr));
        insert(1, "one", 10);
        insert(2, "two", 20);
        const uint64_t before = store_->changeCountForTable("t");
        ASSERT_TRUE(c.step(*store_));
        // Just a difference is required. By how much the count moves is not part of the contract,
        // so readers must compare for equality and not do arithmetic on it.
        EXPECT_EQ(store_->changeCountForTable("t") != before, c.moves);
    }

    // What a reader saw inside a transaction that then rolled back no longer holds.
    uint64_t inside = 0;
    EXPECT_FALSE(store_->performTransaction([&] {
        insert(3, "three", 30);
        inside = store_->changeCountForTable("t");
        return false;
    }));
    // If the count went back to, or stayed at, the value seen inside, a reader that kept row 3
    // under that value would go on trusting a row that no longer exists.
    EXPECT_NE(store_->changeCountForTable("t"), inside);

    // Another store of the same file never answers a count this one did.
    auto other = open();
    ASSERT_TRUE(other);
    EXPECT_NE(other->changeCountForTable("t"), store_->changeCountForTable("t"));
}

// Within a transaction the version is read once; whichever way the transaction ends, the
// next one reads it again and sees what another connection committed in between. A commit
// observer (a test tool's) sees the commits beside the store's own counting, never instead of it.
TEST_F(SqliteStoreTest, TheDataVersionMovesWithAnotherConnectionsCommitsAfterEveryKindOfTransactionEnd) {
    auto other = open();
    ASSERT_TRUE(other);
    int observed = 0;
    store_->setCommitObserver([&] { ++observed; });
    // Keys are handed out from one counter shared by both stores, so a row written by one never
    // overwrites a row of the other.
    int64_t next = 100;
    auto otherCommits = [&] { ASSERT_TRUE(other->upsertRecord({{"a", Value(next++)}}, "t", nullptr)); };
    // A failed read shows up as -1, the same value that first and again start from.
    auto version = [&] { return store_->dataVersion(nullptr).value_or(-1); };

    const int64_t before = version();
    otherCommits();
    EXPECT_NE(version(), before) << "outside a transaction";

    // Each entry runs the given body inside a transaction and ends it in its own way. The comma
    // expressions run the body first and then return the commit or rollback answer.
    const struct {
        const char* what;
        std::function<void(const std::function<void()>& inside)> transaction;
    } ends[] = {
        {"a commit", [&](auto& inside) { EXPECT_TRUE(store_->performTransaction([&] { return inside(), true; })); }},
        {"a rollback",
         [&](auto& inside) { EXPECT_FALSE(store_->performTransaction([&] { return inside(), false; })); }},
        {"a group's end",
         [&](auto& inside) {
             // Inside a group, ending the transaction commits nothing yet; commitGroup is the end
             // that counts, and the observer is called once for the pair.
             ASSERT_TRUE(store_->beginGroup());
             EXPECT_TRUE(store_->performTransaction([&] { return inside(), true; }));
             EXPECT_TRUE(store_->commitGroup());
         }},
        {"statements of the caller's own",
         [&](auto& inside) {
             ASSERT_TRUE(store_->executeSQL("BEGIN", nullptr));
             inside();
             ASSERT_TRUE(store_->executeSQL("COMMIT", nullptr));
         }},
    };
    for (const auto& end : ends) {
        SCOPED_TRACE(end.what);
        int64_t first = -1;
        // First pass: read the version, write a row, and read again within the same transaction.
        // After the other store commits, a second transaction of the same kind reads once more; a
        // value remembered past the end of the first would make again equal first.
        end.transaction([&] {
            first = version();
            insert(next++, "own", 0);
            EXPECT_EQ(version(), first) << "this store's own writes leave it";
        });
        otherCommits();
        int64_t again = -1;
        end.transaction([&] { again = version(); });
        EXPECT_NE(again, first);
    }
    // Each end that commits, a group once; no rollback, nor the caller's own BEGIN that only read (SQLite
    // commits nothing there).
    EXPECT_EQ(observed, 5);

    store_->closeDatabase();
    foundation::Error error;
    EXPECT_FALSE(store_->dataVersion(&error));
    EXPECT_EQ(error.code, 2);
}

TEST_F(SqliteStoreTest, RecordValuesOfAnotherKindAreRefused) {
    // A Date has no binding in a record, so the whole record is refused, its valid column a
    // included.
    const DAVSqliteStore::Record record{{"a", Value(1)}, {"b", Value(foundation::Date(5))}};
    foundation::Error error;
    EXPECT_FALSE(store_->upsertRecord(record, "t", &error));
    // This must be checked before the update below, which fills the same error object. The failed
    // upsert is visible just through its return value and the log.
    EXPECT_FALSE(error) << "no error object for the upsert";
    EXPECT_FALSE(store_->updateRecord(record, "t", "a", Value(1), &error));
    EXPECT_EQ(error.code, 1);
    EXPECT_EQ(description(error), "Failed to bind parameter of unexpected type to update statement");
    settle();
    EXPECT_EQ(logged("I-ZUD034020"), 1u);
    EXPECT_EQ(logged("I-ZUD034021"), 1u);
    EXPECT_EQ(store_->rowCountForTableWithName("t", nullptr), Value(int64_t(0)));
}

TEST_F(SqliteStoreTest, IncreaseWorksOnIntegerColumnsOnly) {
    insert(1, "x", 10);
    // The amount may be negative: 10 + -3 leaves 7.
    ASSERT_TRUE(store_->increaseColumn("c", -3, "t", "a = ?", {Value(1)}, nullptr));
    EXPECT_EQ(store_->numberForQuery("SELECT c FROM t", {}, nullptr), Value(int64_t(7)));
    bool sawText = false;
    // Walks the statements still prepared on the connection; a null start gives the first one. The
    // update can be found because its placeholder makes it eligible for the cache. Its text shows
    // that the amount is written into the SQL while the condition's value stays bound.
    for (sqlite3_stmt* s = sqlite3_next_stmt(store_->sqliteHandle(), nullptr); s;
         s = sqlite3_next_stmt(store_->sqliteHandle(), s)) {
        sawText |= std::string(sqlite3_sql(s)) == "UPDATE t SET c = c + -3 WHERE a = ?";
    }
    EXPECT_TRUE(sawText);

    const struct {
        std::string column;
        std::string table;
        std::string text;
    } cases[] = {
        {"b", "t", "Column type is not integer."},
        {"d", "t", "Invalid column or table name"},  // declared without a type
        {"z", "t", "Invalid column or table name"},
        {"c", "missing", "Invalid column or table name"},
        {"c", "", "Empty table name for increase column"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column + " " + c.table);
        foundation::Error error;
        EXPECT_FALSE(store_->increaseColumn(c.column, 1, c.table, "a = 1", {}, &error));
        EXPECT_EQ(error.code, 1);
        EXPECT_EQ(description(error), c.text);
    }
}

TEST_F(SqliteStoreTest, TransactionsCommitRollBackAndDoNotNest) {
    // The refused inner call must not disturb the outer transaction: row 1, inserted before it, is
    // kept by the outer commit.
    EXPECT_TRUE(store_->performTransaction([&] {
        insert(1, "kept", 1);
        // SQLite refuses a transaction inside another; the outer one goes on.
        EXPECT_FALSE(store_->performTransaction([] { return true; }));
        return true;
    }));
    EXPECT_FALSE(store_->performTransaction([&] {
        insert(2, "dropped", 2);
        return false;
    }));
    // An exception from the body rolls the transaction back and then reaches the caller unchanged,
    // so callers still have to handle it.
    EXPECT_THROW((void)store_->performTransaction([&]() -> bool {
        insert(3, "dropped", 3);
        throw std::runtime_error("raised");
    }),
                 std::runtime_error);
    EXPECT_FALSE(store_->performTransaction(nullptr));
    EXPECT_EQ(rows("SELECT a FROM t"), (std::vector<foundation::Dictionary>{{{"a", Value(int64_t(1))}}}));
    // Would fail if a rollback above had left its transaction open, since SQLite refuses to begin
    // a second one.
    EXPECT_TRUE(store_->performTransaction([] { return true; })) << "nothing left open";

    settle();
    EXPECT_EQ(logged("I-ZUD034008"), 1u);
    ASSERT_EQ(logged("I-ZUD034010"), 1u);
    EXPECT_EQ(log_.entriesWithCode("I-ZUD034010")[0].level, utilities::VZULoggerLevelError);
    EXPECT_EQ(logged("I-ZUD034006"), 1u);
    // The counts cannot be negative, so a sum of 0 means that neither code was logged.
    EXPECT_EQ(logged("I-ZUD034009") + logged("I-ZUD034011"), 0u);
}

TEST_F(SqliteStoreTest, AGroupsTransactionsEachStandOrGoAloneAndAreKeptAtItsEnd) {
    std::vector<int> reported;
    store_->afterCommit([&] { reported.push_back(0); });
    EXPECT_EQ(reported, std::vector<int>{0}) << "outside a group a hook runs at once";
    ASSERT_TRUE(store_->beginGroup());
    EXPECT_FALSE(store_->beginGroup()) << "groups do not nest";
    // A transaction inside a group reports success once its rows stand within the group. They are
    // not yet in the file for others, and the hook registered here waits with them.
    EXPECT_TRUE(store_->performTransaction([&] {
        insert(1, "kept", 1);
        store_->afterCommit([&] { reported.push_back(1); });
        return true;
    }));
    uint64_t inside = 0;
    EXPECT_FALSE(store_->performTransaction([&] {
        insert(2, "dropped", 2);
        inside = store_->changeCountForTable("t");
        return false;
    }));
    EXPECT_NE(store_->changeCountForTable("t"), inside) << "what a reader saw of the rolled-back rows no longer holds";
    EXPECT_THROW((void)store_->performTransaction([&]() -> bool {
        insert(3, "dropped", 3);
        throw std::runtime_error("raised");
    }),
                 std::runtime_error);
    EXPECT_TRUE(store_->performTransaction([&] {
        insert(4, "kept", 4);
        EXPECT_FALSE(store_->performTransaction([] { return true; })) << "nor do its transactions";
        store_->afterCommit([&] { reported.push_back(4); });
        return true;
    }));
    EXPECT_EQ(reported, std::vector<int>{0}) << "nothing is kept for good before the group's end";
    // An outside reader of the file sees no row while the group is open, whereas the same store
    // below already reads rows 1 and 4, those of the two transactions that returned true.
    EXPECT_EQ(sqliteProgram(path_, "SELECT count(*) FROM t;"), "0\n");
    EXPECT_EQ(rows("SELECT a FROM t"),
              (std::vector<foundation::Dictionary>{{{"a", Value(int64_t(1))}}, {{"a", Value(int64_t(4))}}}));

    ASSERT_TRUE(store_->commitGroup());
    EXPECT_FALSE(store_->commitGroup()) << "no group is left";
    // The waiting hooks run at the group's end in the order they were registered, once each.
    EXPECT_EQ(reported, (std::vector<int>{0, 1, 4}));
    EXPECT_EQ(sqliteProgram(path_, "SELECT a FROM t;"), "1\n4\n");

    // A store closed with its group open keeps none of it, and runs none of its hooks.
    ASSERT_TRUE(store_->beginGroup());
    EXPECT_TRUE(store_->performTransaction([&] {
        insert(5, "lost", 5);
        store_->afterCommit([&] { reported.push_back(5); });
        return true;
    }));
    // Closing discards the group although its transaction had returned true: row 5 never reaches
    // the file and its hook never runs, so a true from performTransaction inside a group is no
    // promise of durability.
    store_->closeDatabase();
    EXPECT_FALSE(store_->commitGroup());
    EXPECT_EQ(reported, (std::vector<int>{0, 1, 4}));
    EXPECT_EQ(sqliteProgram(path_, "SELECT a FROM t;"), "1\n4\n");

    settle();
    EXPECT_EQ(logged("I-ZUD034008"), 1u);
    EXPECT_EQ(logged("I-ZUD034010"), 1u);
    EXPECT_EQ(logged("I-ZUD034009") + logged("I-ZUD034011") + logged("I-ZUD034012"), 0u);
}

TEST_F(SqliteStoreTest, FailedEndRollsBackAndFreesTheNextTransaction) {
    // A statement left pending makes COMMIT answer SQLITE_BUSY.
    sqlite3_stmt* pending = nullptr;
    // Prepared on the raw handle, so the store neither knows nor cleans up this statement.
    // RETURNING makes the first step stop at a row, which leaves the statement unfinished.
    ASSERT_EQ(sqlite3_prepare_v2(store_->sqliteHandle(), "INSERT INTO t (a, b) VALUES (9, 'r') RETURNING a", -1,
                                 &pending, nullptr),
              SQLITE_OK);
    // The body returns true and so asks for a commit. The commit fails, and the call must answer
    // false and roll back, which removes both row 1 and the pending statement's row 9.
    EXPECT_FALSE(store_->performTransaction([&] {
        insert(1, "x", 1);
        return sqlite3_step(pending) == SQLITE_ROW;
    }));
    sqlite3_finalize(pending);
    settle();
    EXPECT_EQ(logged("I-ZUD034012"), 1u);
    EXPECT_EQ(store_->rowCountForTableWithName("t", nullptr), Value(int64_t(0)));

    EXPECT_TRUE(store_->performTransaction([&] {
        insert(2, "y", 2);
        return true;
    }));
    // Lets go of the store before the file is checked from outside; row 2 proves that the
    // transaction after the failed one was really committed.
    store_.reset();
    EXPECT_EQ(sqliteProgram(path_, "PRAGMA integrity_check; SELECT a FROM t;"), "ok\n2\n");
}

TEST_F(SqliteStoreTest, SQLiteFailuresCarryTheirCodeAndMonitorContext) {
    // The trigger fires per deleted row, so without this row the delete would succeed. ABORT
    // leaves the row in place, which lets each case fail again.
    insert(1, "x", 1);
    ASSERT_TRUE(
        store_->executeSQL("CREATE TRIGGER keep BEFORE DELETE ON t BEGIN SELECT RAISE(ABORT, 'kept'); END", nullptr));
    // The context's last field is the power of ten of the free space in MiB: 5120 gives 3, 50
    // gives 1, 5 and 1 give 0. Less than one MiB, zero included, gives -1.
    const struct {
        uint64_t freeBytes;
        std::string magnitude;
    } cases[] = {{5120ull << 20, "3"}, {512ull << 10, "-1"}, {0, "-1"},
                 {1ull << 20, "0"},    {5ull << 20, "0"},    {50ull << 20, "1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.freeBytes);
        // The override is scoped to one round of the loop, so each case sees its own free size.
        const foundation::ScopedOverride freeSize(foundation::FileManager::fileSystemFreeSizeForTesting(), c.freeBytes);
        foundation::Error error;
        EXPECT_FALSE(store_->deleteRecordFromTableWithName("t", "a", Value(1), &error));
        EXPECT_EQ(error.code, 3);
        EXPECT_EQ(description(error),
                  "Database operation \"delete record\" failed with sqlite code 19 and error message \"kept\"");
        EXPECT_EQ(monitorContext(error), "delete record,19,A," + c.magnitude);
    }
    // Just the first 18 characters, "Unknown operation,", are compared; the override is gone by
    // now, so the end depends on the disk the test runs on.
    EXPECT_EQ(store_->monitorContextForDatabaseOperation("").substr(0, 18), "Unknown operation,");
}

TEST_F(SqliteStoreTest, AStatementHeldPastItsStoreStillWrites) {
    // Prepared for one use, the caller's to finalize: it keeps the connection open after the
    // store is gone, and running it must not reach the store.
    sqlite3_stmt* held = store_->statementForQuery("INSERT INTO t (a) SELECT 7 WHERE 1", nullptr);
    ASSERT_NE(held, nullptr);
    store_.reset();
    settle();
    EXPECT_EQ(logged("I-ZUD034018"), 1u);
    // No transaction is open, so the insert commits by itself when the step finishes; the outside
    // read below relies on that.
    EXPECT_EQ(sqlite3_step(held), SQLITE_DONE);
    sqlite3_finalize(held);
    EXPECT_EQ(sqliteProgram(path_, "SELECT a FROM t;"), "7\n");
}

TEST_F(SqliteStoreTest, AClosedStoreRefusesEverything) {
    store_->closeDatabase();
    EXPECT_EQ(store_->sqliteHandle(), nullptr);
    // Each operation names itself in the text but shares code 2, so callers can recognise a closed
    // store by the code alone.
    const std::pair<std::function<bool(foundation::Error*)>, std::string> cases[] = {
        {[&](auto* e) {
             return store_->upsertRecord({{"a", Value(1)}}, "t", e);
         },
         "Upsert record failed. Database not open."},
        {[&](auto* e) { return store_->recordsForQuery("SELECT 1", {}, e).has_value(); },
         "Query records failed. Database not open."},
        {[&](auto* e) { return store_->tableExists("t", e).has_value(); }, "Table exists failed. Database not open."},
        {[&](auto* e) { return store_->executeSQL("SELECT 1", e); }, "Execute SQL failed. Database not open."},
        {[&](auto* e) { return store_->rowCountForTableWithName("t", e).has_value(); },
         "Row count failed. Database not open."},
        {[&](auto* e) { return store_->validateDatabaseWithError(e); }, "Validate database failed. Database not open."},
    };
    for (const auto& [operation, text] : cases) {
        SCOPED_TRACE(text);
        foundation::Error error;
        EXPECT_FALSE(operation(&error));
        EXPECT_EQ(error.code, 2);
        EXPECT_EQ(description(error), text);
    }
    EXPECT_FALSE(store_->performTransaction([] { return true; }));
    EXPECT_EQ(store_->lastErrorMessage(), std::nullopt);
    foundation::Error error;
    // Code 3 is set even without a connection, but there is no handle to take an error message
    // from, so the description stays empty.
    store_->setDatabaseError(&error, "delete record");
    EXPECT_EQ(error.code, 3);
    EXPECT_EQ(description(error), "") << "no description on a closed store";
    settle();
    EXPECT_EQ(logged("I-ZUD034007"), 1u);
    EXPECT_EQ(logged("I-ZUD034022"), 2u);

    // Deleting works on a store that is already closed, and repeating it is harmless because a
    // missing file counts as done.
    EXPECT_TRUE(store_->closeAndDeleteDatabase());
    EXPECT_FALSE(foundation::FileManager::fileExistsAtPath(path_));
    EXPECT_TRUE(store_->closeAndDeleteDatabase()) << "no file is success";
}

}  // namespace
}  // namespace vedtest::measurement
