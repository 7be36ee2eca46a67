// The intake log, live and across a restart. Live: a backlog waits in the log, the layer
// holding a fixed window of it in memory, and is stored once, in order with the work queued
// around it; a call the log cannot take is held in memory. Across a restart: what a process
// was handed and did not store is taken in by the next set-up, once, in order; what it
// stored, dropped or gave the interceptor, and what a reset or collection turned off left
// behind, is not taken in again.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "measurement/analytics/tests/AnalyticsFixture.h"
#include "measurement/database/DAVIntakePositionTable.h"
#include "measurement/engine/DAVIntakeLog.h"
#include "measurement/engine/DAVIntakeUnreadableLogs.h"
#include "measurement/engine/DAVWipeout.h"
#include "measurement/foundation/DAVFilePaths.h"
#include "measurement/foundation/DAVValue.h"
#include "measurement/reporters/tests/MonitorReports.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PreferencesFile.h"
#include "platform/foundation/RegularFile.h"
#include "platform/foundation/ScopedOverride.h"
#include "platform/sqlite/DatabaseFiles.h"
#include "platform/sqlite/Library.h"
#include "platform/uikit/UIApplication.h"
#include "testing/FaultySqliteVfs.h"
#include "testing/Patience.h"
#include "testing/Program.h"
#include "testing/ProgramIO.h"

namespace vedtest::measurement {
namespace {

using foundation::Value;

DAVIntakeEventRecord levelUp(int64_t n) {
    return DAVIntakeEventRecord{"app", true, "level_up", {{"n", Value(n)}}, 1'700'000'000.0 + double(n), {}};
}

// Another program (the sqlite3 shell) holding the measurement database's lock from its making until letGo:
// `begin` is the transaction that takes it ("BEGIN IMMEDIATE" for the write lock, "BEGIN EXCLUSIVE" for every lock).
class AnotherProgramsLock {
public:
    AnotherProgramsLock(const std::string& files, const std::string& begin)
        : input_(files + ".in"), output_(files + ".out"),
          holder_({"/usr/bin/sqlite3", "-batch", DAVFilePathForDatabaseName(kDAVDatabaseFileName)}, {}, input_.path(),
                  output_, output_) {
        held_ = input_.writeLine(begin + "; SELECT 'held';") && waitForText(output_, "held\n", kHangSeconds);
    }
    bool held() const { return held_; }
    std::string said() const { return contentsOf(output_); }
    void letGo() {
        ASSERT_TRUE(input_.writeLine("ROLLBACK;"));
        input_.close();
        EXPECT_EQ(holder_.waitForExit(kHangSeconds), 0) << said();
    }

private:
    InputPipe input_;
    std::filesystem::path output_;
    Program holder_;
    bool held_ = false;
};

class DAVIntakeReplayTest : public AnalyticsFixture {
protected:
    // The "n" of each stored event of that name, in arrival order.
    std::vector<int64_t> storedNumbers(const std::string& name = "level_up") {
        std::vector<int64_t> numbers;
        for (const auto& parameters : storedParameters(name)) {
            auto n = parameters.find("n");
            if (n == parameters.end()) continue;
            auto measurement = DAVValueFromObject(n->second);
            numbers.push_back(measurement ? measurement->int64Value() : n->second.longLongValue());
        }
        return numbers;
    }
    // Whether the user property is stored with that text.
    bool storedProperty(const std::string& name, const std::string& text) {
        auto attribute = storedUserAttribute(name);
        return attribute && attribute->value() && attribute->value()->stringValue() == text;
    }
    static std::vector<int64_t> upTo(int64_t count) {
        std::vector<int64_t> numbers(size_t(count), 0);
        std::iota(numbers.begin(), numbers.end(), 0);
        return numbers;
    }
    // A log as a process that ended before storing anything leaves it, its count kept as the
    // process's last commit keeps it (after its last record, or after the first `countKept`);
    // its file's path (and each record's end).
    std::string writeEarlierLog(const std::vector<DAVIntakeRecord>& records,
                                std::vector<DAVIntakeLog::Position>* ends = nullptr, size_t countKept = SIZE_MAX) {
        std::vector<Frame> frames;
        for (const auto& record : records)
            frames.push_back({DAVIntakeRecordKindOf(record), *DAVEncodeIntakeRecord(record)});
        return writeEarlierLog(frames, ends, countKept);
    }
    // The same of records as the log frames them, whatever their bytes.
    struct Frame {
        DAVIntakeRecordKind kind;
        std::string bytes;
    };
    std::string writeEarlierLog(const std::vector<Frame>& frames, std::vector<DAVIntakeLog::Position>* ends = nullptr,
                                size_t countKept = SIZE_MAX) {
        std::string error;
        auto log = DAVIntakeLog::open(foundation::Container::rootPath(), &error);
        EXPECT_TRUE(log) << error;
        if (!log) return {};
        for (size_t i = 0; i < frames.size(); ++i) {
            auto end = log->append(frames[i].kind, frames[i].bytes);
            EXPECT_TRUE(end);
            if (end && ends) ends->push_back(*end);
            if (i + 1 == countKept) log->keepCount();
        }
        if (countKept >= frames.size()) log->keepCount();
        return measurementFolder() + "/intake-" + std::to_string(log->end().generation) + ".log";
    }
    // A generation the clock gives a year from now.
    static uint64_t aYearAheadInNanoseconds() {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(now + std::chrono::days(365)).count());
    }
    // Framed and checked by the log, yet no record this engine reads (another version's, say).
    static Frame undecodable(DAVIntakeRecordKind kind) {
        return {kind, kind == DAVIntakeRecordKind::Event ? *DAVEncodeIntakeRecord(levelUp(99)) + '\0' : "?"};
    }
    // The console lines of that code ("I-ZUD0...").
    std::vector<std::string> consoleLines(const char* code) {
        settle();
        std::vector<std::string> lines;
        for (const auto& entry : log_.entriesWithCode(code)) lines.push_back(entry.line);
        return lines;
    }
    // The database file, before any start, holding the position.
    static void keepPositionInDatabase(DAVIntakeLog::Position position) {
        auto database =
            DAVDatabase::create(kDAVDatabaseFileName, DAVPersistedConfig::sharedInstance(), dispatch::Queue::main());
        ASSERT_TRUE(database);
        ASSERT_TRUE(DAVIntakePositionTable(*database).setPosition({position.generation, position.offset}, nullptr));
    }
    // The database file, before any start, holding the row of these values in place of a position.
    static void keepPositionRowInDatabase(const std::string& values) {
        auto database =
            DAVDatabase::create(kDAVDatabaseFileName, DAVPersistedConfig::sharedInstance(), dispatch::Queue::main());
        ASSERT_TRUE(database && database->sqliteStore());
        ASSERT_TRUE(database->sqliteStore()->executeSQL("DELETE FROM intake_log_position", nullptr));
        ASSERT_TRUE(
            database->sqliteStore()->executeSQL("INSERT INTO intake_log_position VALUES (" + values + ")", nullptr));
    }
    static std::string measurementFolder() {
        return foundation::Container::applicationSupportPath() + "/Vazuru/Measurement";
    }
    static size_t logFileCount() { return logFiles().size(); }
    static std::vector<std::filesystem::path> logFiles() {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(measurementFolder())) {
            if (DAVIntakeLogGeneration(entry.path().filename().string())) files.push_back(entry.path());
        }
        return files;
    }
    static void removeLogFiles() {
        for (const auto& file : logFiles()) std::filesystem::remove(file);
    }
    // No process, no log and no database: the next case of a table starts as on a new container.
    // The process goes first, so the database is closed before its files go.
    void startOver() {
        relaunchApp();
        removeLogFiles();
        foundation::Error error;
        ASSERT_TRUE(sqlite::removeDatabase(DAVFilePathForDatabaseName(kDAVDatabaseFileName), &error))
            << error.description();
    }
    // The container's identity file gone (none) or holding other bytes, the log at `kept` its
    // only one, as a tool or a bad sector leaves them while no process runs.
    static void replaceIdentity(const std::string& kept, const std::optional<std::string>& bytes) {
        for (const auto& file : logFiles()) {
            if (file != kept) std::filesystem::remove(file);
        }
        const std::string identity = measurementFolder() + "/intake-container.id";
        std::filesystem::remove(identity);
        if (bytes) std::ofstream(identity, std::ios::binary) << *bytes;
    }
    // This process's log cannot open, as on a full disk that cannot take its new file: the
    // container's identity is a folder, which no open reads (23200). What the identity file held,
    // for openTheLog to put back.
    static std::string shutTheLog() {
        const std::string identity = measurementFolder() + "/intake-container.id";
        std::ifstream file(identity, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes.size(), 16u);
        std::filesystem::remove(identity);
        std::filesystem::create_directories(identity + "/inside");
        return bytes;
    }
    static void openTheLog(const std::string& identity) {
        const std::string path = measurementFolder() + "/intake-container.id";
        std::filesystem::remove_all(path);
        std::ofstream(path, std::ios::binary) << identity;
    }
    // The file as an earlier version numbered it, whose clock read past 2262: its header's number
    // (or, given, another one: a renumbering cut short between header and name) and its name, and
    // its floor where given; its checksum made again. Its new path.
    static std::string numberAs(const std::string& path, uint64_t named, std::optional<uint64_t> header = {},
                                std::optional<uint64_t> floor = {}) {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        std::string bytes(52, '\0');  // the header: magic, generation, floor, count, identity, checksum
        file.read(bytes.data(), std::streamsize(bytes.size()));
        auto put = [&](size_t at, uint64_t value, size_t size) {
            for (size_t i = 0; i < size; ++i) bytes[at + i] = char(value >> (8 * i));
        };
        put(8, header.value_or(named), 8);
        if (floor) put(16, *floor, 8);
        put(48, crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), 48), 4);
        file.seekp(0);
        file.write(bytes.data(), std::streamsize(bytes.size()));
        file.close();
        const std::string renamed = measurementFolder() + "/intake-" + std::to_string(named) + ".log";
        std::filesystem::rename(path, renamed);
        return renamed;
    }
    static std::string wipeOutMark() { return DAVFilePathForDatabaseName(kDAVDatabaseFileName) + ".wipe-out.mark"; }
    // Bytes that frame no record: the length they begin with is past any record's.
    inline static const std::string kGarbage = std::string(4096, '\xa5');
    // As the app's next launch finds it: a new process whose analytics starts.
    void restart() {
        relaunchApp();
        startAnalytics();
    }
    // A statement on the engine's own connection, on its worker queue.
    void onEngineDatabase(const std::string& statement) {
        engine_->scheduler()->dispatchSyncOnWorkerQueueBlockID(
            "test", [&] { ASSERT_TRUE(engine_->database()->sqliteStore()->executeSQL(statement, nullptr)); });
    }
    // The database file as the next launch finds it, changed from outside.
    void changeDatabaseFile(const std::string& statements) {
        relaunchApp();  // the file closed
        sqliteProgram(DAVFilePathForDatabaseName(kDAVDatabaseFileName), statements);
    }
    // The layer holds a whole window of logged records (the worker queue being held).
    static bool waitForAFullWindow() {
        return vedtest::waitUntil(
            [] { return measurement_engine::intakeRecordsHeldForTesting().now == DAVIntakeFeed::kWindowRecords; });
    }
    // The engine's worker queue runs nothing more until `held` is signalled.
    void holdWorker(dispatch::Semaphore& held) {
        engine_->scheduler()->scheduleOnWorkerQueueBlockID("test", [&held] { (void)held.wait(kHangSeconds); });
    }
    // With the worker held, once the calls made so far are handed on: the disk fills, and the
    // run that takes them in fails at its commit.
    void failTheHeldRun(ScopedFaultySqliteVfs& disk, dispatch::Semaphore& held) {
        auto handedOn = std::make_shared<std::atomic<bool>>(false);
        DAVAnalytics::queueOperationWithBlock([handedOn] { *handedOn = true; });
        ASSERT_TRUE(waitForMarker(*handedOn));
        // The run's pages reach the file only at its END, which then fails.
        disk.failWrites(SQLITE_FULL);
        held.signal();
        finishWork();
        ASSERT_TRUE(storedNumbers().empty());
    }
};

TEST_F(DAVIntakeReplayTest, ABurstFarLargerThanTheWindowWaitsInTheLogAndIsStoredOnceInOrder) {
    startAnalytics();
    dispatch::Semaphore held;
    holdWorker(held);
    const auto burst = int64_t(16 * DAVIntakeFeed::kWindowRecords);
    for (int64_t n = 0; n < burst; ++n) DAVAnalytics::logEventWithName("level_up", {{"n", Value(n)}});
    ASSERT_TRUE(waitForAFullWindow()) << "the worker queue held, the layer reads a window's worth and no more";
    held.signal();
    drain();
    EXPECT_EQ(storedNumbers(), upTo(burst));
    const auto holding = measurement_engine::intakeRecordsHeldForTesting();
    EXPECT_EQ(holding.most, DAVIntakeFeed::kWindowRecords);
    EXPECT_EQ(holding.now, 0u);
}

TEST_F(DAVIntakeReplayTest, WorkQueuedAfterABacklogWaitsForItsCallsToBeHandedOn) {
    startAnalytics();
    dispatch::Semaphore held;
    holdWorker(held);
    const auto backlog = int64_t(3 * DAVIntakeFeed::kWindowRecords);
    for (int64_t n = 0; n < backlog; ++n) DAVAnalytics::logEventWithName("level_up", {{"n", Value(n)}});
    std::atomic<int> intercepted{0};
    // Set through the gate behind the backlog, most of which is still in the log.
    DAVAnalytics::setLogEventInterceptor([&](const auto&, const auto&, const auto&, double) { ++intercepted; });
    DAVAnalytics::logEventWithName("level_up", {{"n", Value(backlog)}});
    ASSERT_TRUE(waitForAFullWindow());
    held.signal();
    drain();
    EXPECT_EQ(storedNumbers(), upTo(backlog));
    EXPECT_EQ(intercepted, 1);
}

TEST_F(DAVIntakeReplayTest, AnEarlierProcessesRecordsAreTakenInOnceInOrder) {
    std::vector<DAVIntakeRecord> records;
    for (int64_t n = 0; n < 150; ++n) records.push_back(levelUp(n));
    records.push_back(
        DAVIntakeUserPropertyRecord{"app", "favorite_food", DAVValueObject(DAVValue::initWithString("pizza")), 1});
    records.push_back(
        DAVIntakeUserPropertyRecord{"app", "old_food", DAVValueObject(DAVValue::initWithString("soup")), 1});
    records.push_back(DAVIntakeUserPropertyRecord{"", "old_food", Value(), 2});
    const std::string earlier = writeEarlierLog(records);
    startAnalytics();
    EXPECT_EQ(storedNumbers(), upTo(150));
    ASSERT_TRUE(storedUserAttribute("favorite_food"));
    EXPECT_EQ(storedUserAttribute("favorite_food")->value()->stringValue(), "pizza");
    EXPECT_FALSE(storedUserAttribute("old_food")) << "set, then removed, in that order";
    EXPECT_FALSE(std::filesystem::exists(earlier)) << "taken in whole, the file goes";
    restart();
    EXPECT_EQ(storedNumbers(), upTo(150));
}

