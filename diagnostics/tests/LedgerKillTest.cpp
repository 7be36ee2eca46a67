// A process appending events is killed at random points, again and again: what the
// file then uploads is always a run of whole records, and every whole record before a
// cut-off one is kept.

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "diagnostics/Messages/LDGPBLogRequest.h"
#include "diagnostics/VEDLedgerLogger.h"
#include "diagnostics/VEDLedgerWriter.h"
#include "diagnostics/tests/LedgerTestSupport.h"
#include "testing/KilledChild.h"
#include "testing/Patience.h"
#include "testing/TemporaryFolder.h"

using foundation::Data;

namespace vedtest {
namespace {

// 300 kills in all, in shards that run side by side.
constexpr int kShards = 4;
constexpr int kKillsPerShard = 75;
// Small and large events, so that kills land between writes and inside long ones: the child
// reports each write, and is killed inside the write after its first to third.
constexpr size_t kEventSizes[] = {40, 3'000, 700'000};
constexpr int kMostReports = 3;

// No app fixture: the test process must stay on one thread while it forks its children.
class LedgerKillTest : public ::testing::TestWithParam<int> {
protected:
    // The work must end before the folder goes.
    void TearDown() override { dispatch::waitUntilQuiescent(vedtest::kHangSeconds); }
    std::string temporaryPath() const { return folder_.path(); }

private:
    vedtest::TemporaryFolder folder_{"ved-ledger-kill"};
};

TEST_P(LedgerKillTest, AnUploadCarriesTheWholeRecordsOfAFileWhoseWriterWasKilled) {
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // Killed first, while this process runs one thread (the logger below starts more).
    std::vector<std::string> files;
    for (int kill = 0; kill < kKillsPerShard; ++kill) {
        files.push_back(temporaryPath() + "/events-" + std::to_string(kill));
        const bool killed = killChildAtRandom(
            [path = files.back()](const ProgressSignal& progress) {
                VEDLedgerWriter writer(path);
                for (size_t round = 0;; ++round) {
                    writer.writeLogEvent(ledger::eventOfSize(kEventSizes[round % std::size(kEventSizes)]));
                    progress();
                }
            },
            1, kMostReports, random);
        ASSERT_TRUE(killed) << "kill " << kill;
    }

    utilities::LoggerCapture log;
    auto logger = VEDLedgerLogger::init();
    size_t cutOff = 0;
    for (const auto& path : files) {
        SCOPED_TRACE(path);
        const Data file = ledger::fileBytes(path);
        auto request = logger->logRequestFromPath(path, 137);
        ASSERT_TRUE(request);
        auto uploaded = NANOGetArray(request, 7);
        ASSERT_TRUE(uploaded && uploaded->size() == 1 && uploaded->front().data());
        const Data& sent = *uploaded->front().data();
        ASSERT_LE(sent.size(), file.size());
        ASSERT_TRUE(std::equal(sent.begin(), sent.end(), file.begin()));
        const auto records = ledger::readRecords(sent);
        ASSERT_FALSE(records.empty());
        for (const auto& record : records) ASSERT_TRUE(LDGPBLogEvent::initWithBuffer(record));
        if (sent.size() < file.size()) ++cutOff;
    }
    EXPECT_EQ(log.entriesWithCode("I-COR000018").size(), cutOff);
    // How often a kill cut a record off: the cases the reading side mends.
    RecordProperty("cut_off_records", int(cutOff));
}

INSTANTIATE_TEST_SUITE_P(Shards, LedgerKillTest, ::testing::Range(0, kShards));

}  // namespace
}  // namespace vedtest
