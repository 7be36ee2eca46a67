// The reliable message manager on a real store in a temporary container.

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Vediriri/Messaging/Protos/DorevCoding.h"
#include "Vediriri/Messaging/VEDMessagingRmqManager.h"
#include "Vediriri/Messaging/tests/StoreFixture.h"
#include "platform/foundation/Text.h"
#include "platform/sqlite/DatabaseFiles.h"
#include "testing/FaultySqliteVfs.h"

namespace vedtest::messaging {
namespace {

using foundation::Data;

class RmqManagerTest : public StoreFixture {
protected:
    // A manager on a store that the statements (run by the `sqlite3` program) filled first: the
    // store makes the file, unless a schema is given, which makes it instead.
    std::unique_ptr<VEDMessagingRmqManager> managerAfter(const std::string& statements,
                                                         const std::string& schema = "") {
        if (schema.empty()) {
            VEDMessagingRmq2PersistentStore create("rmq2");
        }
        if (!(schema + statements).empty()) sqlite(supportFile(), schema + statements);
        auto manager = std::make_unique<VEDMessagingRmqManager>("rmq2");
        manager->loadRmqId();
        return manager;
    }
    StatementRecorder recorder_;
};

TEST_F(RmqManagerTest, IdsContinueAboveEveryIdStoredOrAcknowledged) {
    const std::pair<const char*, int64_t> cases[] = {
        {"", 2},
        {"INSERT INTO outgoingRmqMessages (rmq_id, type) VALUES (5, 8), (9, 8);", 11},
        {"INSERT OR REPLACE INTO lastrmqid (_id, rmq_id) VALUES (1, 8);", 10},
        // Acknowledged up to 50 with 5 still stored: 51 was recorded, so 53 comes next.
        {"INSERT INTO outgoingRmqMessages (rmq_id, type) VALUES (5, 8); "
         "INSERT OR REPLACE INTO lastrmqid VALUES (1, 51);",
         53},
        // A last-ID row behind the stored messages (as a run that was killed leaves it) costs nothing.
        {"INSERT INTO outgoingRmqMessages (rmq_id, type) VALUES (5, 8), (8118, 8); "
         "INSERT OR REPLACE INTO lastrmqid VALUES (1, 730);",
         8120},
    };
    for (const auto& [statements, next] : cases) {
        SCOPED_TRACE(statements);
        VEDMessagingRmq2PersistentStore::removeDatabase("rmq2");
        auto manager = managerAfter(statements);
        const int64_t loaded = manager->rmqId();
        manager->loadRmqId();
        EXPECT_EQ(loaded, next - 1);
        EXPECT_EQ(manager->rmqId(), loaded) << "a second load keeps the first value";
        EXPECT_EQ(manager->nextRmqId(), next);
    }
}

constexpr int64_t kLargestId = std::numeric_limits<int64_t>::max() - 1;
const std::string kLargestIdText = std::to_string(kLargestId);

// A store file made where earlier ones were set aside (damaged, or refused; this start's or one a
// kill kept from making the new file) starts above every ID they show handed out, or above the
// clock's floor where one cannot be read; so does a file whose own record is lost or deleted, and
// one whose marks the open could not read (read again before the first ID, or the floor). Before,
// such a file started at 2 again: new messages went out under IDs the service had already received.
// The record is the first block's end, never below it, and reading a copy leaves nothing beside it.
TEST_F(RmqManagerTest, IdsOfAStoreMadeAgainStartAboveWhatTheSetAsideCopiesHandedOut) {
    // The fixture's clock, in nanoseconds since 1970.
    const auto floor = int64_t(clock().now()) * 1'000'000'000;
    ASSERT_EQ(floor, 1'700'000'000'000'000'000);
    const std::string record = "INSERT OR REPLACE INTO lastrmqid VALUES (1, 1000);";
    const std::string neverEnds =
        "CREATE VIEW lastrmqid AS WITH RECURSIVE n(rmq_id) AS (SELECT 1 UNION ALL SELECT rmq_id + 1 FROM n) "
        "SELECT rmq_id FROM n;";
    // A file: statements for the `sqlite3` program on a file the store made, or bytes.
    using File = std::pair<std::string, std::string>;
    struct Case {
        const char* what;
        std::vector<File> copies;
        std::optional<File> own;  // the file itself, where one is there
        int64_t next;
        bool lost = false;                 // the file's own record is said lost
        bool diskFullAtOpen = false;       // writes fail until the first ID is asked for
        bool indexFailsAtOpen = false;     // and the log's index cannot be mapped: every statement fails
        const char* unreadable = nullptr;  // a table no statement can read until the first ID was handed out
        bool fullAtFirstId = false;        // the open's faults last through a first ID asked for, not handed out
        const char* badRootOf = nullptr;   // a bad sector under this table's root page: the file's reads keep failing
    };
    // m1 and m2 went out under 2 and 1003 (the record of their blocks 3003), m3 and m4 wait.
    const std::string history =
        "INSERT OR REPLACE INTO lastrmqid VALUES (1, 3003); INSERT INTO outgoingRmqMessages (rmq_id, type) VALUES "
        "(2004, 8), (2005, 8);";
    const Case cases[] = {
        {"a first file", {}, std::nullopt, 2},
        {"a copy with its record", {{"statements", record}}, std::nullopt, 1002},
        {"a copy with a stored message above its record",
         {{"statements", record + "INSERT INTO outgoingRmqMessages (rmq_id, type) VALUES (4000, 8);"}},
         std::nullopt,
         4002},
        {"two copies",
         {{"statements", record}, {"statements", "INSERT OR REPLACE INTO lastrmqid VALUES (1, 3000);"}},
         std::nullopt,
         3002},
        {"a copy that is no database beside one with its record",
         {{"statements", record}, {"bytes", "no database"}},
         std::nullopt,
         floor + 2},
        {"a copy without the table of its record", {{"statements", "DROP TABLE lastrmqid;"}}, std::nullopt, floor + 2},
        // Its record alone was taken, the failed read of its messages for none.
        {"a copy whose stored messages cannot be read",
         {{"statements", record + "DROP TABLE outgoingRmqMessages;"}},
         std::nullopt,
         floor + 2},
        {"a copy whose record is the used-up mark",
         {{"statements", "INSERT OR REPLACE INTO lastrmqid VALUES (1, " + kLargestIdText + ");"}},
         std::nullopt,
         floor + 2},
        {"a copy whose record is a view that never ends",
         {{"statements", "DROP TABLE lastrmqid;" + neverEnds}},
         std::nullopt,
         floor + 2},
        {"a first file opened again before it handed out an ID", {}, File{"statements", ""}, 2},
        {"the file's own record lost",
         {},
         File{"statements", "DELETE FROM lastrmqid; INSERT INTO lastrmqid VALUES (1, 'x');"},
         floor + 2,
         true},
        {"the file's own record deleted after IDs went out",
         {},
         File{"statements", record + "DELETE FROM lastrmqid;"},
         floor + 2,
         true},
        {"the file's own record deleted, on a disk full at the open",
         {},
         File{"statements", record + "DELETE FROM lastrmqid;"},
         floor + 2,
         true,
         true},
        {"the file's own record deleted below a stored message above the floor",
         {},
         File{"statements", "DELETE FROM lastrmqid; INSERT INTO outgoingRmqMessages (rmq_id, type) VALUES (" +
                                std::to_string(floor + 50) + ", 8);"},
         floor + 52,
         true},
        {"every table of the file emptied",
         {},
         File{"statements", record + "DELETE FROM outgoingRmqMessages; DELETE FROM lastrmqid; DELETE FROM s2dRmqIds_1; "
                                     "DELETE FROM incomingSyncMessages;"},
         floor + 2,
         true},
        // As SQLite fails every statement where it cannot make the log's index on a full disk. Each read of the
        // open answered 0 for a failed statement: once room was back, IDs went out from 2 again, and the record
        // went down to that block's end.
        {"a file with history whose statements all fail at the open, room back before the first ID",
         {},
         File{"statements", history},
         3005,
         false,
         true,
         true},
        // The floor found while the disk was still full was held, though the next try could read the marks.
        {"a file with history whose statements all fail at the open and at a first ID, room back after it",
         {},
         File{"statements", history},
         3005,
         false,
         true,
         true,
         nullptr,
         true},
        // The open's checks failed with them: a record missing when the marks are read again goes to the floor
        // then, as the open would have set it. Before, the empty table read as 0 and IDs began at 2 again, and a
        // table the open could not make refused every ID.
        {"the file's own record deleted, on a disk whose statements all fail at the open",
         {},
         File{"statements", record + "DELETE FROM lastrmqid;"},
         floor + 2,
         true,
         false,
         true},
        {"the file's own record table dropped, on a disk whose statements all fail at the open",
         {},
         File{"statements", record + "DROP TABLE lastrmqid;"},
         floor + 2,
         true,
         false,
         true},
        {"a file with history whose stored IDs still cannot be read at the first ID",
         {},
         File{"statements", history},
         floor + 2,
         false,
         false,
         false,
         "outgoingRmqMessages"},
        // A kill while the new file was made: it is set aside too, and what it handed out (nothing) is not known.
        {"a new file without tables beside a copy with its record",
         {{"statements", record}},
         File{"bytes", ""},
         floor + 2},
        // Its rows that read are kept in a copy in its place, and its record with them where it reads. Before, the
        // file went aside with its queued messages, and IDs started above the floor.
        {"a file with history and a bad sector under the root page of an empty table",
         {},
         File{"statements", history},
         3005,
         false,
         false,
         false,
         nullptr,
         false,
         kTableSyncMessages},
        {"a file with history and a bad sector under the root page of its record",
         {},
         File{"statements", history},
         floor + 2,
         true,
         false,
         false,
         nullptr,
         false,
         kTableLastRmqId},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VEDMessagingRmq2PersistentStore::removeDatabase("rmq2");
        const auto copies = foundation::FileManager::damagedCopyNames(supportFile());
        for (const auto& name : copies) (void)sqlite::removeDatabase(name);
        const auto make = [&](const File& file) {
            if (file.first == "bytes") {
                ASSERT_TRUE(foundation::FileManager::writeAtomically(supportFile(), file.second));
                return;
            }
            { VEDMessagingRmq2PersistentStore made("rmq2"); }
            sqlite(supportFile(), file.second);
        };
        for (size_t i = 0; i < c.copies.size(); ++i) {
            make(c.copies[i]);
            ASSERT_TRUE(sqlite::moveDatabase(supportFile(), copies[i]));
        }
        if (c.own) make(*c.own);
        log_.clear();
        ScopedFaultySqliteVfs disk;
        if (c.badRootOf) {
            const int64_t page = std::stoll(sqlite(supportFile(), "PRAGMA page_size;"));
            const int64_t root = std::stoll(sqlite(
                supportFile(), std::string("SELECT rootpage FROM sqlite_master WHERE name = '") + c.badRootOf + "';"));
            ASSERT_TRUE(
                disk.failReadsOf(supportFile(), SQLITE_IOERR_CORRUPTFS, (root - 1) * page, (root - 1) * page + 512));
        }
        TableReadsRefused refused(c.unreadable ? c.unreadable : "");
        if (c.diskFullAtOpen) disk.failWrites(SQLITE_FULL);
        if (c.indexFailsAtOpen) disk.failShmMaps(SQLITE_IOERR_SHMSIZE);
        auto manager = std::make_unique<VEDMessagingRmqManager>("rmq2");
        manager->loadRmqId();
        if (c.fullAtFirstId) EXPECT_EQ(manager->nextRmqId(), std::nullopt) << "no ID without its record";
        disk.lift();
        EXPECT_EQ(manager->nextRmqId(), c.next);
        refused.lift();
        EXPECT_EQ(manager->querylastRmqIdForTesting(), c.next + kVEDMessagingRmqIdBlock - 1)
            << "the record is the block's end, never below it";
        // The reading of a copy leaves nothing beside it.
        for (size_t i = 0; i < c.copies.size(); ++i) {
            for (const char* made : {"-wal", "-shm"}) {
                EXPECT_FALSE(foundation::FileManager::fileExistsAtPath(copies[i] + made)) << copies[i] << made;
            }
        }
        // Marks the open could not read are read again, or IDs start above the clock's floor, and a line says so.
        const auto unread = messagesWithCode("I-RAZ013024");
        EXPECT_EQ(unread.size(), c.indexFailsAtOpen || c.unreadable ? 2u : 0u);
        if (!unread.empty()) {
            EXPECT_NE(unread.back().find("above " + std::to_string(c.next - 1)), std::string::npos) << unread.back();
            EXPECT_EQ(unread.back().find("floor") != std::string::npos, c.unreadable != nullptr) << unread.back();
        }
        // Said once where a copy was read, with where IDs start.
        const auto said = messagesWithCode("I-RAZ013023");
        EXPECT_EQ(said.size(), c.copies.empty() ? 0u : 1u);
        for (const auto& line : said) {
            EXPECT_NE(line.find("start above " + std::to_string(c.next - 2)), std::string::npos) << line;
        }
        const auto lost = messagesWithCode("I-RAZ013019");
        EXPECT_EQ(lost.size(), c.lost ? 1u : 0u);
        for (const auto& line : lost) {
            EXPECT_NE(line.find("continue above " + std::to_string(c.next - 2)), std::string::npos) << line;
            EXPECT_EQ(line.find("could not be written") != std::string::npos, c.diskFullAtOpen) << line;
        }
        manager.reset();
        // The next start keeps the sequence the new file began.
        auto next = std::make_unique<VEDMessagingRmqManager>("rmq2");
        next->loadRmqId();
        EXPECT_GT(next->nextRmqId(), c.next);
    }
}

// Saves a stanza without ID; its new persistent ID, or nothing (with the error 1004) when refused.
std::optional<std::string> saveNew(VEDMessagingRmqManager& manager) {
    DorevDataMessageStanza stanza;
    stanza.set_id("new");
    foundation::Error error;
    if (manager.saveRmqMessage(stanza, &error)) return stanza.persistent_id();
    EXPECT_EQ(error.code, 1004);
    return std::nullopt;
}

// Once a mark holds the largest value, every later message used to get that one ID, and one
// acknowledgement deleted them all. Two messages are saved on each store; none means refused. A
// new sequence starts above what the store shows: none while that cannot be read (a failed
// read of the stored messages answered 0, and the sequence began at 2 again).
TEST_F(RmqManagerTest, AUsedUpSequenceNeverHandsOutOneIdTwice) {
    struct Case {
        std::string statements;
        std::optional<std::string> first, second;
        const char* unreadable = nullptr;  // a table no statement can read once the start was loaded
    };
    const std::string usedUpBesideFive = "INSERT OR REPLACE INTO lastrmqid VALUES (1, " + kLargestIdText +
                                         "); INSERT INTO outgoingRmqMessages (rmq_id, type) VALUES (5, 8);";
    const Case cases[] = {
        // A new sequence just above the stored messages, which the next start continues.
        {usedUpBesideFive, "6", "7"},
        {usedUpBesideFive, std::nullopt, std::nullopt, "outgoingRmqMessages"},
        {"INSERT OR REPLACE INTO lastrmqid VALUES (1, 9223372036854775807);", "2", "3"},
        // The largest ID is the last one above the stored message; then none is left.
        {"INSERT INTO outgoingRmqMessages (rmq_id, type) VALUES (" + std::to_string(kLargestId - 1) + ", 8);",
         kLargestIdText, std::nullopt},
        {"INSERT INTO outgoingRmqMessages (rmq_id, type) VALUES (" + kLargestIdText + ", 8);", std::nullopt,
         std::nullopt},
    };
    for (const auto& [statements, first, second, unreadable] : cases) {
        SCOPED_TRACE(statements + (unreadable ? std::string(", unreadable ") + unreadable : ""));
        VEDMessagingRmq2PersistentStore::removeDatabase("rmq2");
        TableReadsRefused refused("");
        auto manager = managerAfter(statements);
        if (unreadable) refused.refuse(unreadable);
        const auto firstSaved = saveNew(*manager);
        const auto secondSaved = saveNew(*manager);
        refused.lift();
        EXPECT_EQ(firstSaved, first);
        EXPECT_EQ(secondSaved, second);
        EXPECT_EQ(sqlite(supportFile(), "SELECT count(*) - count(DISTINCT rmq_id) FROM outgoingRmqMessages;"), "0\n");
        if (firstSaved) {
            EXPECT_EQ(manager->acknowledgeRmqIds({*firstSaved}, nullptr), 1);
        }
        if (secondSaved) {
            VEDMessagingRmqManager restarted("rmq2");
            restarted.loadRmqId();
            EXPECT_GT(restarted.nextRmqId().value_or(0), std::stoll(*secondSaved));
        }
    }
}

// A message holding the largest ID stops every send until the service acknowledges it; then
// sends resume above every ID handed out before (the last ID recorded is 10), whether the app
// sends before it ends or only after a restart, and an acknowledgement of the largest ID
// repeated later (a service names every ID it has received at each login) never takes the
// sequence back there, where the next start would begin a new one below IDs handed out.
TEST_F(RmqManagerTest, SendsStopOnlyWhileTheLargestIdIsStoredAndResumeWithoutRepeatingAnId) {
    for (const bool restartFirst : {false, true}) {
        SCOPED_TRACE(restartFirst ? "a restart after the acknowledgement" : "sends right after it");
        log_.clear();
        VEDMessagingRmq2PersistentStore::removeDatabase("rmq2");
        auto manager = managerAfter(
            "INSERT OR REPLACE INTO lastrmqid VALUES (1, 10); INSERT INTO outgoingRmqMessages (rmq_id, "
            "type) VALUES (" +
            kLargestIdText + ", 8);");
        EXPECT_EQ(saveNew(*manager), std::nullopt);
        EXPECT_EQ(saveNew(*manager), std::nullopt);
        const auto refusals = messagesWithCode("I-RAZ013012");
        ASSERT_EQ(refusals.size(), 1u) << "said once while it lasts";
        EXPECT_NE(refusals[0].find(kLargestIdText), std::string::npos) << refusals[0];

        EXPECT_EQ(manager->acknowledgeRmqIds({kLargestIdText}, nullptr), 1);
        if (restartFirst) {
            manager = std::make_unique<VEDMessagingRmqManager>("rmq2");
            manager->loadRmqId();
        }
        std::set<int64_t> handedOut;
        for (int round = 0; round < 3; ++round) {
            const auto id = saveNew(*manager);
            ASSERT_TRUE(id) << round;
            EXPECT_GT(std::stoll(*id), 10);
            EXPECT_TRUE(handedOut.insert(std::stoll(*id)).second) << *id;
            EXPECT_EQ(manager->acknowledgeRmqIds({*id}, nullptr), 1);
            EXPECT_EQ(manager->acknowledgeRmqIds({kLargestIdText}, nullptr), 0);  // said again by the service
            manager = std::make_unique<VEDMessagingRmqManager>("rmq2");           // and the app restarts
            manager->loadRmqId();
        }
        EXPECT_LE(messagesWithCode("I-RAZ013012").size(), 2u) << "and once when sends resume";
    }
}

// A data message's bytes as an SQL blob literal.
std::string stanzaBytes(const char* id, const char* persistentId) {
    DorevDataMessageStanza stanza;
    stanza.set_id(id);
    stanza.set_persistent_id(persistentId);
    stanza.set_ttl(600);
    return "x'" + foundation::hexString(DorevSerialize(stanza)) + "'";
}

// Rows planted beside an unsent message (ID 5, message u5) as a damaged or hand-edited file
// holds them: every one is moved aside and its message, unless a kept row holds the same,
// stored again under a new ID above the stored ones, with that ID in the message itself.
TEST_F(RmqManagerTest, AStoredIdThatIsNoUsableIntegerIsSetAsideAndItsMessageKeptUnderANewId) {
    const std::string unsent =
        "INSERT INTO outgoingRmqMessages (rmq_id, type, data) VALUES (5, 8, " + stanzaBytes("u5", "5") + ");";
    const std::string other = ", 8, " + stanzaBytes("u7", "7") + ");";
    const std::string insert = "INSERT INTO outgoingRmqMessages (rmq_id, type, data) VALUES (";
    struct Case {
        const char* name;
        std::string planted;
        const char* logged;  // the rmq_id as the log names it; none: nothing is set aside
        std::string schema = "";
    };
    const Case cases[] = {
        {"sound", "", nullptr},
        {"a copy with a real ID",
         "INSERT INTO outgoingRmqMessages (rmq_id, type, data) SELECT 1e19, type, data FROM outgoingRmqMessages;",
         "1.0e+19"},
        {"text", insert + "'zz'" + other, "'zz'"},
        {"a blob", insert + "x'07'" + other, "X'07'"},
        {"zero", insert + "0" + other, "0"},
        {"negative", insert + "-7" + other, "-7"},
        {"above the largest", insert + "9223372036854775807" + other, "9223372036854775807"},
        {"no ID", insert + "NULL" + other, "NULL"},
        {"a second row of ID 5", insert + "5" + other, "5"},
        {"text in a column without a type", insert + "'zz'" + other, "'zz'",
         "CREATE TABLE outgoingRmqMessages (_id INTEGER PRIMARY KEY, rmq_id, type INTEGER, ts INTEGER, data BLOB);"},
    };
    for (const auto& [name, planted, logged, schema] : cases) {
        SCOPED_TRACE(name);
        log_.clear();
        VEDMessagingRmq2PersistentStore::removeDatabase("rmq2");
        auto manager = managerAfter(unsent + planted, schema);

        const auto setAside = messagesWithCode("I-RAZ013016");
        EXPECT_EQ(setAside.size(), logged ? 1u : 0u);
        if (logged && !setAside.empty()) {
            EXPECT_NE(setAside[0].find(std::string("rmq_id ") + logged), std::string::npos) << setAside[0];
        }
        EXPECT_EQ(sqlite(supportFile(),
                         "SELECT count(*) = count(DISTINCT rmq_id) AND min(typeof(rmq_id) = 'integer' AND rmq_id "
                         "BETWEEN 1 AND " +
                             kLargestIdText + ") FROM outgoingRmqMessages;"),
                  "1\n");
        // Each message once, under the ID its bytes carry, and new ones above them all.
        std::map<std::string, int> messages;
        int64_t highest = 0;
        manager->scanWithRmqMessageHandler(nullptr, [&](int64_t id, const DorevDataMessageStanza* stanza) {
            ASSERT_TRUE(stanza);
            ++messages[stanza->id()];
            EXPECT_EQ(stanza->persistent_id(), std::to_string(id));
            highest = std::max(highest, id);
        });
        const bool copy = planted.find("SELECT") != std::string::npos;
        EXPECT_EQ(messages, (logged && !copy ? std::map<std::string, int>{{"u5", 1}, {"u7", 1}}
                                             : std::map<std::string, int>{{"u5", 1}}));
        for (int i = 0; i < 2; ++i) {
            const auto id = saveNew(*manager);
            EXPECT_TRUE(id);
            if (!id) break;
            EXPECT_GT(std::stoll(*id), highest);
            highest = std::stoll(*id);
        }
        // One acknowledgement, one row.
        std::vector<int64_t> stored;
        manager->scanWithRmqMessageHandler([&](int64_t id, int8_t, const Data&) { stored.push_back(id); }, nullptr);
        for (int64_t id : stored) EXPECT_EQ(manager->removeRmqMessagesWithRmqIds({id}), 1) << id;
        EXPECT_EQ(sqlite(supportFile(), "SELECT count(*) FROM outgoingRmqMessages;"), "0\n");
        if (!logged) {
            EXPECT_EQ(
                words(sqlite(supportFile(), ".tables\n")),
                (std::vector<std::string>{"incomingSyncMessages", "lastrmqid", "outgoingRmqMessages", "s2dRmqIds_1"}))
                << "a sound file keeps its shape";
        }
    }
}

// A file may hold damagedOutgoingRmqMessages in any shape, and triggers (the store makes none)
// on any of its tables, as a hand-edited or hostile file does: an _id that is no rowid, a mark
// that a trigger ignores, a trigger that sets every message stored aside again, triggers that
// drop new messages and keep acknowledged ones, the table's name in capitals. The start ends,
// stores each waiting message once under a new ID, and leaves a file that the next start finds
// sound.
TEST_F(RmqManagerTest, AHostileSetAsideTableOrTriggerNeitherHangsTheStartNorLosesOrRepeatsAMessage) {
    const std::string unsent =
        "INSERT INTO outgoingRmqMessages (rmq_id, type, data) VALUES (5, 8, " + stanzaBytes("u5", "5") + ");";
    const std::string storeShape =
        "CREATE TABLE damagedOutgoingRmqMessages (_id INTEGER PRIMARY KEY, rmq_id, type, ts, data BLOB, kept_as "
        "INTEGER);";
    const std::string waiting = "INSERT INTO damagedOutgoingRmqMessages (rmq_id, type, data) VALUES ('a', 8, " +
                                stanzaBytes("m1", "a") + "), (NULL, 3, x'00');";
    struct Case {
        const char* name;
        std::string planted;
        std::map<std::string, int> messages;
    };
    const Case cases[] = {
        {"an _id that is no rowid",
         "CREATE TABLE damagedOutgoingRmqMessages (_id, rmq_id, type, ts, data BLOB, kept_as INTEGER);"
         "INSERT INTO damagedOutgoingRmqMessages (_id, type, data) VALUES (NULL, 8, " +
             stanzaBytes("m1", "") + "), (1.5, 8, " + stanzaBytes("m2", "") + "), (NULL, 3, x'00');",
         {{"u5", 1}, {"m1", 1}, {"m2", 1}}},
        {"a trigger that ignores the mark",
         storeShape + waiting +
             "CREATE TRIGGER keep BEFORE UPDATE ON damagedOutgoingRmqMessages BEGIN SELECT RAISE(IGNORE); END;",
         {{"u5", 1}, {"m1", 1}}},
        {"a trigger that sets every message stored aside again",
         storeShape + waiting +
             "CREATE TRIGGER again AFTER INSERT ON outgoingRmqMessages BEGIN INSERT INTO damagedOutgoingRmqMessages "
             "(type, data) VALUES (new.type, new.data); END;",
         {{"u5", 1}, {"m1", 1}}},
        {"triggers that drop new messages and keep acknowledged ones",
         storeShape + waiting +
             "CREATE TRIGGER lose BEFORE INSERT ON outgoingRmqMessages BEGIN SELECT RAISE(IGNORE); END;"
             "CREATE TRIGGER stay BEFORE DELETE ON outgoingRmqMessages BEGIN SELECT RAISE(IGNORE); END;"
             "CREATE TRIGGER unmarked BEFORE INSERT ON lastrmqid BEGIN SELECT RAISE(IGNORE); END;",
         {{"u5", 1}, {"m1", 1}}},
        {"the table's name in capitals",
         "CREATE TABLE DAMAGEDOUTGOINGRMQMESSAGES (_id INTEGER PRIMARY KEY, rmq_id, type, ts, data BLOB, kept_as "
         "INTEGER);" +
             waiting,
         {{"u5", 1}, {"m1", 1}}},
    };
    for (const auto& [name, planted, messages] : cases) {
        SCOPED_TRACE(name);
        log_.clear();
        VEDMessagingRmq2PersistentStore::removeDatabase("rmq2");
        const StatementBudget budget(2'000'000);
        {
            auto manager = managerAfter(unsent + planted);
            EXPECT_FALSE(budget.exhausted()) << "the start ended only when its statements were stopped";
            // Each message once, under the ID its bytes carry.
            std::map<std::string, int> stored;
            manager->scanWithRmqMessageHandler(nullptr, [&](int64_t id, const DorevDataMessageStanza* stanza) {
                ASSERT_TRUE(stanza);
                ++stored[stanza->id()];
                EXPECT_EQ(stanza->persistent_id(), std::to_string(id));
            });
            EXPECT_EQ(stored, messages);
            EXPECT_EQ(sqlite(supportFile(), "SELECT count(*) FROM sqlite_master WHERE type = 'trigger';"), "0\n");
            // A new message is stored, and an acknowledgement deletes what it names.
            const auto id = saveNew(*manager);
            ASSERT_TRUE(id);
            EXPECT_EQ(manager->removeRmqMessagesWithRmqIds({5, std::stoll(*id)}), 2);
        }
        const std::string schema = sqlite(supportFile(), "SELECT sql FROM sqlite_master;");
        log_.clear();
        VEDMessagingRmqManager again("rmq2");
        again.loadRmqId();
        EXPECT_EQ(log_.entries().size(), 0u) << "the next start finds the file sound";
        EXPECT_EQ(sqlite(supportFile(), "SELECT sql FROM sqlite_master;"), schema);
        int left = 0;
        again.scanWithRmqMessageHandler([&](int64_t, int8_t, const Data&) { ++left; }, nullptr);
        EXPECT_EQ(left, int(messages.size()) - 1);
        EXPECT_FALSE(budget.exhausted());
    }
}

// A trigger that ignores the last-ID record where the open could not drop it (listing the
// triggers failed; here another connection adds it after the open) made the record's write a
// no-op that still ended as written: IDs went out unrecorded and came again after the next
// start. No ID goes out while it stays, no record is claimed, and the next start, which drops
// it, continues above every ID handed out.
TEST_F(RmqManagerTest, ALastIdRecordATriggerIgnoresHandsOutNoId) {
    auto manager = managerAfter("INSERT OR REPLACE INTO lastrmqid VALUES (1, 10);");
    sqlite(supportFile(), "CREATE TRIGGER unmarked BEFORE INSERT ON lastrmqid BEGIN SELECT RAISE(IGNORE); END;");
    log_.clear();
    std::vector<int64_t> handedOut;
    for (int i = 0; i < 2; ++i) {
        const auto id = saveNew(*manager);
        if (!id) continue;
        handedOut.push_back(std::stoll(*id));
        EXPECT_EQ(manager->acknowledgeRmqIds({*id}, nullptr), 1);
    }
    EXPECT_EQ(handedOut, std::vector<int64_t>{}) << "no ID without its record";
    EXPECT_EQ(sqlite(supportFile(), "SELECT _id, rmq_id FROM lastrmqid;"), "1|10\n");
    EXPECT_EQ(messagesWithCode("I-RAZ013006").size(), 2u) << "each write that changed no row";
    EXPECT_EQ(messagesWithCode("I-RAZ013020").size(), 1u) << "said once while it lasts";
    manager = std::make_unique<VEDMessagingRmqManager>("rmq2");
    manager->loadRmqId();
    const auto next = saveNew(*manager);
    ASSERT_TRUE(next);
    for (int64_t id : handedOut) EXPECT_GT(std::stoll(*next), id);
}

// SQLite's column names are the same in any case: a file that declares them in capitals keeps
// its message, whether its table serves as it is or must be rebuilt.
TEST_F(RmqManagerTest, AnUpstreamTableWithColumnNamesInCapitalsKeepsAndSendsItsMessage) {
    const std::pair<const char*, bool> shapes[] = {
        {"_ID INTEGER PRIMARY KEY, RMQ_ID INTEGER, Type INTEGER, TS INTEGER, DATA BLOB", false},
        {"_ID INTEGER PRIMARY KEY, RMQ_ID TEXT, Type INTEGER, TS INTEGER, DATA BLOB", true},
    };
    for (const auto& [shape, rebuilt] : shapes) {
        SCOPED_TRACE(shape);
        log_.clear();
        VEDMessagingRmq2PersistentStore::removeDatabase("rmq2");
        auto manager = managerAfter(
            "INSERT INTO outgoingRmqMessages (rmq_id, type, data) VALUES (5, 8, " + stanzaBytes("u5", "5") + ");",
            std::string("CREATE TABLE outgoingRmqMessages (") + shape + ");");
        EXPECT_FALSE(log_.containsCode("I-RAZ013011"));
        EXPECT_EQ(messagesWithCode("I-RAZ013015").size(), rebuilt ? 1u : 0u);
        std::vector<std::string> sent;
        manager->scanWithRmqMessageHandler(nullptr, [&](int64_t id, const DorevDataMessageStanza* stanza) {
            sent.push_back(std::to_string(id) + " " + (stanza ? stanza->id() : "<unparsable>"));
        });
        EXPECT_EQ(sent, std::vector<std::string>{"5 u5"});
        EXPECT_EQ(manager->removeRmqMessagesWithRmqIds({5}), 1);
    }
}

TEST_F(RmqManagerTest, SavingGivesAStanzaWithoutIdTheNextOneAndKeepsAGivenOne) {
    auto manager = managerAfter("");
    DorevDataMessageStanza fresh;
    fresh.set_category("c");
    ASSERT_TRUE(manager->saveRmqMessage(fresh, nullptr));
    EXPECT_EQ(fresh.persistent_id(), "2");
    DorevDataMessageStanza given;
    given.set_persistent_id("42");
    ASSERT_TRUE(manager->saveRmqMessage(given, nullptr));
    EXPECT_EQ(manager->rmqId(), 2) << "no ID handed out for a stanza that has one";
    EXPECT_EQ(sqlite(supportFile(), "SELECT rmq_id, type FROM outgoingRmqMessages ORDER BY rmq_id;"), "2|8\n42|8\n");
}

// The last-ID record is the end of the block the first ID opened, ahead of every ID handed out
// from it, in the one row an older version reads too; removing their rows writes no record.
TEST_F(RmqManagerTest, TheLastIdRecordIsAheadOfTheIdsHandedOutAndRemovalWritesNone) {
    auto manager = managerAfter("");
    for (int i = 0; i < 6; ++i) {
        DorevDataMessageStanza stanza;
        ASSERT_TRUE(manager->saveRmqMessage(stanza, nullptr));
    }
    ASSERT_EQ(manager->rmqId(), 7);
    EXPECT_EQ(sqlite(supportFile(), "SELECT _id, rmq_id FROM lastrmqid;"),
              "1|" + std::to_string(1 + kVEDMessagingRmqIdBlock) + "\n");
    recorder_.statements.clear();
    EXPECT_EQ(manager->removeRmqMessagesWithRmqIds({3, 7}), 2);
    EXPECT_EQ(manager->removeRmqMessagesWithRmqIds({}), 0);
    for (const auto& statement : recorder_.statements) EXPECT_EQ(statement.find("lastrmqid"), std::string::npos);
    EXPECT_EQ(manager->querylastRmqIdForTesting(), 1 + kVEDMessagingRmqIdBlock);
}

TEST_F(RmqManagerTest, ADataOnlyScanParsesStoredStanzasAndSkipsOtherTags) {
    auto manager = managerAfter(
        "INSERT INTO outgoingRmqMessages (rmq_id, type, data) VALUES (3, 7, x'0801'), (4, 8, x'4a0170'), "
        "(5, 8, x'4a09');");
    std::vector<std::pair<int64_t, std::string>> seen;
    manager->scanWithRmqMessageHandler(nullptr, [&](int64_t id, const DorevDataMessageStanza* stanza) {
        seen.emplace_back(id, stanza ? stanza->persistent_id() : "<unparsable>");
    });
    EXPECT_EQ(seen, (std::vector<std::pair<int64_t, std::string>>{{4, "p"}, {5, "<unparsable>"}}));
    int all = 0;
    manager->scanWithRmqMessageHandler([&](int64_t, int8_t, const Data&) { ++all; }, nullptr);
    EXPECT_EQ(all, 3);
}

}  // namespace
}  // namespace vedtest::messaging