TEST_F(DAVIntakeReplayTest, WhatTheLiveIntakeStoredIsNotTakenInAgainButWhatItWasStillOwedIs) {
    startAnalytics();
    for (int64_t n = 0; n < 100; ++n) DAVAnalytics::logEventWithName("level_up", {{"n", Value(n)}});
    DAVAnalytics::setUserPropertyString(Value("pizza"), "favorite_food");
    drain();
    // Calls that returned, whose work the process never got to: only in the log.
    for (int64_t n = 100; n < 103; ++n) {
        ASSERT_TRUE(DAVIntakeLog::shared()->append(DAVIntakeRecordKind::Event, *DAVEncodeIntakeRecord(levelUp(n))));
    }
    restart();
    EXPECT_EQ(storedNumbers(), upTo(103));
    ASSERT_TRUE(storedUserAttribute("favorite_food"));
    restart();
    EXPECT_EQ(storedNumbers(), upTo(103));
    EXPECT_EQ(logFileCount(), 1u) << "only the running process's own file is left";
}

TEST_F(DAVIntakeReplayTest, ADamagedLogGivesUpTheRecordsBeforeTheDamage) {
    std::vector<DAVIntakeRecord> records;
    for (int64_t n = 0; n < 5; ++n) records.push_back(levelUp(n));
    const std::string earlier = writeEarlierLog(records);
    std::filesystem::resize_file(earlier, std::filesystem::file_size(earlier) - 3);  // a torn last record
    const std::string foreign = writeEarlierLog({levelUp(50)});
    {
        // Another container's file, copied in: its header names another root.
        auto bytes = std::string(std::filesystem::file_size(foreign), '\0');
        std::FILE* file = std::fopen(foreign.c_str(), "r+b");
        ASSERT_TRUE(file);
        ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
        bytes[30] = char(bytes[30] ^ 1);  // a byte of the root folder's name
        std::rewind(file);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
        std::fclose(file);
    }
    startAnalytics();
    EXPECT_EQ(storedNumbers(), upTo(4));
    EXPECT_EQ(logFileCount(), 1u) << "damaged files go once what they held is in";
}

TEST_F(DAVIntakeReplayTest, EventsLoggedBeforeAResetAreNotTakenInUnderTheNewIdentity) {
    startAnalytics();
    for (int64_t n = 0; n < 3; ++n) DAVAnalytics::logEventWithName("level_up", {{"n", Value(n)}});
    drain();
    ASSERT_EQ(storedNumbers(), upTo(3));
    DAVAnalytics::resetAnalyticsData();
    drain();
    ASSERT_TRUE(storedNumbers().empty());
    restart();
    EXPECT_TRUE(storedNumbers().empty());
}

TEST_F(DAVIntakeReplayTest, EventsLoggedWhileCollectionIsOffStayDroppedAfterARestart) {
    startAnalytics();
    DAVAnalytics::setAnalyticsEnabled(false);
    drain();
    for (int64_t n = 0; n < 3; ++n) DAVAnalytics::logEventWithName("level_up", {{"n", Value(n)}});
    DAVAnalytics::setUserPropertyString(Value("pizza"), "favorite_food");
    drain();
    restart();
    DAVAnalytics::setAnalyticsEnabled(true);
    drain();
    ASSERT_TRUE(engine_->isEnabled());
    EXPECT_TRUE(storedNumbers().empty());
    EXPECT_FALSE(storedUserAttribute("favorite_food"));
}

TEST_F(DAVIntakeReplayTest, CallsMadeWhileCollectionIsOffLeaveNoRecordForALaterEnableToTakeIn) {
    // Killed before the engine dropped them, such calls would be stored by the next process
    // that turns collection on.
    auto logNothingWhileOff = [] {
        const auto before = DAVIntakeLog::shared()->end();
        DAVAnalytics::logEventWithName("level_up", {{"n", Value(-1)}});
        DAVAnalytics::setUserPropertyString(Value("pizza"), "favorite_food");
        EXPECT_EQ(DAVIntakeLog::shared()->end(), before);
    };
    startAnalytics();
    DAVAnalytics::setAnalyticsEnabled(false);
    logNothingWhileOff();
    DAVAnalytics::setAnalyticsEnabled(true);
    DAVAnalytics::logEventWithName("level_up", {{"n", Value(0)}});
    drain();
    EXPECT_EQ(storedNumbers(), upTo(1));
    EXPECT_FALSE(storedUserAttribute("favorite_food"));
    relaunchApp();
    startAnalytics({{kDAVIsAnalyticsCollectionEnabled, Value(false)}});
    logNothingWhileOff();
}

TEST_F(DAVIntakeReplayTest, AnEventTheInterceptorTookIsNotTakenInAgain) {
    startAnalytics();
    std::atomic<int> intercepted{0};
    DAVAnalytics::setLogEventInterceptor([&](const auto&, const auto&, const auto&, double) { ++intercepted; });
    for (int64_t n = 0; n < 3; ++n) DAVAnalytics::logEventWithName("level_up", {{"n", Value(n)}});
    drain();
    ASSERT_EQ(intercepted, 3);
    restart();
    EXPECT_TRUE(storedNumbers().empty());
}

TEST_F(DAVIntakeReplayTest, EventsOfACommitThatFailedAreStoredOnceTheDiskHasRoomAgain) {
    ScopedFaultySqliteVfs disk;
    startAnalytics();
    dispatch::Semaphore held;
    holdWorker(held);
    for (int64_t n = 0; n < 3; ++n) DAVAnalytics::logEventWithName("level_up", {{"n", Value(n)}});
    failTheHeldRun(disk, held);
    DAVAnalytics::logEventWithName("level_up", {{"n", Value(3)}});
    drain();
    EXPECT_TRUE(storedNumbers().empty()) << "nothing goes ahead of the events owed";
    disk.lift();
    foundation::RunLoop::main().runFor(2);  // the next try
    finishWork();
    EXPECT_EQ(storedNumbers(), upTo(4));
    DAVAnalytics::logEventWithName("level_up", {{"n", Value(4)}});
    drain();
    EXPECT_EQ(storedNumbers(), upTo(5));
    restart();
    EXPECT_EQ(storedNumbers(), upTo(5));
    relaunchApp();  // closes the database before its file system goes
}

// A full disk at the start, or reads of the earlier log that fail: the earlier process's calls
// wait, and this process's own calls are kept after them, never ahead (their position would read,
// at the next start, as the earlier calls taken in), whenever the disk has room again or the log
// reads again. A read that fails is read again, so one failing read costs nothing. A log whose
// reads still fail is kept and waited for, start after start, each start said and counted in a
// record beside the logs: only the third start that finds it so counts its calls lost, said once,
// and stores the calls that waited behind it; the next start removes it. A kill between the
// record's temporary file and its rename, or a full disk at its write, leaves that start
// uncounted. A bad sector in it is read as the file cut there: the records before it are stored
// at the first start, once; at the third, the records it touches are counted lost, exactly, and
// the reading goes on past it: every record behind it is stored, once, before the live calls.
TEST_F(DAVIntakeReplayTest, CallsOfAnEarlierLogWhoseTakeInFailedAreStoredBeforeTheLiveCallsOnce) {
    namespace fs = std::filesystem;
    enum class Fault { FullDisk, OneFailedRead, FailingReads, BadSector };
    enum class Room { BeforeTheLiveCalls, AfterThem, AtTheNextStart, Never };
    enum class SecondCount { Written, CutShortByAKill, RefusedByAFullDisk };  // the record's write at the second start
    constexpr uint64_t kPastTheFirstRead = 64 * 1024;  // the first 64 KiB read of the log reads through
    const struct Case {
        const char* what;
        Fault fault;
        Room room;
        int64_t records = 5;       // the earlier log's; with reads failing past 64 KiB, of 1 KiB each
        uint64_t failingFrom = 0;  // the reads that fail, at and past that offset (a bad sector: from there, 512 bytes)
        int startsFailing = 1;     // the starts at which they fail (those after, then one more, for Never)
        SecondCount second = SecondCount::Written;
        size_t sectorWithin = 0;  // where given, the bad sector is the first that lies wholly within that record
    } cases[] = {
        {"a full disk, room before the live calls", Fault::FullDisk, Room::BeforeTheLiveCalls},
        {"a full disk, room after the live calls", Fault::FullDisk, Room::AfterThem},
        {"a full disk, room only at the next start", Fault::FullDisk, Room::AtTheNextStart},
        {"one read past its first 64 KiB failing", Fault::OneFailedRead, Room::BeforeTheLiveCalls, 80,
         kPastTheFirstRead},
        {"its reads past its first 64 KiB failing until the next start", Fault::FailingReads, Room::AtTheNextStart, 80,
         kPastTheFirstRead},
        {"its reads failing at three starts", Fault::FailingReads, Room::Never, 5, 0, 3},
        {"its reads failing at four starts, the second's count cut short by a kill", Fault::FailingReads, Room::Never,
         5, 0, 4, SecondCount::CutShortByAKill},
        {"its reads failing at four starts, the second's count refused by a full disk", Fault::FailingReads,
         Room::Never, 5, 0, 4, SecondCount::RefusedByAFullDisk},
        // Read as if cut there: what reads before it is taken in at once, and only once.
        {"a bad sector within the first 64 KiB read of it, at three starts", Fault::BadSector, Room::Never, 80,
         60 * 512, 3},
        {"a bad sector past its first 64 KiB, until the next start", Fault::BadSector, Room::AtTheNextStart, 80,
         140 * 512},
        {"a bad sector within record 1,000 of 2,000, at four starts", Fault::BadSector, Room::Never, 2000, 0, 3,
         SecondCount::Written, 999},
    };
    startAnalytics();  // the database made
    relaunchApp();
    const std::string record = (fs::canonical(measurementFolder()) / DAVIntakeUnreadableLogs::kFileName).string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedFaultySqliteVfs disk;
        log_.clear();
        std::vector<DAVIntakeRecord> records;
        for (int64_t n = 0; n < c.records; ++n) {
            auto call = levelUp(n);
            for (char p = 'a'; p < 'k' && (c.failingFrom > 0 || c.sectorWithin > 0); ++p)
                call.parameters[{p}] = Value(std::string(100, p));
            records.push_back(std::move(call));
        }
        std::vector<DAVIntakeLog::Position> ends;
        const std::string earlier = writeEarlierLog(records, &ends);
        const std::string earlierName = fs::path(earlier).filename().string();
        const uint64_t failingFrom =
            c.sectorWithin > 0 ? (ends[c.sectorWithin - 1].offset + 511) / 512 * 512 : c.failingFrom;
        if (c.sectorWithin > 0) ASSERT_LE(failingFrom + 512, ends[c.sectorWithin].offset);
        // What a start reads of it before its reads fail: the records within the reads that do not.
        std::vector<int64_t> readable;
        for (int64_t n = 0; n < c.records && ends[size_t(n)].offset <= failingFrom; ++n) readable.push_back(n);
        // Past a bad sector, once its calls are counted lost: every record that begins past it.
        std::vector<int64_t> pastTheSector;
        for (int64_t n = 1; c.fault == Fault::BadSector && n < c.records; ++n) {
            if (ends[size_t(n) - 1].offset >= failingFrom + 512) pastTheSector.push_back(n);
        }
        const size_t touched = records.size() - readable.size() - pastTheSector.size();
        ASSERT_LT(readable.size(), records.size());
        if (failingFrom > 0) ASSERT_GT(readable.size(), 20u) << "some read before the reads fail";
        std::vector<int64_t> live;  // every start's calls
        const int failingStarts = c.startsFailing + (c.room == Room::Never ? 1 : 0);
        for (int start = 1; start <= failingStarts; ++start) {
            SCOPED_TRACE("start " + std::to_string(start));
            std::optional<foundation::ScopedOverride<foundation::RegularFile::ReadFailure>> failing;
            if (c.fault != Fault::FullDisk) {
                auto failed = std::make_shared<bool>(false);
                failing.emplace(foundation::RegularFile::readFailureForTesting(),
                                [&, failed](const std::string& path, uint64_t offset, size_t size) {
                                    const bool there = c.fault == Fault::BadSector
                                                           ? offset < failingFrom + 512 && offset + size > failingFrom
                                                           : offset >= failingFrom;
                                    const bool fails =
                                        fs::path(path).filename() == earlierName && there &&
                                        (c.fault != Fault::OneFailedRead || !std::exchange(*failed, true));
                                    return fails ? EIO : 0;
                                });
            }
            std::optional<foundation::ScopedOverride<std::string>> full;
            if (start == 2 && c.second == SecondCount::RefusedByAFullDisk) {
                full.emplace(foundation::FileManager::nextWriteFailurePathForTesting(), record);
            }
            markOpenedBefore();
            if (c.fault == Fault::FullDisk) disk.failWrites(SQLITE_FULL);
            DAVAnalytics::startWithAppID(kAppID, "fa", {});
            drain();
            const bool countedLost = c.room == Room::Never && start >= c.startsFailing;
            auto expected =
                c.fault == Fault::FailingReads || c.fault == Fault::BadSector ? readable : std::vector<int64_t>();
            if (c.fault == Fault::OneFailedRead) expected = upTo(c.records);
            if (countedLost) {
                expected.insert(expected.end(), pastTheSector.begin(), pastTheSector.end());
                expected.insert(expected.end(), live.begin(), live.end());
            }
            ASSERT_EQ(storedNumbers(), expected);
            if (c.room == Room::BeforeTheLiveCalls) disk.lift();
            const int64_t next = c.records + int64_t(live.size());
            for (int64_t n = next; n < next + 3; ++n) {
                DAVAnalytics::logEventWithName("level_up", {{"n", Value(n)}});
                live.push_back(n);
            }
            drain();
            if (c.room == Room::AfterThem) {
                EXPECT_TRUE(storedNumbers().empty());
                disk.lift();
                foundation::RunLoop::main().runFor(2);  // the next try
                finishWork();
            }
            if (c.room == Room::BeforeTheLiveCalls || c.room == Room::AfterThem) {
                EXPECT_EQ(storedNumbers(), upTo(next + 3));
            } else {
                if (countedLost) expected.insert(expected.end(), live.end() - 3, live.end());
                EXPECT_EQ(storedNumbers(), expected) << "the calls wait behind the earlier log's";
            }
            // Once its calls were counted lost, the next start's position shows it taken in: it goes.
            // Read on to its end past a bad sector, it goes at once.
            EXPECT_EQ(fs::exists(earlier),
                      c.room == Room::AtTheNextStart ||
                          (c.room == Room::Never &&
                           (start < c.startsFailing || (start == c.startsFailing && pastTheSector.empty()))));
            if (full) EXPECT_FALSE(foundation::FileManager::nextWriteFailurePathForTesting().value()) << "it failed";
            disk.lift();
            relaunchApp();  // as after a kill
            if (start == 2 && c.second == SecondCount::CutShortByAKill) {
                // A kill between the new count's temporary file and its rename: the count before stands.
                std::ifstream file(record, std::ios::binary);
                const std::string counted((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
                auto starts = DAVIntakeUnreadableLogs::parse(counted);
                ASSERT_TRUE(starts && starts->size() == 1 && starts->begin()->second == 2);
                std::ofstream(measurementFolder() + "/." + DAVIntakeUnreadableLogs::kFileName + ".k1ll3d",
                              std::ios::binary)
                    << counted;
                starts->begin()->second = 1;
                std::ofstream(record, std::ios::binary | std::ios::trunc) << DAVIntakeUnreadableLogs::bytesOf(*starts);
            }
        }
        restart();
        auto expected = c.room == Room::Never ? readable : upTo(c.records);
        if (c.room == Room::Never) expected.insert(expected.end(), pastTheSector.begin(), pastTheSector.end());
        expected.insert(expected.end(), live.begin(), live.end());
        EXPECT_EQ(storedNumbers(), expected);
        restart();
        EXPECT_EQ(storedNumbers(), expected) << "nothing taken in twice";
        // Where its header reads, the line says where its reads fail and counts the calls the bad
        // sector touched, by the records' numbers.
        const auto lost = consoleLines(c.fault == Fault::BadSector ? "I-ZUD023228" : "I-ZUD023215");
        ASSERT_EQ(lost.size(), c.room == Room::Never ? 1u : 0u) << "once";
        for (const auto& line : lost) {
            EXPECT_NE(line.find(earlierName), std::string::npos) << line;
            if (c.fault != Fault::BadSector) continue;
            EXPECT_NE(line.find(".log, " + std::to_string(failingFrom) + ", "), std::string::npos) << line;
            EXPECT_EQ(std::stoul(line.substr(line.rfind(", ") + 2)), touched) << line;
        }
        EXPECT_EQ(consoleLines(c.fault == Fault::BadSector ? "I-ZUD023215" : "I-ZUD023228").size(), 0u);
        const int waits = c.fault == Fault::FailingReads || c.fault == Fault::BadSector
                              ? c.startsFailing - (c.room == Room::Never ? 1 : 0)
                              : 0;
        EXPECT_EQ(consoleLines("I-ZUD023226").size(), size_t(waits));
        EXPECT_EQ(consoleLines("I-ZUD023227").size(), c.second == SecondCount::RefusedByAFullDisk ? 1u : 0u);
        EXPECT_FALSE(fs::exists(earlier));
        for (const auto& entry : fs::directory_iterator(measurementFolder())) {
            EXPECT_EQ(entry.path().filename().string().find(DAVIntakeUnreadableLogs::kFileName), std::string::npos)
                << "the record goes with the log it counted, and no temporary file of it stays: " << entry.path();
        }
        onEngineDatabase("DELETE FROM raw_events");
        relaunchApp();  // closes the database before its file system goes
    }
}

// The container's identity file read as a failing disk reads it: a read that fails once is read
// again, and a file whose reads keep failing is written again with the identity the earlier logs'
// headers keep (which takes the bad sector out of it). No start turns the log off, so this
// process's calls are logged, and the earlier process's calls are taken in as this container's.
TEST_F(DAVIntakeReplayTest, AnIdentityFileWhoseReadsFailTurnsNoLogOffAndCostsNoCall) {
    namespace fs = std::filesystem;
    const struct {
        const char* what;
        bool keepsFailing;
    } cases[] = {{"one read failing", false}, {"a bad sector under it", true}};
    startAnalytics();  // the database made
    relaunchApp();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log_.clear();
        std::vector<DAVIntakeRecord> records;
        for (int64_t n = 0; n < 5; ++n) records.push_back(levelUp(n));
        (void)writeEarlierLog(records);
        const std::string identity = measurementFolder() + "/intake-container.id";
        const std::string kept = contentsOf(identity);
        {
            auto failed = std::make_shared<bool>(false);
            foundation::ScopedOverride<foundation::RegularFile::ReadFailure> failing(
                foundation::RegularFile::readFailureForTesting(),
                [&, failed](const std::string& path, uint64_t, size_t) {
                    const bool fails = fs::path(path).filename() == "intake-container.id" &&
                                       (c.keepsFailing || !std::exchange(*failed, true));
                    return fails ? EIO : 0;
                });
            markOpenedBefore();
            DAVAnalytics::startWithAppID(kAppID, "fa", {});
            drain();
            EXPECT_TRUE(DAVIntakeLog::shared()) << "the log is open";
            for (int64_t n = 5; n < 8; ++n) DAVAnalytics::logEventWithName("level_up", {{"n", Value(n)}});
            drain();
        }
        EXPECT_EQ(storedNumbers(), upTo(8));
        EXPECT_EQ(contentsOf(identity), kept) << "the same identity";
        for (const char* code : {"I-ZUD023200", "I-ZUD023201", "I-ZUD023216", "I-ZUD023220"}) {
            EXPECT_EQ(consoleLines(code).size(), 0u) << code;
        }
        restart();
        EXPECT_EQ(storedNumbers(), upTo(8)) << "nothing taken in twice";
        onEngineDatabase("DELETE FROM raw_events");
        relaunchApp();
    }
}

