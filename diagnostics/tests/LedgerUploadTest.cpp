// VEDLedgerLogger uploads against a loopback "/log" fake: order, replies, retries,
// reachability, background tasks.

#include <atomic>
#include <memory>

#include "diagnostics/Messages/LDGPBClientInfo.h"
#include "diagnostics/Messages/LDGPBIosClientInfo.h"
#include "diagnostics/Messages/LDGPBLogRequest.h"
#include "diagnostics/VEDLedgerLogger.h"
#include "diagnostics/VEDLedgerWriter.h"
#include "diagnostics/tests/LedgerTestSupport.h"
#include "platform/foundation/RunLoop.h"
#include "platform/utilities/AppEnvironmentUtil.h"
#include "testing/FakeHttpServer.h"
#include "testing/Patience.h"

using foundation::Data;
using utilities::DUROzozureReachability;
using vedtest::FakeReply;

namespace {

// Fixture for driving a real logger against a loopback server. A test first writes its event
// files, then builds the logger with makeLogger, then starts a cycle and checks what the server
// received and which files are left.
class LedgerUploadTest : public vedtest::ledger::LedgerFixture {
protected:
    void SetUp() override {
        LedgerFixture::SetUp();
        ASSERT_TRUE(server.start());
        // Every upload succeeds by default. A test that routes the same method and path again
        // replaces this reply, even between two flushes.
        server.route("POST", "/log", FakeReply::withBody(200, "", "text/plain"));
    }
    void TearDown() override {
        // Queued blocks and requests must end while the logger and the server still exist, so this
        // comes before the reset.
        settle();
        logger.reset();
        LedgerFixture::TearDown();
    }

    std::shared_ptr<VEDLedgerLogger> makeLogger() {
        auto made = VEDLedgerLogger::init();
        // Replaces the closed loopback port that the base fixture puts in the environment, so
        // uploads reach the fake.
        made->setServerURL(foundation::URL::fromString(server.baseURL() + "/log"));
        return made;
    }

    // An event file of the diagnostics' account and source, written as the logger would.
    std::string writeEventFile(const std::string& name, size_t eventSize = 40) {
        const std::string path = cachesLogDirectory() + "/greenhouse/137/" + name;
        VEDLedgerWriter writer(path);
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(writer.writeLogEvent(vedtest::ledger::eventOfSize(eventSize)));
        return path;
    }

    // The event-file contents that each upload carried, in the order received.
    std::vector<Data> uploadedFiles() const {
        std::vector<Data> files;
        for (const auto& request : server.requests()) {
            auto logRequest = LDGPBLogRequest::initWithBuffer(Data(request.body.begin(), request.body.end()));
            auto events = logRequest ? NANOGetArray(logRequest, 7) : std::nullopt;
            // A request without exactly one event blob becomes an empty entry. The list thus keeps
            // one entry per request, and a malformed upload fails the comparison instead of
            // crashing the test.
            files.push_back(events && events->size() == 1 && events->at(0).data() ? *events->at(0).data() : Data());
        }
        return files;
    }

    // Starts a cycle and waits for all work to end, so a caller can read its counter at once. The
    // block holds the counter by reference, so the counter must outlive the call.
    void flush(int& calls) {
        logger->flushWithCompletionHandler([&calls] { ++calls; });
        settle();
    }

    static bool exists(const std::string& path) { return foundation::FileManager::fileExistsAtPath(path); }

