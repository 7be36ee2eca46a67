// The SQLite store on real files that go wrong: damaged, locked by another connection,
// in a folder the process may not write, on a full disk, unreadable in the middle of a
// query. Each file is then looked at with the `sqlite3` program.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "measurement/foundation/DAVMonitor.h"
#include "measurement/foundation/tests/SqliteStoreFixture.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/ScopedOverride.h"
#include "platform/sqlite/Library.h"
#include "platform/sqlite/tests/SqliteTestDatabase.h"
#include "testing/FaultSweep.h"
#include "testing/FaultySqliteVfs.h"
#include "testing/Patience.h"
#include "testing/RefusedDatabaseHeaders.h"

namespace vedtest::measurement {
namespace {

namespace fs = std::filesystem;
namespace sqlite_files = vedtest::sqlite_files;

class SqliteStoreFileTest : public SqliteStoreFixture {
protected:
    void SetUp() override {
        SqliteStoreFixture::SetUp();
        fs::create_directories(fs::path(path_).parent_path());
    }
    void write(const std::string& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }
    std::string bytesOf(const std::string& file) { return contentsOf(file); }

    // A file of the program's own making, with enough rows to fill many pages.
    void makeDatabase(const std::string& file, int rows) {
        sqliteProgram(file,
                      "CREATE TABLE probe (k INTEGER PRIMARY KEY, v TEXT NOT NULL, t REAL NOT NULL, note TEXT);"
                      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " +
                          std::to_string(rows) +
                          ") INSERT INTO probe SELECT i, printf('%.500d', i), i + 0.5, NULL FROM n;");
    }

