// Upstream IDs across what a kill or a power cut leaves of the reliable store: an ID handed out
// is never handed out again, however the store's last commits were taken back.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "Vediriri/Messaging/VEDMessagingRmqIdFloor.h"
#include "Vediriri/Messaging/VEDMessagingRmqManager.h"
#include "Vediriri/Messaging/tests/StoreFixture.h"
#include "platform/dispatch/MainThread.h"
#include "platform/foundation/ScopedOverride.h"
#include "platform/sqlite/DatabaseFiles.h"
#include "testing/FaultySqliteVfs.h"
#include "testing/LogCut.h"
#include "testing/Program.h"

namespace vedtest::messaging {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSideFiles[] = {"", "-wal", "-shm"};

class RmqIdDurabilityTest : public StoreFixture {
protected:
    void TearDown() override {
        manager_.reset();  // closed before the VFS goes
        StoreFixture::TearDown();
    }

    std::unique_ptr<VEDMessagingRmqManager> start() {
        auto manager = std::make_unique<VEDMessagingRmqManager>("rmq2");
        manager->loadRmqId();
        return manager;
    }
    // A stanza saved under a new ID: the ID, or nothing when none was handed out.
    static std::optional<int64_t> saveNew(VEDMessagingRmqManager& manager) {
        DorevDataMessageStanza stanza;
        stanza.set_id("m");
        if (!manager.saveRmqMessage(stanza, nullptr)) return std::nullopt;
        return std::stoll(stanza.persistent_id());
    }
    // A run that sends `count` messages, each confirmed by the service, and is killed: its files
    // as they stand while its connection is open are kept at crashed(). Answers the IDs it used.
    std::set<int64_t> confirmedRunKilled(int count) {
        std::set<int64_t> used;
        manager_ = start();
        for (int i = 0; i < count; ++i) {
            const auto id = saveNew(*manager_);
            EXPECT_TRUE(id);
            if (!id) break;
            used.insert(*id);
            EXPECT_EQ(manager_->acknowledgeRmqIds({std::to_string(*id)}, nullptr), 1);
        }
        for (const char* suffix : kSideFiles) {
            EXPECT_TRUE(copyFileInAnotherProcess(supportFile() + suffix, crashed() + suffix));
        }
        manager_.reset();
        return used;
    }
    // The killed run's files back in place, as the next start finds them.
    void restoreKilledRun() const {
        for (const char* suffix : kSideFiles) {
            fs::remove(supportFile() + suffix);
            fs::copy_file(crashed() + suffix, supportFile() + suffix);
        }
    }
    std::string crashed() const { return temporaryPath() + "/crashed.sqlite"; }

