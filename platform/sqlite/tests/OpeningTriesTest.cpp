#include "platform/sqlite/OpeningTries.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "platform/foundation/CocoaErrors.h"
#include "platform/foundation/ReadAgain.h"
#include "platform/sqlite/LogCopied.h"
#include "platform/sqlite/tests/SqliteTestDatabase.h"
#include "testing/FaultySqliteVfs.h"
#include "testing/TemporaryFolder.h"

namespace {

using sqlite::OpenDecision;
using sqlite::TryVerdict;
using vedtest::ScopedFaultySqliteVfs;
using Operation = ScopedFaultySqliteVfs::Operation;
using Persistence = ScopedFaultySqliteVfs::Persistence;

constexpr size_t kDatabaseBytes = 8192;                   // read through in one stretch
constexpr size_t kLogBytes = 32 + 2 * (24 + 4096) + 100;  // two frames and a cut third

// Which reads fail once every try failed, counted from the first read of the read-through.
enum class Fault {
    None,
    DatabaseOnce,       // its first read, once: read again, it reads through
    DatabaseAlways,     // every read of the database file: the device fails
    DatabaseBadSector,  // the database file's reads that overlap one sector, at kBadByte
    DatabaseWhole,      // every read of the database file, while the log's succeed: a bad spot over the file
    LogAlways,          // every read after the database file's: the log's, and the database file's again
    LogWhole,           // every read of the log, while the database file's succeed: a bad spot over the log
    LogBadSector,       // the log's reads that overlap one sector, at kBadByte
    LogAlwaysAsBusy,    // every read of the log, answered busy: says nothing of the bytes
    OutageOfOneWait,    // every read until the read-again wait passed once more: the read-through reads again after it
    OutageOfTwoWaits,   // every read until it passed twice: no read of the read-through succeeds
    OutageOfManyWaits,  // every read until it passed ten times: past every wait of the opening
};

constexpr int64_t kBadByte = 5120;  // within the first 64 KiB stretch of either file

struct Case {
    const char* name;
    std::vector<TryVerdict> verdicts;  // what each try answers, the last repeated
    bool withLog;
    Fault fault;
    OpenDecision decision;
    int tries;
    bool logAside;
};

void writeBytes(const std::string& path, size_t size) {
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

class OpeningTriesTest : public testing::TestWithParam<Case> {
protected:
    std::string path(const std::string& name) const { return folder_.path() + "/" + name; }
    vedtest::TemporaryFolder folder_{"ved-opening-tries"};
};

TEST_P(OpeningTriesTest, AFailedReadIsReadAgainAndOnlyAReadThatKeepsFailingIsAVerdict) {
    const Case& c = GetParam();
    const std::string database = path("store.sqlite");
    writeBytes(database, kDatabaseBytes);
    if (c.withLog) {
        writeBytes(database + "-wal", kLogBytes);
        writeBytes(database + "-shm", 32768);
    }
    writeBytes(database + "-wal.readable", 100);  // the copy of a cut a kill interrupted
    ScopedFaultySqliteVfs vfs;
    int tries = 0;
    int64_t framesSaid = -1;
    sqlite::OpeningTries opening;
    opening.open = [&] {
        const TryVerdict verdict = c.verdicts[std::min<size_t>(size_t(tries), c.verdicts.size() - 1)];
        // The read-through comes after the foundation::kReadTries tries: its faults are set at the last.
        if (++tries == foundation::kReadTries) {
            switch (c.fault) {
                case Fault::None: break;
                case Fault::DatabaseOnce:
                    vfs.failNth(Operation::Read, 1, SQLITE_IOERR_CORRUPTFS, Persistence::Once);
                    break;
                case Fault::DatabaseAlways: vfs.failReads(SQLITE_IOERR_READ); break;
                case Fault::DatabaseBadSector:
                    EXPECT_TRUE(vfs.failReadsOf(database, SQLITE_IOERR_READ, kBadByte, kBadByte + 512));
                    break;
                case Fault::LogAlways:
                    vfs.failNth(Operation::Read, 2, SQLITE_IOERR_CORRUPTFS, Persistence::FromThenOn);
                    break;
                case Fault::DatabaseWhole: EXPECT_TRUE(vfs.failReadsOf(database, SQLITE_IOERR_READ)); break;
                case Fault::LogWhole: EXPECT_TRUE(vfs.failReadsOf(database + "-wal", SQLITE_IOERR_READ)); break;
                case Fault::LogBadSector:
                    EXPECT_TRUE(vfs.failReadsOf(database + "-wal", SQLITE_IOERR_READ, kBadByte, kBadByte + 512));
                    break;
                case Fault::OutageOfOneWait: vfs.failReadsThroughWaits(1, SQLITE_IOERR_READ); break;
                case Fault::OutageOfTwoWaits: vfs.failReadsThroughWaits(2, SQLITE_IOERR_READ); break;
                case Fault::OutageOfManyWaits: vfs.failReadsThroughWaits(10, SQLITE_IOERR_READ); break;
                case Fault::LogAlwaysAsBusy:
                    vfs.failNth(Operation::Read, 2, SQLITE_BUSY, Persistence::FromThenOn);
                    break;
            }
        }
        // The try after the log went aside reads nothing the faults should fail.
        if (tries > foundation::kReadTries) vfs.lift();
        return verdict;
    };
    opening.logGoesAside = [&](const sqlite::LogAside& aside, foundation::Error*) {
        framesSaid = aside.framesLost;
        EXPECT_NE(aside.reason.find(database + "-wal"), std::string::npos) << aside.reason;
        EXPECT_TRUE(std::filesystem::exists(database + "-wal")) << "said before it goes";
        return true;
    };

    const auto outcome = sqlite::openWithTries(database, opening);

    EXPECT_EQ(outcome.decision, c.decision) << outcome.reason;
    EXPECT_EQ(tries, c.tries);
    EXPECT_TRUE(std::filesystem::exists(database)) << "the store alone decides what becomes of the file";
    EXPECT_FALSE(std::filesystem::exists(database + "-wal.readable"));
    EXPECT_EQ(std::filesystem::exists(database + "-wal.corrupt"), c.logAside);
    if (c.logAside) {
        EXPECT_FALSE(std::filesystem::exists(database + "-wal"));
        EXPECT_FALSE(std::filesystem::exists(database + "-shm"));
        EXPECT_EQ(framesSaid, 3) << "two whole frames and a cut one";
    } else {
        EXPECT_EQ(framesSaid, -1);
        EXPECT_EQ(std::filesystem::exists(database + "-wal"), c.withLog);
    }
    const bool wholeFile = c.fault == Fault::DatabaseWhole || c.fault == Fault::LogWhole;
    if (c.decision == OpenDecision::Unreadable || c.decision == OpenDecision::OpenedWithoutLog) {
        const std::string said =
            wholeFile ? "every read of " : " at byte " + std::to_string(kBadByte) + " keeps failing";
        EXPECT_NE(outcome.reason.find(said), std::string::npos) << outcome.reason;
    }
    if (c.decision == OpenDecision::Failed &&
        (c.fault == Fault::DatabaseAlways || c.fault == Fault::OutageOfManyWaits || c.fault == Fault::LogAlways)) {
        EXPECT_NE(outcome.reason.find("every read of "), std::string::npos) << outcome.reason;
    }
}

const TryVerdict Opened = TryVerdict::Opened, Failed = TryVerdict::Failed, Damaged = TryVerdict::Damaged,
                 Refused = TryVerdict::Refused, Busy = TryVerdict::Busy;

INSTANTIATE_TEST_SUITE_P(
    Cases, OpeningTriesTest,
    testing::Values(
        Case{"OpensAtOnce", {Opened}, true, Fault::None, OpenDecision::Opened, 1, false},
        Case{"DamageOnceThenOpens", {Damaged, Opened}, true, Fault::None, OpenDecision::Opened, 2, false},
        Case{"FailsTwiceThenOpensAfterTheWait",
             {Failed, Damaged, Opened},
             false,
             Fault::None,
             OpenDecision::Opened,
             3,
             false},
        // Every byte read: the check runs once more before anything is decided.
        Case{"DamageEveryTryEveryByteRead", {Damaged}, true, Fault::None, OpenDecision::Damaged, 6, false},
        Case{"DamageEveryTryAReadFailingOnce", {Damaged}, false, Fault::DatabaseOnce, OpenDecision::Damaged, 6, false},
        Case{"FailsEveryTryEveryByteRead", {Failed}, true, Fault::None, OpenDecision::Failed, 6, false},
        Case{"RefusedEveryTry", {Refused}, false, Fault::None, OpenDecision::Refused, 6, false},
        // The tries after the read-through read again like the first: no single try decides.
        Case{"AReadFailingOnceInTheTryAfterTheReadThrough",
             {Damaged, Damaged, Damaged, Damaged, Opened},
             true,
             Fault::None,
             OpenDecision::Opened,
             5,
             false},
        Case{"AReadFailingOncePerTryThenEveryByteReads",
             {Damaged, Damaged, Damaged, Opened},
             true,
             Fault::None,
             OpenDecision::Opened,
             4,
             false},
        Case{"AnOutageEndingAtTheReadThroughsWait",
             {Damaged, Damaged, Damaged, Opened},
             true,
             Fault::OutageOfOneWait,
             OpenDecision::Opened,
             4,
             false},
        // No read succeeds: the device, which is waited for kReadTries more times.
        Case{"AnOutageOutlastingTheReadThrough",
             {Damaged, Damaged, Damaged, Opened},
             true,
             Fault::OutageOfTwoWaits,
             OpenDecision::Opened,
             4,
             false},
        Case{"AnOutageOutlastingEveryWait", {Damaged}, true, Fault::OutageOfManyWaits, OpenDecision::Failed, 6, false},
        Case{"EveryDatabaseReadFails", {Failed}, true, Fault::DatabaseAlways, OpenDecision::Failed, 6, false},
        Case{"DatabaseReadsKeepFailingAtASector",
             {Failed},
             true,
             Fault::DatabaseBadSector,
             OpenDecision::Unreadable,
             3,
             false},
        Case{"DamagedAndDatabaseReadsKeepFailingAtASector",
             {Damaged},
             false,
             Fault::DatabaseBadSector,
             OpenDecision::Unreadable,
             3,
             false},
        // The log's cut leaves no commit (its bytes are no log): it goes whole, and the tries begin again.
        Case{"LogReadsKeepFailingAtASector",
             {Failed, Failed, Failed, Opened},
             true,
             Fault::LogBadSector,
             OpenDecision::OpenedWithoutLog,
             4,
             true},
        Case{"LogReadsKeepFailingAtASectorAndTheMainFileIsDamaged",
             {Damaged},
             true,
             Fault::LogBadSector,
             OpenDecision::Damaged,
             9,
             true},
        Case{"EveryLogReadFails", {Failed}, true, Fault::LogAlways, OpenDecision::Failed, 6, false},
        // A device fails every file's reads: one file none of whose reads succeed is a bad spot over it.
        Case{"EveryReadOfTheLogFailsAndTheFileReads",
             {Failed, Failed, Failed, Opened},
             true,
             Fault::LogWhole,
             OpenDecision::OpenedWithoutLog,
             4,
             true},
        Case{"EveryReadOfTheFileFailsAndTheLogReads",
             {Failed},
             true,
             Fault::DatabaseWhole,
             OpenDecision::Unreadable,
             3,
             false},
        Case{"LogReadsBusyEveryTime", {Failed}, true, Fault::LogAlwaysAsBusy, OpenDecision::Failed, 6, false},
        // Waited on already: no read failed, and another try would only wait again.
        Case{"BusyAtOnce", {Busy}, true, Fault::None, OpenDecision::Failed, 1, false},
        Case{"DamageThenBusy", {Damaged, Busy}, true, Fault::None, OpenDecision::Failed, 2, false}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A log a killed writer left, each of its commits one row, whose reads keep failing at the last
// frame's last sector: read as if cut there, it keeps every commit before that frame.
enum class CutCase {
    Cut,                    // the readable bytes stay as the log
    FullDiskAtTheCopy,      // the copy cannot be written: the log goes whole, as a log that cannot be read
    AfterAKillAtTheCut,     // a kill left the log a second name aside and a stale copy: cut again
    CutThenEveryReadFails,  // the device fails every read once the log was cut: kept, the cut still told
    GoingRefused,           // the store cannot record what the cut costs: the log stays whole, the cut undone
};

struct LogCutRow {
    const char* name;
    CutCase what;
    int64_t rows;        // after the opening
    int64_t framesSaid;  // lost, said before the log goes
    const char* aside;   // the log's name aside
};

class OpeningTriesLogCutTest : public testing::TestWithParam<LogCutRow> {
protected:
    static constexpr int kCommits = 10;
    std::string path(const std::string& name) const { return folder_.path() + "/" + name; }
    vedtest::TemporaryFolder folder_{"ved-opening-tries-cut"};
};

TEST_P(OpeningTriesLogCutTest, ALogIsReadAsIfCutWhereItsReadsKeepFailing) {
    namespace files = vedtest::sqlite_files;
    const LogCutRow& row = GetParam();
    const std::string database = path("store.sqlite"), log = database + "-wal";
    // One row folded into the file, then a commit of one row (one frame) each.
    files::writeAndDie(database, [](sqlite3* connection) {
        std::string sql =
            "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; CREATE TABLE t (x);"
            "INSERT INTO t VALUES (0); PRAGMA wal_checkpoint(TRUNCATE);";
        for (int commit = 1; commit <= kCommits; ++commit)
            sql += "INSERT INTO t VALUES (" + std::to_string(commit) + ");";
        sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, nullptr);
    });
    const auto logSize = int64_t(std::filesystem::file_size(log));
    ASSERT_EQ(logSize, 32 + kCommits * (24 + 4096));
    if (row.what == CutCase::AfterAKillAtTheCut) {
        std::filesystem::create_hard_link(log, log + ".corrupt");
        std::ofstream(log + ".readable") << "a copy cut short";
    }
    ScopedFaultySqliteVfs vfs;
    ASSERT_TRUE(vfs.failReadsOf(log, SQLITE_IOERR_READ, logSize - 512, logSize));
    if (row.what == CutCase::FullDiskAtTheCopy) vfs.failWrites(SQLITE_FULL);
    const bool deviceGoes = row.what == CutCase::CutThenEveryReadFails;

    files::Connection connection;
    int64_t framesSaid = -1;
    sqlite::OpeningTries opening;
    opening.open = [&] {
        if (deviceGoes && framesSaid >= 0) {
            vfs.failReads(SQLITE_IOERR_READ);
        }
        sqlite3* opened = nullptr;
        (void)sqlite3_open_v2(database.c_str(), &opened, SQLITE_OPEN_READWRITE, nullptr);
        connection.reset(opened);
        // The first read takes up the log, and fails where a read of it does.
        if (files::query(opened, "SELECT count(*) FROM t").starts_with("error")) {
            connection.reset();
            return TryVerdict::Failed;
        }
        return TryVerdict::Opened;
    };
    opening.logGoesAside = [&](const sqlite::LogAside& aside, foundation::Error* error) {
        framesSaid = aside.framesLost;
        EXPECT_NE(aside.reason.find(" at byte " + std::to_string((logSize - 512) / 512 * 512)), std::string::npos)
            << "the first sector that keeps failing: " << aside.reason;
        if (row.what != CutCase::GoingRefused) return true;
        *error = foundation::fileError(foundation::FileAccess::Write, ENOSPC, path("the record of the loss"));
        return false;
    };

    const auto outcome = sqlite::openWithTries(database, opening);

    EXPECT_EQ(framesSaid, row.framesSaid);
    if (row.what == CutCase::GoingRefused) {
        EXPECT_FALSE(outcome.logWentAside);
        EXPECT_EQ(outcome.decision, OpenDecision::Failed);
        EXPECT_NE(outcome.reason.find("the record of the loss"), std::string::npos) << outcome.reason;
        EXPECT_EQ(int64_t(std::filesystem::file_size(log)), logSize) << "the log as it was";
        for (const char* left : {".corrupt", ".readable"}) EXPECT_FALSE(std::filesystem::exists(log + left)) << left;
        vfs.lift();
        EXPECT_EQ(files::query(files::open(database).get(), "SELECT count(*) FROM t"), std::to_string(row.rows) + "\n");
        return;
    }
    EXPECT_TRUE(outcome.logWentAside) << "the commits past the failing read went, whatever came after";
    if (deviceGoes) {
        EXPECT_EQ(outcome.decision, OpenDecision::Failed) << "no read succeeds: kept for the device's return";
        EXPECT_NE(outcome.reason.find("every read of " + database), std::string::npos) << outcome.reason;
        vfs.lift();
        connection.reset();
        EXPECT_EQ(files::query(files::open(database).get(), "SELECT count(*) FROM t"), std::to_string(row.rows) + "\n");
        return;
    }
    ASSERT_EQ(outcome.decision, OpenDecision::OpenedWithoutLog) << outcome.reason;
    EXPECT_EQ(files::query(connection.get(), "SELECT count(*) FROM t"), std::to_string(row.rows) + "\n");
    EXPECT_EQ(std::filesystem::file_size(path(row.aside)), uint64_t(logSize)) << "the log itself kept aside";
    EXPECT_FALSE(std::filesystem::exists(log + ".readable"));
    EXPECT_FALSE(std::filesystem::exists(database + "-shm.corrupt"));
    connection.reset();
}

INSTANTIATE_TEST_SUITE_P(Cases, OpeningTriesLogCutTest,
                         testing::Values(LogCutRow{"Cut", CutCase::Cut, 1 + 9, 1, "store.sqlite-wal.corrupt"},
                                         LogCutRow{"FullDiskAtTheCopy", CutCase::FullDiskAtTheCopy, 1, 10,
                                                   "store.sqlite-wal.corrupt"},
                                         LogCutRow{"AfterAKillAtTheCut", CutCase::AfterAKillAtTheCut, 1 + 9, 1,
                                                   "store.sqlite-wal.corrupt.2"},
                                         LogCutRow{"CutThenEveryReadFails", CutCase::CutThenEveryReadFails, 1 + 9, 1,
                                                   "store.sqlite-wal.corrupt"},
                                         LogCutRow{"GoingRefused", CutCase::GoingRefused, 1 + 10, 1, ""}),
                         [](const testing::TestParamInfo<LogCutRow>& info) { return std::string(info.param.name); });

// A log whose commits a checkpoint copied into the file before a kill, then a bad sector under one
// of its frames: the file holds every commit, so the log goes aside whole at no cost. Before, it was
// cut there and its older frames replayed over the file, rolling it back past commits it held.
// Where no index tells how far the log was copied, the file's pages tell. A log whose commits came
// after the file's last fold is newer than the file, and is cut as before. A checkpoint that a reader
// held back copies only the pages whose last version it may copy, leaving the file no state the
// store ever had: a bad sector in the frames it copied costs nothing either, the frames after them
// written into the file; one past them cuts the log there. Before, such a log went aside whole and
// left the file a mix of old and new pages. Where neither the index nor the file's pages tell, the
// frames that go are said lost unless the file holds them; before, they were said lost outright.
enum class CopiedBy { OpeningCheck, AutomaticCheckpoint, CheckThenIndexGone, NothingAfterAFold, PartlyBehindAReader };
enum class BadFrame { First, MiddleOfACommit, ACommit, Last };

struct HeldRow {
    const char* name;
    CopiedBy copiedBy;
    BadFrame bad;
};

class OpeningTriesHeldLogTest : public testing::TestWithParam<HeldRow> {
protected:
    static constexpr int kCommits = 10;
    static constexpr int64_t kFrameBytes = 24 + 4096;
    std::string path(const std::string& name) const { return folder_.path() + "/" + name; }
    vedtest::TemporaryFolder folder_{"ved-opening-tries-held"};
};

TEST_P(OpeningTriesHeldLogTest, ALogTheFileHoldsIsNeverReplayedOverIt) {
    namespace files = vedtest::sqlite_files;
    const HeldRow& row = GetParam();
    const std::string database = path("store.sqlite"), log = database + "-wal";
    // Each commit one row of a page and a half: several frames, the last the commit's.
    std::string commits;
    for (int commit = 1; commit <= kCommits; ++commit) commits += "INSERT INTO t VALUES (randomblob(6000));";
    const bool fold = row.copiedBy == CopiedBy::NothingAfterAFold;
    files::writeAndDie(database, [&](sqlite3* connection) {
        std::string sql = "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; CREATE TABLE t (x);" + commits;
        if (fold) sql += "PRAGMA wal_checkpoint(TRUNCATE);" + commits;
        if (row.copiedBy == CopiedBy::AutomaticCheckpoint) {
            sql += "PRAGMA wal_autocheckpoint = 1; INSERT INTO t VALUES (randomblob(6000));";
        }
        sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, nullptr);
        if (row.copiedBy == CopiedBy::PartlyBehindAReader) {
            // Another connection reads the first commits while later ones come, and a checkpoint
            // copies what it may; both are left open.
            sqlite3* reader = nullptr;
            sqlite3_open_v2(database.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr);
            sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM t;", nullptr, nullptr, nullptr);
            sqlite3_exec(connection, (commits + "PRAGMA wal_checkpoint(PASSIVE);").c_str(), nullptr, nullptr, nullptr);
        }
    });
    if (row.copiedBy == CopiedBy::OpeningCheck || row.copiedBy == CopiedBy::CheckThenIndexGone) {
        files::writeAndDie(database, [](sqlite3* connection) {
            sqlite3_exec(connection, "SELECT count(*) FROM t; PRAGMA wal_checkpoint(PASSIVE);", nullptr, nullptr,
                         nullptr);
        });
    }
    if (row.copiedBy == CopiedBy::CheckThenIndexGone) std::filesystem::remove(database + "-shm");
    const bool partly = row.copiedBy == CopiedBy::PartlyBehindAReader;
    const int rows = fold || partly                                  ? 2 * kCommits
                     : row.copiedBy == CopiedBy::AutomaticCheckpoint ? kCommits + 1
                                                                     : kCommits;
    // The frames a checkpoint copied, as the index counts them.
    uint32_t copiedFrames = 0;
    {
        std::ifstream index(database + "-shm", std::ios::binary);
        index.seekg(96);
        index.read(reinterpret_cast<char*>(&copiedFrames), sizeof copiedFrames);
    }
    if (partly) ASSERT_GT(copiedFrames, 0u);
    ASSERT_TRUE(std::filesystem::exists(log));

    // The frames as the log holds them: which end a commit, and which page each holds.
    std::vector<bool> commitFrames;
    std::vector<uint32_t> pages;
    {
        std::ifstream file(log, std::ios::binary);
        const auto frames = (int64_t(std::filesystem::file_size(log)) - 32) / kFrameBytes;
        for (int64_t frame = 0; frame < frames; ++frame) {
            unsigned char header[24] = {};
            file.seekg(32 + frame * kFrameBytes);
            file.read(reinterpret_cast<char*>(header), sizeof header);
            commitFrames.push_back((header[4] | header[5] | header[6] | header[7]) != 0);
            pages.push_back(uint32_t(header[0]) << 24 | uint32_t(header[1]) << 16 | uint32_t(header[2]) << 8 |
                            header[3]);
        }
    }
    ASSERT_GT(commitFrames.size(), size_t(2 * kCommits));
    size_t bad = 0;
    switch (row.bad) {
        case BadFrame::First: bad = 0; break;
        case BadFrame::Last: bad = commitFrames.size() - 1; break;
        case BadFrame::MiddleOfACommit:
        case BadFrame::ACommit:
            bad = commitFrames.size() / 2;
            while (commitFrames[bad] != (row.bad == BadFrame::ACommit)) ++bad;
            break;
    }
    const int64_t badByte = 32 + int64_t(bad) * kFrameBytes + 1024;
    const auto commitsBefore = std::count(commitFrames.begin(), commitFrames.begin() + int64_t(bad), true);
    // Without the index, the file's pages tell that it holds every commit only where the last version
    // of each page reads: here, where a later frame holds the bad frame's page again.
    const bool pageHeldLater = std::find(pages.begin() + int64_t(bad) + 1, pages.end(), pages[bad]) != pages.end();
    // A cut keeps the inserts before the bad frame: after the fold's, or after the table's commit.
    const bool cut = (fold && commitsBefore > 0) || (partly && bad >= copiedFrames);

    ScopedFaultySqliteVfs vfs;
    ASSERT_TRUE(vfs.failReadsOf(log, SQLITE_IOERR_READ, badByte, badByte + 512));
    files::Connection connection;
    std::optional<sqlite::LogAside> said;
    sqlite::OpeningTries opening;
    opening.open = [&] {
        sqlite3* opened = nullptr;
        (void)sqlite3_open_v2(database.c_str(), &opened, SQLITE_OPEN_READWRITE, nullptr);
        connection.reset(opened);
        if (files::query(opened, "SELECT count(*) FROM t").starts_with("error")) {
            connection.reset();
            return TryVerdict::Failed;
        }
        return TryVerdict::Opened;
    };
    opening.logGoesAside = [&](const sqlite::LogAside& aside, foundation::Error*) {
        said = aside;
        return true;
    };
    if (partly && !cut) {
        // A full disk at the second page written into the file: the log and its index stay as they
        // were, and the next opening writes every page again.
        vfs.failNth(Operation::Write, 2, SQLITE_FULL, Persistence::Once);
        const auto full = sqlite::openWithTries(database, opening);
        EXPECT_EQ(full.decision, OpenDecision::Failed) << full.reason;
        EXPECT_FALSE(said.has_value()) << "the log stays";
        EXPECT_FALSE(std::filesystem::exists(log + ".corrupt"));
        // The store opens the file once more as it is, which makes the index anew.
        EXPECT_TRUE(files::query(files::open(database).get(), "SELECT count(*) FROM t").starts_with("error"));
        const auto kept = sqlite::readLogIndex(database);
        ASSERT_TRUE(kept.has_value());
        EXPECT_EQ(kept->copied, copiedFrames);
    }

    const auto outcome = sqlite::openWithTries(database, opening);

    ASSERT_EQ(outcome.decision, OpenDecision::OpenedWithoutLog) << outcome.reason;
    ASSERT_TRUE(said.has_value());
    const int expected = fold ? kCommits + int(commitsBefore) : cut ? int(commitsBefore) - 1 : rows;
    EXPECT_EQ(files::query(connection.get(), "PRAGMA integrity_check; SELECT count(*) FROM t"),
              "ok\n" + std::to_string(expected) + "\n");
    EXPECT_TRUE(std::filesystem::exists(log + ".corrupt")) << "the log itself kept aside";
    EXPECT_FALSE(std::filesystem::exists(log + ".index")) << "what its index said goes with it";
    const bool told = row.copiedBy == CopiedBy::OpeningCheck || row.copiedBy == CopiedBy::AutomaticCheckpoint ||
                      (row.copiedBy == CopiedBy::CheckThenIndexGone && pageHeldLater) || (partly && !cut);
    if (told) {
        EXPECT_TRUE(said->fileHoldsIt);
        EXPECT_EQ(said->how, sqlite::LogGoes::Whole);
        EXPECT_EQ(said->framesLost, 0);
    }
    if (row.copiedBy == CopiedBy::CheckThenIndexGone && !told) {
        EXPECT_FALSE(said->fileHoldsIt);
        EXPECT_EQ(said->how, sqlite::LogGoes::Whole) << "never cut over the file";
    }
    EXPECT_EQ(said->fileMayHoldThem, row.copiedBy == CopiedBy::CheckThenIndexGone && !told)
        << "its frames are said lost outright only where the index or the file's pages tell";
    if (cut) EXPECT_EQ(said->how, sqlite::LogGoes::Cut);
    connection.reset();
}

INSTANTIATE_TEST_SUITE_P(Cases, OpeningTriesHeldLogTest, testing::ValuesIn([] {
                             std::vector<HeldRow> rows;
                             const std::pair<const char*, CopiedBy> copies[] = {
                                 {"OpeningCheck", CopiedBy::OpeningCheck},
                                 {"AutomaticCheckpoint", CopiedBy::AutomaticCheckpoint},
                                 {"CheckThenIndexGone", CopiedBy::CheckThenIndexGone},
                                 {"NothingAfterAFold", CopiedBy::NothingAfterAFold},
                                 {"PartlyBehindAReader", CopiedBy::PartlyBehindAReader}};
                             const std::pair<const char*, BadFrame> frames[] = {
                                 {"First", BadFrame::First},
                                 {"MiddleOfACommit", BadFrame::MiddleOfACommit},
                                 {"ACommit", BadFrame::ACommit},
                                 {"Last", BadFrame::Last}};
                             static std::vector<std::string> names;
                             names.reserve(std::size(copies) * std::size(frames));
                             for (const auto& [copyName, copy] : copies) {
                                 for (const auto& [frameName, frame] : frames) {
                                     names.push_back(std::string(copyName) + "_BadSectorUnder" + frameName);
                                     rows.push_back({names.back().c_str(), copy, frame});
                                 }
                             }
                             return rows;
                         }()),
                         [](const testing::TestParamInfo<HeldRow>& info) { return std::string(info.param.name); });

}  // namespace