    struct Run {
        int status = -1;
        std::string output;
        std::string errors;
    };
    // The test host's store mode, as this process or, with `asNobody`, through setpriv as nobody
    // (the tests run as root, who may write anything).
    Run probe(const std::vector<std::string>& arguments, const std::string& container, bool asNobody = false) {
        std::vector<std::string> command;
        if (asNobody) command = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        command.push_back(fs::absolute(VED_MEASUREMENT_PROBE).string());
        command.push_back("store");
        command.insert(command.end(), arguments.begin(), arguments.end());
        const std::string folder = temporaryPath();
        Program program(command, {{"VED_CONTAINER", container}, {"VED_BUNDLE", bundlePath()}}, "/dev/null",
                        folder + "/probe.out", folder + "/probe.err");
        Run run;
        run.status = program.waitForExit(vedtest::kHangSeconds).value_or(-1);
        run.output = contentsOf(folder + "/probe.out");
        run.errors = contentsOf(folder + "/probe.err");
        return run;
    }
};

TEST_F(SqliteStoreFileTest, DamagedFilesAreRecreatedEmptyAndUsable) {
    std::string randomBytes(8192, '\0');
    std::mt19937 random(7);
    for (char& byte : randomBytes) byte = char(random());
    const std::string halfDatabase = temporaryPath() + "/whole.sql";
    makeDatabase(halfDatabase, 200);
    const std::string whole = bytesOf(halfDatabase);

    const std::string damagedSchema = temporaryPath() + "/schema.sql";
    makeDatabase(damagedSchema, 20);
    sqliteProgram(damagedSchema, kUnparsableFirstTable);
    const std::string unparsable = bytesOf(damagedSchema);

    struct Case {
        std::string what;
        std::string bytes;
        const char* answer;  // what SQLite said of it
    };
    std::vector<Case> cases = {
        {"random bytes", randomBytes, "26 file is not a database"},
        {"half a database", whole.substr(0, whole.size() / 2), "11 database disk image is malformed"},
        {"a text file", "just some text\n", "26 file is not a database"},
    };
    for (uint32_t encoding : kTextEncodingsOfDamagedSchemas) {
        cases.push_back({"a schema that does not parse, text encoding " + std::to_string(encoding),
                         withTextEncoding(unparsable, encoding), "11 database disk image is malformed"});
    }
    for (const auto& [what, bytes, answer] : cases) {
        SCOPED_TRACE(what);
        write(path_, bytes);
        write(path_ + "-wal", "stale log");
        log_.clear();
        auto store = open();
        ASSERT_TRUE(store);
        settle();
        // Said at error level before the rows go, with the file and SQLite's answer.
        auto said = log_.entriesWithCode("I-ZUD034025");
        ASSERT_EQ(said.size(), 1u);
        EXPECT_EQ(said[0].level, utilities::VZULoggerLevelError);
        EXPECT_NE(said[0].message.find(path_), std::string::npos) << said[0].message;
        EXPECT_NE(said[0].message.find(answer), std::string::npos) << said[0].message;
        EXPECT_FALSE(fs::exists(path_ + "-wal")) << "a stale log never applies to the new file";
        EXPECT_EQ(store->tableExists("probe", nullptr), false);
        EXPECT_TRUE(store->executeSQL("CREATE TABLE fresh (a)", nullptr));
        EXPECT_TRUE(store->upsertRecord({{"a", foundation::Value(1)}}, "fresh", nullptr));
        store.reset();
        EXPECT_EQ(sqliteProgram(path_, "PRAGMA integrity_check; SELECT a FROM fresh;"), "ok\n1\n");
        fs::remove(path_);
    }
    settle();
    EXPECT_EQ(logged("I-ZUD034023"), 0u);

    write(path_, "");
    log_.clear();
    auto store = open();
    ASSERT_TRUE(store) << "an empty file is an empty database";
    EXPECT_TRUE(store->executeSQL("CREATE TABLE t (a)", nullptr));
    settle();
    EXPECT_EQ(logged("I-ZUD034025"), 0u);
}

// One field of the header changed, as storage damage can change it: SQLite refuses the file for
// good (every statement fails, or it opens the file read-only), though the rows are whole. The
// file goes aside, rows kept, and a new one serves.
TEST_F(SqliteStoreFileTest, AFileWhoseHeaderSQLiteRefusesIsMovedAsideAndANewOneServes) {
    for (const auto& c : vedtest::kRefusedDatabaseHeaders) {
        SCOPED_TRACE(c.what);
        for (const char* file : {"", ".corrupt"}) fs::remove(path_ + file);
        {
            auto store = open();
            ASSERT_TRUE(store);
            ASSERT_TRUE(store->executeSQL("CREATE TABLE old (a)", nullptr));
            ASSERT_TRUE(store->executeSQL("INSERT INTO old VALUES (1), (2), (3)", nullptr));
        }
        std::string bytes = bytesOf(path_);
        const char original = bytes.at(c.offset);
        bytes[c.offset] = c.value;
        write(path_, bytes);
        log_.clear();

        auto store = open();
        EXPECT_TRUE(store);
        if (store) {
            EXPECT_TRUE(store->executeSQL("CREATE TABLE fresh (a)", nullptr));
            EXPECT_TRUE(store->upsertRecord({{"a", foundation::Value(1)}}, "fresh", nullptr));
            EXPECT_EQ(store->tableExists("old", nullptr), false);
        }
        store.reset();
        settle();
        EXPECT_EQ(sqliteProgram(path_, "SELECT count(*) FROM fresh;"), "1\n");
        EXPECT_EQ(logged("I-ZUD034023") + logged("I-ZUD034032") + logged("I-ZUD034002"), 0u);
        EXPECT_EQ(logged("I-ZUD034025"), 0u) << "not said to be damaged";
        // Said at error level, with where the file went and what SQLite refuses in it.
        auto said = log_.entriesWithCode("I-ZUD034031");
        EXPECT_EQ(said.size(), 1u);
        for (const auto& line : said) {
            EXPECT_EQ(line.level, utilities::VZULoggerLevelError);
            EXPECT_NE(line.message.find(path_ + ".corrupt"), std::string::npos) << line.message;
            EXPECT_NE(line.message.find(c.refusal), std::string::npos) << line.message;
        }
        // The copy holds every row: with the field put back, it reads as before.
        std::string aside = bytesOf(path_ + ".corrupt");
        EXPECT_GT(aside.size(), c.offset) << "set aside";
        if (aside.size() <= c.offset) continue;
        aside[c.offset] = original;
        write(path_ + ".corrupt", aside);
        EXPECT_EQ(sqliteProgram(path_ + ".corrupt", "PRAGMA integrity_check; SELECT count(*) FROM old;"), "ok\n3\n");
    }
}

// A pipe named like the log or its index once held the worker's set-up for good: the store now
// opens, or says why not, and the file keeps its rows either way.
TEST_F(SqliteStoreFileTest, APipeNamedLikeALogOrItsIndexNeverHoldsUpTheOpen) {
    for (const char* suffix : {"-wal", "-shm"}) {
        SCOPED_TRACE(suffix);
        makeDatabase(path_, 3);
        ASSERT_EQ(::mkfifo((path_ + suffix).c_str(), 0600), 0);
        auto store = open();
        store.reset();
        settle();
        EXPECT_EQ(logged("I-ZUD034025"), 0u) << "not taken for damage";
        fs::remove(path_ + suffix);
        EXPECT_EQ(sqliteProgram(path_, "SELECT count(*) FROM probe;"), "3\n");
        for (const char* file : {"", "-wal", "-shm"}) fs::remove(path_ + file);
    }
}

TEST_F(SqliteStoreFileTest, AFileLockedByAnotherConnectionIsKept) {
    makeDatabase(path_, 3);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE; INSERT INTO probe VALUES (3, 'three', 3.5, NULL);", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    EXPECT_EQ(open(), nullptr);
    settle();
    ASSERT_EQ(logged("I-ZUD034023"), 1u);
    EXPECT_NE(log_.entriesWithCode("I-ZUD034023")[0].message.find("Failed to open database. Error"), std::string::npos);
    EXPECT_EQ(logged("I-ZUD034001") + logged("I-ZUD034002"), 0u);

    EXPECT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    EXPECT_EQ(sqliteProgram(path_, "PRAGMA integrity_check; SELECT count(1) FROM probe;"), "ok\n4\n");
    EXPECT_TRUE(open());
}

// Another process that holds the file's write lock across a start is waited on through the
// opening and the steps after it, 5 s in all, said once past a second (34033): a lock let go
// within the wait costs nothing, and one held past it fails the step (34008) and nothing else.
// Before, the opening alone waited, and the first write after it failed at once.
TEST_F(SqliteStoreFileTest, AWriteLockHeldAcrossTheStartIsWaitedOnOnce) {
    const foundation::ScopedOverride<bool> pausesAtOnce(sqlite::openingPausesAtOnceForTesting(), true);
    makeDatabase(path_, 3);
    ASSERT_EQ(sqliteProgram(path_, "PRAGMA journal_mode = WAL;"), "wal\n");
    auto commit = [](sqlite3* connection) { return sqlite3_exec(connection, "COMMIT", nullptr, nullptr, nullptr); };
    for (const bool letGo : {true, false}) {
        SCOPED_TRACE(letGo ? "let go while waited on" : "held past the wait");
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(path_.c_str(), &other), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE; INSERT INTO probe VALUES (100, 'held', 1.5, NULL);", nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
        log_.clear();
        // The other process commits once the start says it waits for it.
        const foundation::ScopedOverride<DAVMonitor::ReportObserver> observer(
            DAVMonitor::reportObserverForTesting(), [&](int64_t, int64_t code, const foundation::Array&) {
                if (letGo && code == 34033) EXPECT_EQ(commit(other), SQLITE_OK);
            });
        auto store = open();
        ASSERT_TRUE(store) << "the file reads under another's write";
        EXPECT_EQ(store->performTransaction([&] {
            return store->upsertRecord(
                {{"k", foundation::Value(200)}, {"v", foundation::Value("mine")}, {"t", foundation::Value(2.5)}},
                "probe", nullptr);
        }),
                  letGo);
        store->endStartWait();
        store.reset();
        settle();
        EXPECT_EQ(logged("I-ZUD034033"), 1u);
        EXPECT_EQ(logged("I-ZUD034008"), letGo ? 0u : 1u);
        EXPECT_EQ(logged("I-ZUD034023"), 0u);
        if (!letGo) EXPECT_EQ(commit(other), SQLITE_OK);
        sqlite3_close(other);
        const std::string added = "SELECT v FROM probe WHERE k >= 100 ORDER BY k; DELETE FROM probe WHERE k >= 100;";
        EXPECT_EQ(sqliteProgram(path_, added), letGo ? "held\nmine\n" : "held\n");
    }
}

TEST_F(SqliteStoreFileTest, AFolderTheProcessMayNotWrite) {
    // Root may write anything: the store runs as nobody, in a folder and on files of root.
    ASSERT_EQ(chmod(temporaryPath().c_str(), 0755), 0);
    const std::string container = temporaryPath() + "/nobody";
    fs::create_directories(container);
    ASSERT_EQ(chmod(container.c_str(), 0777), 0);
    const std::string folder = fs::path(path_).parent_path();
    makeDatabase(path_, 1);
    const std::string damaged = folder + "/damaged.sql";
    write(damaged, "not a database at all");
    // A header SQLite refuses to write through: it cannot go aside from here.
    const std::string refused = folder + "/refused.sql";
    makeDatabase(refused, 1);
    std::string refusedBytes = bytesOf(refused);
    refusedBytes[18] = 3;
    write(refused, refusedBytes);
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);

