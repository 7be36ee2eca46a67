#include "platform/sqlite/OpeningTries.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/foundation/ReadAgain.h"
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
    DatabaseOnce,     // its first read, once: read again, it reads through
    DatabaseAlways,   // every read of the database file
    LogAlways,        // every read after the database file's: the log's
    LogAlwaysAsBusy,  // the same, answered busy: says nothing of the bytes
};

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
                case Fault::LogAlways:
                    vfs.failNth(Operation::Read, 2, SQLITE_IOERR_CORRUPTFS, Persistence::FromThenOn);
                    break;
                case Fault::LogAlwaysAsBusy:
                    vfs.failNth(Operation::Read, 2, SQLITE_BUSY, Persistence::FromThenOn);
                    break;
            }
        }
        // The try after the log went aside reads nothing the faults should fail.
        if (tries > foundation::kReadTries) vfs.lift();
        return verdict;
    };
    opening.logGoesAside = [&](int64_t frames, const std::string& reason) {
        framesSaid = frames;
        EXPECT_NE(reason.find(database + "-wal"), std::string::npos) << reason;
        EXPECT_TRUE(std::filesystem::exists(database + "-wal")) << "said before it goes";
    };

    const auto outcome = sqlite::openWithTries(database, opening);

    EXPECT_EQ(outcome.decision, c.decision) << outcome.reason;
    EXPECT_EQ(tries, c.tries);
    EXPECT_TRUE(std::filesystem::exists(database)) << "the store alone decides what becomes of the file";
    EXPECT_EQ(std::filesystem::exists(database + "-wal.corrupt"), c.logAside);
    if (c.logAside) {
        EXPECT_FALSE(std::filesystem::exists(database + "-wal"));
        EXPECT_FALSE(std::filesystem::exists(database + "-shm"));
        EXPECT_EQ(framesSaid, 3) << "two whole frames and a cut one";
    } else {
        EXPECT_EQ(framesSaid, -1);
        EXPECT_EQ(std::filesystem::exists(database + "-wal"), c.withLog);
    }
    if (c.decision == OpenDecision::Unreadable)
        EXPECT_NE(outcome.reason.find(database + " at byte 0"), std::string::npos);
}

const TryVerdict Opened = TryVerdict::Opened, Failed = TryVerdict::Failed, Damaged = TryVerdict::Damaged,
                 Refused = TryVerdict::Refused;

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
        Case{"DamageEveryTryEveryByteRead", {Damaged}, true, Fault::None, OpenDecision::Damaged, 3, false},
        Case{"DamageEveryTryAReadFailingOnce", {Damaged}, false, Fault::DatabaseOnce, OpenDecision::Damaged, 3, false},
        Case{"FailsEveryTryEveryByteRead", {Failed}, true, Fault::None, OpenDecision::Failed, 3, false},
        Case{"RefusedEveryTry", {Refused}, false, Fault::None, OpenDecision::Refused, 3, false},
        Case{"DatabaseReadsKeepFailing", {Failed}, true, Fault::DatabaseAlways, OpenDecision::Unreadable, 3, false},
        Case{"DamagedAndDatabaseReadsKeepFailing",
             {Damaged},
             false,
             Fault::DatabaseAlways,
             OpenDecision::Unreadable,
             3,
             false},
        Case{"LogReadsKeepFailing",
             {Failed, Failed, Failed, Opened},
             true,
             Fault::LogAlways,
             OpenDecision::OpenedWithoutLog,
             4,
             true},
        Case{"LogReadsKeepFailingAndTheMainFileIsDamaged",
             {Damaged, Damaged, Damaged, Damaged},
             true,
             Fault::LogAlways,
             OpenDecision::Damaged,
             4,
             true},
        Case{"LogReadsBusyEveryTime", {Failed}, true, Fault::LogAlwaysAsBusy, OpenDecision::Failed, 3, false}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
