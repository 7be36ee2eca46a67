// The SDK host exits while its diagnostics upload is in flight: whatever the upload's
// answer meets during the exit (static destruction under way, the loop gone), the
// process ends cleanly. Each run ends the host at another moment around the upload,
// with the log server answering after a short delay; several hosts run at once.
// VED_EXIT_RUNS sets how many exits (default 16; a few hundred to measure).

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "diagnostics/tests/LedgerTestSupport.h"
#include "testing/FakeHttpServer.h"
#include "testing/Patience.h"
#include "testing/Program.h"
#include "testing/UnreachableEndpoints.h"

namespace vedtest::ledger {
namespace {

constexpr int kDefaultRuns = 16;
constexpr int kHostsAtOnce = 4;
constexpr double kExitWait = kHangSeconds;

int runsWanted() {
    const char* text = std::getenv("VED_EXIT_RUNS");
    const int runs = text ? std::atoi(text) : 0;
    return runs > 0 ? runs : kDefaultRuns;
}

class ExitWhileUploading : public LedgerFixture {};

TEST_F(ExitWhileUploading, TheHostEndsCleanlyWhateverTheUploadMeetsAtExit) {
    FakeHttpServer server;
    ASSERT_TRUE(server.start());
    server.route("POST", "/log", FakeReply::withBody(200, "", "text/plain").delayedBy(0.05));
    writeInfoPlist({{"CFBundleIdentifier", "com.example.host"}});
    ASSERT_TRUE(foundation::FileManager::writeDictionary(
        bundlePath() + "/VazuruService-Info.plist",
        {{"VAZURU_APP_ID", "1:123:ios:abc"}, {"BUNDLE_ID", "com.example.host"}, {"VUR_SENDER_ID", "123"}}));
    const std::string input = temporaryPath() + "/empty";
    ASSERT_TRUE(foundation::FileManager::writeAtomically(input, ""));

    const int runs = runsWanted();
    int clean = 0;
    for (int first = 0; first < runs; first += kHostsAtOnce) {
        struct Run {
            std::string output;
            std::unique_ptr<Program> host;
        };
        std::vector<Run> batch;
        for (int run = first; run < std::min(runs, first + kHostsAtOnce); ++run) {
            // From exiting before the upload starts to exiting after its answer.
            const std::string seconds = std::to_string((run % 16) * 0.04);
            const std::string folder = temporaryPath() + "/host-" + std::to_string(run);
            Run started{folder + ".out", nullptr};
            started.host =
                std::make_unique<Program>(std::vector<std::string>{VED_SDK_HOST, "--bundle", bundlePath(), "--seconds",
                                                                   seconds, "--ledger-url", server.baseURL() + "/log"},
                                          hostEnvironment(folder), input, started.output, started.output);
            ASSERT_TRUE(started.host->started());
            batch.push_back(std::move(started));
        }
        for (auto& run : batch) {
            const auto status = run.host->waitForExit(kExitWait);
            EXPECT_EQ(status, 0) << contentsOf(run.output);
            if (status == 0) ++clean;
        }
    }
    EXPECT_EQ(clean, runs);
    std::cout << "exits: " << runs << ", clean: " << clean << ", uploads answered: " << server.requestCount()
              << std::endl;
}

}  // namespace
}  // namespace vedtest::ledger