    vedtest::FakeHttpServer server;
    std::shared_ptr<VEDLedgerLogger> logger;
};

TEST_F(LedgerUploadTest, FilesAreSentNewestFirstAndDeletedOnSuccess) {
    // The filler bytes are the same in every event, so different sizes are what tells the files
    // apart: with the one-byte length prefix they hold 11, 21 and 31 bytes.
    const std::string f1 = writeEventFile("1000", 10), f2 = writeEventFile("2000", 20), f3 = writeEventFile("3000", 30);
    // Read before the flush, since a successful upload deletes its file.
    const Data b1 = vedtest::ledger::fileBytes(f1), b2 = vedtest::ledger::fileBytes(f2),
               b3 = vedtest::ledger::fileBytes(f3);
    logger = makeLogger();
    int completions = 0;
    flush(completions);

    EXPECT_EQ(uploadedFiles(), (std::vector<Data>{b3, b2, b1}));
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(exists(f1) || exists(f2) || exists(f3));
    EXPECT_EQ(logger->uploadRetriesRemaining(), 6);
    EXPECT_EQ(logger->backgroundTaskId(), uikit::UIBackgroundTaskInvalid);

    const auto request = server.requests().at(0);
    EXPECT_EQ(request.header("Content-Type"), "application/x-protobuf");
    auto logRequest = LDGPBLogRequest::initWithBuffer(Data(request.body.begin(), request.body.end()));
    ASSERT_TRUE(logRequest);
    EXPECT_EQ(NANOGetInt32(logRequest, 3), 137);
    // Exact equality works because settling waits in real time and leaves the virtual clock where
    // it stood during the upload.
    EXPECT_EQ(NANOGetInt64(logRequest, 0), int64_t(clock().now() * 1000));
    EXPECT_TRUE(NANOHasField(logRequest, 1));
    EXPECT_FALSE(NANOHasField(logRequest, 5));
    auto clientInfo = NANOGetMessage<LDGPBClientInfo>(logRequest, 2);
    ASSERT_TRUE(clientInfo);
    EXPECT_EQ(NANOGetInt32(clientInfo, 0), 3);
    auto iosClientInfo = NANOGetMessage<LDGPBIosClientInfo>(clientInfo, 3);
    ASSERT_TRUE(iosClientInfo);
    EXPECT_EQ(NANOGetString(iosClientInfo, 4), "0");
    EXPECT_EQ(NANOGetString(iosClientInfo, 3), utilities::VZUAppEnvironmentUtil::systemVersion());
    EXPECT_FALSE(NANOHasField(iosClientInfo, 1));
}

TEST_F(LedgerUploadTest, AnyReplyButOKKeepsTheFileAndUsesUpARetry) {
    // 204 is a success status with no body, yet the logger counts it as a failure.
    server.route("POST", "/log", FakeReply::withBody(204, "", "text/plain"));
    const std::string f1 = writeEventFile("1000"), f2 = writeEventFile("2000");
    logger = makeLogger();
    int completions = 0;
    flush(completions);
    EXPECT_EQ(server.requestCount(), 1u);  // the cycle stops at the first failure
    EXPECT_TRUE(exists(f1) && exists(f2));
    EXPECT_EQ(logger->uploadRetriesRemaining(), 5);
    EXPECT_EQ(completions, 0);
    EXPECT_TRUE(log.containsCode("I-COR000020"));

    server.route("POST", "/log", FakeReply::withBody(200, "", "text/plain"));
    flush(completions);
    // Success restores the full count of 6, and the handler runs once for the cycle, not once for
    // each of the two files.
    EXPECT_EQ(logger->uploadRetriesRemaining(), 6);
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(exists(f1) || exists(f2));
}

TEST_F(LedgerUploadTest, SixFailuresInARowStopEveryLaterUpload) {
    server.route("POST", "/log", FakeReply::withBody(500, "", "text/plain"));
    const std::string f1 = writeEventFile("1000");
    logger = makeLogger();
    int completions = 0;
    // Each flush settles before the next begins, so no cycle meets an upload in flight. Each sends
    // one request and takes one retry, from 6 down to 0.
    for (int i = 0; i < 6; ++i) flush(completions);
    EXPECT_EQ(server.requestCount(), 6u);
    EXPECT_EQ(logger->uploadRetriesRemaining(), 0);

    // The server would now accept the file, so an unchanged request count shows that the logger
    // itself has stopped.
    server.route("POST", "/log", FakeReply::withBody(200, "", "text/plain"));
    flush(completions);
    foundation::RunLoop::main().runFor(2 * 900);  // the timed cycles send nothing either
    EXPECT_EQ(server.requestCount(), 6u);
    EXPECT_EQ(completions, 0);
    EXPECT_TRUE(exists(f1));
}

TEST_F(LedgerUploadTest, NothingIsSentWhileUnreachableUntilReachabilityReturns) {
    writeEventFile("1000");
    // Set before the logger is made, so that its first attempt to schedule a cycle already finds
    // no network.
    DUROzozureReachability::setReachable(false);
    logger = makeLogger();
    EXPECT_FALSE(logger->sendScheduled());
    foundation::RunLoop::main().runFor(3 * 900);
    EXPECT_EQ(server.requestCount(), 0u);

    DUROzozureReachability::setReachable(true);
    EXPECT_TRUE(logger->sendScheduled());
    // The return of the network schedules a cycle 900 seconds ahead instead of sending at once:
    // nothing at 899, one request by 901.
    foundation::RunLoop::main().runFor(899);
    EXPECT_EQ(server.requestCount(), 0u);
    foundation::RunLoop::main().runFor(2);
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_TRUE(logger->sendScheduled());  // and the next cycle is on its way
}

TEST_F(LedgerUploadTest, FlushDuringAnUploadDoesNotCallItsBlock) {
    // The upload's reply waits until the second flush's cycle has ended.
    server.route("POST", "/log", FakeReply::withBody(200, "", "text/plain").heldUntilReleased());
    writeEventFile("1000");
    logger = makeLogger();
    std::atomic<int> first = 0, second = 0;
    // Called directly, because the flush helper would settle, and that cannot finish while the
    // reply is held.
    logger->flushWithCompletionHandler([&first] { ++first; });
    // The second flush must find the first upload in flight, so wait until the server has its
    // request.
    ASSERT_TRUE(
        foundation::RunLoop::main().runUntil([&] { return server.requestCount() == 1; }, vedtest::kHangSeconds));
    logger->flushWithCompletionHandler([&second] { ++second; });
    // The second cycle is one block on the logger's queue: once a block queued after it
    // has run, the cycle has seen the upload in flight, whatever the reply does next.
    logger->queueForTesting()->sync([] {});
    // Must come before settling, which waits for the held request to end.
    server.releaseHeldReplies();
    settle();
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
}

TEST_F(LedgerUploadTest, UnreadableFileIsDroppedAndTheCycleGoesOn) {
    const std::string f1 = writeEventFile("1000"), f3 = writeEventFile("3000");
    const std::string f2 = cachesLogDirectory() + "/greenhouse/137/2000";
    // A directory under an event file's name cannot be read as a file. It sits between the two
    // real ones in upload order, so the arrival of 1000 shows that the cycle went past it.
    ASSERT_TRUE(foundation::FileManager::createDirectoryAtPath(f2, true));
    const Data b1 = vedtest::ledger::fileBytes(f1), b3 = vedtest::ledger::fileBytes(f3);
    logger = makeLogger();
    int completions = 0;
    flush(completions);
    EXPECT_EQ(uploadedFiles(), (std::vector<Data>{b3, b1}));
    EXPECT_FALSE(exists(f2));
    EXPECT_EQ(completions, 1);
}

TEST_F(LedgerUploadTest, ACutOffLastRecordIsLeftOutAndTheWholeOnesGo) {
    const std::string path = writeEventFile("1000");
    const Data whole = vedtest::ledger::fileBytes(path);
    Data broken = whole;
    broken.insert(broken.end(), {0x28, 0x08, 0x01});  // a 40-byte event cut off after two bytes
    ASSERT_TRUE(foundation::FileManager::writeAtomically(path, broken));
    logger = makeLogger();
    int completions = 0;
    flush(completions);
    // The whole record takes 41 bytes, a one-byte prefix and 40 of event. The file has 44, and the
    // upload carries only the first 41.
    EXPECT_EQ(uploadedFiles(), std::vector<Data>{whole});
    EXPECT_TRUE(log.containsCode("I-COR000018"));
    // The file goes after the upload, and the cut-off tail goes with it.
    EXPECT_FALSE(exists(path));
}

// Entering the background flushes; a cycle that stops early keeps its background task
// until the platform expires it.
TEST_F(LedgerUploadTest, BackgroundFlushHoldsATaskUntilItExpires) {
    server.route("POST", "/log", FakeReply::withBody(503, "", "text/plain"));
    writeEventFile("1000");
    logger = makeLogger();
    auto application = uikit::UIApplication::sharedApplication();
    // The app must be in front first, so that entering the background is a real change of state.
    application->becomeActive();
    application->enterBackground();
    settle();
    // No test code asked for a flush: this request comes from entering the background.
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_NE(logger->backgroundTaskId(), uikit::UIBackgroundTaskInvalid);
    // One second past the allowance, so that the platform expires the task that the failed cycle
    // left open.
    foundation::RunLoop::main().runFor(uikit::UIApplication::kBackgroundTimeAllowance + 1);
    EXPECT_EQ(logger->backgroundTaskId(), uikit::UIBackgroundTaskInvalid);
}

}  // namespace
