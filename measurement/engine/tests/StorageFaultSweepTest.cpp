// The engine's storage paths on a disk whose every file operation fails in turn, once and
// from then on: a run of logged events, and a user property set with them, stored under one
// commit, and stored events bundled into the upload queue. Whatever fails, the file stays sound,
// every event (and the property) the engine found stored is still there after a relaunch (or in
// the queue), and an event or a property lost is said. And a start on a database file whose reads
// keep failing, as a bad sector under it makes them, which gets a new file with the calls the
// intake log held.

#include <gtest/gtest.h>

#include <filesystem>

#include "measurement/engine/DAVIntakeLog.h"
#include "measurement/engine/DAVIntakeRecord.h"
#include "measurement/engine/DAVMeasurement.h"
#include "measurement/engine/tests/EngineFixture.h"
#include "platform/foundation/Container.h"
#include "testing/FaultSweep.h"

namespace vedtest::measurement {
namespace {

class DAVStorageFaultSweepTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        // Bundles are made for an app: its identifier comes from the bundle.
        writeInfoPlist({{"CFBundleIdentifier", foundation::Value("com.example.app")}});
    }
    void TearDown() override {
        relaunchApp();  // closes the database before the VFS goes
        EngineFixture::TearDown();
    }

    // A started engine on a new file, on a sound disk.
    void startOnNewFile() {
        relaunchApp();
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(path_ + suffix);
        start();
        log_.clear();
    }
    // The events, each a call held in memory alone (the log took none), then, where asked, the
    // user property "p" set as such a call.
    void logEvents(int count, bool thenAProperty = false) {
        for (int i = 0; i < count; ++i) {
            engine_->logEvent({DAVEvent::initWithOrigin(foundation::Value("app"), true, foundation::Value("e"),
                                                        clock().now(), 0, {{"n", foundation::Value(int64_t(i))}})});
        }
        if (thenAProperty) {
            engine_->setUserAttribute(
                DAVUserAttribute::initWithOrigin("app", "p", DAVValue::initWithString("v"), clock().now()));
        }
        finishWork();
    }
    // The stored raw events "e" by their "n", as the engine's own connection finds them.
    std::string storedEvents(const std::string& table = "raw_events") {
        std::string found;
        engine_->scheduler()->dispatchSyncOnWorkerQueueBlockID("test", [&] {
            const std::string where = table == "raw_events"        ? " WHERE name = 'e'"
                                      : table == "user_attributes" ? " WHERE name = 'p'"
                                                                   : "";
            auto rows = engine_->database()->sqliteStore()->recordsForQuery(
                "SELECT count(*) AS n FROM " + table + where, {}, nullptr);
            found = rows && rows->size() == 1 ? rows->front().at("n").description() : "(unreadable)";
        });
        return found;
    }
    // The reports of events lost: the calls held in memory only (as these are) of a run whose
    // commit failed, counted by the intake (the store's own line, 34030, claims no loss: logged
    // calls are taken from the log again), or an event whose own transaction the store or the
    // intake could not complete.
    size_t lossesLogged() {
        settle();
        size_t said = 0;
        for (const char* code :
             {"I-ZUD023210", "I-ZUD034010", "I-ZUD034008", "I-ZUD023068", "I-ZUD023069", "I-ZUD023071"}) {
            said += logged(code);
        }
        return said;
    }

