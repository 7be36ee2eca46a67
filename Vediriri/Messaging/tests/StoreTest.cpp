// The reliable message store on real files: where it finds or moves its file, how it
// upgrades what older versions left, and its operations.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include "Vediriri/Messaging/VEDMessagingErrors.h"
#include "Vediriri/Messaging/VEDMessagingRmq2StoreTables.h"
#include "Vediriri/Messaging/VEDMessagingRmqIdFloor.h"
#include "Vediriri/Messaging/VEDMessagingUtilities.h"
#include "Vediriri/Messaging/tests/StoreFixture.h"
#include "platform/dispatch/ProgrammingCheck.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ScopedOverride.h"
#include "platform/sqlite/DatabaseFiles.h"
#include "platform/sqlite/Library.h"
#include "platform/sqlite/LogRecovery.h"
#include "platform/uikit/UIApplication.h"
#include "testing/FaultySqliteVfs.h"
#include "testing/Program.h"
#include "testing/RefusedDatabaseHeaders.h"

namespace vedtest::messaging {
namespace {

using foundation::Data;
using foundation::FileManager;

using StoreLocationTest = StoreFixture;

constexpr const char kOldSchema[] =
    "CREATE TABLE outgoingRmqMessages (_id INTEGER PRIMARY KEY, rmq_id INTEGER, type INTEGER, ts INTEGER, data BLOB);"
    "CREATE TABLE lastrmqid (_id INTEGER PRIMARY KEY, rmq_id INTEGER);"
    "INSERT INTO outgoingRmqMessages (rmq_id, type, data) VALUES (4, 8, x'0102');"
    "INSERT INTO lastrmqid (_id, rmq_id) VALUES (1, 6);";

TEST_F(StoreLocationTest, AFirstStartCreatesTheFileWithItsFourTables) {
    VEDMessagingRmq2PersistentStore store("rmq2");
    EXPECT_EQ(store.currentDirectoryForTesting(), VEDMessagingRmqDirectoryApplicationSupport);
    EXPECT_EQ(words(sqlite(supportFile(), ".tables\n")),
              (std::vector<std::string>{"incomingSyncMessages", "lastrmqid", "outgoingRmqMessages", "s2dRmqIds_1"}));
    EXPECT_FALSE(FileManager::fileExistsAtPath(documentsFile()));
}

TEST_F(StoreLocationTest, AFileLeftInDocumentsMovesToApplicationSupport) {
    sqlite(documentsFile(), kOldSchema);
    VEDMessagingRmq2PersistentStore store("rmq2");
    EXPECT_EQ(store.currentDirectoryForTesting(), VEDMessagingRmqDirectoryApplicationSupport);
    EXPECT_FALSE(FileManager::fileExistsAtPath(documentsFile()));
    EXPECT_EQ(store.queryHighestRmqId(), 4);
}

TEST_F(StoreLocationTest, AFailedMoveKeepsUsingTheDocumentsFile) {
    sqlite(documentsFile(), kOldSchema);
    const foundation::ScopedOverride failure(FileManager::nextMoveFailureForTesting(),
                                             foundation::Error("NSCocoaErrorDomain", 513));
    VEDMessagingRmq2PersistentStore store("rmq2");
    EXPECT_EQ(store.currentDirectoryForTesting(), VEDMessagingRmqDirectoryDocuments);
    EXPECT_EQ(log_.entriesWithCode("I-RAZ013001").size(), 1u);
    EXPECT_TRUE(FileManager::fileExistsAtPath(documentsFile()));
    EXPECT_FALSE(FileManager::fileExistsAtPath(supportFile()));
    EXPECT_EQ(store.queryLastRmqId(), 6);
}

TEST_F(StoreLocationTest, WithFilesInBothPlacesTheDocumentsCopyGoes) {
    sqlite(documentsFile(), kOldSchema);
    sqlite(supportFile(), std::string(kOldSchema) + "INSERT INTO outgoingRmqMessages (rmq_id, type) VALUES (40, 8);");
    VEDMessagingRmq2PersistentStore store("rmq2");
    EXPECT_FALSE(FileManager::fileExistsAtPath(documentsFile()));
    EXPECT_EQ(store.queryHighestRmqId(), 40);
}

// A floor the Documents file owes (its log lost commits at a start that could not write it) goes
// with the file to Application Support, or to the file found there, and is raised there.
TEST_F(StoreLocationTest, AFloorOwedBesideTheDocumentsFileIsRaisedWhereTheStoreMoves) {
    for (const bool bothPlaces : {false, true}) {
        SCOPED_TRACE(bothPlaces ? "a file in both places" : "a file in Documents");
        VEDMessagingRmq2PersistentStore::removeDatabase("rmq2");
        log_.clear();
        sqlite(documentsFile(), kOldSchema);
        if (bothPlaces) sqlite(supportFile(), kOldSchema);
        ASSERT_TRUE(VEDMessagingMarkRmqFloorOwed(documentsFile(), nullptr));
        const int64_t floor = VEDMessagingRmqIdClockFloor();
        {
            VEDMessagingRmq2PersistentStore store("rmq2");
            EXPECT_EQ(store.currentDirectoryForTesting(), VEDMessagingRmqDirectoryApplicationSupport);
            EXPECT_GE(store.queryLastRmqId(), floor);
        }
        EXPECT_EQ(messagesWithCode("I-RAZ013019").size(), 1u);
        for (const auto& file : {documentsFile(), supportFile()}) {
            EXPECT_FALSE(FileManager::fileExistsAtPath(VEDMessagingRmqFloorOwedMarkPath(file))) << file;
        }
    }
}

TEST_F(StoreLocationTest, AnOlderFileIsUpgradedAndKeepsItsUpstreamRows) {
    sqlite(supportFile(), std::string(kOldSchema) +
                              "CREATE TABLE s2dRmqIds (_id INTEGER PRIMARY KEY, rmq_id INTEGER);"
                              "INSERT INTO s2dRmqIds (rmq_id) VALUES (77);");
    VEDMessagingRmq2PersistentStore store("rmq2");
    EXPECT_EQ(words(sqlite(supportFile(), ".tables\n")),
              (std::vector<std::string>{"incomingSyncMessages", "lastrmqid", "outgoingRmqMessages", "s2dRmqIds_1"}));
    EXPECT_EQ(store.queryHighestRmqId(), 4);
    EXPECT_EQ(store.queryLastRmqId(), 6);
    EXPECT_TRUE(store.unackedS2dRmqIds().empty());
}

TEST_F(StoreLocationTest, AnExistingFileWhoseTableCannotBeMadeKeepsEveryRow) {
    sqlite(supportFile(), std::string(kOldSchema) +
                              "CREATE TABLE s2dRmqIds_1 (_id INTEGER PRIMARY KEY, rmq_id TEXT);"
                              "INSERT INTO s2dRmqIds_1 (rmq_id) VALUES ('9');"
                              "CREATE INDEX incomingSyncMessages ON lastrmqid (rmq_id);");
    {
        VEDMessagingRmq2PersistentStore store("rmq2");
        EXPECT_EQ(log_.entriesWithCode("I-RAZ013010").size(), 1u);
        EXPECT_EQ(store.unackedS2dRmqIds(), std::vector<std::string>{"9"});
    }
    EXPECT_EQ(sqlite(supportFile(), "SELECT rmq_id FROM outgoingRmqMessages; SELECT rmq_id FROM lastrmqid;"), "4\n6\n");
}

TEST_F(StoreLocationTest, AFileThatCannotBeOpenedAnswersEveryOperationWithItsFailureValue) {
    ASSERT_TRUE(FileManager::createDirectoryAtPath(supportFile(), true));  // a folder where the file should be
    VEDMessagingRmq2PersistentStore store("rmq2");
    EXPECT_TRUE(log_.containsCode("I-RAZ013008"));
    foundation::Error error;
    EXPECT_FALSE(store.saveMessageWithRmqId(1, 8, {1}, &error));
    EXPECT_NE(error.code, 0);
    EXPECT_FALSE(store.saveUnackedS2dMessageWithRmqId("a"));
    EXPECT_FALSE(store.updateLastOutgoingRmqId(3));
    EXPECT_EQ(store.queryHighestRmqId(), std::nullopt) << "unknown, not 0";
    EXPECT_EQ(store.queryLastRmqId(), std::nullopt);
    EXPECT_TRUE(store.unackedS2dRmqIds().empty());
    EXPECT_EQ(store.deleteMessagesFromTable(kTableS2DRmqIds, {"a"}), 0);
    EXPECT_EQ(store.querySyncMessageWithRmqID("a"), std::nullopt);
    foundation::Error syncError;
    EXPECT_FALSE(store.saveSyncMessageWithRmqID("a", 1, true, false, &syncError));
    EXPECT_EQ(syncError.domain, kVEDMessagingDomain);
    EXPECT_EQ(syncError.userInfo.at("error"), foundation::Value("Failed to save sync message to store."));
    EXPECT_EQ(store.deleteExpiredOrFinishedSyncMessages(&syncError), 0);
    EXPECT_EQ(syncError.userInfo.at("error"),
              foundation::Value("Failed to save delete expired sync messages from store."));
    syncError = {};
    EXPECT_FALSE(store.updateSyncMessageViaAPNSWithRmqID("a", &syncError));
    EXPECT_EQ(syncError.userInfo.at("error"), foundation::Value("Failed to update sync message"));
    EXPECT_FALSE(store.deleteSyncMessageWithRmqID("a"));
    bool scanned = false;
    store.scanOutgoingRmqMessagesWithHandler([&](int64_t, int8_t, const Data&) { scanned = true; });
    EXPECT_FALSE(scanned);
    EXPECT_TRUE(log_.containsCode("I-RAZ013006"));
}

// What sits at the store's path, as bytes (an empty text: no file).
std::string fileBytes(const std::string& path) {
    auto bytes = FileManager::contentsAtPath(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

void writeBytes(const std::string& path, const std::string& bytes) {
    ASSERT_TRUE(FileManager::writeAtomically(path, bytes));
}

TEST_F(StoreLocationTest, AFileThatIsNoStoreIsMovedAsideWithItsJournalsAndReplaced) {
    // A store of several pages, cut short: its rows cannot be read back.
    const std::string scratch = temporaryPath() + "/scratch.sqlite";
    std::string filled = kOldSchema;
    for (int i = 0; i < 40; ++i) filled += "INSERT INTO outgoingRmqMessages (rmq_id, data) VALUES (9, zeroblob(1000));";
    sqlite(scratch, filled);
    const std::string truncated = fileBytes(scratch).substr(0, 8192);
    ASSERT_TRUE(FileManager::removeItemAtPath(scratch));
    sqlite(scratch, "CREATE TABLE outgoingRmqMessages (_id INTEGER PRIMARY KEY, payload BLOB);");
    const std::string otherDatabase = fileBytes(scratch);

    const std::string damagedSchema = temporaryPath() + "/schema.sqlite";
    sqlite(damagedSchema, std::string(kOldSchema) + vedtest::kUnparsableFirstTable);
    const std::string unparsable = fileBytes(damagedSchema);

    ASSERT_TRUE(FileManager::removeItemAtPath(scratch));
    sqlite(scratch, kOldSchema);
    const std::string sound = fileBytes(scratch);

    // A store that handed out IDs up to its record, 3003, with two messages queued.
    {
        VEDMessagingRmq2PersistentStore made("rmq2");
        foundation::Error error;
        ASSERT_TRUE(made.saveMessageWithRmqId(2004, 8, {4}, &error));
        ASSERT_TRUE(made.saveMessageWithRmqId(2005, 8, {5}, &error));
        ASSERT_TRUE(made.updateLastOutgoingRmqId(3003));
    }
    const std::string queued = fileBytes(supportFile());
    const auto rootSector = [&](const std::string& table) {
        const int64_t page = std::stoll(sqlite(supportFile(), "PRAGMA page_size;"));
        const int64_t root =
            std::stoll(sqlite(supportFile(), "SELECT rootpage FROM sqlite_master WHERE name = '" + table + "';"));
        return std::pair<int64_t, int64_t>{(root - 1) * page, (root - 1) * page + 512};
    };
    const auto underEmptyTable = rootSector(kTableSyncMessages);
    const auto underRecord = rootSector(kTableLastRmqId);
    (void)sqlite::removeDatabase(supportFile());

    struct Case {
        std::string name;
        std::string bytes;
        // What the reads of the bad sector answer (0: they pass).
        int readsFailing = 0;
        // Where: these bytes of the file (none: its first sector). Its rows that read are kept.
        std::optional<std::pair<int64_t, int64_t>> badSector = std::nullopt;
        std::vector<int64_t> kept = {};
        bool recordKept = false;  // else new IDs start above the clock's floor
        const char* unread = "";  // the table the line says could not be read
    };
    std::vector<Case> cases = {
        {"empty", ""},
        {"truncated", truncated},
        {"not a database", std::string(2000, 'x')},
        {"a database without the upstream columns", otherDatabase},
        // Under its header. Before, the first as damage and the second kept, every statement failing at every
        // start.
        {"a store whose reads keep failing, as SQLite takes EIO", sound, SQLITE_IOERR_CORRUPTFS},
        {"a store whose reads keep failing with another read error", sound, SQLITE_IOERR_READ},
        // Before, set aside with their messages, none of them sent.
        {"a store with a bad sector under the root page of an empty table",
         queued,
         SQLITE_IOERR_CORRUPTFS,
         underEmptyTable,
         {2004, 2005},
         true,
         kTableSyncMessages},
        {"a store with a bad sector under the root page of its last-ID record",
         queued,
         SQLITE_IOERR_CORRUPTFS,
         underRecord,
         {2004, 2005},
         false,
         kTableLastRmqId},
    };
    for (uint32_t encoding : vedtest::kTextEncodingsOfDamagedSchemas) {
        cases.push_back({"a schema that does not parse, text encoding " + std::to_string(encoding),
                         vedtest::withTextEncoding(unparsable, encoding)});
    }
    for (const auto& [name, bytes, readsFailing, badSector, kept, recordKept, unread] : cases) {
        SCOPED_TRACE(name);
        log_.clear();
        writeBytes(supportFile(), bytes);
        writeBytes(supportFile() + "-wal", "stale log");
        writeBytes(supportFile() + "-journal", "stale journal");
        const int64_t floor = VEDMessagingRmqIdClockFloor();
        int64_t recorded = 0;
        // The file keeps failing wherever it goes (its set-aside copy too), and the new one reads.
        vedtest::ScopedFaultySqliteVfs disk;
        if (readsFailing) {
            const auto sector = badSector.value_or(std::pair<int64_t, int64_t>{0, 512});
            ASSERT_TRUE(disk.failReadsOf(supportFile(), readsFailing, sector.first, sector.second));
        }
        {
            VEDMessagingRmq2PersistentStore store("rmq2");
            // What the file handed out cannot be read: new IDs start above the clock's floor.
            if (recordKept) {
                EXPECT_EQ(store.queryLastRmqId(), 3003);
            } else {
                EXPECT_GE(store.queryLastRmqId(), floor);
            }
            foundation::Error error;
            ASSERT_TRUE(store.saveMessageWithRmqId(12, 8, {7}, &error)) << error.domain;
            std::vector<int64_t> scanned;
            store.scanOutgoingRmqMessagesWithHandler([&](int64_t id, int8_t, const Data&) { scanned.push_back(id); });
            std::vector<int64_t> expected = {12};
            expected.insert(expected.end(), kept.begin(), kept.end());
            EXPECT_EQ(scanned, expected) << "the messages that read are kept";
            recorded = store.queryLastRmqId().value_or(0) + 12;
            EXPECT_TRUE(store.updateLastOutgoingRmqId(recorded));
            EXPECT_TRUE(store.saveUnackedS2dMessageWithRmqId("a"));
        }
        const auto aside = messagesWithCode("I-RAZ013011");
        EXPECT_EQ(aside.size(), 1u);
        for (const auto& line : aside) {
            EXPECT_EQ(line.find("its reads keep failing") != std::string::npos, readsFailing != 0) << line;
            EXPECT_NE(line.find(unread), std::string::npos) << "it says what could not be read: " << line;
        }
        // A record that could not be read is lost, and IDs go on above the clock's floor.
        EXPECT_EQ(messagesWithCode("I-RAZ013019").size(), readsFailing && !recordKept ? 1u : 0u);
        EXPECT_TRUE(FileManager::fileExistsAtPath(supportFile() + ".corrupt"));
        EXPECT_EQ(fileBytes(supportFile() + ".corrupt"), bytes) << "kept as it was";
        // The old journals went with it (or SQLite dropped them while reading): none is left
        // to be applied to the new file.
        EXPECT_NE(fileBytes(supportFile() + "-wal"), "stale log");
        EXPECT_NE(fileBytes(supportFile() + "-journal"), "stale journal");
        {
            VEDMessagingRmq2PersistentStore next("rmq2");  // the next start finds its new file sound
            EXPECT_EQ(next.queryLastRmqId(), recorded);
        }
        EXPECT_EQ(log_.entriesWithCode("I-RAZ013011").size(), 1u) << "logged once";
        EXPECT_FALSE(FileManager::fileExistsAtPath(supportFile() + ".readable"));
        for (const char* suffix : {"", ".corrupt", ".corrupt-wal", ".corrupt-shm", ".corrupt-journal"}) {
            (void)FileManager::removeItemAtPath(supportFile() + suffix);
        }
    }
}

// One field of the header changed, as storage damage can change it: SQLite refuses the file for
// good (every statement fails, or it opens the file read-only), though its messages are whole.
// The file goes aside, messages kept, and a new one serves.
TEST_F(StoreLocationTest, AFileWhoseHeaderSQLiteRefusesIsMovedAsideAndANewOneServes) {
    for (const auto& c : vedtest::kRefusedDatabaseHeaders) {
        SCOPED_TRACE(c.what);
        for (const char* suffix : {"", ".corrupt", ".corrupt-wal", ".corrupt-shm"}) {
            (void)FileManager::removeItemAtPath(supportFile() + suffix);
        }
        {
            VEDMessagingRmq2PersistentStore store("rmq2");
            for (int64_t id = 1; id <= 3; ++id) ASSERT_TRUE(store.saveMessageWithRmqId(id, 8, {1, 2}, nullptr));
            ASSERT_TRUE(store.recordLastRmqIdDurably(5000));  // IDs the service may have seen
        }
        std::string bytes = fileBytes(supportFile());
        const char original = bytes.at(c.offset);
        bytes[c.offset] = c.value;
        writeBytes(supportFile(), bytes);
        log_.clear();
        int64_t recorded = 0;
        {
            VEDMessagingRmq2PersistentStore store("rmq2");
            // New IDs start above those of the file set aside, read from it or above the clock.
            EXPECT_GE(store.queryLastRmqId(), 5000);
            EXPECT_EQ(messagesWithCode("I-RAZ013023").size(), 1u);
            foundation::Error error;
            EXPECT_TRUE(store.saveMessageWithRmqId(12, 8, {7}, &error)) << error.domain;
            std::vector<int64_t> scanned;
            store.scanOutgoingRmqMessagesWithHandler([&](int64_t id, int8_t, const Data&) { scanned.push_back(id); });
            EXPECT_EQ(scanned, std::vector<int64_t>{12});
            recorded = store.queryLastRmqId().value_or(0) + 12;
            EXPECT_TRUE(store.updateLastOutgoingRmqId(recorded));
        }
        EXPECT_EQ(VEDMessagingRmq2PersistentStore("rmq2").queryLastRmqId(), recorded) << "the next start finds it";
        EXPECT_FALSE(log_.containsCode("I-RAZ013006"));
        EXPECT_FALSE(log_.containsCode("I-RAZ013022"));
        EXPECT_FALSE(log_.containsCode("I-RAZ013011")) << "not said to be unreadable";
        // Said once at error level, with where the file went and what SQLite refuses in it.
        const auto said = log_.entriesWithCode("I-RAZ013021");
        EXPECT_EQ(said.size(), 1u);
        for (const auto& line : said) {
            EXPECT_EQ(line.level, utilities::VZULoggerLevelError);
            EXPECT_NE(line.message.find(supportFile() + ".corrupt"), std::string::npos) << line.message;
            EXPECT_NE(line.message.find(c.refusal), std::string::npos) << line.message;
        }
        // The copy holds every message: with the field put back, it reads as before.
        std::string aside = fileBytes(supportFile() + ".corrupt");
        EXPECT_GT(aside.size(), c.offset) << "set aside";
        if (aside.size() <= c.offset) continue;
        aside[c.offset] = original;
        writeBytes(supportFile() + ".corrupt", aside);
        EXPECT_EQ(sqlite(supportFile() + ".corrupt", "SELECT group_concat(rmq_id) FROM outgoingRmqMessages;"),
                  "1,2,3\n");
    }
}

// What a crash leaves, with its log damaged: the messages of the frames SQLite cannot take up
// are lost, and that is said with their number. A read that fails once is read again and loses
// nothing; a log whose reads keep failing under its last frame is read as if cut there: it goes
// aside, its readable commits kept as the log, the frames past them said lost before it goes, and
// the file serves with the messages of every commit before that frame, new IDs above the clock's
// floor, as the last ID may have been recorded in the lost commit. Before, either failure set the
// file aside, its messages never sent, and then the log went whole. A log none of whose reads
// succeed, beside a file that reads, is a bad spot over the log, not a failing device: it goes
// aside whole, its frames said lost, and the file serves (before, every start failed, 13008). A
// log that a start's check copied into the file before a kill goes aside whole at no cost
// wherever the bad sector lies; before, it was cut there and its older frames replayed over the
// file, and confirmed messages came back. Its index gone, the file's pages tell the same where the
// last version of each page reads; before, all its frames were said lost and IDs jumped to the
// floor, though none was. Where the bad sector lies under the last version of a page, nothing tells
// whether the file holds the log: it goes aside whole, IDs go above the floor, and its frames are
// said lost unless the file holds them, as where no read of the log succeeds; before, they were said
// lost outright, though none was.
TEST_F(StoreLocationTest, FramesLostFromADamagedLogAreSaidWithTheirNumber) {
    namespace fs = std::filesystem;
    using Operation = vedtest::ScopedFaultySqliteVfs::Operation;
    using Persistence = vedtest::ScopedFaultySqliteVfs::Persistence;
    const std::string crashed = temporaryPath() + "/crashed.sqlite";
    // Messages 1 to 10 in the file, 11 to 20 in the log.
    {
        VEDMessagingRmq2PersistentStore store("rmq2");
        for (int64_t id = 1; id <= 20; ++id) {
            ASSERT_TRUE(store.saveMessageWithRmqId(id, 8, {1, 2, 3}, nullptr));
            if (id == 10) store.foldLog();
        }
        for (const char* suffix : {"", "-wal", "-shm"}) {
            ASSERT_TRUE(copyFileInAnotherProcess(supportFile() + suffix, crashed + suffix));
        }
    }
    const auto restoreCrashed = [&] {
        for (const char* suffix : {"", "-wal", "-shm", "-wal.corrupt"}) fs::remove(supportFile() + suffix);
        for (const char* suffix : {"", "-wal", "-shm"}) fs::copy_file(crashed + suffix, supportFile() + suffix);
    };
    enum class Log {
        Whole,
        FlippedByte,
        AReadFailingOnce,
        ReadsKeepFailing,
        FullDiskAtTheCut,
        EveryReadFails,
        HeldByTheFile,
        HeldWithoutIndex
    };
    enum Frame : int64_t { kFirst = -1, kMiddle = -2, kACommit = -3, kLast = -4 };
    struct Case {
        std::string what;
        Log log;
        int64_t nth = 0;  // the read of the open that fails once; the frame under the bad sector
    };
    std::vector<Case> cases = {
        {"a whole log", Log::Whole},
        {"a flipped byte", Log::FlippedByte},
        {"the log's reads keep failing under its last frame", Log::ReadsKeepFailing},
        {"every read of the log fails", Log::EveryReadFails},
        {"the log's reads keep failing under its last frame, and the disk is full at its cut", Log::FullDiskAtTheCut},
        {"a log the file holds, a bad sector under its first frame", Log::HeldByTheFile, kFirst},
        {"a log the file holds, a bad sector under a middle frame", Log::HeldByTheFile, kMiddle},
        {"a log the file holds, a bad sector under a commit's frame", Log::HeldByTheFile, kACommit},
        {"a log the file holds, a bad sector under its last frame", Log::HeldByTheFile, kLast},
        {"a log the file holds, its index gone, a bad sector under its first frame", Log::HeldWithoutIndex, kFirst},
        {"a log the file holds, its index gone, a bad sector under its last frame", Log::HeldWithoutIndex, kLast},
    };
    int64_t reads = 0;
    {
        restoreCrashed();
        vedtest::ScopedFaultySqliteVfs counting;
        { VEDMessagingRmq2PersistentStore store("rmq2"); }
        reads = counting.operations(Operation::Read);
    }
    ASSERT_GT(reads, 0);
    for (int64_t nth = 1; nth <= reads; ++nth) {
        cases.push_back({"read " + std::to_string(nth) + " of the open failing once", Log::AReadFailingOnce, nth});
    }
    for (const auto& [what, log, nth] : cases) {
        SCOPED_TRACE(what);
        const bool held = log == Log::HeldByTheFile || log == Log::HeldWithoutIndex;
        // Nothing tells what the file holds: the last frame holds the last version of its page, and no
        // other frame tells; or no frame reads, nor does the index count for a log whose salts cannot be read.
        const bool untold = (log == Log::HeldWithoutIndex && nth == kLast) || log == Log::EveryReadFails;
        log_.clear();
        restoreCrashed();
        if (log == Log::FlippedByte) {
            std::fstream file(supportFile() + "-wal", std::ios::binary | std::ios::in | std::ios::out);
            file.seekp(32 + 10 * (24 + 4096) + 100);
            file << '\x5a';
        }
        if (held) {
            // A start's check copies the log into the file, and that start is killed.
            EXPECT_EQ(sqlite(supportFile(),
                             ".dbconfig no_ckpt_on_close on\nSELECT count(*) FROM outgoingRmqMessages;\n"
                             "PRAGMA wal_checkpoint(PASSIVE);\n"),
                      "   no_ckpt_on_close on\n20\n0|" + std::to_string(sqlite::framesInLog(supportFile())) + "|" +
                          std::to_string(sqlite::framesInLog(supportFile())) + "\n");
        }
        // As a kill inside a cut leaves it: no index tells how far the log was copied.
        if (log == Log::HeldWithoutIndex) fs::remove(supportFile() + "-shm");
        const int64_t frames = sqlite::framesInLog(supportFile());
        const int64_t floor = VEDMessagingRmqIdClockFloor();
        // As SQLite's Unix layer answers EIO.
        vedtest::ScopedFaultySqliteVfs disk;
        if (log == Log::AReadFailingOnce) {
            disk.failNth(Operation::Read, nth, SQLITE_IOERR_CORRUPTFS, Persistence::Once);
        }
        const auto logSize = int64_t(fs::file_size(supportFile() + "-wal"));
        if (log == Log::ReadsKeepFailing || log == Log::FullDiskAtTheCut) {
            ASSERT_TRUE(disk.failReadsOf(supportFile() + "-wal", SQLITE_IOERR_CORRUPTFS, logSize - 512, logSize));
        }
        // The first write of the opening is the cut's copy.
        if (log == Log::FullDiskAtTheCut) disk.failNth(Operation::Write, 1, SQLITE_FULL, Persistence::Once);
        if (log == Log::EveryReadFails) ASSERT_TRUE(disk.failReadsOf(supportFile() + "-wal", SQLITE_IOERR_CORRUPTFS));
        if (held) {
            int64_t frame = nth == kFirst ? 1 : nth == kLast ? frames : frames / 2;
            // Whether a frame ends a commit: its header's second number, the file's size then.
            const auto commits = [&](int64_t at) {
                std::ifstream file(supportFile() + "-wal", std::ios::binary);
                file.seekg(32 + (at - 1) * (24 + 4096) + 4);
                char size[4] = {};
                file.read(size, sizeof size);
                return (size[0] | size[1] | size[2] | size[3]) != 0;
            };
            while (nth == kMiddle && commits(frame)) ++frame;
            while (nth == kACommit && !commits(frame)) ++frame;
            const int64_t at = 32 + (frame - 1) * (24 + 4096) + 1024;
            ASSERT_TRUE(disk.failReadsOf(supportFile() + "-wal", SQLITE_IOERR_CORRUPTFS, at, at + 512));
        }
        VEDMessagingRmq2PersistentStore store("rmq2");
        disk.lift();
        EXPECT_FALSE(log_.containsCode("I-RAZ013011")) << "the file is kept";
        EXPECT_FALSE(FileManager::fileExistsAtPath(supportFile() + ".corrupt"));
        std::vector<int64_t> kept;
        store.scanOutgoingRmqMessagesWithHandler([&](int64_t id, int8_t, const Data&) { kept.push_back(id); });
        const auto lost = messagesWithCode("I-RAZ013014");
        const bool commitsLost =
            log == Log::ReadsKeepFailing || log == Log::EveryReadFails || log == Log::FullDiskAtTheCut;
        EXPECT_EQ(lost.size(), log == Log::FlippedByte || held || commitsLost ? 1u : 0u);
        switch (log) {
            case Log::Whole:
            case Log::HeldByTheFile:
            case Log::HeldWithoutIndex:
            case Log::AReadFailingOnce: EXPECT_EQ(kept.size(), 20u); break;
            case Log::EveryReadFails:
            case Log::FullDiskAtTheCut: EXPECT_EQ(kept.size(), 10u) << "the file's own"; break;
            case Log::FlippedByte:
                EXPECT_GE(kept.size(), 10u);
                EXPECT_LT(kept.size(), 20u);
                break;
            case Log::ReadsKeepFailing: EXPECT_EQ(kept.size(), 19u) << "every commit before the last frame"; break;
        }
        EXPECT_FALSE(log_.containsCode("I-RAZ013008")) << "the store opens";
        const bool aside = commitsLost || held;
        EXPECT_EQ(FileManager::fileExistsAtPath(supportFile() + "-wal.corrupt"), aside);
        const auto floorSaid = messagesWithCode("I-RAZ013019");
        EXPECT_EQ(floorSaid.size(), commitsLost || untold ? 1u : 0u);
        EXPECT_EQ(store.queryLastRmqId() >= floor, commitsLost || untold)
            << "IDs above the floor only where commits were or may have been lost";
        if (held && !untold && !lost.empty()) {
            EXPECT_NE(lost[0].find("the file holds every commit of it"), std::string::npos) << lost[0];
        }
        if (untold && !lost.empty()) {
            EXPECT_NE(lost[0].find("moved aside whole, and its " + std::to_string(frames) +
                                   " committed frames are lost unless the file holds them"),
                      std::string::npos)
                << lost[0];
        }
        if (!untold && !lost.empty())
            EXPECT_EQ(lost[0].find("unless the file holds them"), std::string::npos) << lost[0];
        if ((log == Log::EveryReadFails || log == Log::FullDiskAtTheCut) && !lost.empty()) {
            EXPECT_NE(lost[0].find("moved aside whole"), std::string::npos) << lost[0];
            EXPECT_EQ(lost[0].find("readable commits kept"), std::string::npos) << lost[0];
        }
        if (log == Log::EveryReadFails && !lost.empty()) {
            EXPECT_NE(lost[0].find("every read of " + supportFile() + "-wal fails"), std::string::npos) << lost[0];
        }
        if (log == Log::ReadsKeepFailing && !lost.empty()) {
            std::smatch said;
            ASSERT_TRUE(std::regex_search(lost[0], said, std::regex("the ([0-9]+) frames past them are lost")))
                << lost[0];
            EXPECT_GT(std::stoll(said[1]), 0);
            EXPECT_LT(std::stoll(said[1]), frames / 5) << "the frames of the last commit alone: " << lost[0];
            EXPECT_NE(lost[0].find(supportFile() + "-wal at byte " + std::to_string((logSize - 512) / 512 * 512)),
                      std::string::npos)
                << lost[0];
            EXPECT_EQ(fs::file_size(supportFile() + "-wal.corrupt"), uint64_t(logSize)) << "set aside whole";
        }
    }
}

// Another connection holds the file in exclusive locking mode across the store's opening: the
// busy file is waited on once by the tries, and once more by the opening of the file as it is,
// each wait said (13025); nothing is set aside, and the messages serve once the file is free.
// Before, each of the three tries waited, then the read-through and a fourth (40 s where the
// store's wait is 5).
TEST_F(StoreLocationTest, ABusyFileIsWaitedOnOnceByTheTries) {
    {
        VEDMessagingRmq2PersistentStore store("rmq2");
        for (int64_t id = 1; id <= 3; ++id) ASSERT_TRUE(store.saveMessageWithRmqId(id, 8, {1, 2, 3}, nullptr));
    }
    const foundation::ScopedOverride<bool> pausesAtOnce(sqlite::openingPausesAtOnceForTesting(), true);
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(supportFile().c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder,
                           "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; DELETE FROM lastrmqid "
                           "WHERE 0;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    log_.clear();
    {
        VEDMessagingRmq2PersistentStore store("rmq2");
        EXPECT_EQ(messagesWithCode("I-RAZ013025").size(), 2u) << "the tries' one wait, and the opening as it is";
        EXPECT_FALSE(log_.containsCode("I-RAZ013011"));
        EXPECT_FALSE(FileManager::fileExistsAtPath(supportFile() + ".corrupt"));
        ASSERT_EQ(sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(holder);
        store.finishOpeningChecks();
        size_t count = 0;
        store.scanOutgoingRmqMessagesWithHandler([&](int64_t, int8_t, const Data&) { ++count; });
        EXPECT_EQ(count, 3u);
    }
}

// A moment's outage of the device, every read failing from the store's first, costs nothing: the
// file is kept with every message, whether the outage ends before the tries' last (opened then),
// during the wait of the read-through (opened by the try after it) or later (no read succeeded: a
// failing device, not a damaged file, waited for a few times more). One that outlasts every wait
// keeps the file for the next start (13008). Before, an outage a little longer than the tries'
// wait set the file aside (13011), its messages never sent.
TEST_F(StoreLocationTest, AMomentsOutageOfTheDeviceKeepsEveryMessage) {
    {
        VEDMessagingRmq2PersistentStore store("rmq2");
        for (int64_t id = 1; id <= 20; ++id) ASSERT_TRUE(store.saveMessageWithRmqId(id, 8, {1, 2, 3}, nullptr));
    }
    const auto messages = [](VEDMessagingRmq2PersistentStore& store) {
        size_t count = 0;
        store.scanOutgoingRmqMessagesWithHandler([&](int64_t, int8_t, const Data&) { ++count; });
        return count;
    };
    // How many read-again waits the outage lasts through (the program waits none of their time).
    constexpr int64_t kPastEveryWait = 20;
    for (const int64_t waits : {int64_t(1), int64_t(2), int64_t(3), kPastEveryWait}) {
        SCOPED_TRACE(std::to_string(waits) + " waits");
        log_.clear();
        {
            vedtest::ScopedFaultySqliteVfs disk;
            disk.failReadsThroughWaits(waits, SQLITE_IOERR_CORRUPTFS);
            VEDMessagingRmq2PersistentStore store("rmq2");
            disk.lift();  // the device is back
            EXPECT_EQ(messages(store), waits < kPastEveryWait ? 20u : 0u);
        }
        EXPECT_FALSE(log_.containsCode("I-RAZ013011")) << "the file is kept";
        EXPECT_FALSE(FileManager::fileExistsAtPath(supportFile() + ".corrupt"));
        EXPECT_EQ(log_.containsCode("I-RAZ013008"), waits == kPastEveryWait);
        VEDMessagingRmq2PersistentStore next("rmq2");
        EXPECT_EQ(messages(next), 20u);
    }
}

// A pipe named like the log or its index once held the main thread at the store's set-up for
// good: the store now opens (SQLite refuses the pipe or takes it for an empty log), and the file
// keeps its messages for the next start.
TEST_F(StoreLocationTest, APipeNamedLikeALogOrItsIndexNeverHoldsUpTheSetUp) {
    for (const char* suffix : {"-wal", "-shm"}) {
        SCOPED_TRACE(suffix);
        {
            VEDMessagingRmq2PersistentStore store("rmq2");
            ASSERT_TRUE(store.saveMessageWithRmqId(7, 8, {1}, nullptr));
        }
        std::filesystem::remove(supportFile() + suffix);
        ASSERT_EQ(::mkfifo((supportFile() + suffix).c_str(), 0600), 0);
        { VEDMessagingRmq2PersistentStore store("rmq2"); }
        EXPECT_FALSE(log_.containsCode("I-RAZ013011")) << "not taken for damage";
        std::filesystem::remove(supportFile() + suffix);
        VEDMessagingRmq2PersistentStore next("rmq2");
        EXPECT_EQ(next.queryHighestRmqId(), 7);
    }
}

TEST_F(StoreLocationTest, AReadableFileKeepsItsRowsAndAnUnreadableOneThatCannotMoveIsLeftAlone) {
    // Readable, without the table of the last ID: it gets one, and its messages stay.
    sqlite(supportFile(),
           "CREATE TABLE outgoingRmqMessages (_id INTEGER PRIMARY KEY, rmq_id INTEGER, type INTEGER, "
           "ts INTEGER, data BLOB); INSERT INTO outgoingRmqMessages (rmq_id, data) VALUES (5, x'01');");
    {
        VEDMessagingRmq2PersistentStore store("rmq2");
        EXPECT_EQ(store.queryHighestRmqId(), 5);
        EXPECT_TRUE(store.updateLastOutgoingRmqId(5));
    }
    {
        // Statements failing for a passing reason say nothing of the file: it stays. Here the log's
        // index cannot be mapped, as on a full disk, while every byte of the files reads.
        vedtest::ScopedFaultySqliteVfs vfs;
        vfs.failShmMaps(SQLITE_IOERR_SHMSIZE);
        VEDMessagingRmq2PersistentStore store("rmq2");
        EXPECT_EQ(store.queryHighestRmqId(), std::nullopt) << "unknown, not 0";
        EXPECT_EQ(store.queryLastRmqId(), std::nullopt);
    }
    VEDMessagingRmq2PersistentStore again("rmq2");
    EXPECT_EQ(again.queryHighestRmqId(), 5);
    EXPECT_FALSE(FileManager::fileExistsAtPath(supportFile() + ".corrupt"));
    EXPECT_FALSE(log_.containsCode("I-RAZ013011"));

    ASSERT_TRUE(FileManager::removeItemAtPath(supportFile()));
    writeBytes(supportFile(), "not a database at all");
    const foundation::ScopedOverride failure(FileManager::nextMoveFailureForTesting(),
                                             foundation::Error("NSCocoaErrorDomain", 513));
    VEDMessagingRmq2PersistentStore store("rmq2");
    EXPECT_EQ(log_.entriesWithCode("I-RAZ013011").size(), 1u);
    foundation::Error error;
    EXPECT_FALSE(store.saveMessageWithRmqId(1, 8, {1}, &error));
    EXPECT_EQ(fileBytes(supportFile()), "not a database at all");
}

// A file whose tables lack what the statements rely on (the type that makes an ID compare as a
// number or as text, a rowid, no column the store cannot fill) gets them rebuilt as the store
// makes them, with their rows; a sound file keeps its shape.
TEST_F(StoreLocationTest, AMisshapenTableIsRebuiltWithItsRowsAndServesAgain) {
    const int64_t now = VEDMessagingCurrentTimestampInSeconds();
    // The other tables' cases have an upstream table as the store makes it: a file without one is no store.
    const std::string upstream =
        "CREATE TABLE outgoingRmqMessages (_id INTEGER PRIMARY KEY, rmq_id INTEGER, type INTEGER, ts INTEGER, data "
        "BLOB);";
    struct Case {
        const char* name;
        std::string statements;
        std::function<void(VEDMessagingRmq2PersistentStore&)> check;
    };
    auto savesUpstream = [](VEDMessagingRmq2PersistentStore& store) {
        EXPECT_TRUE(store.saveMessageWithRmqId(5, 8, {2}, nullptr));
        std::vector<int64_t> scanned;
        store.scanOutgoingRmqMessagesWithHandler([&](int64_t id, int8_t, const Data&) { scanned.push_back(id); });
        EXPECT_EQ(scanned, (std::vector<int64_t>{4, 5}));
    };
    const Case cases[] = {
        {"upstream without a rowid",
         "CREATE TABLE outgoingRmqMessages (_id INTEGER PRIMARY KEY, rmq_id INTEGER, type INTEGER, ts INTEGER, data "
         "BLOB) WITHOUT ROWID; INSERT INTO outgoingRmqMessages (_id, rmq_id, type, data) VALUES (1, 4, 8, x'01');",
         savesUpstream},
        {"upstream with a column the store cannot fill",
         "CREATE TABLE outgoingRmqMessages (_id INTEGER PRIMARY KEY, rmq_id INTEGER, type INTEGER, ts INTEGER, data "
         "BLOB, extra TEXT NOT NULL); INSERT INTO outgoingRmqMessages (rmq_id, type, data, extra) VALUES (4, 8, x'01', "
         "'e');",
         savesUpstream},
        {"downstream IDs as numbers",
         upstream + "CREATE TABLE s2dRmqIds_1 (_id INTEGER PRIMARY KEY, rmq_id INTEGER); INSERT INTO s2dRmqIds_1 "
                    "(rmq_id) VALUES "
                    "('a');",
         [](VEDMessagingRmq2PersistentStore& store) {
             EXPECT_TRUE(store.saveUnackedS2dMessageWithRmqId("0123"));
             EXPECT_EQ(store.unackedS2dRmqIds(), (std::vector<std::string>{"0123", "a"}));
         }},
        {"the last ID as text",
         upstream +
             "CREATE TABLE lastrmqid (_id INTEGER PRIMARY KEY, rmq_id TEXT); INSERT INTO lastrmqid VALUES (1, '9');",
         [](VEDMessagingRmq2PersistentStore& store) { EXPECT_EQ(store.queryLastRmqId(), 9); }},
        {"the last ID as text, its columns named in capitals",
         upstream +
             "CREATE TABLE lastrmqid (_ID INTEGER PRIMARY KEY, RMQ_ID TEXT); INSERT INTO lastrmqid VALUES (1, '9');",
         [](VEDMessagingRmq2PersistentStore& store) { EXPECT_EQ(store.queryLastRmqId(), 9); }},
        {"expiry as text",
         upstream +
             "CREATE TABLE incomingSyncMessages (_id INTEGER PRIMARY KEY, rmq_id TEXT, expiration_ts TEXT, apns_recv "
             "INTEGER, mcs_recv INTEGER); INSERT INTO incomingSyncMessages (rmq_id, expiration_ts, apns_recv, "
             "mcs_recv) "
             "VALUES ('old', '5', 0, 0), ('new', '" +
             std::to_string(now + 100) + "', 0, 0);",
         [](VEDMessagingRmq2PersistentStore& store) {
             foundation::Error error;
             EXPECT_EQ(store.deleteExpiredOrFinishedSyncMessages(&error), 1);
             EXPECT_TRUE(store.querySyncMessageWithRmqID("new"));
         }},
    };
    for (const auto& [name, statements, check] : cases) {
        SCOPED_TRACE(name);
        log_.clear();
        VEDMessagingRmq2PersistentStore::removeDatabase("rmq2");
        sqlite(supportFile(), statements);
        {
            VEDMessagingRmq2PersistentStore store("rmq2");
            EXPECT_EQ(messagesWithCode("I-RAZ013015").size(), 1u);
            check(store);
        }
        VEDMessagingRmq2PersistentStore again("rmq2");
        EXPECT_EQ(messagesWithCode("I-RAZ013015").size(), 1u) << "a rebuilt table is sound";
        EXPECT_EQ(
            words(sqlite(supportFile(), ".tables\n")),
            (std::vector<std::string>{"incomingSyncMessages", "lastrmqid", "outgoingRmqMessages", "s2dRmqIds_1"}));
    }
}

class StoreOperationsTest : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        store_ = std::make_unique<VEDMessagingRmq2PersistentStore>("rmq2");
    }
    void TearDown() override {
        store_.reset();
        StoreFixture::TearDown();
    }
    StatementRecorder recorder_;
    std::unique_ptr<VEDMessagingRmq2PersistentStore> store_;
};

TEST_F(StoreOperationsTest, DeletesInBatchesAndReadsIdsAsTheirTableStoresThem) {
    std::vector<std::string> ids;
    for (int i = 0; i < 250; ++i) {
        ids.push_back("id" + std::to_string(i));
        ASSERT_TRUE(store_->saveUnackedS2dMessageWithRmqId(ids.back()));
    }
    recorder_.statements.clear();
    EXPECT_EQ(store_->deleteMessagesFromTable(kTableS2DRmqIds, ids), 250);
    std::vector<size_t> placeholders;
    for (const auto& statement : recorder_.statements) {
        placeholders.push_back(size_t(std::count(statement.begin(), statement.end(), '?')));
    }
    EXPECT_EQ(placeholders, (std::vector<size_t>{100, 100, 50}));
    EXPECT_EQ(recorder_.statements.back().substr(0, 62),
              "DELETE FROM s2dRmqIds_1 WHERE  rmq_id = ? OR rmq_id = ? OR rmq");
    EXPECT_TRUE(store_->unackedS2dRmqIds().empty());
    log_.clear();
    recorder_.statements.clear();
    EXPECT_EQ(store_->deleteMessagesFromTable(kTableS2DRmqIds, {}), 0);
    EXPECT_TRUE(recorder_.statements.empty()) << "nothing runs for an empty list";
    EXPECT_TRUE(log_.entries().empty());

    for (int64_t id : {17, 18}) ASSERT_TRUE(store_->saveMessageWithRmqId(id, 8, {}, nullptr));
    EXPECT_EQ(store_->deleteOutgoingRmqMessagesWithIds({17, 0, 17}), 1);
    EXPECT_EQ(store_->queryHighestRmqId(), 18);
    EXPECT_EQ(messagesWithCode("I-RAZ013004").back(),
              "VEDMessagingRmqStore: Trying to delete 3 s2D ID's, successfully deleted 1");
}

TEST_F(StoreOperationsTest, KeepsOneLastIdAndAnswersDownstreamIdsInTextOrder) {
    EXPECT_EQ(store_->queryHighestRmqId(), 0);
    EXPECT_EQ(store_->queryLastRmqId(), 0);
    ASSERT_TRUE(store_->updateLastOutgoingRmqId(5));
    ASSERT_TRUE(store_->updateLastOutgoingRmqId(9));
    ASSERT_TRUE(store_->updateLastOutgoingRmqId(7));  // the record never moves down
    EXPECT_EQ(sqlite(supportFile(), "SELECT _id, rmq_id FROM lastrmqid;"), "1|9\n");
    EXPECT_EQ(store_->queryLastRmqId(), 9);
    ASSERT_TRUE(store_->saveUnackedS2dMessageWithRmqId("9"));
    ASSERT_TRUE(store_->saveUnackedS2dMessageWithRmqId("10"));
    EXPECT_EQ(store_->unackedS2dRmqIds(), (std::vector<std::string>{"10", "9"}));
}

TEST_F(StoreOperationsTest, TheScanSkipsIdZeroAndAscendsWithTags) {
    ASSERT_TRUE(store_->saveMessageWithRmqId(7, 8, {1, 2}, nullptr));
    ASSERT_TRUE(store_->saveMessageWithRmqId(0, 8, {3}, nullptr));
    ASSERT_TRUE(store_->saveMessageWithRmqId(3, 7, {}, nullptr));
    std::vector<std::tuple<int64_t, int8_t, Data>> rows;
    store_->scanOutgoingRmqMessagesWithHandler(
        [&](int64_t id, int8_t tag, const Data& data) { rows.emplace_back(id, tag, data); });
    EXPECT_EQ(rows, (std::vector<std::tuple<int64_t, int8_t, Data>>{{3, 7, {}}, {7, 8, {1, 2}}}));
}

// A copy of the file alone (a backup, a log lost) must hold every kept message once the app
// has ended normally, and no log beside it may hold rows.
TEST_F(StoreOperationsTest, AtTerminationTheFileAloneHoldsEveryMessageAndClosingRemovesTheLog) {
    namespace fs = std::filesystem;
    for (int64_t id : {3, 4, 5}) ASSERT_TRUE(store_->saveMessageWithRmqId(id, 8, {1, 2, 3}, nullptr));
    ASSERT_GT(fs::file_size(supportFile() + "-wal"), 0u);
    foundation::NotificationCenter::defaultCenter().post(uikit::UIApplicationWillTerminateNotification);
    EXPECT_EQ(fs::file_size(supportFile() + "-wal"), 0u);
    const std::string copy = temporaryPath() + "/copy.sqlite";
    ASSERT_TRUE(copyFileInAnotherProcess(supportFile(), copy));
    EXPECT_EQ(sqlite(copy, "SELECT group_concat(rmq_id) FROM outgoingRmqMessages;"), "3,4,5\n");

    ASSERT_TRUE(store_->saveMessageWithRmqId(6, 8, {}, nullptr)) << "the store still serves after the notification";
    store_.reset();
    EXPECT_FALSE(fs::exists(supportFile() + "-wal"));
    EXPECT_EQ(sqlite(supportFile(), "SELECT count(*) FROM outgoingRmqMessages;"), "4\n");
}

TEST_F(StoreOperationsTest, SyncRecordsArePurgedWhenExpiredOrFinishedAndFoundByAnyId) {
    const int64_t now = VEDMessagingCurrentTimestampInSeconds();
    foundation::Error error;
    ASSERT_TRUE(store_->saveSyncMessageWithRmqID("past", now - 1, false, false, &error));
    ASSERT_TRUE(store_->saveSyncMessageWithRmqID("both", now + 100, true, true, &error));
    ASSERT_TRUE(store_->saveSyncMessageWithRmqID("now", now, true, false, &error));
    ASSERT_TRUE(store_->saveSyncMessageWithRmqID("it's", now + 5, false, false, &error));
    EXPECT_EQ(store_->deleteExpiredOrFinishedSyncMessages(&error), 2);
    EXPECT_EQ(store_->querySyncMessageWithRmqID("past"), std::nullopt);
    auto kept = store_->querySyncMessageWithRmqID("now");
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->apnsReceived());
    EXPECT_FALSE(kept->mcsReceived());
    EXPECT_EQ(kept->expirationTime(), now);
    auto quoted = store_->querySyncMessageWithRmqID("it's");
    ASSERT_TRUE(quoted);
    EXPECT_EQ(quoted->rmqID(), "it's");

    ASSERT_TRUE(store_->updateSyncMessageViaMCSWithRmqID("now", &error));
    EXPECT_TRUE(store_->querySyncMessageWithRmqID("now")->mcsReceived());
    const std::string before = sqlite(supportFile(), "SELECT * FROM incomingSyncMessages;");
    EXPECT_TRUE(store_->updateSyncMessageViaMCSWithRmqID("unknown", &error));
    EXPECT_EQ(sqlite(supportFile(), "SELECT * FROM incomingSyncMessages;"), before);
    EXPECT_TRUE(store_->deleteSyncMessageWithRmqID("now"));
    EXPECT_FALSE(store_->deleteSyncMessageWithRmqID("now"));
}

// Only the caller's fault can name a table the store does not have: it fails loudly instead of
// reading past the list.
TEST(StoreTablesTest, ANameThatIsNoTableOfTheStoreIsAProgrammingError) {
    if (!VED_PROGRAMMING_CHECKS_ENABLED) GTEST_SKIP() << "the checks run only in debug and sanitizer builds";
    EXPECT_STREQ(VEDMessagingRmqTableNamed(kTableDamagedRmqMessages).name, kTableDamagedRmqMessages);
    EXPECT_DEATH((void)VEDMessagingRmqTableNamed("s2dRmqIds"), "has no table \"s2dRmqIds\"");
}

}  // namespace
}  // namespace vedtest::messaging
