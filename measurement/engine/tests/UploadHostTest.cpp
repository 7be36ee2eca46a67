// The SDK host uploading to the measurement service on loopback: a host killed while it
// bundles for an upload, then started again, has every event acknowledged exactly once.

#include <gtest/gtest.h>

#include <chrono>
#include <numeric>

#include "measurement/database/DAVRawEventsTable.h"
#include "measurement/engine/tests/EngineFixture.h"
#include "measurement/engine/tests/HostKills.h"
#include "measurement/engine/tests/RawEventsFixture.h"
#include "measurement/wire/DAVPBMeasurementBatch.h"
#include "testing/FakeMeasurementService.h"
#include "testing/Patience.h"
#include "testing/Program.h"
#include "testing/UnreachableEndpoints.h"

namespace vedtest::measurement {
namespace {

class DAVUploadHostTest : public EngineFixture {};

TEST_F(DAVUploadHostTest, AHostKilledWhileBundlingForAnUploadHasEveryEventAcknowledgedOnce) {
    // What the core's configure needs, which the host calls.
    writeInfoPlist({{"CFBundleIdentifier", foundation::Value("com.example.app")}});
    ASSERT_TRUE(foundation::FileManager::writeDictionary(
        bundlePath() + "/VazuruService-Info.plist",
        {{"VAZURU_APP_ID", foundation::Value(kAppID)}, {"VUR_SENDER_ID", foundation::Value("1234")}}));
    constexpr int kEvents = 3000;
    {
        auto database = openDatabase();
        ASSERT_TRUE(database);
        auto metadata = DAVPBMeasurementBundle::initWithMessageInfo(nullptr);
        NANOSetString(metadata, DAVPBMeasurementBundle::app_id, foundation::Value(kAppID));
        const int64_t fingerprint = dav_64LSBMD5(*metadata->protoBuffer());
        // The host's clock starts at the real time.
        const double realNow =
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        ASSERT_TRUE(database->performTransaction([&] {
            bool stored = DAVRawEventsTable(*database).insertIfNotExistsRawEventMetadata(metadata.get(), nullptr);
            for (int n = 0; stored && n < kEvents; ++n) {
                auto event = DAVEvent::initWithOrigin(foundation::Value("app"), false, foundation::Value("level_up"),
                                                      realNow, 0, {{"n", foundation::Value(int64_t(n))}});
                stored = DAVRawEventsTable(*database).insertRawEvent(event.get(), fingerprint, false, nullptr);
            }
            return stored;
        }));
    }
    FakeMeasurementService service;
    ASSERT_TRUE(service.start());
    // Nothing is acknowledged before the last run: an upload the killed hosts get out stays
    // unanswered.
    service.setStandingUploadReply(FakeReply::neverAnswering());

    const std::string input = temporaryPath() + "/host.in", output = temporaryPath() + "/host.out",
                      errors = temporaryPath() + "/host.err";
    // The first run is due 15 s after the events. A killed host's upload counts as failed,
    // so each one moves the next run further along the retry schedule: a day holds the
    // runs after four failures (N + 0.5 h, 1.5 h, 3.5 h, 7.5 h).
    ASSERT_TRUE(foundation::FileManager::writeAtomically(input, std::string(kReportCommits) + "advance 86400\nsync\n"));
    size_t uploadsBefore = 0;  // the service's uploads when the current run began
    auto runHost = [&] {
        uploadsBefore = service.uploads().size();
        auto environment = unreachableEndpoints();  // the host configures the SDK's libraries
        environment["VED_CONTAINER"] = containerPath();
        return std::make_unique<Program>(
            std::vector<std::string>{VED_SDK_HOST, "--bundle", bundlePath(), "--measure", "--hang-seconds",
                                     std::to_string(vedtest::kHangSeconds), "--virtual-clock", "--measurement-url",
                                     service.baseURL()},
            environment, input, output, errors);
    };
    // The first run bundles the 3,000 events, a commit a bundle, before it posts them; a run
    // whose bundling earlier runs have done ends its work with the post, which is never answered.
    killHostAtCommits(
        runHost, output, [&] { return service.uploads().size() > uploadsBefore; }, 5, 2);
    const size_t unanswered = service.uploads().size();
    service.setStandingUploadReply(FakeMeasurementService::statusReply(204));
    auto host = runHost();
    ASSERT_EQ(host->waitForExit(vedtest::kHangSeconds), 0) << contentsOf(output) << contentsOf(errors);

    std::vector<int64_t> numbers;
    const auto uploads = service.uploads();
    for (size_t i = unanswered; i < uploads.size(); ++i) {
        const std::string& body = uploads[i].request.body;
        auto batch = DAVPBMeasurementBatch::initWithBuffer(foundation::Data(body.begin(), body.end()));
        ASSERT_TRUE(batch);
        for (const auto& bundle :
             messages(batch, DAVPBMeasurementBatch::bundles, DAVPBMeasurementBundle::messageClass())) {
            // The host's own first-open and session events carry no "n".
            for (const auto& event : eventsOf(bundle)) {
                if (auto n = intParameter(event, "n")) numbers.push_back(*n);
            }
        }
    }
    std::sort(numbers.begin(), numbers.end());
    std::vector<int64_t> expected(kEvents);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(numbers, expected) << "every event acknowledged exactly once\n" << contentsOf(output);
    EXPECT_EQ(sql("SELECT count(*) FROM queue; SELECT count(*) FROM raw_events;"), "0\n0\n");
}

}  // namespace
}  // namespace vedtest::measurement