    Run read = probe({path_}, container, true);
    EXPECT_EQ(read.status, 0) << read.output << read.errors;
    EXPECT_EQ(read.output, "rows: 1\n");

    Run write = probe({path_, "--rows", "2"}, container, true);
    EXPECT_EQ(write.status, 1);
    EXPECT_NE(write.errors.find("failed with sqlite code 8"), std::string::npos) << write.errors;
    EXPECT_EQ(sqliteProgram(path_, "PRAGMA integrity_check; SELECT k FROM probe;"), "ok\n0\n");

    Run damagedRun = probe({damaged}, container, true);
    EXPECT_EQ(damagedRun.status, 1);
    EXPECT_NE(damagedRun.errors.find("I-ZUD034019"), std::string::npos) << damagedRun.errors;
    EXPECT_LT(damagedRun.errors.find("I-ZUD034025"), damagedRun.errors.find("I-ZUD034019")) << "said before deleting";
    EXPECT_NE(damagedRun.errors.find("I-ZUD034001"), std::string::npos) << damagedRun.errors;
    EXPECT_EQ(bytesOf(damaged), "not a database at all");

    Run fresh = probe({folder + "/new.sql", "--rows", "1"}, container, true);
    EXPECT_EQ(fresh.status, 1);
    EXPECT_NE(fresh.errors.find("I-ZUD034023"), std::string::npos) << fresh.errors;
    EXPECT_FALSE(fs::exists(folder + "/new.sql"));

    Run refusedRun = probe({refused}, container, true);
    EXPECT_EQ(refusedRun.status, 1);
    EXPECT_NE(refusedRun.errors.find("I-ZUD034032"), std::string::npos) << refusedRun.errors;
    EXPECT_NE(refusedRun.errors.find("read-only file format: write version 3"), std::string::npos) << refusedRun.errors;
    EXPECT_EQ(bytesOf(refused), refusedBytes);
    chmod(folder.c_str(), 0755);

    // A file the process may not write, in a folder it may: read-only by the system's choice,
    // not SQLite's, so it stays where it is and is read.
    const std::string readOnly = container + "/read-only.sql";
    makeDatabase(readOnly, 1);
    ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
    Run readOnlyRun = probe({readOnly}, container, true);
    EXPECT_EQ(readOnlyRun.status, 0) << readOnlyRun.errors;
    EXPECT_EQ(readOnlyRun.output, "rows: 1\n");
    EXPECT_EQ(readOnlyRun.errors.find("I-ZUD03403"), std::string::npos) << readOnlyRun.errors;
    EXPECT_FALSE(fs::exists(readOnly + ".corrupt"));
}

TEST_F(SqliteStoreFileTest, AFullDiskFailsTheTransactionAndKeepsEarlierRows) {
    Run first = probe({path_, "--rows", "10"}, containerPath());
    EXPECT_EQ(first.output, "rows: 10\n") << first.errors;

    // SQLite's own page limit stands for the disk: the rows need far more than 3 pages.
    Run full = probe({path_, "--rows", "2000", "--max-page-count", "3"}, containerPath());
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.errors.find("failed with sqlite code 13"), std::string::npos) << full.errors;
    EXPECT_NE(full.errors.find("I-ZUD034010"), std::string::npos) << full.errors;
    EXPECT_EQ(sqliteProgram(path_, "PRAGMA integrity_check; SELECT count(1) FROM probe;"), "ok\n10\n");

    Run raised = probe({path_, "--rows", "2000", "--max-page-count", "100000"}, containerPath());
    EXPECT_EQ(raised.output, "rows: 2000\n") << raised.errors;
    EXPECT_EQ(sqliteProgram(path_, "PRAGMA integrity_check; SELECT count(1), max(t) FROM probe;"), "ok\n2000|1999.5\n");
}