// A log the position shows taken in whole costs nothing when its header cannot be read: the
// file of a killed process whose calls were all stored (the position reaches its end), and the
// empty file a normal end leaves (no record fits in it). It goes at once, and the calls made after
// it are stored at once, not held back behind it.
TEST_F(DAVIntakeReplayTest, ALogThePositionShowsTakenInGoesAtNoCostThoughItsHeaderCannotBeRead) {
    namespace fs = std::filesystem;
    const struct {
        const char* what;
        bool endsNormally;
    } cases[] = {{"killed, every call stored", false}, {"ended normally", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startAnalytics();
        for (int64_t n = 0; n < 3; ++n) DAVAnalytics::logEventWithName("level_up", {{"n", Value(n)}});
        drain();
        if (c.endsNormally) {
            foundation::NotificationCenter::defaultCenter().post(
                foundation::Notification(uikit::UIApplicationWillTerminateNotification, Value()));
        }
        relaunchApp();
        const auto left = logFiles();
        ASSERT_EQ(left.size(), 1u);
        if (c.endsNormally) EXPECT_EQ(fs::file_size(left[0]), 52u) << "a header alone";
        log_.clear();
        for (int start = 1; start <= 2; ++start) {
            SCOPED_TRACE("start " + std::to_string(start));
            {
                foundation::ScopedOverride<foundation::RegularFile::ReadFailure> failing(
                    foundation::RegularFile::readFailureForTesting(),
                    [&](const std::string& path, uint64_t offset, size_t) {
                        return fs::path(path).filename() == left[0].filename() && offset < 512 ? EIO : 0;
                    });
                startAnalytics();
                const int64_t first = 3 * start;
                for (int64_t n = first; n < first + 3; ++n) {
                    DAVAnalytics::logEventWithName("level_up", {{"n", Value(n)}});
                }
                drain();
                EXPECT_EQ(storedNumbers(), upTo(first + 3)) << "stored at once";
            }
            EXPECT_FALSE(fs::exists(left[0]));
            relaunchApp();  // as after a kill
        }
        for (const char* code : {"I-ZUD023215", "I-ZUD023226", "I-ZUD023217", "I-ZUD023228"}) {
            EXPECT_EQ(consoleLines(code).size(), 0u) << code;
        }
        startOver();
    }
}

// Calls that wait in memory only (no log, or a log whose appends fail) are lost to a kill: the
// next start says so, once, though how many it cannot tell; after a normal end, which stores them
// or counts them, nothing is said.
TEST_F(DAVIntakeReplayTest, CallsHeldInMemoryOnlyByAKilledProcessAreSaidLostByTheNextStart) {
    enum class Held { NoLog, AppendsFailing };
    const struct {
        const char* what;
        Held held;
        bool endsNormally;
    } cases[] = {
        {"no log, killed", Held::NoLog, false},
        {"no log, ended normally", Held::NoLog, true},
        {"appends failing, killed", Held::AppendsFailing, false},
        {"appends failing, ended normally", Held::AppendsFailing, true},
    };
    startAnalytics();  // the database and the identity made
    relaunchApp();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log_.clear();
        const std::string identity = c.held == Held::NoLog ? shutTheLog() : std::string();
        startAnalytics();
        EXPECT_EQ(consoleLines("I-ZUD023200").size(), c.held == Held::NoLog ? 1u : 0u);
        if (c.held == Held::AppendsFailing) DAVIntakeLog::shared()->failAppendsForTesting(true);
        for (int64_t n = 0; n < 3; ++n) DAVAnalytics::logEventWithName("level_up", {{"n", Value(n)}});
        drain();
        if (c.endsNormally) {
            foundation::NotificationCenter::defaultCenter().post(
                foundation::Notification(uikit::UIApplicationWillTerminateNotification, Value()));
        }
        relaunchApp();
        if (c.held == Held::NoLog) openTheLog(identity);
        startAnalytics();
        const auto lines = consoleLines("I-ZUD023229");
        ASSERT_EQ(lines.size(), c.endsNormally ? 0u : 1u);
        if (!lines.empty()) EXPECT_NE(lines[0].find("Data loss."), std::string::npos) << lines[0];
        restart();
        EXPECT_EQ(consoleLines("I-ZUD023229").size(), c.endsNormally ? 0u : 1u) << "said once";
        onEngineDatabase("DELETE FROM raw_events");
        relaunchApp();
    }
}