    ScopedFaultySqliteVfs disk_;
    std::unique_ptr<VEDMessagingRmqManager> manager_;
};

// Confirmed messages across a block's end, then a power cut: the log loses the second half of
// its last generation, and with it the last messages stored and deleted. The next start's
// messages go out under IDs never handed out before.
TEST_F(RmqIdDurabilityTest, NoIdHandedOutBeforeAPowerCutIsHandedOutAfterIt) {
    const std::set<int64_t> used = confirmedRunKilled(int(kVEDMessagingRmqIdBlock * 3 / 2));
    restoreKilledRun();
    ASSERT_GT(cutLogInItsGeneration(supportFile()), 1);
    manager_ = start();
    for (int i = 0; i < 20; ++i) {
        const auto id = saveNew(*manager_);
        ASSERT_TRUE(id);
        EXPECT_FALSE(used.contains(*id)) << *id << " was handed out before the cut";
    }
}

// The next start records its first block, waiting for the disk once, not for the messages
// after it. Killed at each read, write, sync or truncation of the record (the commit, the copy
// of the log into the file), it leaves a sound file whose next start begins above every ID
// handed out before, and above the block when the record was whole.
TEST_F(RmqIdDurabilityTest, AKillAtAnyStepOfTheRecordLeavesTheNextStartAboveEveryIdHandedOut) {
    const std::set<int64_t> used = confirmedRunKilled(5);
    ASSERT_FALSE(used.empty());
    using Operation = ScopedFaultySqliteVfs::Operation;
    // The record's operations, counted once.
    restoreKilledRun();
    manager_ = start();
    std::map<Operation, int64_t> counted;
    for (Operation operation : ScopedFaultySqliteVfs::kOperations) counted[operation] = -disk_.operations(operation);
    const auto first = manager_->nextRmqId();
    ASSERT_TRUE(first);
    for (Operation operation : ScopedFaultySqliteVfs::kOperations) counted[operation] += disk_.operations(operation);
    ASSERT_GT(counted[Operation::Sync], 0) << "the record waits for the disk";
    ASSERT_TRUE(saveNew(*manager_));  // begins the log anew, whose header SQLite syncs
    const int64_t syncs = disk_.operations(Operation::Sync);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(saveNew(*manager_));
    EXPECT_EQ(disk_.operations(Operation::Sync), syncs) << "the messages after it do not";
    manager_.reset();

    for (const auto& [operation, count] : counted) {
        for (int64_t nth = 1; nth <= count; ++nth) {
            SCOPED_TRACE(std::string(ScopedFaultySqliteVfs::nameOf(operation)) + " " + std::to_string(nth));
            restoreKilledRun();
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                dispatch::bindMainThread();  // the child's one thread, a new one to the kernel
                VEDMessagingRmqManager manager("rmq2");
                manager.loadRmqId();
                disk_.failNth(operation, nth, ScopedFaultySqliteVfs::kKillProcess,
                              ScopedFaultySqliteVfs::Persistence::Once);
                (void)manager.nextRmqId();
                _exit(0);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
            EXPECT_EQ(sqlite(supportFile(), "PRAGMA integrity_check;"), "ok\n");
            manager_ = start();
            const auto next = manager_->nextRmqId();
            ASSERT_TRUE(next);
            EXPECT_GT(*next, *used.rbegin());
            EXPECT_GE(*next, *first) << "the killed start handed out nothing below it";
            manager_.reset();
        }
    }
}

// A record that does not reach the disk hands out no ID, says so once while it lasts, and is
// tried again by every send; once one succeeds the IDs continue above every ID handed out.
TEST_F(RmqIdDurabilityTest, ARecordThatCannotReachTheDiskHandsOutNoId) {
    manager_ = start();
    const auto before = saveNew(*manager_);
    ASSERT_TRUE(before);
    manager_.reset();
    manager_ = start();  // a new start records a new block at its first send
    log_.clear();
    disk_.failSyncs(SQLITE_IOERR_FSYNC);
    for (int i = 0; i < 2; ++i) {
        DorevDataMessageStanza stanza;
        foundation::Error error;
        EXPECT_FALSE(manager_->saveRmqMessage(stanza, &error));
        EXPECT_EQ(error.code, 1004);
        EXPECT_FALSE(stanza.has_persistent_id());
    }
    EXPECT_EQ(messagesWithCode("I-RAZ013020").size(), 1u) << "said once while it lasts";
    EXPECT_EQ(sqlite(supportFile(), "SELECT count(*) FROM outgoingRmqMessages;"), "1\n");
    disk_.lift();
    const auto after = saveNew(*manager_);
    ASSERT_TRUE(after);
    EXPECT_GT(*after, *before);
    manager_.reset();
    manager_ = start();
    EXPECT_GT(saveNew(*manager_).value_or(0), *after);
}

// A file whose reads keep failing under one sector keeps the messages that read, in a copy that
// takes its place. Killed at any write from the copy to the end of its open, or with the disk full
// from any of them on, and between the steps that are renames (the copy made, the file set aside,
// the copy moved into its place), the next start holds each message that read once, under its ID,
// and hands out IDs above them and the record.
TEST_F(RmqIdDurabilityTest, AKillOrAFullDiskWhileTheRowsThatReadAreKeptNeitherLosesNorRepeatsAMessage) {
    {
        VEDMessagingRmq2PersistentStore made("rmq2");
        foundation::Error error;
        ASSERT_TRUE(made.saveMessageWithRmqId(2004, 8, {4}, &error));
        ASSERT_TRUE(made.saveMessageWithRmqId(2005, 8, {5}, &error));
        ASSERT_TRUE(made.updateLastOutgoingRmqId(3003));
    }
    // A bad sector under the root page of an empty table.
    const int64_t page = std::stoll(sqlite(supportFile(), "PRAGMA page_size;"));
    const int64_t root =
        std::stoll(sqlite(supportFile(), "SELECT rootpage FROM sqlite_master WHERE name = 'incomingSyncMessages';"));
    const std::string original = temporaryPath() + "/original.sqlite";
    const std::string madeCopy = temporaryPath() + "/copy.sqlite";
    fs::copy_file(supportFile(), original);
    const std::string aside = supportFile() + ".corrupt";
    const std::string copy = supportFile() + ".readable";
    // The sector of the file, wherever it went, failing and nothing else.
    const auto badSectorOnly = [&] {
        disk_.lift();
        const std::string file = fs::exists(aside) ? aside : supportFile();
        ASSERT_TRUE(disk_.failReadsOf(file, SQLITE_IOERR_CORRUPTFS, (root - 1) * page, (root - 1) * page + 512));
    };
    // The file as it was, nothing beside it (a new file each time).
    const auto restore = [&] {
        (void)sqlite::removeDatabase(aside);
        VEDMessagingRmq2PersistentStore::removeDatabase("rmq2");
        fs::copy_file(original, supportFile());
        badSectorOnly();
    };
    const auto nextStartHoldsEachOnce = [&] {
        manager_ = start();
        std::vector<int64_t> held;
        manager_->scanWithRmqMessageHandler([&](int64_t id, int8_t, const foundation::Data&) { held.push_back(id); },
                                            {});
        EXPECT_EQ(held, (std::vector<int64_t>{2004, 2005}));
        EXPECT_GT(manager_->nextRmqId().value_or(0), 3003);
        manager_.reset();
        EXPECT_FALSE(foundation::FileManager::fileExistsAtPath(copy));
        EXPECT_TRUE(foundation::FileManager::fileExistsAtPath(aside));
    };
    using Operation = ScopedFaultySqliteVfs::Operation;
    restore();
    const int64_t before = disk_.operations(Operation::Write);
    manager_ = start();
    const int64_t writes = disk_.operations(Operation::Write) - before;
    manager_.reset();
    ASSERT_TRUE(foundation::FileManager::fileExistsAtPath(aside)) << "the file went aside";
    for (int64_t nth = 1; nth <= writes; ++nth) {
        SCOPED_TRACE("write " + std::to_string(nth));
        restore();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            dispatch::bindMainThread();
            disk_.failNth(Operation::Write, nth, ScopedFaultySqliteVfs::kKillProcess,
                          ScopedFaultySqliteVfs::Persistence::Once);
            VEDMessagingRmqManager killed("rmq2");
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
        // The first write after the renames: the copy as it was made, in its place.
        if (!fs::exists(madeCopy) && fs::exists(aside) && !fs::exists(copy)) fs::copy_file(supportFile(), madeCopy);
        nextStartHoldsEachOnce();

        restore();
        disk_.failNth(Operation::Write, nth, SQLITE_FULL, ScopedFaultySqliteVfs::Persistence::FromThenOn);
        { VEDMessagingRmqManager full("rmq2"); }
        badSectorOnly();  // room back
        nextStartHoldsEachOnce();
    }
    ASSERT_TRUE(fs::exists(madeCopy)) << "a write came after the renames";
    // The copy made, the file still in place: made again. The file aside, the copy beside it: moved in.
    for (const bool fileAside : {false, true}) {
        SCOPED_TRACE(fileAside ? "file aside" : "copy made");
        restore();
        if (fileAside) fs::rename(supportFile(), aside);
        fs::copy_file(madeCopy, copy);
        log_.clear();
        nextStartHoldsEachOnce();
        EXPECT_EQ(messagesWithCode("I-RAZ013026").size(), fileAside ? 1u : 0u);
        EXPECT_EQ(messagesWithCode("I-RAZ013011").size(), fileAside ? 0u : 1u);
    }
}

// A log whose reads keep failing goes aside at a start whose disk is full throughout: its lost
// commits may have recorded the last ID, and the clock's floor that takes the record's place cannot
// be written. The first start that can write it raises it and says so (13019), once, whatever full
// starts came between, and the starts after it say nothing; killed at any write or sync of that
// start, or its disk full from any of them on, the next one does it; so does a start after a kill
// between the loss's mark and the log's going, and one after a start that could not mark the loss
// and kept the log. Before, only the full start knew of the loss: the start with room went on from
// the old record, below the floor.
TEST_F(RmqIdDurabilityTest, AFloorOwedAcrossFullStartsIsRaisedOnceByTheFirstStartThatCanWriteIt) {
    ASSERT_FALSE(confirmedRunKilled(5).empty());
    const fs::path folder = fs::path(supportFile()).parent_path();
    const fs::path owed = temporaryPath() + "/owed";
    // Every file of the store's folder as `from` holds it, nothing else.
    const auto putBack = [&](const fs::path& from) {
        for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
        for (const auto& entry : fs::directory_iterator(from)) fs::copy(entry.path(), folder / entry.path().filename());
    };
    const auto fullStart = [&](bool badLog) {
        if (badLog) {
            const auto size = int64_t(fs::file_size(supportFile() + "-wal"));
            ASSERT_TRUE(disk_.failReadsOf(supportFile() + "-wal", SQLITE_IOERR_CORRUPTFS, size - 512, size));
        }
        disk_.failWrites(SQLITE_FULL);
        manager_ = start();
        EXPECT_EQ(saveNew(*manager_), std::nullopt) << "no ID without its record";
        manager_.reset();
        disk_.lift();
    };
    const auto raised = [&] {
        int said = 0;
        for (const auto& line : messagesWithCode("I-RAZ013019")) {
            said += line.find("could not be written") == std::string::npos;
        }
        return said;
    };
    // Two starts with room hand out IDs above the floor, the second saying nothing more: how many
    // lines said it raised.
    const auto startsWithRoomHoldTheFloor = [&](int64_t floor) {
        manager_ = start();
        EXPECT_GT(saveNew(*manager_).value_or(0), floor);
        manager_.reset();
        const int said = raised();
        manager_ = start();
        EXPECT_GT(saveNew(*manager_).value_or(0), floor);
        manager_.reset();
        EXPECT_EQ(raised(), said) << "said no more";
        return said;
    };
    const auto killedRunOnly = [&] {
        for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
        restoreKilledRun();
    };
    const std::string mark = VEDMessagingRmqFloorOwedMarkPath(supportFile());
    // What came before the starts with room.
    enum class Before { OneFullStart, ThreeFullStarts, AKillAfterTheMark, TheMarkRefused };
    const std::pair<const char*, Before> cases[] = {
        {"one full start", Before::OneFullStart},
        {"three full starts", Before::ThreeFullStarts},
        {"a kill between the loss's mark and the log's going", Before::AKillAfterTheMark},
        {"a start that could not mark the loss", Before::TheMarkRefused},
    };
    for (const auto& [what, before] : cases) {
        SCOPED_TRACE(what);
        killedRunOnly();
        const int64_t floor = VEDMessagingRmqIdClockFloor();
        log_.clear();
        const auto size = int64_t(fs::file_size(supportFile() + "-wal"));
        switch (before) {
            case Before::OneFullStart: fullStart(true); break;
            case Before::ThreeFullStarts:
                for (int i = 0; i < 3; ++i) fullStart(i == 0);
                break;
            // The log as it was, the loss marked: the next start cuts it again.
            case Before::AKillAfterTheMark:
                ASSERT_TRUE(VEDMessagingMarkRmqFloorOwed(supportFile(), nullptr));
                ASSERT_TRUE(disk_.failReadsOf(supportFile() + "-wal", SQLITE_IOERR_CORRUPTFS, size - 512, size));
                break;
            // Where the loss cannot be marked, the log stays with its commits, and the store does not open.
            case Before::TheMarkRefused: {
                const foundation::ScopedOverride<std::string> full(
                    foundation::FileManager::nextWriteFailurePathForTesting(), mark);
                ASSERT_TRUE(disk_.failReadsOf(supportFile() + "-wal", SQLITE_IOERR_CORRUPTFS, size - 512, size));
                manager_ = start();
                manager_.reset();
                EXPECT_FALSE(fs::exists(supportFile() + "-wal.corrupt"));
                EXPECT_EQ(int64_t(fs::file_size(supportFile() + "-wal")), size);
                EXPECT_FALSE(fs::exists(mark));
                EXPECT_EQ(messagesWithCode("I-RAZ013008").size(), 1u);
                EXPECT_TRUE(messagesWithCode("I-RAZ013014").empty()) << "nothing lost";
                break;
            }
        }
        EXPECT_EQ(fs::exists(mark), before != Before::TheMarkRefused) << "the loss marked";
        EXPECT_EQ(raised(), 0);
        EXPECT_EQ(startsWithRoomHoldTheFloor(floor), 1);
        EXPECT_TRUE(fs::exists(supportFile() + "-wal.corrupt")) << "the log went aside";
        EXPECT_FALSE(fs::exists(mark)) << "the floor raised";
        disk_.lift();
    }

    // The floor owed, as a full start left it.
    killedRunOnly();
    const int64_t floor = VEDMessagingRmqIdClockFloor();
    fullStart(true);
    fs::create_directory(owed);
    for (const auto& entry : fs::directory_iterator(folder)) fs::copy(entry.path(), owed / entry.path().filename());
    using Operation = ScopedFaultySqliteVfs::Operation;
    std::map<Operation, int64_t> counted;
    for (const Operation operation : {Operation::Write, Operation::Sync}) {
        counted[operation] = -disk_.operations(operation);
    }
    manager_ = start();
    ASSERT_TRUE(saveNew(*manager_));
    manager_.reset();
    for (auto& [operation, count] : counted) count += disk_.operations(operation);
    for (const auto& [operation, count] : counted) {
        for (int64_t nth = 1; nth <= count; ++nth) {
            SCOPED_TRACE(std::string(ScopedFaultySqliteVfs::nameOf(operation)) + " " + std::to_string(nth));
            putBack(owed);
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                dispatch::bindMainThread();
                disk_.failNth(operation, nth, ScopedFaultySqliteVfs::kKillProcess,
                              ScopedFaultySqliteVfs::Persistence::Once);
                {
                    VEDMessagingRmqManager killed("rmq2");
                    killed.loadRmqId();
                    (void)saveNew(killed);
                }
                _exit(0);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
            log_.clear();
            EXPECT_LE(startsWithRoomHoldTheFloor(floor), 1);
            EXPECT_FALSE(fs::exists(mark));

            putBack(owed);
            log_.clear();
            disk_.failNth(operation, nth, operation == Operation::Write ? SQLITE_FULL : SQLITE_IOERR_FSYNC,
                          ScopedFaultySqliteVfs::Persistence::FromThenOn);
            manager_ = start();
            (void)saveNew(*manager_);
            manager_.reset();
            disk_.lift();
            EXPECT_EQ(startsWithRoomHoldTheFloor(floor), 1) << "by the full start or the next";
            EXPECT_FALSE(fs::exists(mark));
        }
    }
}

}  // namespace
}  // namespace vedtest::messaging