TEST_F(SqliteStoreFileTest, AReadThatFailsPartWayAnswersNothingWithTheError) {
    makeDatabase(path_, 200);
    ScopedFaultySqliteVfs vfs;
    auto store = open();
    ASSERT_TRUE(store);
    // A small page cache: the rows after the first ones come from the file once more.
    ASSERT_TRUE(store->executeSQL("PRAGMA cache_size = 10", nullptr));
    const std::string query = "SELECT k, v FROM probe ORDER BY k";
    const struct {
        const char* what;
        int32_t failingAfterRows;  // the reads fail once the filter has seen this many rows
    } cases[] = {{"on the first row", 0}, {"after the first rows", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.failingAfterRows == 0) vfs.failReads(SQLITE_IOERR_READ);
        int32_t seen = 0;
        foundation::Error error;
        auto rows = store->recordsForQuery(query, {}, &error, [&](int32_t, const auto&) {
            if (++seen == c.failingAfterRows) vfs.failReads(SQLITE_IOERR_READ);
            return true;
        });
        vfs.lift();
        EXPECT_FALSE(rows) << rows->size() << " rows answered";
        EXPECT_GE(seen, c.failingAfterRows);
        EXPECT_EQ(error.code, 3);
        EXPECT_EQ(description(error),
                  "Database operation \"query records\" failed with sqlite code 10 and error message \"disk I/O "
                  "error\"");
        EXPECT_EQ(monitorContext(error).substr(0, 17), "query records,10,");

        auto all = store->recordsForQuery(query, {}, nullptr);
        ASSERT_TRUE(all) << "the statement was handed back and the store reads again";
        EXPECT_EQ(all->size(), 200u);
    }
    settle();
    EXPECT_EQ(logged("I-ZUD034024"), 2u);
    EXPECT_EQ(logged("I-ZUD034005"), 0u);
    store.reset();
    EXPECT_EQ(sqliteProgram(path_, "PRAGMA integrity_check; SELECT count(1) FROM probe;"), "ok\n200\n");
}

// The open's check reads every page: one whose read failed (the disk, for a moment; SQLite's Unix
// layer answers EIO as damage) was taken for damage, and the file was deleted with every row.
// Whatever read fails once, and whatever else fails, the rows stay; only reads that keep failing
// (every read from one on) may cost rows, and then it is said as such. A copy of the rows that read
// which the start could not make (the new file's reads failing too) is owed to the next start.
TEST_F(SqliteStoreFileTest, AReadThatFailsWhileTheOpenChecksTheFileKeepsIt) {
    ScopedFaultySqliteVfs vfs;
    std::shared_ptr<DAVSqliteStore> store;
    const int64_t runs = sweepFaults(
        vfs,
        [&] {
            store.reset();
            for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
                fs::remove(path_ + suffix);
                fs::remove(path_ + ".unreadable" + suffix);
            }
            makeDatabase(path_, 200);
            log_.clear();
        },
        [&] { store = open(); },
        [&](const InjectedFault& fault) {
            store.reset();
            settle();
            const bool keepsFailing = fault.operation == ScopedFaultySqliteVfs::Operation::Read &&
                                      fault.persistence == ScopedFaultySqliteVfs::Persistence::FromThenOn;
            if (fs::exists(path_ + ".unreadable")) {
                EXPECT_TRUE(keepsFailing) << fault.description();
                log_.clear();
                EXPECT_TRUE(open()) << fault.description();
                settle();
                EXPECT_EQ(logged("I-ZUD034034"), 1u) << fault.description();
                EXPECT_FALSE(fs::exists(path_ + ".unreadable")) << fault.description();
            }
            const auto said = log_.entriesWithCode("I-ZUD034025");
            if (!said.empty()) {
                EXPECT_TRUE(keepsFailing) << fault.description();
                EXPECT_EQ(said.size(), 1u) << fault.description();
                EXPECT_NE(said[0].message.find("reads keep failing"), std::string::npos) << said[0].message;
                if (said[0].level == utilities::VZULoggerLevelError) return;  // rows that could not be read
            }
            EXPECT_EQ(sqliteProgram(path_, "SELECT count(1) FROM probe;"), "200\n") << fault.description();
        },
        {SQLITE_IOERR_READ, SQLITE_IOERR_CORRUPTFS});
    EXPECT_GT(runs, 0);
}