    // The calls "e" a killed process logged and never stored, as its intake log holds them.
    static void leaveLoggedCalls(int count) {
        std::string error;
        auto log = DAVIntakeLog::open(foundation::Container::rootPath(), &error);
        ASSERT_TRUE(log) << error;
        for (int i = 0; i < count; ++i) {
            const DAVIntakeRecord call =
                DAVIntakeEventRecord{"app", true, "e", {{"n", foundation::Value(int64_t(i))}}, 1'700'000'000.0 + i, {}};
            ASSERT_TRUE(log->append(DAVIntakeRecordKindOf(call), *DAVEncodeIntakeRecord(call)));
        }
        log->keepCount();
    }

    ScopedFaultySqliteVfs disk_;
};

TEST_F(DAVStorageFaultSweepTest, ARunOfEventsIsKeptWholeOrItsLossIsSaid) {
    constexpr int kEvents = 4;
    const int64_t runs = sweepFaults(
        disk_, [&] { startOnNewFile(); }, [&] { logEvents(kEvents, true); },
        [&](const InjectedFault& fault) {
            const std::string stored = storedEvents();
            const std::string property = storedEvents("user_attributes");
            if (stored != std::to_string(kEvents) || property != "1") {
                EXPECT_GT(lossesLogged(), 0u)
                    << fault.description() << ": events " << stored << ", property " << property;
            }
            relaunchApp();
            EXPECT_EQ(sql("PRAGMA integrity_check;"), "ok\n") << fault.description();
            EXPECT_EQ(sql("SELECT count(*) FROM raw_events WHERE name = 'e';"), stored + "\n")
                << fault.description() << ": what the engine found stored is what the next launch finds";
            EXPECT_EQ(sql("SELECT count(*) FROM user_attributes WHERE name = 'p';"), property + "\n")
                << fault.description();
        });
    EXPECT_GT(runs, 0);
}

TEST_F(DAVStorageFaultSweepTest, BundlingMovesEveryEventIntoTheQueueOrLeavesThemAll) {
    constexpr int kEvents = 3;
    bool bundled = false;
    const int64_t runs = sweepFaults(
        disk_,
        [&] {
            startOnNewFile();
            logEvents(kEvents);
            ASSERT_EQ(storedEvents(), std::to_string(kEvents));
        },
        [&] {
            engine_->scheduler()->dispatchSyncOnWorkerQueueBlockID("test", [&] {
                bundled = false;
                while (engine_->partsForTesting().uploader.bundleRawEvents()) bundled = true;
            });
        },
        [&](const InjectedFault& fault) {
            relaunchApp();
            EXPECT_EQ(sql("PRAGMA integrity_check;"), "ok\n") << fault.description();
            const std::string raw = sql("SELECT count(*) FROM raw_events WHERE name = 'e';");
            const std::string queued = sql("SELECT count(*) FROM queue;");
            if (bundled) {
                EXPECT_NE(queued, "0\n") << fault.description();
            }
            EXPECT_TRUE((raw == "3\n" && queued == "0\n") || (raw == "0\n" && queued != "0\n"))
                << fault.description() << ": raw " << raw << " queued " << queued;
        });
    EXPECT_GT(runs, 0);
}

// Reads of the file that fail every time under its header (a bad sector) failed every start's
// set-up (34023), so that no call of those runs, nor any the intake log held, was ever stored; one
// EIO there had the file deleted as damage, without a word of the read. Whatever the read answers,
// the file is now made anew, said with the read that keeps failing, and the calls waiting in the
// intake log are stored in it, once.
TEST_F(DAVStorageFaultSweepTest, ADatabaseFileWhoseReadsKeepFailingIsMadeAnewWithTheLoggedCalls) {
    constexpr int kCalls = 3;
    for (const int code : {SQLITE_IOERR_CORRUPTFS, SQLITE_IOERR_READ}) {
        SCOPED_TRACE(code);
        startOnNewFile();
        logEvents(2);  // stored in the file that goes
        relaunchApp();
        leaveLoggedCalls(kCalls);
        // Held by a second name, the failing file keeps its inode: the new file cannot take it over.
        std::filesystem::create_hard_link(path_, temporaryPath() + "/held-" + std::to_string(code));
        ASSERT_TRUE(disk_.failReadsOf(path_, code, 0, 512));
        log_.clear();
        firstOpenBehind_ = false;  // the engine's set-up opens the file first
        start();
        EXPECT_EQ(storedEvents(), std::to_string(kCalls));
        settle();
        EXPECT_EQ(logged("I-ZUD034023"), 0u);
        const auto said = log_.entriesWithCode("I-ZUD034025");
        ASSERT_EQ(said.size(), 1u);
        EXPECT_NE(said[0].message.find("a read of " + path_ + " at byte 0 keeps failing"), std::string::npos)
            << said[0].message;
        relaunchApp();
        disk_.lift();
        EXPECT_EQ(sql("PRAGMA integrity_check; SELECT count(*) FROM raw_events WHERE name = 'e';"),
                  "ok\n" + std::to_string(kCalls) + "\n");
        start();
        EXPECT_EQ(storedEvents(), std::to_string(kCalls)) << "not taken in again";
        firstOpenBehind_ = true;
    }
}

}  // namespace
}  // namespace vedtest::measurement
