// Event files: record framing, file creation, partial writes, and the logger's writing
// and listing steps.

#include <signal.h>
#include <sys/resource.h>

#include "diagnostics/VEDLedgerAccountData.h"
#include "diagnostics/VEDLedgerLogger.h"
#include "diagnostics/VEDLedgerRecords.h"
#include "diagnostics/VEDLedgerRequest.h"
#include "diagnostics/VEDLedgerTime.h"
#include "diagnostics/VEDLedgerWriter.h"
#include "diagnostics/tests/LedgerTestSupport.h"

using foundation::Data;
using vedtest::ledger::eventFiles;
using vedtest::ledger::eventOfSize;
using vedtest::ledger::fileBytes;
using vedtest::ledger::readRecords;

namespace {

class LedgerEventFileTest : public vedtest::ledger::LedgerFixture {
protected:
    std::string scratch(const std::string& name) const { return temporaryPath() + "/" + name; }
};

// The sizes sit around the step from one length byte to two: 127 is the largest that fits seven
// bits and 128 the first that does not. 300 is 2 * 128 + 44, so it gives 44 | 0x80 = 0xAC and then
// 0x02.
TEST_F(LedgerEventFileTest, RecordIsTheVarintLengthThenTheEvent) {
    const struct {
        size_t size;
        Data prefix;
    } cases[] = {
        {127, {0x7F}},
        {128, {0x80, 0x01}},
        {300, {0xAC, 0x02}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string path = scratch("events-" + std::to_string(c.size));
        auto event = eventOfSize(c.size);
        {
            // The inner scope closes the file, through the destructor, before it is read back.
            VEDLedgerWriter writer(path);
            ASSERT_TRUE(writer.writeLogEvent(event));
            // The count includes the length prefix: 302 for the event of 300 bytes.
            EXPECT_EQ(writer.numBytes(), c.prefix.size() + c.size);
        }
        Data expected = c.prefix;
        const Data encoded = *event->protoBuffer();
        // The expected prefixes hold only if the helper's event encodes to exactly the requested
        // size.
        ASSERT_EQ(encoded.size(), c.size);
        expected.insert(expected.end(), encoded.begin(), encoded.end());
        EXPECT_EQ(fileBytes(path), expected);
    }
}

TEST_F(LedgerEventFileTest, WriterCreatesItsFolderAndAPrivateFileOnce) {
    // None of the three folders exists yet, so the parents have to be made as well.
    const std::string path = scratch("a/b/c/1700000000000");
    VEDLedgerWriter writer(path);
    ASSERT_GE(writer.fd(), 0);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The mask drops the file type bits, which st_mode also carries.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A second writer for the same name fails to create it and every write fails.
    VEDLedgerWriter second(path);
    EXPECT_EQ(second.fd(), -1);
    EXPECT_FALSE(second.writeLogEvent(eventOfSize(10)));
    EXPECT_TRUE(log.containsCode("I-COR000016"));

    // A folder that cannot be made (a file is in the way) fails both steps.
    ASSERT_TRUE(foundation::FileManager::writeAtomically(scratch("blocker"), std::string_view("x")));
    // The parent path runs through a regular file, so making the folder fails; the constructor
    // still tries to open the file, which fails too and leaves fd at -1.
    VEDLedgerWriter blocked(scratch("blocker/137/1"));
    EXPECT_EQ(blocked.fd(), -1);
    EXPECT_TRUE(log.containsCode("I-COR000015"));
}

// A write cut short (here by the file-size limit) must not leave a broken record behind.
TEST_F(LedgerEventFileTest, PartialWriteIsCutBackToTheLastWholeRecord) {
    const std::string path = scratch("partial");
    VEDLedgerWriter writer(path);
    auto first = eventOfSize(50);
    ASSERT_TRUE(writer.writeLogEvent(first));
    // 51 bytes: one length byte and the event of 50.
    const Data before = fileBytes(path);

    struct sigaction ignore {
    }, previousAction{};
    // By default SIGXFSZ ends the process. Ignored, it lets a write beyond the limit come back as
    // an error.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previousAction);
    rlimit previousLimit{};
    getrlimit(RLIMIT_FSIZE, &previousLimit);
    rlimit limit = previousLimit;
    // The next record takes 2 + 300 = 302 bytes, but after the first 51 only 49 fit under the
    // limit, so the write stops in the middle of the record.
    limit.rlim_cur = 100;
    setrlimit(RLIMIT_FSIZE, &limit);
    // The result is kept and checked later, because the limit applies to the whole process: it is
    // lifted before anything else, test output included, gets written.
    const bool written = writer.writeLogEvent(eventOfSize(300));
    setrlimit(RLIMIT_FSIZE, &previousLimit);
    sigaction(SIGXFSZ, &previousAction, nullptr);

    EXPECT_FALSE(written);
    EXPECT_EQ(fileBytes(path), before);
    // The failed record leaves the count at 51, the very offset the file was cut back to.
    EXPECT_EQ(writer.numBytes(), before.size());
    // The writer goes on from the last whole record.
    ASSERT_TRUE(writer.writeLogEvent(first));
    // Also shows that the file offset was moved back. Left at 100, the new record would follow 49
    // zero bytes, each of which frames as an empty record, and the count would not be 2.
    EXPECT_EQ(readRecords(fileBytes(path)).size(), 2u);
}

TEST(LedgerRecords, ReadingStopsAtTheFirstRecordThatIsCutOffOrMalformed) {
    // Four bytes: a record of length 2 and an empty record, whose zero length is valid. Each
    // damaged tail below is added after them, so 4 means that just the tail was dropped.
    const Data twoRecords = {0x02, 'a', 'b', 0x00};
    auto with = [&](Data tail) {
        Data file = twoRecords;
        file.insert(file.end(), tail.begin(), tail.end());
        return file;
    };
    // In the case beyond 32 bits, four bytes supply 28 bits and the fifth, 0x1F, five more, which
    // makes 33; 0x0F would be the largest fifth byte that fits. The last case is a well-formed
    // length of 128 with none of its bytes present.
    const struct {
        const char* what;
        Data file;
        size_t whole;
    } cases[] = {
        {"nothing", {}, 0},
        {"whole records only", twoRecords, 4},
        {"a length prefix cut off", with({0x80}), 4},
        {"an event cut off", with({0x03, 'x', 'y'}), 4},
        {"a prefix longer than five bytes", with({0x80, 0x80, 0x80, 0x80, 0x80, 0x00}), 4},
        {"a length beyond 32 bits", with({0xFF, 0xFF, 0xFF, 0xFF, 0x1F}), 4},
        {"a two-byte length", with({0x80, 0x01}), 4},
    };
    for (const auto& c : cases) EXPECT_EQ(VEDLedgerWholeRecordsLength(c.file), c.whole) << c.what;

    Data long128 = {0x80, 0x01};
    // The counterpart of the table's last case: the same prefix with all 128 bytes behind it is
    // whole, 130 bytes in total.
    long128.resize(2 + 128, 'z');
    EXPECT_EQ(VEDLedgerWholeRecordsLength(long128), long128.size());
}

TEST_F(LedgerEventFileTest, NewFilesInOneMillisecondTakeTheNextFreeName) {
    VEDLedgerAccountData account(scratch("greenhouse"));
    // The test clock stands still, so both files below are asked for in the same millisecond.
    const int64_t now = CurrentTimeMillis();
    auto first = account.writerForLogSource(137);
    // While a writer is open, its log source keeps getting that same writer.
    EXPECT_EQ(account.writerForLogSource(137), first);
    // Drops the open writer but leaves its file, so the name for this millisecond stays taken.
    account.flushWriters();
    EXPECT_TRUE(account.logSourceToWriter().empty());
    auto second = account.writerForLogSource(137);
    ASSERT_GE(second->fd(), 0);
    EXPECT_TRUE(second->writeLogEvent(eventOfSize(10)));
    // The first file is listed although no event was written to it: opening the writer creates it.
    EXPECT_EQ(eventFiles(temporaryPath()), (std::vector<std::string>{
                                               scratch("greenhouse/137/" + std::to_string(now)),
                                               scratch("greenhouse/137/" + std::to_string(now + 1)),
                                           }));
}

TEST_F(LedgerEventFileTest, UptimeMillisCountsFromTheBootTime) {
    const double now = clock().now();
    // The fractions .5 and .25 are exact in binary, so the expected milliseconds need no
    // tolerance. A boot time of 0 stands for unknown and gives 0, not the time since 1970.
    const struct {
        double bootTime;
        int64_t expected;
    } cases[] = {{now - 90.5, 90500}, {now - 1000.25, 1000250}, {0.0, 0}};
    for (const auto& c : cases) {
        clock().setBootTime(c.bootTime);
        EXPECT_EQ(CurrentUptimeMillis(), c.expected) << c.bootTime;
    }
    EXPECT_EQ(CurrentTimeMillis(), int64_t(now * 1000));
}

// Runs a logger of its own, so that events pass through its queue, and checks the files it leaves
// in the log folder.
class LedgerLoggerFilesTest : public vedtest::ledger::LedgerFixture {
protected:
    void SetUp() override {
        LedgerFixture::SetUp();
        logger = VEDLedgerLogger::init();
    }
    void TearDown() override {
        // Lets queued work finish while the logger and its folders still exist.
        settle();
        logger.reset();
        LedgerFixture::TearDown();
    }

    std::string sourceFolder() const { return cachesLogDirectory() + "/greenhouse/137"; }

    std::shared_ptr<VEDLedgerLogger> logger;
};

TEST_F(LedgerLoggerFilesTest, EventGoesToAFileNamedByTheMillisecondUnderAccountAndSource) {
    auto event = eventOfSize(20);
    logger->logEvent(event, 137, "greenhouse");
    settle();
    // Calling CurrentTimeMillis after the event still gives the file's name, because the test
    // clock does not advance.
    const std::string expected = sourceFolder() + "/" + std::to_string(CurrentTimeMillis());
    ASSERT_EQ(eventFiles(cachesLogDirectory()), std::vector<std::string>{expected});
    auto records = readRecords(fileBytes(expected));
    ASSERT_EQ(records.size(), 1u);
    auto stored = LDGPBLogEvent::initWithBuffer(records[0]);
    // The event was handed over without times; the logger filled in field 0 from the wall clock
    // and field 1 from the uptime.
    EXPECT_EQ(NANOGetInt64(stored, 0), CurrentTimeMillis());
    EXPECT_EQ(NANOGetInt64(stored, 1), CurrentUptimeMillis());
}

TEST_F(LedgerLoggerFilesTest, EventThatCarriesItsTimesKeepsThem) {
    auto event = eventOfSize(20);
    // Small values that the clock would not give, so a time overwritten by the logger would show.
    NANOSetInt64(event, 0, 5);
    NANOSetInt64(event, 1, 7);
    logger->logEvent(event, 137, "greenhouse");
    settle();
    auto stored = vedtest::ledger::loggedEvents(cachesLogDirectory());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(NANOGetInt64(stored[0], 0), 5);
    EXPECT_EQ(NANOGetInt64(stored[0], 1), 7);
}

TEST_F(LedgerLoggerFilesTest, FileIsClosedByTheEventThatTakesItPastTheLimit) {
    // Each record takes 400,003 bytes, as its length needs three varint bytes. Two records,
    // 800,006 bytes, stay within the limit and the third brings the file to 1,200,009; it is kept
    // whole there and the fourth event opens the next file.
    for (int i = 0; i < 4; ++i) logger->logEvent(eventOfSize(400'000), 137, "greenhouse");
    settle();
    const auto files = eventFiles(cachesLogDirectory());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(readRecords(fileBytes(files[0])).size(), 3u);
    EXPECT_GT(fileBytes(files[0]).size(), VEDLedgerLogger::kDefaultMaxRequestNumBytes);
    EXPECT_EQ(readRecords(fileBytes(files[1])).size(), 1u);
}

TEST_F(LedgerLoggerFilesTest, AfterFlushingWritersTheNextEventStartsANewFile) {
    logger->logEvent(eventOfSize(20), 137, "greenhouse");
    settle();
    // Called after settling, so the first event is already in its file when the writer is closed.
    logger->flushWriters();
    logger->logEvent(eventOfSize(30), 137, "greenhouse");
    settle();
    const auto files = eventFiles(cachesLogDirectory());
    ASSERT_EQ(files.size(), 2u);
    // Both files belong to the same millisecond, so the second has to take another name.
    EXPECT_NE(files[0], files[1]);
    EXPECT_EQ(readRecords(fileBytes(files[0])).size(), 1u);
    EXPECT_EQ(readRecords(fileBytes(files[1])).size(), 1u);
}

TEST_F(LedgerLoggerFilesTest, FailedWriteDiscardsTheEventAndTheNextEventOpensANewFile) {
    // A file where the log source's folder belongs: no event file can be opened.
    ASSERT_TRUE(foundation::FileManager::createDirectoryAtPath(cachesLogDirectory() + "/greenhouse", true));
    // The path is the folder's own, so the folder for the log source cannot be made until this
    // file is removed.
    ASSERT_TRUE(foundation::FileManager::writeAtomically(sourceFolder(), std::string_view("x")));
    logger->logEvent(eventOfSize(20), 137, "greenhouse");
    settle();
    EXPECT_TRUE(log.containsCode("I-COR000017"));
    ASSERT_TRUE(foundation::FileManager::removeItemAtPath(sourceFolder()));
    logger->logEvent(eventOfSize(20), 137, "greenhouse");
    settle();
    // One event, not two: the first was not kept for a later try, and its failed writer did not
    // stand in the way of the second.
    EXPECT_EQ(vedtest::ledger::loggedEvents(cachesLogDirectory()).size(), 1u);
}

TEST_F(LedgerLoggerFilesTest, ListingFindsEveryFileEachTimeWithSourceAndAccount) {
    logger->logEvent(eventOfSize(20), 137, "greenhouse");
    // A negative source and an account with a slash and a space: the account is percent-escaped,
    // so that the slash does not split it into two folders.
    logger->logEvent(eventOfSize(20), -5, "a/b c");
    settle();
    EXPECT_TRUE(foundation::FileManager::fileExistsAtPath(cachesLogDirectory() + "/a%2Fb%20c/-5"));
    logger->flushWriters();
    logger->updatePendingRequests();
    // Listing again appends without looking for duplicates, so two files listed twice make four
    // requests.
    logger->updatePendingRequests();
    const auto pending = logger->pendingRequests();
    ASSERT_EQ(pending.size(), 4u);
    EXPECT_EQ(pending[0]->path(), pending[2]->path());
    // "a%2Fb%20c" is listed before "greenhouse", and the account comes back unescaped.
    EXPECT_EQ(pending[0]->logSource(), -5);
    EXPECT_EQ(pending[0]->account(), "a/b c");
    EXPECT_EQ(pending[1]->logSource(), 137);
    EXPECT_EQ(pending[1]->account(), "greenhouse");
    // Taken from the end.
    EXPECT_EQ(logger->nextPendingRequest()->path(), pending[3]->path());
    // Taking a request also removes it from the list; pending is a copy made earlier and still has
    // four.
    EXPECT_EQ(logger->pendingRequests().size(), 3u);
}

}  // namespace