// A file whose reads fail every time at one place, as a bad sector under it does, whatever code
// the read answers. The database file's failed every start for good (34023), or was taken for
// damage without a word of the read: now it is made anew, said with the first sector that keeps
// failing. The log's alone cost every row of the file: now it goes aside, its frames said lost
// (here its one commit ends under the sector), and the rows of the file serve. A bad range over a
// whole file, while the other file reads, is no failing device: a log none of whose reads succeed
// goes aside whole, its frames said lost, where before it failed every start for good (34023); a
// database file none of whose reads succeed is made anew. A device fails every file's reads: then
// the files are kept (34023), every row with them. A log that a start's check copied into the
// file before a kill costs nothing, wherever the bad sector lies: it goes aside whole, said so;
// before, it was cut there and its older frames replayed over the file. Its index gone, with the
// sector under the last version of a page, nothing tells whether the file holds the log: it goes
// aside whole, its frames said lost unless the file holds them, as where no read of the log succeeds;
// before, they were said lost outright.
TEST_F(SqliteStoreFileTest, AFileWhoseReadsKeepFailingCostsWhatItHoldsAndNoMore) {
    constexpr int64_t kBadSector = 20480;
    enum class Fails {
        ASector,
        EveryRead,
        EveryFile,
        ACopiedLogsFirstFrame,
        ACopiedLogsMiddleFrame,
        ACopiedLogsCommit,
        ACopiedLogsCommitIndexGone
    };
    const struct {
        const char* what;
        const char* suffix;  // of the file whose reads fail
        int code;
        Fails fails;  // a sector (at kBadSector of the database file, the last of the log), or every read
    } cases[] = {
        {"the database file, EIO", "", SQLITE_IOERR_CORRUPTFS, Fails::ASector},
        {"the database file, a read error", "", SQLITE_IOERR_READ, Fails::ASector},
        {"its log, EIO", "-wal", SQLITE_IOERR_CORRUPTFS, Fails::ASector},
        {"its log, a read error", "-wal", SQLITE_IOERR_READ, Fails::ASector},
        {"every read of the database file", "", SQLITE_IOERR_CORRUPTFS, Fails::EveryRead},
        {"every read of its log", "-wal", SQLITE_IOERR_READ, Fails::EveryRead},
        {"every read of every file", "", SQLITE_IOERR_READ, Fails::EveryFile},
        {"its log copied into the file by a start's check, its first frame", "-wal", SQLITE_IOERR_READ,
         Fails::ACopiedLogsFirstFrame},
        {"its log copied into the file by a start's check, a middle frame", "-wal", SQLITE_IOERR_READ,
         Fails::ACopiedLogsMiddleFrame},
        {"its log copied into the file by a start's check, its commit's frame", "-wal", SQLITE_IOERR_READ,
         Fails::ACopiedLogsCommit},
        {"its log copied into the file by a start's check, its index gone, its commit's frame", "-wal",
         SQLITE_IOERR_READ, Fails::ACopiedLogsCommitIndexGone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* suffix : {"", "-wal", "-shm", "-wal.corrupt"}) fs::remove(path_ + suffix);
        makeDatabase(path_, 200);
        // 50 more rows in the log a killed process left, none in the file yet.
        {
            sqlite3* writer = nullptr;
            ASSERT_EQ(sqlite3_open(path_.c_str(), &writer), SQLITE_OK);
            ASSERT_EQ(sqlite3_db_config(writer, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(writer,
                                   "PRAGMA journal_mode = WAL; INSERT INTO probe SELECT k + 200, v, t, note FROM probe "
                                   "WHERE k < 50;",
                                   nullptr, nullptr, nullptr),
                      SQLITE_OK);
            sqlite3_close(writer);
        }
        // The log's index gone, as a kill inside a cut leaves it, and its one commit's last frame under the
        // sector: neither tells whether the file holds the log.
        const bool untold = c.fails == Fails::ACopiedLogsCommitIndexGone;
        const bool copied = c.fails == Fails::ACopiedLogsFirstFrame || c.fails == Fails::ACopiedLogsMiddleFrame ||
                            c.fails == Fails::ACopiedLogsCommit || untold;
        if (copied) {
            sqlite3* check = nullptr;
            ASSERT_EQ(sqlite3_open(path_.c_str(), &check), SQLITE_OK);
            ASSERT_EQ(sqlite3_db_config(check, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(check, "PRAGMA wal_checkpoint(PASSIVE);", nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(check);
            if (untold) fs::remove(path_ + "-shm");
        }
        const std::string logBytes = bytesOf(path_ + "-wal");
        ASSERT_GT(logBytes.size(), 32u);
        ASSERT_GT(fs::file_size(path_), uint64_t(kBadSector + 512));
        const bool ofTheLog = std::string(c.suffix) == "-wal";
        log_.clear();
        {
            ScopedFaultySqliteVfs vfs;
            // Held by a second name, the failing file keeps its inode: a new file made at its path
            // cannot take it over (and fail with it).
            fs::create_hard_link(path_ + c.suffix, temporaryPath() + "/held-" + std::to_string(&c - cases));
            const bool sector = c.fails == Fails::ASector || copied;
            // The log's one commit is its last frame.
            const int64_t frames = int64_t(logBytes.size() - 32) / (24 + 4096);
            const int64_t copiedFrame = c.fails == Fails::ACopiedLogsFirstFrame    ? 0
                                        : c.fails == Fails::ACopiedLogsMiddleFrame ? frames / 2
                                                                                   : frames - 1;
            const int64_t from = !sector    ? 0
                                 : copied   ? 32 + copiedFrame * (24 + 4096) + 1024
                                 : ofTheLog ? int64_t(logBytes.size()) - 512
                                            : kBadSector;
            ASSERT_TRUE(vfs.failReadsOf(path_ + c.suffix, c.code, from, sector ? from + 512 : INT64_MAX));
            if (c.fails == Fails::EveryFile) vfs.failReads(c.code);
            auto store = open();
            ASSERT_EQ(bool(store), c.fails != Fails::EveryFile);
            if (store) {
                // None of the database file's rows reads where none of its reads succeed.
                if (ofTheLog || sector) {
                    EXPECT_EQ(store->tableExists("probe", nullptr), true) << "kept, or copied with the rows that read";
                }
                EXPECT_TRUE(store->executeSQL("CREATE TABLE fresh (a)", nullptr));
                EXPECT_TRUE(store->upsertRecord({{"a", foundation::Value(1)}}, "fresh", nullptr));
            }
        }
        settle();
        EXPECT_EQ(logged("I-ZUD034001") + logged("I-ZUD034002"), 0u);
        const auto kept = log_.entriesWithCode("I-ZUD034023");
        const auto damaged = log_.entriesWithCode("I-ZUD034025");
        const auto framesLost = log_.entriesWithCode("I-ZUD034028");
        if (c.fails == Fails::EveryFile) {
            EXPECT_TRUE(damaged.empty());
            EXPECT_TRUE(framesLost.empty());
            ASSERT_EQ(kept.size(), 1u);
            EXPECT_NE(kept[0].message.find("every read of " + path_ + " fails"), std::string::npos) << kept[0].message;
            EXPECT_EQ(bytesOf(path_ + "-wal"), logBytes);
            EXPECT_EQ(sqliteProgram(path_, "PRAGMA integrity_check; SELECT count(1) FROM probe;"), "ok\n250\n");
        } else if (ofTheLog) {
            EXPECT_TRUE(kept.empty());
            EXPECT_TRUE(damaged.empty());
            ASSERT_EQ(framesLost.size(), 1u);
            EXPECT_NE(framesLost[0].message.find(path_), std::string::npos) << framesLost[0].message;
            const size_t frames = (logBytes.size() - 32) / (24 + 4096);
            EXPECT_NE(framesLost[0].message.find(copied && !untold ? "the file holds every commit of it"
                                                                   : std::to_string(frames)),
                      std::string::npos)
                << framesLost[0].message;
            EXPECT_EQ(
                framesLost[0].message.find("committed frames are lost unless the file holds them") != std::string::npos,
                untold || c.fails == Fails::EveryRead)
                << "nothing tells what the file holds where no frame of the log reads: " << framesLost[0].message;
            if (c.fails == Fails::EveryRead) {
                EXPECT_NE(framesLost[0].message.find("moved aside whole"), std::string::npos) << framesLost[0].message;
                EXPECT_NE(framesLost[0].message.find("every read of " + path_ + "-wal fails"), std::string::npos)
                    << framesLost[0].message;
            }
            EXPECT_EQ(bytesOf(path_ + "-wal.corrupt"), logBytes) << "set aside whole";
            EXPECT_EQ(sqliteProgram(path_, "PRAGMA integrity_check; SELECT count(1) FROM probe; SELECT a FROM fresh;"),
                      copied ? "ok\n250\n1\n" : "ok\n200\n1\n");
        } else if (c.fails == Fails::EveryRead) {
            // A bad range over the whole file: it never again stops the store.
            EXPECT_TRUE(kept.empty());
            EXPECT_TRUE(framesLost.empty());
            ASSERT_FALSE(damaged.empty());
            EXPECT_NE(damaged[0].message.find("every read of " + path_ + " fails"), std::string::npos)
                << damaged[0].message;
        } else {
            EXPECT_TRUE(kept.empty());
            EXPECT_TRUE(framesLost.empty());
            ASSERT_EQ(damaged.size(), 1u);
            EXPECT_EQ(damaged[0].level, utilities::VZULoggerLevelError);
            EXPECT_NE(damaged[0].message.find("a read of " + path_ + " at byte " + std::to_string(kBadSector) +
                                              " keeps failing"),
                      std::string::npos)
                << damaged[0].message;
            EXPECT_NE(damaged[0].message.find("probe: "), std::string::npos) << damaged[0].message;
            EXPECT_FALSE(fs::exists(path_ + "-wal.corrupt"));
            EXPECT_FALSE(fs::exists(path_ + ".unreadable"));
            // The rows of the page under the bad sector are lost, the log's 50 and the rest kept.
            const std::string left = sqliteProgram(path_,
                                                   "PRAGMA integrity_check; SELECT a FROM fresh; SELECT "
                                                   "count(1), min(k), max(k) FROM probe WHERE k >= 200;");
            EXPECT_EQ(left, "ok\n1\n50|200|249\n");
            const int rows = std::stoi(sqliteProgram(path_, "SELECT count(1) FROM probe;"));
            EXPECT_GT(rows, 240);
            EXPECT_LT(rows, 250);
        }
    }
}

// A moment's outage of the device, every read failing from the store's first, costs no row:
// whether it ends before the tries' last (opened then), during the wait of the read-through
// (opened by the try after it) or later (no read succeeded: a failing device, not a damaged file,
// waited for a few times more). One that outlasts every wait keeps the file (34023) for the next
// start. Before, an outage a little longer than the tries' wait had the file deleted with every
// row (34025).
TEST_F(SqliteStoreFileTest, AMomentsOutageOfTheDeviceKeepsEveryRow) {
    makeDatabase(path_, 200);
    // How many read-again waits the outage lasts through (the program waits none of their time).
    constexpr int64_t kPastEveryWait = 20;
    for (const int64_t waits : {int64_t(1), int64_t(2), int64_t(3), kPastEveryWait}) {
        SCOPED_TRACE(std::to_string(waits) + " waits");
        log_.clear();
        {
            ScopedFaultySqliteVfs vfs;
            vfs.failReadsThroughWaits(waits, SQLITE_IOERR_CORRUPTFS);
            const auto store = open();
            EXPECT_EQ(bool(store), waits < kPastEveryWait);
        }
        settle();
        EXPECT_EQ(logged("I-ZUD034025") + logged("I-ZUD034001") + logged("I-ZUD034002"), 0u);
        const auto kept = log_.entriesWithCode("I-ZUD034023");
        ASSERT_EQ(kept.size(), waits < kPastEveryWait ? 0u : 1u);
        if (!kept.empty())
            EXPECT_NE(kept[0].message.find("every read of " + path_), std::string::npos) << kept[0].message;
        EXPECT_EQ(sqliteProgram(path_, "SELECT count(1) FROM probe;"), "200\n");
    }
}

// A bad sector under one page of the file: the rows that read go to a new file, with the
// indexes made anew, and 34025 says which rows could not be read. Before, the whole file was
// deleted with every row, though a table scan read them all. The copy's steps on disk stand a
// kill between any two (the writes and syncs of the copy, the move and removal of the old file)
// and a full disk at every write: a start either ends with the copy, or gives no store and leaves
// the copy to the next, which makes it.
TEST_F(SqliteStoreFileTest, ABadSectorCostsTheRowsUnderItAndNoMore) {
    constexpr int kPage = 4096;
    struct Case {
        const char* what;
        const char* pages;  // dbstat's condition for the page under the bad sector
        bool allLeft;       // every row after the copy; else one page's fewer
    };
    const Case cases[] = {
        {"a leaf of an index, where no row lies", "name = 'probe_t' AND pagetype = 'leaf'", true},
        {"a leaf of the table", "name = 'probe' AND pagetype = 'leaf' AND pageno % 5 = 0", false},
    };
    const std::string made = temporaryPath() + "/made.sql";
    const std::string held = temporaryPath() + "/held";  // the failing file's second name: its inode kept
    makeDatabase(made, 200);
    sqliteProgram(made, "CREATE INDEX probe_t ON probe (t);");
    auto pageOf = [&](const Case& c) {
        return std::stoi(sqliteProgram(made, std::string("SELECT min(pageno) FROM dbstat WHERE ") + c.pages));
    };
    ScopedFaultySqliteVfs vfs;
    auto failUnder = [&](const std::string& file, int page) {
        return vfs.failReadsOf(file, SQLITE_IOERR_CORRUPTFS, int64_t(page - 1) * kPage, int64_t(page) * kPage);
    };
    // The file of 200 rows and an index at the path, a bad sector under `page`.
    auto prepare = [&](int page) {
        vfs.lift();
        for (const char* suffix : {"", "-wal", "-shm", ".unreadable", ".unreadable-wal", ".unreadable-shm"}) {
            fs::remove(path_ + suffix);
        }
        fs::copy_file(made, path_);
        fs::remove(held);
        fs::create_hard_link(path_, held);
        EXPECT_TRUE(failUnder(path_, page));
        log_.clear();
    };
    // Read in this process: the faulty layer's sector lies under the old file alone.
    auto rowsLeft = [&] {
        auto reader = sqlite_files::open(path_);
        return sqlite_files::query(
            reader.get(), "PRAGMA integrity_check; SELECT count(1) FROM probe INDEXED BY probe_t WHERE t > 0;");
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        prepare(pageOf(c));
        {
            // Lines gather while a hold lives: the loss line is out before the old file goes, so
            // that a kill after its removal cannot take the line with the only trace of the loss.
            const DAVMonitor::ConsoleHold hold(DAVMeasurementMonitor());
            auto store = open();
            ASSERT_TRUE(store);
            EXPECT_FALSE(fs::exists(path_ + ".unreadable"));
            EXPECT_EQ(logged("I-ZUD034025"), 1u) << "said before the old file went";
            EXPECT_TRUE(store->upsertRecord(
                {{"k", foundation::Value(1000)}, {"v", foundation::Value("new")}, {"t", foundation::Value(1000.5)}},
                "probe", nullptr));
        }
        settle();
        EXPECT_EQ(logged("I-ZUD034023") + logged("I-ZUD034001") + logged("I-ZUD034002") + logged("I-ZUD034035"), 0u);
        const auto said = log_.entriesWithCode("I-ZUD034025");
        ASSERT_EQ(said.size(), 1u);
        EXPECT_NE(said[0].message.find("keeps failing"), std::string::npos) << said[0].message;
        EXPECT_FALSE(fs::exists(path_ + ".unreadable"));
        const std::string left = rowsLeft();
        ASSERT_EQ(left.substr(0, 3), "ok\n");
        const int rows = std::stoi(left.substr(3)) - 1;  // the row written after
        if (c.allLeft) {
            EXPECT_EQ(rows, 200);
            EXPECT_EQ(said[0].level, utilities::VZULoggerLevelWarning);
            EXPECT_NE(said[0].message.find("every row copied (200)"), std::string::npos) << said[0].message;
        } else {
            EXPECT_GT(rows, 180) << "one page's rows lost";
            EXPECT_LT(rows, 200);
            EXPECT_EQ(said[0].level, utilities::VZULoggerLevelError);
            EXPECT_NE(said[0].message.find("probe: " + std::to_string(rows) + " rows copied, none read between rowids"),
                      std::string::npos)
                << said[0].message;
        }
    }

    // Every step cut short: by a kill at each write and sync of the start (in a child), by a full
    // disk from each write on, and after the copy stood but before the old file went. The next
    // start, the sector still bad, ends with what one start without a fault gives.
    const int page = pageOf(cases[1]);
    prepare(page);
    using Operation = ScopedFaultySqliteVfs::Operation;
    const int64_t writesBefore = vfs.operations(Operation::Write);
    const int64_t syncsBefore = vfs.operations(Operation::Sync);
    { auto store = open(); }
    const int64_t writes = vfs.operations(Operation::Write) - writesBefore;
    const int64_t syncs = vfs.operations(Operation::Sync) - syncsBefore;
    const std::string whole = rowsLeft();
    ASSERT_GT(writes, 0);
    // The old file back beside the finished copy: what a kill before its removal leaves.
    fs::create_hard_link(held, path_ + ".unreadable");
    log_.clear();
    { ASSERT_TRUE(open()); }
    settle();
    EXPECT_EQ(logged("I-ZUD034034"), 1u);
    EXPECT_EQ(rowsLeft(), whole);
    EXPECT_FALSE(fs::exists(path_ + ".unreadable"));
    // Its log and index, where a kill came between the old file's removal and theirs: removed by
    // the next start, which has nothing to copy.
    for (const char* suffix : {"-wal", "-shm"}) write(path_ + ".unreadable" + suffix, std::string(4096, 'x'));
    log_.clear();
    { ASSERT_TRUE(open()); }
    settle();
    EXPECT_EQ(logged("I-ZUD034034") + logged("I-ZUD034025"), 0u);
    for (const char* suffix : {"-wal", "-shm"}) EXPECT_FALSE(fs::exists(path_ + ".unreadable" + suffix)) << suffix;
    EXPECT_EQ(rowsLeft(), whole);
    // The copy's own reads failing for a moment, the sector still bad: one read failing once, or an
    // outage of the device through some of the reads' waits from the copy's first read. What the
    // start keeps is the copy that loses only the sector's rows, or the old file, copied again by
    // the next start. Before, a copy that could read no schema removed the old file with every row.
    const int64_t readsBefore = vfs.operations(Operation::Read);
    prepare(page);
    fs::create_hard_link(held, path_ + ".unreadable");
    { ASSERT_TRUE(open()); }
    const int64_t copyReads = vfs.operations(Operation::Read) - readsBefore;
    const struct {
        const char* what;
        std::function<void()> arm;
        bool kept;  // the old file kept for a later copy; else either outcome
    } moments[] = {
        {"its first read failing once",
         [&] { vfs.failNth(Operation::Read, 1, SQLITE_IOERR_READ, ScopedFaultySqliteVfs::Persistence::Once); }, false},
        {"a read in the middle failing once",
         [&] {
             vfs.failNth(Operation::Read, copyReads / 2, SQLITE_IOERR_READ, ScopedFaultySqliteVfs::Persistence::Once);
         },
         false},
        {"an outage through one wait", [&] { vfs.failReadsThroughWaits(1, SQLITE_IOERR_CORRUPTFS); }, false},
        {"an outage through three waits", [&] { vfs.failReadsThroughWaits(3, SQLITE_IOERR_CORRUPTFS); }, false},
        {"an outage through eight waits", [&] { vfs.failReadsThroughWaits(8, SQLITE_IOERR_CORRUPTFS); }, false},
        {"every read of the old file failing through the start",
         [&] { ASSERT_TRUE(vfs.failReadsOf(held, SQLITE_IOERR_CORRUPTFS)); }, true},
    };
    for (const auto& moment : moments) {
        SCOPED_TRACE(moment.what);
        prepare(page);
        fs::create_hard_link(held, path_ + ".unreadable");  // the copy a kill cut short, made again
        moment.arm();
        const bool copied = bool(open());
        EXPECT_EQ(copied, !fs::exists(path_ + ".unreadable")) << "the old file kept where no copy stands";
        if (moment.kept) EXPECT_FALSE(copied);
        vfs.lift();
        ASSERT_TRUE(failUnder(held, page));
        if (!copied) ASSERT_TRUE(open());
        EXPECT_EQ(rowsLeft(), whole);
        EXPECT_FALSE(fs::exists(path_ + ".unreadable"));
    }

    struct Cut {
        Operation operation;
        int64_t count;
        int code;
    };
    for (const Cut& cut : {Cut{Operation::Write, writes, ScopedFaultySqliteVfs::kKillProcess},
                           Cut{Operation::Sync, syncs, ScopedFaultySqliteVfs::kKillProcess},
                           Cut{Operation::Write, writes, SQLITE_FULL}}) {
        for (int64_t nth = 1; nth <= cut.count; ++nth) {
            SCOPED_TRACE(std::string(ScopedFaultySqliteVfs::nameOf(cut.operation)) + " " + std::to_string(nth) +
                         " code " + std::to_string(cut.code));
            prepare(page);
            const int64_t before = vfs.operations(cut.operation);
            vfs.failNth(cut.operation, nth, cut.code, ScopedFaultySqliteVfs::Persistence::FromThenOn);
            if (cut.code == ScopedFaultySqliteVfs::kKillProcess) {
                const pid_t child = fork();
                ASSERT_GE(child, 0);
                if (child == 0) {
                    { auto store = open(); }
                    _exit(0);
                }
                int status = 0;
                ASSERT_EQ(waitpid(child, &status, 0), child);
                EXPECT_TRUE(WIFSIGNALED(status)) << "killed at the cut";
            } else {
                auto store = open();
                if (store) EXPECT_EQ(rowsLeft(), whole);
                EXPECT_GE(vfs.operations(cut.operation), before + nth) << "the cut was reached";
            }
            vfs.lift();
            // The sector stays bad under the old file, whatever its name now.
            ASSERT_TRUE(failUnder(held, page));
            { ASSERT_TRUE(open()); }
            EXPECT_EQ(rowsLeft(), whole);
            EXPECT_FALSE(fs::exists(path_ + ".unreadable"));
        }
    }
}

TEST_F(SqliteStoreFileTest, TheTestHostEnsuresItsTableWithTheSchemaOperations) {
    const std::string columns = "SELECT group_concat(name || ' ' || type, ', ') FROM pragma_table_info('probe');";
    Run fresh = probe({path_, "--rows", "2"}, containerPath());
    EXPECT_EQ(fresh.output, "rows: 2\n") << fresh.errors;
    EXPECT_EQ(sqliteProgram(path_, "PRAGMA integrity_check;" + columns + "SELECT k, v, t FROM probe;"),
              "ok\nk INTEGER, v TEXT, t REAL, note TEXT\n0|row 0|0.5\n1|row 1|1.5\n");

    const std::string older = temporaryPath() + "/older.sql";
    sqliteProgram(older,
                  "CREATE TABLE probe (k INTEGER PRIMARY KEY, v TEXT NOT NULL, t INTEGER NOT NULL);"
                  "INSERT INTO probe VALUES (7, 'seven', 70);");
    Run rebuilt = probe({older, "--rows", "0"}, containerPath());
    EXPECT_EQ(rebuilt.output, "rows: 1\n") << rebuilt.errors;
    EXPECT_EQ(sqliteProgram(older, "PRAGMA integrity_check;" + columns + "SELECT k, v, typeof(t), t FROM probe;"),
              "ok\nk INTEGER, v TEXT, t REAL, note TEXT\n7|seven|real|70.0\n");

    const std::pair<std::string, std::string> refused[] = {
        {"unknown NOT NULL column",
         "CREATE TABLE probe (k INTEGER PRIMARY KEY, v TEXT NOT NULL DEFAULT 'v', t REAL NOT NULL, "
         "note TEXT, extra TEXT NOT NULL DEFAULT 'x')"},
        {"no v", "CREATE TABLE probe (k INTEGER PRIMARY KEY, t REAL NOT NULL, note TEXT)"},
    };
    for (const auto& [what, table] : refused) {
        SCOPED_TRACE(what);
        const std::string file = temporaryPath() + "/refused.sql";
        fs::remove(file);
        sqliteProgram(file, table + "; INSERT INTO probe (k, t) VALUES (1, 1.5);");
        // What it holds; the header may change its journal mode to the store's write-ahead log.
        const std::string contents = "SELECT sql FROM sqlite_master; SELECT * FROM probe;";
        const std::string before = sqliteProgram(file, contents);
        Run run = probe({file, "--rows", "1"}, containerPath());
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.errors.find("measurement-probe: ensure table: "), std::string::npos) << run.errors;
        EXPECT_EQ(sqliteProgram(file, contents), before);
    }
}

}  // namespace
}  // namespace vedtest::measurement