// A reset among the calls owed: an earlier process's, taken in late, keeps this process's calls,
// which came after it; this process's own drops the earlier calls, which came before it.
TEST_F(DAVIntakeReplayTest, AResetMetWhileAnEarlierLogIsOwedKeepsTheCallsMadeAfterIt) {
    startAnalytics();  // the database made
    relaunchApp();
    ScopedFaultySqliteVfs disk;
    auto startOnAFullDisk = [&](const std::vector<DAVIntakeRecord>& earlier) {
        (void)writeEarlierLog(earlier);
        markOpenedBefore();
        disk.failWrites(SQLITE_FULL);
        DAVAnalytics::startWithAppID(kAppID, "fa", {});
        drain();
    };
    {
        SCOPED_TRACE("an earlier process's reset");
        startOnAFullDisk({levelUp(0), DAVIntakeResetRecord{1'700'000'100.0}, levelUp(1)});
        for (int64_t n = 5; n < 7; ++n) DAVAnalytics::logEventWithName("level_up", {{"n", Value(n)}});
        drain();
        disk.lift();
        foundation::RunLoop::main().runFor(2);  // the next try
        finishWork();
        EXPECT_EQ(storedNumbers(), (std::vector<int64_t>{1, 5, 6}));
        restart();
        EXPECT_EQ(storedNumbers(), (std::vector<int64_t>{1, 5, 6}));
        onEngineDatabase("DELETE FROM raw_events");
        relaunchApp();
    }
    {
        SCOPED_TRACE("this process's reset");
        startOnAFullDisk({levelUp(0), levelUp(1)});
        DAVAnalytics::logEventWithName("level_up", {{"n", Value(5)}});
        drain();
        disk.lift();
        DAVAnalytics::resetAnalyticsData();
        DAVAnalytics::logEventWithName("level_up", {{"n", Value(6)}});
        drain();
        EXPECT_EQ(storedNumbers(), (std::vector<int64_t>{6}));
        restart();
        EXPECT_EQ(storedNumbers(), (std::vector<int64_t>{6}));
        relaunchApp();  // closes the database before its file system goes
    }
}

TEST_F(DAVIntakeReplayTest, CallsTheLogCannotTakeAreStoredFromMemoryAndTheirCountIsLoggedOnce) {
    startAnalytics();
    MonitorReports reports;
    DAVIntakeLog::shared()->failAppendsForTesting(true);
    for (int64_t n = 0; n < 5; ++n) DAVAnalytics::logEventWithName("level_up", {{"n", Value(n)}});
    drain();
    EXPECT_EQ(storedNumbers(), upTo(5)) << "held in memory, stored while the process lives";
    EXPECT_EQ(reports.codes(23201, 23202), std::vector<int64_t>{23201}) << "once for the run of failed appends";
    DAVIntakeLog::shared()->failAppendsForTesting(false);
    DAVAnalytics::logEventWithName("level_up", {{"n", Value(5)}});
    drain();
    EXPECT_EQ(storedNumbers(), upTo(6));
    const auto counted = reports.inRange(23202, 23202);
    ASSERT_EQ(counted.size(), 1u);
    ASSERT_EQ(counted[0].contexts.size(), 1u);
    EXPECT_EQ(counted[0].contexts[0].longLongValue(), 5);
    restart();
    EXPECT_EQ(storedNumbers(), upTo(6)) << "nothing taken in twice";
}

TEST_F(DAVIntakeReplayTest, ARetryAfterAFailedCommitPassesOverWhatTheInterceptorTook) {
    ScopedFaultySqliteVfs disk;
    startAnalytics();
    dispatch::Semaphore held;
    holdWorker(held);
    std::atomic<int> intercepted{0};
    DAVAnalytics::logEventWithName("level_up", {{"n", Value(0)}});
    DAVAnalytics::setLogEventInterceptor([&](const auto&, const auto&, const auto&, double) { ++intercepted; });
    DAVAnalytics::logEventWithName("level_up", {{"n", Value(-1)}});
    DAVAnalytics::setLogEventInterceptor(nullptr);
    DAVAnalytics::logEventWithName("level_up", {{"n", Value(1)}});
    failTheHeldRun(disk, held);
    disk.lift();
    foundation::RunLoop::main().runFor(2);  // the next try
    finishWork();
    EXPECT_EQ(storedNumbers(), upTo(2));
    EXPECT_EQ(intercepted, 1);
    relaunchApp();  // closes the database before its file system goes
}

TEST_F(DAVIntakeReplayTest, APositionThatCannotBeWrittenRollsItsRunBackUntilItCanBe) {
    startAnalytics();
    onEngineDatabase("CREATE TRIGGER refuse BEFORE INSERT ON intake_log_position BEGIN SELECT RAISE(ABORT, 'no'); END");
    for (int64_t n = 0; n < 3; ++n) DAVAnalytics::logEventWithName("level_up", {{"n", Value(n)}});
    drain();
    EXPECT_TRUE(storedNumbers().empty()) << "no record kept without its position";
    onEngineDatabase("DROP TRIGGER refuse");
    foundation::RunLoop::main().runFor(2);  // the next try
    finishWork();
    EXPECT_EQ(storedNumbers(), upTo(3));
    restart();
    EXPECT_EQ(storedNumbers(), upTo(3)) << "nothing taken in twice";
}

// Another connection writing the file (a tool on it, say) keeps the engine's transactions from
// beginning: the calls logged meanwhile are neither stored nor given up, but stored from the
// log once the file is free (at the next try, or with the next call), each once; a call the log
// did not take waits in memory for that try.
TEST_F(DAVIntakeReplayTest, CallsLoggedWhileAnotherConnectionWritesAreStoredOnceItStops) {
    startAnalytics();
    DAVAnalytics::setUserPropertyString(Value("soup"), "old_food");
    drain();
    ASSERT_TRUE(storedUserAttribute("old_food"));
    int64_t next = 0;
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"events",
         [&] {
             for (int i = 0; i < 3; ++i) DAVAnalytics::logEventWithName("level_up", {{"n", Value(next++)}});
         }},
        {"a property set", [] { DAVAnalytics::setUserPropertyString(Value("pizza"), "favorite_food"); }},
        {"a property removed", [] { DAVAnalytics::setUserPropertyString(Value(), "old_food"); }},
        {"a call the log did not take",
         [&] {
             DAVIntakeLog::shared()->failAppendsForTesting(true);
             DAVAnalytics::logEventWithName("level_up", {{"n", Value(next++)}});
             DAVIntakeLog::shared()->failAppendsForTesting(false);
         }},
    };
    int held = 0;
    for (const auto& [what, call] : calls) {
        SCOPED_TRACE(what);
        AnotherProgramsLock lock(temporaryPath() + "/writer-" + std::to_string(held++), "BEGIN IMMEDIATE");
        ASSERT_TRUE(lock.held()) << lock.said();
        const auto before = storedNumbers();
        call();
        drain();
        EXPECT_EQ(storedNumbers(), before) << "nothing stored while the file is held";
        lock.letGo();
        foundation::RunLoop::main().runFor(2);  // the next try
        DAVAnalytics::logEventWithName("level_up", {{"n", Value(next++)}});
        drain();
        EXPECT_EQ(storedNumbers(), upTo(next));
    }
    ASSERT_TRUE(storedUserAttribute("favorite_food"));
    EXPECT_FALSE(storedUserAttribute("old_food"));
    restart();
    EXPECT_EQ(storedNumbers(), upTo(next)) << "nothing taken in twice";
    ASSERT_TRUE(storedUserAttribute("favorite_food"));
    EXPECT_FALSE(storedUserAttribute("old_food"));
}

// A start whose set-up cannot write, another program holding the database's write lock past its wait, is no choice
// to collect nothing: the calls made meanwhile stay in its log, through its normal end, and the next start stores
// them once. Those the log cannot take (a full disk) wait in memory: a set-up that succeeds before the end stores
// them, else the end counts them lost (23210).
TEST_F(DAVIntakeReplayTest, CallsMadeWhileTheSetUpFailsOnAnotherProgramsLockAreStoredOnceByTheNextStart) {
    const struct {
        const char* what;
        bool logTakesTheLastCalls;
        bool setsUpBeforeTheEnd;  // the lock let go and collection turned on again
    } cases[] = {
        {"the log takes every call", true, false},
        {"the log cannot take the last calls", false, false},
        {"the log cannot take the last calls, then the set-up succeeds", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log_.clear();
        const std::string property = "food_" + std::to_string(&c - cases);
        startAnalytics();
        DAVAnalytics::logEventWithName("level_up", {{"n", Value(0)}});
        drain();
        ASSERT_EQ(storedNumbers(), upTo(1));
        relaunchApp();
        AnotherProgramsLock lock(temporaryPath() + "/writer" + std::to_string(&c - cases), "BEGIN EXCLUSIVE");
        ASSERT_TRUE(lock.held()) << lock.said();
        {
            const foundation::ScopedOverride<bool> pausesAtOnce(sqlite::openingPausesAtOnceForTesting(), true);
            DAVAnalytics::startWithAppID(kAppID, "fa", {});  // its first open is behind it: the first start's
            // Calls queued behind the set-up, as an app makes them from its launch on, and calls made once it failed.
            for (int64_t n = 1; n <= 2; ++n) DAVAnalytics::logEventWithName("level_up", {{"n", Value(n)}});
            drain();
            ASSERT_FALSE(engine_->isEnabled()) << "the set-up failed";
            EXPECT_EQ(logged("I-ZUD034033"), 1u);
            DAVIntakeLog::shared()->failAppendsForTesting(!c.logTakesTheLastCalls);
            DAVAnalytics::logEventWithName("level_up", {{"n", Value(3)}});
            DAVAnalytics::setUserPropertyString(Value("pizza"), property);
            drain();
            DAVIntakeLog::shared()->failAppendsForTesting(false);
        }
        if (c.setsUpBeforeTheEnd) {
            lock.letGo();
            DAVAnalytics::setAnalyticsEnabled(true);
            drain();
            ASSERT_TRUE(engine_->isEnabled()) << "set up";
        }
        foundation::NotificationCenter::defaultCenter().post(
            foundation::Notification(uikit::UIApplicationWillTerminateNotification, Value()));
        drain();
        if (!c.setsUpBeforeTheEnd) lock.letGo();
        const bool lost = !c.logTakesTheLastCalls && !c.setsUpBeforeTheEnd;
        const auto lostLines = consoleLines("I-ZUD023210");
        ASSERT_EQ(lostLines.size(), lost ? 1u : 0u);
        if (lost) EXPECT_TRUE(lostLines[0].ends_with(": 2")) << "the event and the property: " << lostLines[0];
        restart();
        auto numbers = storedNumbers();
        std::sort(numbers.begin(), numbers.end());
        EXPECT_EQ(numbers, upTo(lost ? 3 : 4));
        EXPECT_EQ(storedProperty(property, "pizza"), !lost);
        EXPECT_TRUE(consoleLines("I-ZUD023229").empty()) << "a normal end left no call in memory uncounted";
        restart();
        numbers = storedNumbers();
        std::sort(numbers.begin(), numbers.end());
        EXPECT_EQ(numbers, upTo(lost ? 3 : 4)) << "nothing taken in twice";
        onEngineDatabase("DELETE FROM raw_events");
        relaunchApp();
    }
}

TEST_F(DAVIntakeReplayTest, AnEarlierLogIsTakenInOnceWhateverTheFileHeldUnderThePositionsName) {
    const char* tables[] = {
        "CREATE VIEW intake_log_position AS SELECT 0 AS generation, 0 AS offset;",
        "CREATE TABLE intake_log_position (generation INTEGER NOT NULL, offset INTEGER NOT NULL, note TEXT NOT NULL);",
        "CREATE TABLE intake_log_position (generation INTEGER NOT NULL, offset INTEGER NOT NULL CHECK (offset < 0));",
    };
    for (const char* table : tables) {
        SCOPED_TRACE(table);
        startAnalytics();
        changeDatabaseFile(std::string("DELETE FROM raw_events; DROP TABLE intake_log_position;") + table);
        std::vector<DAVIntakeRecord> records;
        for (int64_t n = 0; n < 5; ++n) records.push_back(levelUp(n));
        (void)writeEarlierLog(records);
        for (int launch = 0; launch < 3; ++launch) {
            restart();
            EXPECT_EQ(storedNumbers(), upTo(5)) << "launch " << launch;
        }
        relaunchApp();
    }
}

// A position no log can hold, as the database keeps it bit for bit. One of no file (a damaged
// database) is taken as none, and its line says what that may cost. One of a file an earlier
// version numbered past 2^63 (its clock read past 2262) names it exactly: the files so numbered
// are brought into range, each said in a line, what was taken in from them stays taken in, the
// files wholly before it go, and the calls of the starts after stay stored once, as no file is
// numbered past 2^63 again. A row that is not two numbers is taken as none too, and its line
// (23225) says the same, where an earlier file is there to be taken in again.
TEST_F(DAVIntakeReplayTest, APositionNoLogCanHoldCostsNoCallWhereItNamesAFile) {
    constexpr uint64_t kPast = 9'223'372'800'000'000'000u;  // 2262-04-12 in nanoseconds
    struct File {
        int records;                       // level_up 10 * file + 0, 1, ...
        std::optional<uint64_t> named;     // past 2^63; none: as written
        bool renumberingCutShort = false;  // its header in range, settled up to the position
    };
    const struct Case {
        const char* what;
        std::vector<File> files;
        std::optional<std::pair<size_t, size_t>> position;  // the file, the record it ends; none: -1, -1
        std::vector<int64_t> taken;
        size_t renumberings;        // 23224 lines
        bool ofAFileGone = false;   // the position is of the file just below it, consumed
        const char* row = nullptr;  // in place of the position: values that are not two numbers
    } cases[] = {
        {"a position of no file", {{5}}, std::nullopt, {0, 1, 2, 3, 4}, 0},
        {"a position in a file past 2^63", {{5, kPast}}, std::pair(0, 1), {2, 3, 4}, 1},
        {"its renumbering cut short", {{5, kPast, true}}, std::pair(0, 1), {2, 3, 4}, 1},
        {"a position in the second of three past 2^63",
         {{2, kPast}, {3, kPast + 5}, {2, kPast + 9}},
         std::pair(1, 0),
         {11, 12, 20, 21},
         3},
        {"past 2^63 above a position in range", {{2}, {3, kPast}}, std::pair(0, 1), {10, 11, 12}, 1},
        {"past 2^63 above a position of a file gone", {{2, kPast + 1}}, std::pair(0, 1), {0, 1}, 1, true},
        {"a row not two numbers", {{5}}, std::nullopt, {0, 1, 2, 3, 4}, 0, false, "'x', 'y'"},
        {"a row not two numbers and no earlier file", {}, std::nullopt, {}, 0, false, "7, x'01'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<DAVIntakeLog::Position>> ends(c.files.size());
        std::vector<uint64_t> numbers;
        for (size_t i = 0; i < c.files.size(); ++i) {
            std::vector<DAVIntakeRecord> records;
            for (int n = 0; n < c.files[i].records; ++n) records.push_back(levelUp(int64_t(10 * i) + n));
            const std::string path = writeEarlierLog(records, &ends[i]);
            numbers.push_back(ends[i].front().generation);
            if (!c.files[i].named) continue;
            const auto settled =
                c.position && c.position->first == i ? std::optional(ends[i][c.position->second].offset) : std::nullopt;
            (void)numberAs(path, *c.files[i].named,
                           c.files[i].renumberingCutShort ? std::optional(numbers.back()) : std::nullopt,
                           c.files[i].renumberingCutShort ? settled : std::nullopt);
            numbers.back() = *c.files[i].named;
        }
        const auto position = c.position ? DAVIntakeLog::Position{numbers[c.position->first] - (c.ofAFileGone ? 1 : 0),
                                                                  ends[c.position->first][c.position->second].offset}
                                         : DAVIntakeLog::Position{UINT64_MAX, UINT64_MAX};
        if (c.row) {
            ASSERT_NO_FATAL_FAILURE(keepPositionRowInDatabase(c.row));
        } else {
            ASSERT_NO_FATAL_FAILURE(keepPositionInDatabase(position));
        }
        log_.clear();
        startAnalytics();
        EXPECT_EQ(storedNumbers(), c.taken);
        const auto noneHeld = consoleLines(c.row ? "I-ZUD023225" : "I-ZUD023213");
        EXPECT_EQ(noneHeld.size(), c.position || c.files.empty() ? 0u : 1u);
        for (const auto& line : noneHeld) EXPECT_NE(line.find("may be stored again"), std::string::npos) << line;
        EXPECT_EQ(consoleLines(c.row ? "I-ZUD023213" : "I-ZUD023225").size(), 0u);
        EXPECT_EQ(consoleLines("I-ZUD023224").size(), c.renumberings);
        // Calls of this start stored, then a kill: the next start takes none of them in again.
        for (int64_t n = 100; n < 102; ++n) DAVAnalytics::logEventWithName("level_up", {{"n", Value(n)}});
        drain();
        restart();
        auto expected = c.taken;
        expected.insert(expected.end(), {100, 101});
        EXPECT_EQ(storedNumbers(), expected) << "each once";
        for (const auto& file : logFiles()) {
            EXPECT_LT(DAVIntakeLogGeneration(file.filename().string()), DAVIntakeLog::kGenerationLimit) << file;
        }
        ASSERT_NO_FATAL_FAILURE(startOver());
    }
}

TEST_F(DAVIntakeReplayTest, EveryCallALogLostIsCountedOnTheConsoleOnce) {
    struct Case {
        const char* what;
        std::function<void(const std::string& path, const std::vector<DAVIntakeLog::Position>& ends)> damage;
        const char* code;
        int64_t stored;               // the calls stored, from the first on (-1: as many as the cut left)
        size_t countKept = SIZE_MAX;  // the records the header counts (all of them)
    };
    auto flip = [](const std::string& path, uint64_t at) {
        std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
        file.seekg(std::streamoff(at));
        const char byte = char(file.get());
        file.seekp(std::streamoff(at));
        file.put(char(byte ^ 0x40));
    };
    const Case cases[] = {
        {"cut at a record boundary",
         [](const auto& path, const auto& ends) { std::filesystem::resize_file(path, ends[3].offset); }, "I-ZUD023203",
         4},
        {"cut in half",
         [](const auto& path, const auto&) {
             std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
         },
         "I-ZUD023203", -1},
        {"a record damaged", [&](const auto& path, const auto& ends) { flip(path, ends[2].offset + 20); },
         "I-ZUD023203", 3},
        {"emptied", [](const auto& path, const auto&) { std::filesystem::resize_file(path, 0); }, "I-ZUD023211", 0},
        {"cut before what was taken in",
         [this](const auto& path, const auto& ends) {
             std::filesystem::resize_file(path, ends[3].offset);
             changeDatabaseFile("DELETE FROM intake_log_position; INSERT INTO intake_log_position VALUES (" +
                                std::to_string(ends[7].generation) + ", " + std::to_string(ends[7].offset) + ");");
         },
         "I-ZUD023212", 0},
        // Said as bytes: no record frames there, and a record a kill cut short is a call that never returned.
        {"4 KiB of garbage after the last record",
         [](const auto& path, const auto&) { std::ofstream(path, std::ios::binary | std::ios::app) << kGarbage; },
         "I-ZUD023221", 10},
        // Zeros are what a power loss leaves where the file grew before the records appended
        // reached the disk: their calls had returned, and the count the header kept at the
        // killed process's last commit lags them, so they may have been lost, never "no call".
        {"4 KiB of zeros after the last record",
         [](const auto& path, const auto&) {
             std::ofstream(path, std::ios::binary | std::ios::app) << std::string(kGarbage.size(), '\0');
         },
         "I-ZUD023222", 10},
        {"the records after the count kept zeroed where they stood",
         [](const auto& path, const auto& ends) {
             std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
             file.seekp(std::streamoff(ends[5].offset));
             file << std::string(ends[9].offset - ends[5].offset, '\0');
         },
         "I-ZUD023222", 6, 6},
        {"the container's identity file removed",
         [](const auto& path, const auto&) { replaceIdentity(path, std::nullopt); }, "I-ZUD023220", 0},
        {"the container's identity file zeroed",
         [](const auto& path, const auto&) { replaceIdentity(path, std::string(16, '\0')); }, "I-ZUD023220", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startAnalytics();
        changeDatabaseFile("DELETE FROM raw_events; DELETE FROM intake_log_position;");
        std::vector<DAVIntakeRecord> records;
        for (int64_t n = 0; n < 10; ++n) records.push_back(levelUp(n));
        std::vector<DAVIntakeLog::Position> ends;
        const std::string path = writeEarlierLog(records, &ends, c.countKept);
        ASSERT_EQ(ends.size(), 10u);
        c.damage(path, ends);
        const uint64_t damagedSize = std::filesystem::file_size(path);
        relaunchApp();
        log_.clear();
        startAnalytics();
        const auto lines = log_.entriesWithCode(c.code);
        ASSERT_EQ(lines.size(), 1u) << "once, on the console";
        EXPECT_NE(lines[0].line.find(path), std::string::npos) << lines[0].line;
        const auto stored = storedNumbers();
        if (c.stored >= 0) EXPECT_EQ(stored, upTo(c.stored));
        // Counted, the calls are those the file held and the tables do not: each one, as its
        // count was kept after its last call.
        if (std::string_view(c.code) == "I-ZUD023203" || std::string_view(c.code) == "I-ZUD023220") {
            EXPECT_TRUE(lines[0].line.ends_with(".log, " + std::to_string(10 - stored.size()))) << lines[0].line;
        }
        // Said in bytes: those after the last record stored.
        if (std::string_view(c.code) == "I-ZUD023221" || std::string_view(c.code) == "I-ZUD023222") {
            const uint64_t tail = damagedSize - ends[stored.size() - 1].offset;
            EXPECT_TRUE(lines[0].line.ends_with(".log, " + std::to_string(tail))) << lines[0].line;
        }
        if (std::string_view(c.code) == "I-ZUD023222") {
            EXPECT_NE(lines[0].line.find("Data loss."), std::string::npos) << lines[0].line;
            EXPECT_NE(lines[0].line.find("may have been lost"), std::string::npos) << lines[0].line;
        }
        // Nothing else is said of the file: no call counted that was not lost, no file of this
        // container's said to be another's, and bytes a power loss may have cost calls never said
        // to have cost none, nor the other way round.
        for (const char* other : {"I-ZUD023203", "I-ZUD023216", "I-ZUD023221", "I-ZUD023222"}) {
            if (other != std::string_view(c.code)) EXPECT_EQ(log_.entriesWithCode(other).size(), 0u) << other;
        }
        relaunchApp();
    }
}

TEST_F(DAVIntakeReplayTest, RecordsThatDoNotDecodeAreCountedAsLostCallsInOneLinePerFile) {
    const std::string path = writeEarlierLog(std::vector<Frame>{
        {DAVIntakeRecordKind::Event, *DAVEncodeIntakeRecord(levelUp(0))},
        undecodable(DAVIntakeRecordKind::Event),
        {DAVIntakeRecordKind::Event, *DAVEncodeIntakeRecord(levelUp(1))},
        undecodable(DAVIntakeRecordKind::Reset),
        {DAVIntakeRecordKind::Event, *DAVEncodeIntakeRecord(levelUp(2))},
    });
    startAnalytics();
    EXPECT_EQ(storedNumbers(), upTo(3));
    const auto lines = consoleLines("I-ZUD023206");
    ASSERT_EQ(lines.size(), 1u) << "once for the file, on the console";
    EXPECT_NE(lines[0].find("Data loss."), std::string::npos) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(path + ", 2")) << lines[0];
    restart();
    EXPECT_EQ(storedNumbers(), upTo(3));
    EXPECT_EQ(consoleLines("I-ZUD023206").size(), 1u) << "not counted again";
}

TEST_F(DAVIntakeReplayTest, RecordsThatDoNotDecodeWhenTheLayerReadsThemBackAreCountedOncePerRun) {
    startAnalytics();
    dispatch::Semaphore worker, layer;
    holdWorker(worker);
    // The layer's queue held, the calls logged from now on make one stretch of the log, read
    // back at once; the records between them are the log's, framed and checked.
    DAVAnalytics::dispatchAsyncOnSerialQueue([&layer] { (void)layer.wait(kHangSeconds); });
    DAVAnalytics::logEventWithName("level_up", {{"n", Value(0)}});
    for (auto kind : {DAVIntakeRecordKind::Event, DAVIntakeRecordKind::UserProperty}) {
        const auto frame = undecodable(kind);
        ASSERT_TRUE(DAVIntakeLog::shared()->append(frame.kind, frame.bytes));
    }
    DAVAnalytics::logEventWithName("level_up", {{"n", Value(1)}});
    layer.signal();
    auto handedOn = std::make_shared<std::atomic<bool>>(false);
    DAVAnalytics::queueOperationWithBlock([handedOn] { *handedOn = true; });
    ASSERT_TRUE(waitForMarker(*handedOn));
    worker.signal();  // every record waits in the worker queue: one run takes them in
    drain();
    EXPECT_EQ(storedNumbers(), upTo(2));
    const auto lines = consoleLines("I-ZUD023206");
    ASSERT_EQ(lines.size(), 1u) << "once for the run, on the console";
    EXPECT_NE(lines[0].find("Data loss."), std::string::npos) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(": 2")) << lines[0];
    restart();
    EXPECT_EQ(storedNumbers(), upTo(2));
    EXPECT_EQ(consoleLines("I-ZUD023206").size(), 1u) << "settled: not met again";
}

// The live file damaged by another program behind what the layer holds: the calls of the run
// from the damage on are counted, once, in calls; the next start counts none of them again,
// whether or not calls were stored after them. A sector of it that cannot be read costs only the
// calls whose records it touches: the reading goes on at the next record past it, and the line
// counts them exactly.
TEST_F(DAVIntakeReplayTest, ALiveLogDamagedBehindTheWindowCountsTheCallsItCostOnce) {
    const auto burst = int64_t(2 * DAVIntakeFeed::kWindowRecords);
    const int64_t damaged = burst - 100;
    const struct Case {
        const char* what;
        bool badSector;  // else one payload byte changed
        int64_t later;   // calls logged after the damage
    } cases[] = {{"a byte changed", false, 0},
                 {"a byte changed, calls logged after it", false, 3},
                 {"a bad sector", true, 0},
                 {"a bad sector, calls logged after it", true, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startAnalytics();
        dispatch::Semaphore held;
        holdWorker(held);
        for (int64_t n = 0; n < burst; ++n) DAVAnalytics::logEventWithName("level_up", {{"n", Value(n)}});
        ASSERT_TRUE(waitForAFullWindow());
        const auto log = DAVIntakeLog::shared();
        const std::string name = "intake-" + std::to_string(log->end().generation) + ".log";
        const std::string path = measurementFolder() + "/" + name;
        std::ifstream in(path, std::ios::binary);
        const auto contents = DAVIntakeLog::parse(std::string(std::istreambuf_iterator<char>(in), {}), log->owner());
        ASSERT_GT(contents.records.size(), size_t(damaged));
        const uint64_t start = contents.records[size_t(damaged) - 1].end.offset;  // of that call's record
        const uint64_t sector = start / 512 * 512;
        std::optional<foundation::ScopedOverride<foundation::RegularFile::ReadFailure>> failing;
        if (c.badSector) {
            failing.emplace(foundation::RegularFile::readFailureForTesting(),
                            [&](const std::string& file, uint64_t offset, size_t size) {
                                const bool there = offset < sector + 512 && offset + size > sector;
                                return std::filesystem::path(file).filename() == name && there ? EIO : 0;
                            });
        } else {
            // One payload byte of that call's record changed, past its length, checksum, number and kind.
            std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(std::streamoff(start + DAVIntakeLog::kRecordHeaderBytes + 3));
            file.put('\x7f');
        }
        held.signal();
        drain();
        std::vector<int64_t> stored;
        for (int64_t n = 0; n < burst; ++n) {
            const uint64_t begins = n == 0 ? contents.headerSize : contents.records[size_t(n) - 1].end.offset;
            const bool lost =
                c.badSector ? begins < sector + 512 && contents.records[size_t(n)].end.offset > sector : n >= damaged;
            if (!lost) stored.push_back(n);
        }
        const auto lost = burst - int64_t(stored.size());
        ASSERT_GE(lost, 1);
        for (int64_t n = burst; n < burst + c.later; ++n) {
            DAVAnalytics::logEventWithName("level_up", {{"n", Value(n)}});
            stored.push_back(n);
        }
        drain();
        failing.reset();
        EXPECT_EQ(storedNumbers(), stored);
        const auto lines = consoleLines("I-ZUD023207");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("Data loss."), std::string::npos) << lines[0];
        EXPECT_TRUE(lines[0].ends_with(": " + std::to_string(lost))) << lines[0];
        log_.clear();
        restart();  // as after a kill
        EXPECT_EQ(storedNumbers(), stored);
        for (const char* code : {"I-ZUD023203", "I-ZUD023212", "I-ZUD023228"}) {
            EXPECT_EQ(consoleLines(code).size(), 0u) << code;
        }
        onEngineDatabase("DELETE FROM raw_events");
        relaunchApp();
        log_.clear();
    }
}

// The same behind calls whose commit failed: the retry takes them from the log again and goes on
// past the stretch, as the layer did, instead of stopping there at every try.
TEST_F(DAVIntakeReplayTest, ARetryGoesOnPastAStretchTheLayerCouldNotReadBack) {
    ScopedFaultySqliteVfs disk;
    startAnalytics();
    dispatch::Semaphore worker, layer;
    holdWorker(worker);
    DAVAnalytics::dispatchAsyncOnSerialQueue([&layer] { (void)layer.wait(kHangSeconds); });
    for (int64_t n = 0; n < 4; ++n) DAVAnalytics::logEventWithName("level_up", {{"n", Value(n)}});
    {
        // The third call's record damaged before the layer reads it back.
        const auto log = DAVIntakeLog::shared();
        const std::string path = measurementFolder() + "/intake-" + std::to_string(log->end().generation) + ".log";
        std::ifstream in(path, std::ios::binary);
        const auto records =
            DAVIntakeLog::parse(std::string(std::istreambuf_iterator<char>(in), {}), log->owner()).records;
        ASSERT_GE(records.size(), 4u);
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(std::streamoff(records[records.size() - 3].end.offset) + DAVIntakeLog::kRecordHeaderBytes + 3);
        file.put('\x7f');
    }
    layer.signal();
    failTheHeldRun(disk, worker);
    disk.lift();
    foundation::RunLoop::main().runFor(2);  // the next try
    finishWork();
    DAVAnalytics::logEventWithName("level_up", {{"n", Value(4)}});
    drain();
    EXPECT_EQ(storedNumbers(), (std::vector<int64_t>{0, 1, 4}));
    EXPECT_EQ(consoleLines("I-ZUD023207").size(), 1u);
    restart();
    EXPECT_EQ(storedNumbers(), (std::vector<int64_t>{0, 1, 4}));
    relaunchApp();  // closes the database before its file system goes
}

TEST_F(DAVIntakeReplayTest, AFailedCommitCountsOnlyTheCallsHeldInMemoryAsLost) {
    ScopedFaultySqliteVfs disk;
    startAnalytics();
    dispatch::Semaphore held;
    holdWorker(held);
    DAVAnalytics::logEventWithName("level_up", {{"n", Value(0)}});
    DAVIntakeLog::shared()->failAppendsForTesting(true);
    for (int64_t n = 100; n < 102; ++n) DAVAnalytics::logEventWithName("level_up", {{"n", Value(n)}});
    DAVAnalytics::setUserPropertyString(Value("held"), "food");  // the same run's, and lost with it
    DAVIntakeLog::shared()->failAppendsForTesting(false);
    DAVAnalytics::logEventWithName("level_up", {{"n", Value(1)}});
    failTheHeldRun(disk, held);
    const auto lost = consoleLines("I-ZUD023210");
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_TRUE(lost[0].ends_with(": 3")) << "the three calls held in memory only: " << lost[0];
    const auto rolledBack = consoleLines("I-ZUD034030");
    ASSERT_FALSE(rolledBack.empty()) << "the store says what it rolled back";
    for (const auto& line : rolledBack) EXPECT_EQ(line.find("Data loss"), std::string::npos) << line;
    disk.lift();
    foundation::RunLoop::main().runFor(2);  // the next try
    finishWork();
    EXPECT_EQ(storedNumbers(), upTo(2)) << "the logged calls are taken from the log again: none lost";
    EXPECT_EQ(consoleLines("I-ZUD023210").size(), 1u);
    restart();
    EXPECT_EQ(storedNumbers(), upTo(2));
    relaunchApp();  // closes the database before its file system goes
}

TEST_F(DAVIntakeReplayTest, ARetryLeavesACallTheLayerHasYetToHandOnForItsTurn) {
    ScopedFaultySqliteVfs disk;
    startAnalytics();
    dispatch::Semaphore failing, retrying, layer;
    holdWorker(failing);
    for (int64_t n = 0; n < 3; ++n) DAVAnalytics::logEventWithName("level_up", {{"n", Value(n)}});
    failTheHeldRun(disk, failing);
    disk.lift();
    // The next call handed on takes the owed records from the log again, while the one behind
    // it is in the log and not yet handed on.
    holdWorker(retrying);
    DAVAnalytics::logEventWithName("level_up", {{"n", Value(3)}});
    auto handedOn = std::make_shared<std::atomic<bool>>(false);
    DAVAnalytics::queueOperationWithBlock([handedOn] { *handedOn = true; });
    ASSERT_TRUE(waitForMarker(*handedOn));
    DAVAnalytics::dispatchAsyncOnSerialQueue([&layer] { (void)layer.wait(kHangSeconds); });
    DAVAnalytics::logEventWithName("level_up", {{"n", Value(4)}});
    retrying.signal();
    auto retried = std::make_shared<std::atomic<bool>>(false);
    engine_->scheduler()->scheduleOnWorkerQueueBlockID("test", [retried] { *retried = true; });
    ASSERT_TRUE(waitForMarker(*retried));
    layer.signal();
    drain();
    EXPECT_EQ(storedNumbers(), upTo(5)) << "each once";
    restart();
    EXPECT_EQ(storedNumbers(), upTo(5));
    relaunchApp();  // closes the database before its file system goes
}

TEST_F(DAVIntakeReplayTest, ACallOfSeveralEventsIsTakenInWholeFromMemoryOrFromTheLogAndCountedOnce) {
    // An array parameter makes a main event and one per element.
    auto withItems = [](int64_t n) {
        return foundation::Dictionary{
            {"n", Value(n)},
            {"items", Value(foundation::Array{Value(foundation::Dictionary{{"item_id", Value("a")}}),
                                              Value(foundation::Dictionary{{"item_id", Value("b")}})})}};
    };
    ScopedFaultySqliteVfs disk;
    startAnalytics();
    dispatch::Semaphore held;
    holdWorker(held);
    DAVAnalytics::logEventWithName("level_up", withItems(0));
    DAVIntakeLog::shared()->failAppendsForTesting(true);
    DAVAnalytics::logEventWithName("level_up", withItems(100));
    DAVIntakeLog::shared()->failAppendsForTesting(false);
    failTheHeldRun(disk, held);
    const auto lost = consoleLines("I-ZUD023210");
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_TRUE(lost[0].ends_with(": 1")) << "the one call held in memory only, whatever it made: " << lost[0];
    disk.lift();
    // Handed on while the first call is owed: taken from the log after it, none of its events
    // from memory.
    DAVAnalytics::logEventWithName("level_up", withItems(1));
    drain();
    foundation::RunLoop::main().runFor(2);  // a try that may still be due
    finishWork();
    EXPECT_EQ(storedNumbers(), upTo(2));
    EXPECT_EQ(storedParameters(kDAVExtraParamEventName).size(), 4u);
    restart();
    EXPECT_EQ(storedNumbers(), upTo(2));
    EXPECT_EQ(storedParameters(kDAVExtraParamEventName).size(), 4u);
    relaunchApp();  // closes the database before its file system goes
}

// The database holds a position of the last process's log; whether that log was left is what
// tells a log removed from outside from every way a process ends.
TEST_F(DAVIntakeReplayTest, ALogRemovedAfterAKillIsSaidOnceAndNoNormalEndSaysIt) {
    struct Case {
        const char* what;
        std::function<void()> end;  // of a process that stored calls
        size_t said;
        const char* shown = nullptr;  // a line of the next start that shows the path was taken
    };
    const Case cases[] = {
        {"killed", [this] { relaunchApp(); }, 0},
        {"ended normally",
         [this] {
             foundation::NotificationCenter::defaultCenter().post(
                 foundation::Notification(uikit::UIApplicationWillTerminateNotification, Value()));
             relaunchApp();
         },
         0},
        {"killed after a reset",
         [this] {
             DAVAnalytics::resetAnalyticsData();
             drain();
             DAVAnalytics::logEventWithName("level_up", {{"n", Value(7)}});
             drain();
             relaunchApp();
         },
         0},
        {"killed after its file was removed under it and all was taken in",
         [this] {
             removeLogFiles();
             DAVAnalytics::logEventWithName("level_up", {{"n", Value(7)}});
             drain();
             relaunchApp();
         },
         0},
        {"killed, the next launch wiping out the data of another app",
         [this] {
             relaunchApp();
             DAVPersistedConfig::sharedInstance()->setAppIDFromDOZ(std::string("1:another"));
         },
         0, "I-ZUD023171"},
        {"killed, its file removed before the next start",
         [this] {
             relaunchApp();
             removeLogFiles();
         },
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startAnalytics();
        for (int64_t n = 0; n < 3; ++n) DAVAnalytics::logEventWithName("level_up", {{"n", Value(n)}});
        drain();
        c.end();
        log_.clear();
        startAnalytics();
        if (c.shown) EXPECT_EQ(logged(c.shown), 1u);
        const auto lines = consoleLines("I-ZUD023217");
        EXPECT_EQ(lines.size(), c.said);
        if (!lines.empty()) EXPECT_NE(lines[0].find("Data loss."), std::string::npos) << lines[0];
        restart();  // as after a kill: this process's file is left
        EXPECT_EQ(consoleLines("I-ZUD023217").size(), c.said) << "said once";
        relaunchApp();
    }
}

TEST_F(DAVIntakeReplayTest, ALogsNameThatIsNoRegularFileIsNotRead) {
    const std::string target = writeEarlierLog({levelUp(0)});
    const std::string aside = measurementFolder() + "/aside.bin";
    std::filesystem::rename(target, aside);
    const std::string link = measurementFolder() + "/intake-7.log", pipe = measurementFolder() + "/intake-8.log";
    std::filesystem::create_symlink(aside, link);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    startAnalytics();  // does not wait for a writer of the pipe
    EXPECT_TRUE(storedNumbers().empty()) << "no link followed";
    EXPECT_EQ(log_.entriesWithCode("I-ZUD023214").size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(pipe)));
    EXPECT_TRUE(std::filesystem::exists(aside)) << "only the name goes";
}

TEST_F(DAVIntakeReplayTest, AUserPropertyRefusedAtTheLimitIsNotRefusedAgainAfterARestart) {
    startAnalytics();
    for (int64_t n = 0; n < kDAVDatabasePublicUserAttributeMaxCount; ++n) {
        DAVAnalytics::setUserPropertyString(Value("x"), "property_" + std::to_string(n));
    }
    DAVAnalytics::setUserPropertyString(Value("x"), "one_too_many");
    drain();
    auto limitReports = [this] { return std::count(errorEvents_.begin(), errorEvents_.end(), 9); };
    ASSERT_EQ(limitReports(), 1);
    ASSERT_FALSE(storedUserAttribute("one_too_many"));
    restart();
    EXPECT_EQ(limitReports(), 1);
    EXPECT_FALSE(storedUserAttribute("one_too_many"));
}

TEST_F(DAVIntakeReplayTest, AResetAnEarlierProcessLoggedIsTakenInInCallOrderOnce) {
    startAnalytics();
    for (int64_t n = 0; n < 2; ++n) DAVAnalytics::logEventWithName("level_up", {{"n", Value(n)}});
    drain();
    ASSERT_EQ(storedNumbers(), upTo(2));
    const auto before = DAVPersistedConfig::sharedInstance()->appInstanceID();
    relaunchApp();
    // A process killed before its engine got to the reset it was asked for.
    writeEarlierLog({levelUp(2), DAVIntakeResetRecord{1'700'000'100.0}, levelUp(3), levelUp(4)});
    startAnalytics();
    EXPECT_EQ(storedNumbers(), (std::vector<int64_t>{3, 4}));
    const auto after = DAVPersistedConfig::sharedInstance()->appInstanceID();
    EXPECT_TRUE(after);
    EXPECT_NE(after, before);
    restart();
    EXPECT_EQ(storedNumbers(), (std::vector<int64_t>{3, 4}));
    EXPECT_EQ(DAVPersistedConfig::sharedInstance()->appInstanceID(), after) << "the reset taken in once";
}

TEST_F(DAVIntakeReplayTest, ALogFileRemovedUnderTheRunningProcessCostsNoCall) {
    startAnalytics();
    dispatch::Semaphore held;
    holdWorker(held);
    const auto half = int64_t(4 * DAVIntakeFeed::kWindowRecords);
    for (int64_t n = 0; n < half; ++n) DAVAnalytics::logEventWithName("level_up", {{"n", Value(n)}});
    ASSERT_TRUE(waitForAFullWindow()) << "most of the calls wait in the file";
    removeLogFiles();
    for (int64_t n = half; n < 2 * half; ++n) DAVAnalytics::logEventWithName("level_up", {{"n", Value(n)}});
    held.signal();
    drain();
    EXPECT_EQ(storedNumbers(), upTo(2 * half));
    // Once they are all in, the calls go to a file of a name again, which outlives a kill.
    EXPECT_EQ(logFileCount(), 1u);
    ASSERT_TRUE(DAVIntakeLog::shared()->append(DAVIntakeRecordKind::Event, *DAVEncodeIntakeRecord(levelUp(2 * half))));
    restart();
    EXPECT_EQ(storedNumbers(), upTo(2 * half + 1));
}

// The clock set back after a run whose log files are gone: the database holds a position of a
// later generation than this process's file would have. The calls that file took before the
// set-up must not read as taken in when the process is killed before it stored them.
TEST_F(DAVIntakeReplayTest, CallsLoggedBeforeTheSetUpOutliveAKillWhenTheDatabaseHoldsALaterPosition) {
    const uint64_t later = aYearAheadInNanoseconds();
    ASSERT_NO_FATAL_FAILURE(keepPositionInDatabase({later, 100}));
    removeLogFiles();
    for (int64_t n = 0; n < 3; ++n) {
        ASSERT_TRUE(DAVIntakeLog::shared()->append(DAVIntakeRecordKind::Event, *DAVEncodeIntakeRecord(levelUp(n))));
    }
    startAnalytics();
    EXPECT_EQ(logged("I-ZUD023217"), 1u) << "no file of the position's generation was left";
    for (const auto& file : logFiles()) {
        EXPECT_GT(DAVIntakeLogGeneration(file.filename().string()), later) << file;
    }
    restart();  // as after a kill: none of the three was handed to the engine
    EXPECT_EQ(storedNumbers(), upTo(3));
    restart();
    EXPECT_EQ(storedNumbers(), upTo(3));
    EXPECT_EQ(logged("I-ZUD023217"), 1u) << "the file numbered above the position is the one left";
}

// As above, with the name the file is to take in the way: its header says the new number, and
// so do the positions written, while its name keeps the old one.
TEST_F(DAVIntakeReplayTest, ALogNumberedAboveThePositionUnderItsOldNameReadsAsItsHeaderSays) {
    const uint64_t later = aYearAheadInNanoseconds();
    ASSERT_NO_FATAL_FAILURE(keepPositionInDatabase({later, 100}));
    removeLogFiles();
    const std::string own =
        measurementFolder() + "/intake-" + std::to_string(DAVIntakeLog::shared()->end().generation) + ".log";
    std::filesystem::create_directories(measurementFolder() + "/intake-" + std::to_string(later + 1) + ".log/kept");
    MonitorReports reports;
    startAnalytics();
    EXPECT_EQ(reports.codes(23219, 23219), std::vector<int64_t>{23219});
    for (int64_t n = 0; n < 3; ++n) DAVAnalytics::logEventWithName("level_up", {{"n", Value(n)}});
    drain();
    ASSERT_EQ(storedNumbers(), upTo(3));
    relaunchApp();
    // Cut before what was stored from it: a loss the next start must count.
    std::filesystem::resize_file(own, std::filesystem::file_size(own) - 3);
    log_.clear();
    startAnalytics();
    EXPECT_EQ(storedNumbers(), upTo(3)) << "nothing taken in twice";
    EXPECT_EQ(log_.entriesWithCode("I-ZUD023212").size(), 1u);
}

// A process of the new app ID killed during its wipe-out, before its new identity was on disk:
// the next set-up wipes out again, and keeps the calls that process logged.
TEST_F(DAVIntakeReplayTest, AWipeOutAgainAfterAKillKeepsTheCallsOfTheProcessKilledDuringTheFirst) {
    const std::string oldApps = writeEarlierLog({levelUp(100)});
    {
        std::string error;
        auto killed = DAVIntakeLog::open(foundation::Container::rootPath(), &error);
        ASSERT_TRUE(killed) << error;
        ASSERT_TRUE(killed->discardForWipeOut({kAppID, ""}, true, true, &error)) << error;
        for (int64_t n = 0; n < 3; ++n) {
            ASSERT_TRUE(killed->append(DAVIntakeRecordKind::Event, *DAVEncodeIntakeRecord(levelUp(n))));
        }
    }
    EXPECT_FALSE(std::filesystem::exists(oldApps)) << "the old app's calls go with its data";
    DAVPersistedConfig::sharedInstance()->setAppIDFromDOZ(std::string("1:1234:ios:old"));
    DAVPersistedConfig::sharedInstance()->synchronizeToDisk();
    startAnalytics();
    EXPECT_EQ(storedNumbers(), upTo(3));
    EXPECT_FALSE(std::filesystem::exists(measurementFolder() + "/intake-wipe.mark"))
        << "once the identity is kept, a later wipe-out keeps nothing it finds";
}

TEST_F(DAVIntakeReplayTest, ALogConsumedByANormalEndBringsNothingBackOnceTheDatabaseIsLost) {
    startAnalytics();
    for (int64_t n = 0; n < 3; ++n) DAVAnalytics::logEventWithName("level_up", {{"n", Value(n)}});
    drain();
    ASSERT_EQ(storedNumbers(), upTo(3));
    foundation::NotificationCenter::defaultCenter().post(
        foundation::Notification(uikit::UIApplicationWillTerminateNotification, Value()));
    relaunchApp();
    foundation::Error error;
    ASSERT_TRUE(sqlite::removeDatabase(DAVFilePathForDatabaseName(kDAVDatabaseFileName), &error));
    startAnalytics();
    EXPECT_TRUE(storedNumbers().empty());
}

// A wipe-out, for a new app ID or a reset, in a process whose own log could not open (a full
// disk): the earlier processes' logs go with the data all the same, by their names, so none of
// their calls comes back at a later start under the identity that follows.
TEST_F(DAVIntakeReplayTest, AWipeOutWithoutALogOfItsOwnTakesTheEarlierLogsAllTheSame) {
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "new app ID");
        log_.clear();
        (void)writeEarlierLog({levelUp(0), levelUp(1), levelUp(2)});
        if (!reset) {
            DAVPersistedConfig::sharedInstance()->setAppIDFromDOZ(std::string("1:1234:ios:old"));
            DAVPersistedConfig::sharedInstance()->synchronizeToDisk();
        }
        const std::string identity = shutTheLog();
        startAnalytics();
        if (reset) {
            DAVAnalytics::resetAnalyticsData();
            drain();
        }
        EXPECT_EQ(logged("I-ZUD023200"), 1u);
        EXPECT_EQ(logFileCount(), 0u);
        EXPECT_FALSE(std::filesystem::exists(wipeOutMark()));
        relaunchApp();
        openTheLog(identity);
        startAnalytics();
        EXPECT_TRUE(storedNumbers().empty()) << storedNumbers().size() << " calls of before the wipe-out";
        relaunchApp();
        removeLogFiles();
    }
}

// The same reset killed at each of its steps (the container copied there): the next start, whose
// log opens, finishes it, and the earlier logs its mark names go then if they had not gone yet.
TEST_F(DAVIntakeReplayTest, AResetWithoutALogOfItsOwnKilledAtAnyStepLeavesNoCallOfBefore) {
    namespace fs = std::filesystem;
    (void)writeEarlierLog({levelUp(0), levelUp(1), levelUp(2)});
    const std::string identity = shutTheLog();
    startAnalytics();
    std::map<std::string, fs::path> containers;
    // Copied by another process: the engine holds the database open.
    DAVWipeout::observeStepsForTesting([&](std::string_view step) {
        const fs::path copy = temporaryPath() + "/" + std::string(step);
        Program cp({"/bin/cp", "-a", containerPath(), copy.string()}, {}, "/dev/null", "/dev/null", "/dev/null");
        EXPECT_EQ(cp.waitForExit(kHangSeconds), 0);
        containers[std::string(step)] = copy;
    });
    DAVAnalytics::resetAnalyticsData();
    drain();
    DAVWipeout::observeStepsForTesting(nullptr);
    for (const auto step : DAVWipeout::kStepsForTesting) {
        SCOPED_TRACE(step);
        ASSERT_TRUE(containers.contains(std::string(step)));
        relaunchApp();
        fs::remove_all(containerPath());
        fs::copy(containers[std::string(step)], containerPath(),
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        openTheLog(identity);
        startAnalytics();
        EXPECT_TRUE(storedNumbers().empty()) << storedNumbers().size() << " calls of before the reset";
        EXPECT_EQ(logFileCount(), 1u) << "this process's own only";
        EXPECT_FALSE(fs::exists(wipeOutMark()));
    }
}

// A reset on a full disk cannot make its database again: every call after it stays owed, in the
// log, or in memory where the log could not take it either, and is stored once the disk has room,
// in this process or (those the log holds) at the next start; nothing of before the reset is.
TEST_F(DAVIntakeReplayTest, CallsAfterAResetWhoseDatabaseCouldNotBeMadeAgainAreStoredOnceThereIsRoom) {
    auto sorted = [](std::vector<int64_t> numbers) {
        std::sort(numbers.begin(), numbers.end());
        return numbers;
    };
    for (const bool roomInThisProcess : {true, false}) {
        SCOPED_TRACE(roomInThisProcess ? "room in this process" : "room only at the next start");
        log_.clear();
        ScopedFaultySqliteVfs disk;
        startAnalytics();
        for (int64_t n = 100; n < 103; ++n) DAVAnalytics::logEventWithName("level_up", {{"n", Value(n)}});
        drain();
        ASSERT_EQ(storedNumbers().size(), 3u);
        disk.failWrites(SQLITE_FULL);
        DAVAnalytics::resetAnalyticsData();
        drain();
        ASSERT_GE(logged("I-ZUD012002"), 1u) << "the database not made again";
        const auto log = DAVIntakeLog::shared();
        for (int64_t n = 0; n < 10; ++n) {
            log->failAppendsForTesting(n == 5 || n == 6);  // held in memory alone
            DAVAnalytics::logEventWithName("level_up", {{"n", Value(n)}});
        }
        drain();
        foundation::RunLoop::main().runFor(2);  // a try to make it again, on a disk still full
        finishWork();
        if (roomInThisProcess) {
            disk.lift();
            foundation::RunLoop::main().runFor(2);  // the next try
            finishWork();
            EXPECT_EQ(sorted(storedNumbers()), upTo(10));
        }
        disk.lift();
        restart();  // as after a kill
        EXPECT_EQ(sorted(storedNumbers()),
                  roomInThisProcess ? upTo(10) : (std::vector<int64_t>{0, 1, 2, 3, 4, 7, 8, 9}))
            << "each once, and none of before the reset";
        ASSERT_NO_FATAL_FAILURE(startOver());
    }
}

// The same on a clock that does not move, so that no try comes a second later: the database is
// made again as soon as the log takes calls again after some it could not (room again), and at
// the latest at a normal end, which stores the calls held in memory; those it still cannot store
// are counted (23210), and the logged ones wait in the log for the next start. A user property set
// in memory alone is such a call too: it was set at once, its transaction failed, and no line
// counted it. Another reset takes every call before it, held or logged, with its data: the held
// ones were stored under it once room returned.
TEST_F(DAVIntakeReplayTest, CallsHeldInMemoryAfterAResetWithoutDatabaseAreStoredOrCountedByANormalEnd) {
    enum class Room { whenTheLogTakesCallsAgain, beforeTheEnd, never, afterAnotherReset };
    for (const auto room :
         {Room::whenTheLogTakesCallsAgain, Room::beforeTheEnd, Room::never, Room::afterAnotherReset}) {
        SCOPED_TRACE(int(room));
        log_.clear();
        ScopedFaultySqliteVfs disk;
        startAnalytics();
        disk.failWrites(SQLITE_FULL);
        DAVAnalytics::resetAnalyticsData();
        drain();
        ASSERT_GE(logged("I-ZUD012002"), 1u) << "the database not made again";
        const auto log = DAVIntakeLog::shared();
        for (int64_t n = 0; n < 10; ++n) {
            if (n == 7 && room == Room::whenTheLogTakesCallsAgain) disk.lift();
            log->failAppendsForTesting(n == 5 || n == 6);  // held in memory alone
            DAVAnalytics::logEventWithName("level_up", {{"n", Value(n)}});
            if (n == 5) DAVAnalytics::setUserPropertyString(Value("held"), "food");  // so is this property
        }
        drain();
        if (room == Room::whenTheLogTakesCallsAgain) {
            auto numbers = storedNumbers();
            std::sort(numbers.begin(), numbers.end());
            EXPECT_EQ(numbers, upTo(10)) << "stored in this process, its clock still";
            EXPECT_TRUE(storedProperty("food", "held"));
        }
        if (room == Room::beforeTheEnd) disk.lift();
        if (room == Room::afterAnotherReset) {
            DAVAnalytics::resetAnalyticsData();
            drain();
            disk.lift();
        }
        foundation::NotificationCenter::defaultCenter().post(
            foundation::Notification(uikit::UIApplicationWillTerminateNotification, Value()));
        const auto lost = consoleLines("I-ZUD023210");
        if (room == Room::never) {
            ASSERT_EQ(lost.size(), 1u) << "the three calls held in memory alone";
            EXPECT_TRUE(lost[0].ends_with(": 3")) << lost[0];
        } else {
            EXPECT_TRUE(lost.empty());
            const bool reset = room == Room::afterAnotherReset;
            auto numbers = storedNumbers();
            std::sort(numbers.begin(), numbers.end());
            EXPECT_EQ(numbers, reset ? std::vector<int64_t>{} : upTo(10)) << "stored by the end";
            EXPECT_EQ(storedProperty("food", "held"), !reset) << "stored by the end";
        }
        disk.lift();
        restart();
        auto numbers = storedNumbers();
        std::sort(numbers.begin(), numbers.end());
        std::vector<int64_t> kept = upTo(10);
        if (room == Room::never) kept = {0, 1, 2, 3, 4, 7, 8, 9};
        if (room == Room::afterAnotherReset) kept.clear();
        EXPECT_EQ(numbers, kept) << "each once, and none of before a reset";
        EXPECT_EQ(storedProperty("food", "held"), room != Room::never && room != Room::afterAnotherReset);
        ASSERT_NO_FATAL_FAILURE(startOver());
    }
}

// A reset that cannot be kept for good at once (its new identity cannot reach the disk, or its
// mark cannot be removed) stores no logged call after it until it is: a later start that wipes
// out again then finds none of them in the database to wipe out, and takes them from the log,
// which a normal end keeps for it.
TEST_F(DAVIntakeReplayTest, CallsAfterAResetNotYetKeptForGoodWaitInTheLogUntilItIs) {
    const std::pair<const char*, std::function<std::shared_ptr<void>()>> faults[] = {
        {"identity not on disk",
         [] {
             return std::make_shared<foundation::ScopedOverride<bool>>(
                 foundation::PreferencesFile::writesFailForTesting(), true);
         }},
        {"mark not removable",
         [] {
             return std::make_shared<foundation::ScopedOverride<std::string>>(
                 foundation::FileManager::failingRemovalPathForTesting(), wipeOutMark());
         }},
    };
    for (const auto& [what, fault] : faults) {
        for (const bool roomInThisProcess : {true, false}) {
            SCOPED_TRACE(std::string(what) +
                         (roomInThisProcess ? ", kept in this process" : ", kept at the next start"));
            startAnalytics();
            for (int64_t n = 100; n < 103; ++n) DAVAnalytics::logEventWithName("level_up", {{"n", Value(n)}});
            drain();
            const auto before = DAVPersistedConfig::sharedInstance()->appInstanceID();
            auto failing = fault();
            DAVAnalytics::resetAnalyticsData();
            for (int64_t n = 0; n < 3; ++n) DAVAnalytics::logEventWithName("level_up", {{"n", Value(n)}});
            drain();
            EXPECT_TRUE(storedNumbers().empty());
            EXPECT_TRUE(std::filesystem::exists(wipeOutMark()));
            if (roomInThisProcess) {
                failing.reset();
                foundation::RunLoop::main().runFor(2);  // the next try
                finishWork();
                EXPECT_EQ(storedNumbers(), upTo(3));
                EXPECT_FALSE(std::filesystem::exists(wipeOutMark()));
            }
            foundation::NotificationCenter::defaultCenter().post(
                foundation::Notification(uikit::UIApplicationWillTerminateNotification, Value()));
            failing.reset();
            restart();
            EXPECT_EQ(storedNumbers(), upTo(3)) << "each once, and none of before the reset";
            EXPECT_FALSE(std::filesystem::exists(wipeOutMark()));
            EXPECT_NE(DAVPersistedConfig::sharedInstance()->appInstanceID(), before);
            ASSERT_NO_FATAL_FAILURE(startOver());
        }
    }
}

// Calls the log could not take (it could not open) after a reset not yet kept for good (its new
// identity not on disk) wait in memory, as logged ones wait in the log: stored before, they would
// go uncounted with the wipe-out a later start redoes. A normal end tries to keep the reset at
// once and then stores them; where it still cannot, it counts them lost (23210).
TEST_F(DAVIntakeReplayTest, CallsHeldInMemoryAfterAResetNotYetKeptForGoodWaitUntilItIs) {
    for (const bool keptByTheEnd : {true, false}) {
        SCOPED_TRACE(keptByTheEnd ? "kept by the end" : "not kept by the end");
        log_.clear();
        startAnalytics();
        relaunchApp();
        const std::string identity = shutTheLog();
        startAnalytics();
        ASSERT_FALSE(DAVIntakeLog::shared());
        std::optional<foundation::ScopedOverride<bool>> full(std::in_place,
                                                             foundation::PreferencesFile::writesFailForTesting(), true);
        const auto before = DAVPersistedConfig::sharedInstance()->appInstanceID();
        DAVAnalytics::resetAnalyticsData();
        for (int64_t n = 0; n < 3; ++n) DAVAnalytics::logEventWithName("level_up", {{"n", Value(n)}});
        DAVAnalytics::setUserPropertyString(Value("held"), "food");
        DAVAnalytics::setUserPropertyString(Value(), "gone");  // a removal waits in its place too
        drain();
        EXPECT_TRUE(std::filesystem::exists(wipeOutMark()));
        EXPECT_TRUE(storedNumbers().empty()) << "not before the reset is kept";
        EXPECT_FALSE(storedUserAttribute("food")) << "not before the reset is kept";
        if (keptByTheEnd) full.reset();
        foundation::NotificationCenter::defaultCenter().post(
            foundation::Notification(uikit::UIApplicationWillTerminateNotification, Value()));
        const auto lost = consoleLines("I-ZUD023210");
        if (keptByTheEnd) {
            EXPECT_EQ(storedNumbers(), upTo(3));
            EXPECT_TRUE(storedProperty("food", "held"));
            EXPECT_FALSE(std::filesystem::exists(wipeOutMark()));
            EXPECT_TRUE(lost.empty());
        } else {
            EXPECT_TRUE(storedNumbers().empty());
            ASSERT_EQ(lost.size(), 1u);
            EXPECT_TRUE(lost[0].ends_with(": 5")) << "three events, a property set and one removed: " << lost[0];
        }
        full.reset();
        relaunchApp();
        openTheLog(identity);
        startAnalytics();
        EXPECT_EQ(storedNumbers(), keptByTheEnd ? upTo(3) : std::vector<int64_t>{}) << "each once, or counted";
        EXPECT_EQ(storedProperty("food", "held"), keptByTheEnd) << "stored, or counted";
        EXPECT_FALSE(std::filesystem::exists(wipeOutMark()));
        EXPECT_NE(DAVPersistedConfig::sharedInstance()->appInstanceID(), before);
        ASSERT_NO_FATAL_FAILURE(startOver());
    }
}

// A wipe-out for a new app ID whose new identity cannot reach the disk (a full disk) keeps its
// marks and stores no logged call until it does: a next start that wipes out again, as the old
// app IDs are still on disk, keeps the calls this process logged and takes them in.
TEST_F(DAVIntakeReplayTest, CallsAfterAWipeOutWhoseIdentityIsNotOnDiskWaitInTheLogUntilItIs) {
    for (const bool roomInThisProcess : {true, false}) {
        SCOPED_TRACE(roomInThisProcess ? "room in this process" : "room only at the next start");
        DAVPersistedConfig::sharedInstance()->setAppIDFromDOZ(std::string("1:1234:ios:old"));
        DAVPersistedConfig::sharedInstance()->synchronizeToDisk();
        std::optional<foundation::ScopedOverride<bool>> full(std::in_place,
                                                             foundation::PreferencesFile::writesFailForTesting(), true);
        startAnalytics();
        for (int64_t n = 0; n < 3; ++n) DAVAnalytics::logEventWithName("level_up", {{"n", Value(n)}});
        drain();
        EXPECT_TRUE(storedNumbers().empty());
        EXPECT_TRUE(std::filesystem::exists(wipeOutMark()));
        if (roomInThisProcess) {
            full.reset();
            foundation::RunLoop::main().runFor(2);  // the next try
            finishWork();
            EXPECT_EQ(storedNumbers(), upTo(3));
            EXPECT_FALSE(std::filesystem::exists(wipeOutMark()));
        }
        full.reset();
        restart();  // as after a kill
        EXPECT_EQ(storedNumbers(), upTo(3)) << "each once";
        EXPECT_EQ(DAVPersistedConfig::sharedInstance()->appIDFromDOZ(), std::optional<std::string>(kAppID));
        ASSERT_NO_FATAL_FAILURE(startOver());
    }
}

// A wipe-out finished at the set-up removes the logs its mark names, but never this process's
// own, whatever its number (the clock set back since the mark was written): its name gone, a
// kill would lose every call it holds. Nor does a later start that finishes it: a log is numbered
// above every mark on disk, whatever the clock says, so the calls a process logged while the
// wipe-out waited for its identity are taken in then. The mark is one a year ahead (written
// under a clock that was ahead), or a reset's in a process whose log could not open, killed
// before its identity reached the disk, and the clock then set back a day.
TEST_F(DAVIntakeReplayTest, ALogIsNumberedAboveEveryWipeOutsMarkWhateverTheClockSays) {
    namespace fs = std::filesystem;
    enum class Clock { MarkAYearAhead, SetBackAfterAResetWithoutALog, MarkPast2To63, ResetPast2262 };
    constexpr uint64_t kPast = 9'223'372'800'000'000'000u;  // 2262-04-12 in nanoseconds
    const struct {
        Clock clock;
        const char* what;
        bool keptFilePast2To63 = false;  // the wipe-out's killed process, numbered at its mark, logged 50 and 51
    } cases[] = {
        {Clock::MarkAYearAhead, "a mark a year ahead"},
        {Clock::SetBackAfterAResetWithoutALog, "a reset's without a log of its own, then the clock set back"},
        {Clock::MarkPast2To63, "an earlier version's mark past 2^63"},
        {Clock::MarkPast2To63, "an earlier version's mark past 2^63, the file it keeps past it too", true},
        {Clock::ResetPast2262, "a reset's in a start whose clock read past 2262, then the clock set right"},
    };
    auto sorted = [](std::vector<int64_t> numbers) {
        std::sort(numbers.begin(), numbers.end());
        return numbers;
    };
    for (const auto& [clockCase, what, keptFilePast2To63] : cases) {
        SCOPED_TRACE(what);
        (void)writeEarlierLog({levelUp(100), levelUp(101), levelUp(102)});  // a process killed with calls in its log
        std::vector<int64_t> kept;
        if (keptFilePast2To63) {
            (void)numberAs(writeEarlierLog({levelUp(50), levelUp(51)}), kPast);
            kept = {50, 51};
        }
        if (clockCase == Clock::MarkAYearAhead || clockCase == Clock::MarkPast2To63) {
            std::ofstream(wipeOutMark()) << kAppID << "\n"
                                         << (clockCase == Clock::MarkAYearAhead ? aYearAheadInNanoseconds() : kPast);
        } else {
            const bool withoutALog = clockCase == Clock::SetBackAfterAResetWithoutALog;
            const double now = clock().now();
            const std::string identity = withoutALog ? shutTheLog() : std::string();
            if (!withoutALog) clock().setNow(9'223'372'800);  // 2262-04-12
            startAnalytics();
            {
                const foundation::ScopedOverride<bool> full(foundation::PreferencesFile::writesFailForTesting(), true);
                DAVAnalytics::resetAnalyticsData();
                drain();
            }
            ASSERT_TRUE(fs::exists(wipeOutMark()));
            relaunchApp();  // killed
            if (withoutALog) openTheLog(identity);
            clock().setNow(withoutALog ? now - 24 * 3600 : now);
        }
        {
            // This start finishes the wipe-out, but its identity cannot reach the disk: its calls wait in its log.
            const foundation::ScopedOverride<bool> full(foundation::PreferencesFile::writesFailForTesting(), true);
            startAnalytics();
            for (int64_t n = 0; n < 3; ++n) DAVAnalytics::logEventWithName("level_up", {{"n", Value(n)}});
            drain();
            EXPECT_TRUE(storedNumbers().empty());
            EXPECT_TRUE(fs::exists(wipeOutMark()));
            EXPECT_EQ(logFileCount(), 1u + kept.size() / 2) << "this process's own, and the one the mark keeps";
            relaunchApp();  // killed
        }
        startAnalytics();
        EXPECT_FALSE(fs::exists(wipeOutMark())) << "the wipe-out finished";
        auto expected = upTo(3);
        expected.insert(expected.end(), kept.begin(), kept.end());
        EXPECT_EQ(sorted(storedNumbers()), sorted(expected))
            << "the killed processes' calls, and none of before the wipe-out";
        // Calls stored, then a kill: the next start takes none of them in again.
        for (int64_t n = 3; n < 5; ++n) DAVAnalytics::logEventWithName("level_up", {{"n", Value(n)}});
        drain();
        restart();
        expected.insert(expected.end(), {3, 4});
        EXPECT_EQ(sorted(storedNumbers()), sorted(expected)) << "each once";
        for (const auto& file : logFiles()) {
            EXPECT_LT(DAVIntakeLogGeneration(file.filename().string()), DAVIntakeLog::kGenerationLimit) << file;
        }
        ASSERT_NO_FATAL_FAILURE(startOver());
    }
}

// A wipe-out for a new app ID (app B) whose identity cannot reach the disk keeps the calls its
// process logged for a later start of app B. A start of another app ID (app A again, or app C)
// takes them for what they are, logs of before a wipe-out: it counts their calls lost (23223) and
// removes them, and never stores them under its own app ID. So too where such a start was killed
// once it had put its own mark in the place of app B's, before app B's log went. And so too where
// app B's mark could not be written at first (a nearly full disk whose log still has room): its
// log takes no call until the mark is written, once the database's deletion freed room or at a
// later try to keep the wipe-out once room returned; never written, its calls wait in memory and
// go with the kill, and none lies in its log for app A to take in.
TEST_F(DAVIntakeReplayTest, CallsLoggedForANewAppIDAreNeverStoredUnderAnother) {
    namespace fs = std::filesystem;
    constexpr char kAppA[] = "1:1234:ios:aaaa";
    constexpr char kAppC[] = "1:1234:ios:cccc";
    enum class Mark { AtOnce, OnceTheDatabaseWent, OnceRoomReturned, Never };  // app B's
    const struct {
        const char* name;
        const char* next;               // the app ID of the start after app B's
        bool killedOnceMarked = false;  // a start of it killed once it marked, before app B's log went, came first
        Mark mark = Mark::AtOnce;
    } cases[] = {
        {"app B again", kAppID},
        {"app A again", kAppA},
        {"app C", kAppC},
        {"app A again, after a start of it killed once it marked", kAppA, true},
        {"app A again, app B's mark never written", kAppA, false, Mark::Never},
        {"app A again, app B's mark written once its database went", kAppA, false, Mark::OnceTheDatabaseWent},
        {"app B again, app B's mark written once room returned", kAppID, false, Mark::OnceRoomReturned},
        {"app A again, app B's mark written once room returned", kAppA, false, Mark::OnceRoomReturned},
    };
    auto startAs = [&](const char* appID) {
        markOpenedBefore();
        DAVAnalytics::startWithAppID(appID, "fa", {});
        drain();
    };
    auto sorted = [](std::vector<int64_t> numbers) {
        std::sort(numbers.begin(), numbers.end());
        return numbers;
    };
    auto logCalls = [&](int64_t from, int64_t to) {
        for (int64_t n = from; n < to; ++n) DAVAnalytics::logEventWithName("level_up", {{"n", Value(n)}});
        drain();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_.clear();
        startAs(kAppA);
        logCalls(100, 103);
        ASSERT_EQ(storedNumbers().size(), 3u);
        const std::string mark = (fs::canonical(measurementFolder()) / "intake-wipe.mark").string();
        relaunchApp();
        std::vector<int64_t> logged;  // app B's calls its log took
        {
            const foundation::ScopedOverride<bool> full(foundation::PreferencesFile::writesFailForTesting(), true);
            // The mark's new file gets no room while the log's last block still has some: a folder
            // in its place refuses every write of it; the seam, only the first.
            if (c.mark == Mark::Never || c.mark == Mark::OnceRoomReturned) fs::create_directories(mark + "/inside");
            std::optional<foundation::ScopedOverride<std::string>> once;
            if (c.mark == Mark::OnceTheDatabaseWent) {
                once.emplace(foundation::FileManager::nextWriteFailurePathForTesting(), mark);
            }
            startAnalytics();  // app B
            logCalls(0, 3);
            ASSERT_TRUE(storedNumbers().empty()) << "not before the wipe-out is kept";
            ASSERT_FALSE(foundation::FileManager::nextWriteFailurePathForTesting().value()) << "the write failed";
            if (c.mark == Mark::AtOnce || c.mark == Mark::OnceTheDatabaseWent) logged = upTo(3);
            if (c.mark == Mark::OnceRoomReturned) {
                fs::remove_all(mark);
                foundation::RunLoop::main().runFor(2);  // the next try to keep the wipe-out
                finishWork();
                EXPECT_TRUE(fs::is_regular_file(mark));
                logCalls(3, 5);
                logged = {3, 4};
            }
            EXPECT_EQ(fs::is_regular_file(mark), !logged.empty());
            relaunchApp();  // killed
            // No mark, as the disk leaves it.
            if (c.mark == Mark::Never) fs::remove_all(mark);
        }
        std::vector<int64_t> expected = c.next == std::string_view(kAppID) ? logged : std::vector<int64_t>{};
        if (c.killedOnceMarked) {
            std::string error;
            auto killed = DAVIntakeLog::open(foundation::Container::rootPath(), &error);
            ASSERT_TRUE(killed) << error;
            for (int64_t n = 200; n < 202; ++n) {
                ASSERT_TRUE(killed->append(DAVIntakeRecordKind::Event, *DAVEncodeIntakeRecord(levelUp(n))));
                expected.push_back(n);
            }
            std::ofstream(mark, std::ios::binary)
                << DAVIntakeLog::wipeOutMarkBytes({killed->namedGeneration(), DAVIntakeLog::AppIDs{kAppA, ""}});
        }
        log_.clear();
        startAs(c.next);
        logCalls(300, 302);
        expected.push_back(300);
        expected.push_back(301);
        EXPECT_EQ(sorted(storedNumbers()), expected);
        const auto lost = consoleLines("I-ZUD023223");
        if (c.next == std::string_view(kAppID) || c.killedOnceMarked || logged.empty()) {
            EXPECT_TRUE(lost.empty()) << "app B's own, counted by the start killed, or none in its log";
        } else {
            EXPECT_EQ(lost.size(), 1u);
            for (const auto& line : lost) EXPECT_TRUE(line.ends_with(", " + std::to_string(logged.size()))) << line;
        }
        EXPECT_FALSE(fs::exists(mark));
        relaunchApp();
        startAs(c.next);
        EXPECT_EQ(sorted(storedNumbers()), expected) << "each once";
        ASSERT_NO_FATAL_FAILURE(startOver());
    }
}

// A bad sector under a small file a start reads (its reads failing until the file is written
// again, as a sector stays with its file's blocks) stops no start for good: four starts each set
// up and store their own calls. The wipe-out's mark beside the logs, unreadable after app B was
// killed in its wipe-out, tells no app's logs apart: its logs are taken in for no app, their
// calls counted lost (23230), and none of app A's is stored under app B; the mark is written
// again, which takes the bad sector out of it.
TEST_F(DAVIntakeReplayTest, ABadSectorUnderASmallFileAStartReadsStopsNoStart) {
    namespace fs = std::filesystem;
    constexpr char kAppA[] = "1:1234:ios:aaaa";
    enum class Before { Nothing, AppBKilledInItsWipeOut, AppBKilledOnceItMarked };
    const struct {
        const char* file;  // in the folder of the logs, or the database's wipe-out mark
        Before before = Before::Nothing;
    } cases[] = {
        {"intake-container.id"},
        {"intake-unreadable.starts"},
        {"intake-in-memory.mark"},
        {".wipe-out.mark"},
        {"intake-wipe.mark", Before::AppBKilledInItsWipeOut},
        {"intake-wipe.mark", Before::AppBKilledOnceItMarked},
    };
    auto startAs = [&](const char* appID) {
        markOpenedBefore();
        DAVAnalytics::startWithAppID(appID, "fa", {});
        drain();
    };
    auto logCalls = [&](int64_t from, int64_t to) {
        for (int64_t n = from; n < to; ++n) DAVAnalytics::logEventWithName("level_up", {{"n", Value(n)}});
        drain();
    };
    auto sorted = [](std::vector<int64_t> numbers) {
        std::sort(numbers.begin(), numbers.end());
        return numbers;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.before == Before::AppBKilledInItsWipeOut ? ", app B killed once its "
                                                                                         "database was wiped"
                                            : c.before == Before::AppBKilledOnceItMarked
                                                ? ", app B killed once it marked, before app A's log went"
                                                : ""));
        log_.clear();
        startAs(kAppA);
        logCalls(100, 103);  // stored as app A's
        const std::string folder = fs::canonical(measurementFolder()).string();
        const std::string path = std::string(c.file) == ".wipe-out.mark" ? wipeOutMark() : folder + "/" + c.file;
        relaunchApp();
        if (c.before == Before::AppBKilledInItsWipeOut) {
            // Killed there: the container as it was then, copied by another process.
            const fs::path copy = temporaryPath() + "/killed";
            DAVWipeout::observeStepsForTesting([&](std::string_view step) {
                if (step != "database wiped") return;
                Program cp({"/bin/cp", "-a", containerPath(), copy.string()}, {}, "/dev/null", "/dev/null",
                           "/dev/null");
                EXPECT_EQ(cp.waitForExit(kHangSeconds), 0);
            });
            startAnalytics();  // app B
            DAVWipeout::observeStepsForTesting(nullptr);
            relaunchApp();
            fs::remove_all(containerPath());
            fs::copy(copy, containerPath(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
            fs::remove_all(copy);
        } else if (c.before == Before::AppBKilledOnceItMarked) {
            // App A's calls still in its logs (those it stored, and some it did not), beside app B's
            // killed process's, named by app B's mark.
            (void)writeEarlierLog({levelUp(150), levelUp(151), levelUp(152)});
            std::string error;
            auto killed = DAVIntakeLog::open(foundation::Container::rootPath(), &error);
            ASSERT_TRUE(killed) << error;
            ASSERT_TRUE(killed->append(DAVIntakeRecordKind::Event, *DAVEncodeIntakeRecord(levelUp(200))));
            std::ofstream(path, std::ios::binary)
                << DAVIntakeLog::wipeOutMarkBytes({killed->namedGeneration(), DAVIntakeLog::AppIDs{kAppID, ""}});
        } else if (std::string(c.file) == "intake-unreadable.starts") {
            std::ofstream(path, std::ios::binary) << DAVIntakeUnreadableLogs::bytesOf({{1, 1}});
        } else if (std::string(c.file) == "intake-in-memory.mark") {
            std::ofstream(path, std::ios::binary).flush();
        } else if (std::string(c.file) == ".wipe-out.mark") {
            // A reset's, killed: the logs of before it named (app A's first process's).
            std::ofstream(path) << kAppA << "\n"
                                << *DAVIntakeLog::generationAboveFiles(foundation::Container::rootPath());
        }
        ASSERT_TRUE(fs::is_regular_file(path));
        struct stat armed {};
        ASSERT_EQ(::stat(path.c_str(), &armed), 0);
        const auto badSector = [armed](const std::string& read, uint64_t, size_t) {
            struct stat status {};
            const bool under =
                ::stat(read.c_str(), &status) == 0 && status.st_dev == armed.st_dev && status.st_ino == armed.st_ino;
            return under ? EIO : 0;
        };
        const bool appB = c.before != Before::Nothing;
        // The database's wipe-out mark has the first start wipe out again.
        const bool wipedOut = appB || std::string(c.file) == ".wipe-out.mark";
        std::vector<int64_t> expected = wipedOut ? std::vector<int64_t>{} : std::vector<int64_t>{100, 101, 102};
        for (int64_t start = 0; start < 4; ++start) {
            SCOPED_TRACE("start " + std::to_string(start + 1));
            relaunchApp();
            {
                const foundation::ScopedOverride<foundation::RegularFile::ReadFailure> failing(
                    foundation::RegularFile::readFailureForTesting(), badSector);
                startAs(appB ? kAppID : kAppA);
                EXPECT_TRUE(DAVIntakeLog::shared()) << "the log is open";
                logCalls(10 * start, 10 * start + 2);
                expected.push_back(10 * start);
                expected.push_back(10 * start + 1);
                EXPECT_EQ(sorted(storedNumbers()), sorted(expected)) << "this start's calls stored, and no other app's";
            }
        }
        if (appB) {
            if (c.before == Before::AppBKilledOnceItMarked) {
                EXPECT_EQ(consoleLines("I-ZUD023230").size(), 3u)
                    << "app A's logs and app B's killed process's, none told apart";
            }
            EXPECT_TRUE(consoleLines("I-ZUD023184").empty());
            EXPECT_FALSE(fs::exists(path)) << "the wipe-out finished";
        }
        ASSERT_NO_FATAL_FAILURE(startOver());
        DAVPersistedConfig::sharedInstance()->clearValues();
        DAVPersistedConfig::sharedInstance()->synchronizeToDisk();
    }
}

// A copy of the database's readable rows that could not read the intake position (a bad sector
// under its page) keeps the stored calls, and the position's copy on a page of its own tells how
// far they went: a killed process's log, whose calls were all stored, is not taken in again, and
// the calls a later log holds are stored, each once (23231 says the copy stood in). Where both rows
// are gone, nothing tells which calls of the earlier logs were stored: they are counted lost
// rather than stored twice (23232), and the calls of the start that found them so are stored.
TEST_F(DAVIntakeReplayTest, AnIntakePositionLostWithItsPageTakesNoCallInTwice) {
    namespace fs = std::filesystem;
    const std::string database = DAVFilePathForDatabaseName(kDAVDatabaseFileName);
    const struct {
        const char* name;
        bool copyLostToo;
    } cases[] = {{"a bad sector under the position's page", false}, {"the position and its copy both gone", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_.clear();
        std::optional<ScopedFaultySqliteVfs> disk;
        disk.emplace();
        startAnalytics();
        for (int64_t n = 0; n < 500; ++n) DAVAnalytics::logEventWithName("level_up", {{"n", Value(n)}});
        drain();
        ASSERT_EQ(storedNumbers(), upTo(500));
        relaunchApp();  // killed: its log, all of it stored, stays
        std::vector<DAVIntakeRecord> owed;
        for (int64_t n = 500; n < 600; ++n) owed.push_back(levelUp(n));
        (void)writeEarlierLog(owed);  // a later process's, killed before it stored any
        if (c.copyLostToo) {
            // As the copy of the readable rows leaves the file where neither page read.
            sqliteProgram(database, "DELETE FROM intake_log_position; DELETE FROM intake_log_position_copy;");
        } else {
            const auto page = [&](const std::string& query) { return std::stoll(sqliteProgram(database, query)); };
            const int64_t at = (page("SELECT rootpage FROM sqlite_master WHERE name = 'intake_log_position';") - 1) *
                               page("PRAGMA page_size;");
            ASSERT_TRUE(disk->failReadsOf(database, SQLITE_IOERR_READ, at, at + 512));
        }
        startAnalytics();
        for (int64_t n = 600; n < 602; ++n) DAVAnalytics::logEventWithName("level_up", {{"n", Value(n)}});
        drain();
        auto expected = upTo(c.copyLostToo ? 500 : 602);
        if (c.copyLostToo) expected.insert(expected.end(), {600, 601});
        EXPECT_EQ(storedNumbers(), expected) << "each call once";
        EXPECT_EQ(consoleLines("I-ZUD023231").size(), c.copyLostToo ? 0u : 1u);
        const auto lost = consoleLines("I-ZUD023232");
        EXPECT_EQ(lost.size(), c.copyLostToo ? 2u : 0u) << "both earlier logs, said";
        relaunchApp();
        disk.reset();
        startAnalytics();
        EXPECT_EQ(storedNumbers(), expected) << "nothing taken in again at the next start";
        ASSERT_NO_FATAL_FAILURE(startOver());
    }
}

}  // namespace
}  // namespace vedtest::measurement
