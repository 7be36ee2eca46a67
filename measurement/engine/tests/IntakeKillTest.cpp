// The SDK host takes events through the public interface and reports, batch by batch, that
// they are stored; it is killed at a random one of these reports, while it stores the batches
// behind it. Every event reported stored before a kill is uploaded once by the next run.
// And the host is killed once its logging calls returned, whatever it stored: each of those
// calls is stored once after the next start. So is a call that changes what is kept: a reset,
// collection turned off, a wipe-out for a new app ID each stand after a kill.

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <random>
#include <set>

#include "measurement/engine/tests/EngineFixture.h"
#include "measurement/engine/tests/RawEventsFixture.h"
#include "measurement/wire/DAVPBEvent.h"
#include "measurement/wire/DAVPBMeasurementBatch.h"
#include "nano/NANOAccessors.h"
#include "testing/FakeMeasurementService.h"
#include "testing/Patience.h"
#include "testing/ProgramIO.h"
#include "testing/UnreachableEndpoints.h"

namespace vedtest::measurement {
namespace {

constexpr int kKills = 3;
constexpr int kEventsPerBatch = 40;
constexpr int kMostReportsBeforeAKill = 12;
// Returned calls per kill: up to 6 chunks of 500, so up to 9,000 over the runs.
constexpr int kCallsPerChunk = 500;
constexpr int kMostChunksBeforeAKill = 6;
constexpr int64_t kCallsPerRun = 1'000'000;

// How DAVIntakeKillTest::killHostAfterReturnedCalls goes about its runs.
struct KilledRuns {
    // Each run is killed only once the database has committed in it too: its write-ahead log
    // then holds frames.
    bool afterACommit = false;
    // When given, runs once each run has been killed.
    std::function<void(int kill)> afterEachKill;
    int kills = kKills;
};

class DAVIntakeKillTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        // What the core's configure needs, which the host calls.
        writeInfoPlist({{"CFBundleIdentifier", foundation::Value("com.example.app")}});
        useAppID(kAppID);
        ASSERT_TRUE(service_.start());
        container_ = containerPath();
    }
    void useAppID(const std::string& appID) {
        ASSERT_TRUE(foundation::FileManager::writeDictionary(
            bundlePath() + "/VazuruService-Info.plist",
            {{"VAZURU_APP_ID", foundation::Value(appID)}, {"VUR_SENDER_ID", foundation::Value("1234")}}));
    }

    // A run to be killed reaches no measurement service: its virtual clock starts at the real
    // time, so on a slow machine an upload may fall due in it, and one sent just before the kill
    // would rightly be sent again by the next run, its bundles not yet deleted. Only a run that
    // ends by itself (`uploads`) reaches the service. The host's own waits (its set-up, each step
    // of sync) get a hang's bound: a loaded machine only makes them longer.
    // `killInWipeOut`: the host kills itself at that step of a wipe-out (sdk-host --kill-in-wipe-out).
    std::unique_ptr<Program> startHost(const fs::path& input, const fs::path& output, bool uploads = false,
                                       const std::string& killInWipeOut = {}) {
        auto environment = unreachableEndpoints();  // the host configures the SDK's libraries
        environment["VED_CONTAINER"] = container_;
        std::vector<std::string> arguments{VED_SDK_HOST,     "--bundle",       bundlePath(),
                                           "--measure",      "--hang-seconds", std::to_string(kHangSeconds),
                                           "--virtual-clock"};
        if (uploads) arguments.insert(arguments.end(), {"--measurement-url", service_.baseURL()});
        if (!killInWipeOut.empty()) arguments.insert(arguments.end(), {"--kill-in-wipe-out", killInWipeOut});
        return std::make_unique<Program>(arguments, environment, input, output, temporaryPath() + "/host.err");
    }

    // An event of the uploads: its name, its "n", its bundle's app instance ID and DOZ app ID.
    struct UploadedEvent {
        std::string name;
        std::optional<int64_t> n;
        std::string appInstanceID;
        std::string appID;
    };
    std::vector<UploadedEvent> uploadedEvents() const {
        std::vector<UploadedEvent> events;
        for (const auto& upload : service_.uploads()) {
            const std::string& body = upload.request.body;
            auto batch = DAVPBMeasurementBatch::initWithBuffer(foundation::Data(body.begin(), body.end()));
            EXPECT_TRUE(batch);
            if (!batch) continue;
            for (const auto& bundle :
                 messages(batch, DAVPBMeasurementBatch::bundles, DAVPBMeasurementBundle::messageClass())) {
                const std::string appInstanceID =
                    NANOGetString(bundle, DAVPBMeasurementBundle::app_instance_id).value_or("");
                const std::string appID = NANOGetString(bundle, DAVPBMeasurementBundle::doz_app_id).value_or("");
                for (const auto& event : eventsOf(bundle)) {
                    events.push_back({NANOGetString(event, DAVPBEvent::name).value_or(""), intParameter(event, "n"),
                                      appInstanceID, appID});
                }
            }
        }
        return events;
    }
    // Every "n" of the uploads' events, in order of arrival (the host's own first-open and
    // session events carry none).
    std::vector<int64_t> uploadedNumbers() const {
        std::vector<int64_t> numbers;
        for (const auto& event : uploadedEvents()) {
            if (event.n) numbers.push_back(*event.n);
        }
        return numbers;
    }
    // How many times each "n" of the events of that name was uploaded, and under which app
    // instance IDs.
    struct Uploaded {
        std::map<int64_t, int> times;
        std::set<std::string> appInstanceIDs;
    };
    Uploaded uploaded(const std::string& name) const {
        Uploaded found;
        for (const auto& event : uploadedEvents()) {
            if (event.name != name || !event.n) continue;
            ++found.times[*event.n];
            found.appInstanceIDs.insert(event.appInstanceID);
        }
        return found;
    }
    // Every "n" from 0 to count - 1 once.
    static std::map<int64_t, int> eachOnce(int64_t count) {
        std::map<int64_t, int> times;
        for (int64_t n = 0; n < count; ++n) times[n] = 1;
        return times;
    }

    // Every event of each run below the count of calls that returned in it (`returned`, as
    // killHostAfterReturnedCalls answers it) was uploaded, and none twice.
    void expectEachReturnedEventUploadedOnce(const std::vector<int64_t>& returned) const {
        std::map<int64_t, int> uploaded;
        for (int64_t n : uploadedNumbers()) ++uploaded[n];
        for (const auto& [n, times] : uploaded) ASSERT_EQ(times, 1) << "event " << n << " stored more than once";
        for (int kill = 0; kill < kKills; ++kill) {
            for (int64_t n = kill * kCallsPerRun; n < returned[size_t(kill)]; ++n) {
                ASSERT_TRUE(uploaded.contains(n)) << "event " << n << " of run " << kill << " is lost";
            }
        }
    }

    std::vector<int64_t> killHostAfterReturnedCalls(const std::function<std::string(int64_t)>& call,
                                                    const KilledRuns& runs = {});
    // A run of the host with these lines, killed once it printed the commands for each "help"
    // among them: every call before the last one had returned.
    void killAfterEveryHelp(const std::string& run, const std::string& lines) {
        InputPipe input(temporaryPath() + "/" + run + ".in");
        const fs::path output = temporaryPath() + "/" + run + ".out";
        auto host = startHost(input.path(), output);
        ASSERT_TRUE(host->started());
        ASSERT_TRUE(input.writeLine(lines));
        size_t helps = 0;
        for (size_t at = lines.find("help"); at != std::string::npos; at = lines.find("help", at + 1)) ++helps;
        ASSERT_TRUE(waitForText(output, "commands:", kHangSeconds, helps)) << contentsOf(output);
        ASSERT_TRUE(host->kill(SIGKILL, kHangSeconds));
    }
    // A last run of the host with this input, to its end: what it printed.
    std::string runHostToTheEnd(std::string_view lines) {
        const fs::path input = temporaryPath() + "/last.in", output = temporaryPath() + "/last.out";
        EXPECT_TRUE(foundation::FileManager::writeAtomically(input.string(), lines));
        auto host = startHost(input, output, true);
        EXPECT_EQ(host->waitForExit(kHangSeconds), 0) << contentsOf(output);
        return contentsOf(output);
    }
    // The app instance ID of an installation that ran once to its end, uploading an event.
    std::string installedAndUploaded() {
        runHostToTheEnd("event first\nadvance 86400\nsync\n");
        for (const auto& event : uploadedEvents()) {
            if (event.name == "first") return event.appInstanceID;
        }
        ADD_FAILURE() << "the first run uploaded nothing";
        return {};
    }

    // Every "n" uploaded, each once; fails on one uploaded twice.
    std::set<int64_t> uploadedOnce() {
        std::map<int64_t, int> uploaded;
        for (int64_t n : uploadedNumbers()) ++uploaded[n];
        std::set<int64_t> numbers;
        for (const auto& [n, times] : uploaded) {
            EXPECT_EQ(times, 1) << "event " << n << " stored more than once";
            numbers.insert(n);
        }
        return numbers;
    }

    FakeMeasurementService service_;
    std::string container_;  // the host's
};

TEST_F(DAVIntakeKillTest, EveryEventReportedStoredBeforeAKillIsUploadedOnceAfterTheRestart) {
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> reportsBeforeKill(1, kMostReportsBeforeAKill);
    std::set<int64_t> reported;
    int64_t next = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        SCOPED_TRACE(kill);
        const std::string run = std::to_string(kill);
        InputPipe input(temporaryPath() + "/host-" + run + ".in");
        const fs::path output = temporaryPath() + "/host-" + run + ".out";
        auto host = startHost(input.path(), output);
        ASSERT_TRUE(host->started());
        std::vector<std::pair<int64_t, int64_t>> batches;  // the first and last "n" of each
        auto sendBatch = [&] {
            batches.emplace_back(next, next + kEventsPerBatch - 1);
            for (int i = 0; i < kEventsPerBatch; ++i) {
                ASSERT_TRUE(input.writeLine("event level_up n=" + std::to_string(next++)));
            }
            ASSERT_TRUE(input.writeLine("stored " + std::to_string(batches.size() - 1)));
        };
        // Two batches ahead of the report awaited: the host is always at work when it is killed.
        sendBatch();
        sendBatch();
        const int reports = reportsBeforeKill(random);
        for (int batch = 0; batch < reports; ++batch) {
            ASSERT_TRUE(waitForText(output, "stored " + std::to_string(batch) + "\n", kHangSeconds))
                << contentsOf(output);
            for (int64_t n = batches[batch].first; n <= batches[batch].second; ++n) reported.insert(n);
            sendBatch();
        }
        ASSERT_TRUE(host->kill(SIGKILL, kHangSeconds));
    }

    // The next run uploads what the killed ones stored: a day holds every run it needs.
    const fs::path input = temporaryPath() + "/upload.in", output = temporaryPath() + "/upload.out";
    ASSERT_TRUE(foundation::FileManager::writeAtomically(input.string(), std::string_view("advance 86400\nsync\n")));
    auto host = startHost(input, output, true);
    ASSERT_EQ(host->waitForExit(kHangSeconds), 0) << contentsOf(output);

    std::vector<int64_t> uploaded = uploadedNumbers();
    std::sort(uploaded.begin(), uploaded.end());
    EXPECT_EQ(std::adjacent_find(uploaded.begin(), uploaded.end()), uploaded.end()) << "an event uploaded twice";
    std::vector<int64_t> missing;
    std::set_difference(reported.begin(), reported.end(), uploaded.begin(), uploaded.end(),
                        std::back_inserter(missing));
    EXPECT_TRUE(missing.empty()) << missing.size() << " of " << reported.size()
                                 << " events reported stored were not uploaded, the first " << missing.front();
    EXPECT_EQ(sql("SELECT count(*) FROM queue; SELECT count(*) FROM raw_events;"), "0\n0\n");
}

// Chunks of calls, each followed by "help", whose line the host prints once every call before
// it returned; each run is killed at a random one of those lines while the chunks behind it
// run. Answers how many calls of each run had returned, and leaves the last run's log to be
// taken in.
std::vector<int64_t> DAVIntakeKillTest::killHostAfterReturnedCalls(const std::function<std::string(int64_t)>& call,
                                                                   const KilledRuns& runs) {
    std::mt19937 random(std::random_device{}());
    std::vector<int64_t> returned;
    for (int kill = 0; kill < runs.kills; ++kill) {
        SCOPED_TRACE(kill);
        const std::string run = std::to_string(kill);
        InputPipe input(temporaryPath() + "/calls-" + run + ".in");
        const fs::path output = temporaryPath() + "/calls-" + run + ".out";
        auto host = startHost(input.path(), output);
        EXPECT_TRUE(host->started());
        if (runs.afterACommit) EXPECT_TRUE(input.writeLine("report-commits"));
        const int64_t first = kill * kCallsPerRun;
        int64_t next = first;
        auto sendChunk = [&] {
            for (int i = 0; i < kCallsPerChunk; ++i) EXPECT_TRUE(input.writeLine(call(next++)));
            EXPECT_TRUE(input.writeLine("help"));
        };
        // Two chunks ahead of the line awaited: the host is always at work when it is killed.
        sendChunk();
        sendChunk();
        const int chunks = std::uniform_int_distribution<int>(1, kMostChunksBeforeAKill)(random);
        for (int chunk = 1; chunk <= chunks; ++chunk) {
            EXPECT_TRUE(waitForText(output, "commands:", kHangSeconds, size_t(chunk))) << contentsOf(output);
            sendChunk();
        }
        // A commit is reported before it is written: the second report tells that the first is in the log.
        if (runs.afterACommit) EXPECT_TRUE(waitForText(output, "commit\n", kHangSeconds, 2)) << contentsOf(output);
        EXPECT_TRUE(host->kill(SIGKILL, kHangSeconds));
        returned.push_back(first + int64_t(chunks) * kCallsPerChunk);
        if (runs.afterEachKill) runs.afterEachKill(kill);
    }
    return returned;
}

TEST_F(DAVIntakeKillTest, EveryEventWhoseLoggingCallReturnedIsStoredOnceAfterAKill) {
    const auto returned = killHostAfterReturnedCalls([](int64_t n) { return "event level_up n=" + std::to_string(n); });
    runHostToTheEnd("advance 86400\nsync\n");  // takes in what the last run left, then uploads it all
    expectEachReturnedEventUploadedOnce(returned);
}

// Each run's log is taken in beside another process that reads the database every few
// milliseconds, as anyone may: the host must keep SQLite's locks while it checks what the
// killed run's write-ahead log held, or that process takes the log's index for unused and
// rebuilds it under the host's mapping (a SIGBUS, or a damaged file).
TEST_F(DAVIntakeKillTest, ATakeInBesideAReaderOfTheDatabaseEndsWellAndStoresEveryCallOnce) {
    const auto returned = killHostAfterReturnedCalls(
        [](int64_t n) { return "event level_up n=" + std::to_string(n); },
        {.afterACommit = true, .afterEachKill = [&](int kill) {
             std::error_code missing;
             ASSERT_GT(fs::file_size(path_ + "-wal", missing), 0u) << "the killed run left no write-ahead log";
             const std::string run = std::to_string(kill);
             const fs::path reads = temporaryPath() + "/reads-" + run + ".out";
             {
                 const std::string readLoop = "while :; do /usr/bin/sqlite3 'file:" + path_ +
                                              "?mode=ro' 'SELECT count(*) FROM raw_events;'; sleep 0.005; done";
                 Program reader({"/bin/sh", "-c", readLoop}, {}, "/dev/null", reads, reads);
                 ASSERT_TRUE(waitForText(reads, "\n", kHangSeconds)) << "the reader never read";
                 const fs::path input = temporaryPath() + "/take-in-" + run + ".in";
                 const fs::path output = temporaryPath() + "/take-in-" + run + ".out";
                 ASSERT_TRUE(foundation::FileManager::writeAtomically(input.string(), std::string_view("sync\n")));
                 auto host = startHost(input, output);
                 EXPECT_EQ(host->waitForExit(kHangSeconds), 0)
                     << contentsOf(output) << contentsOf(temporaryPath() + "/host.err");
             }
             EXPECT_EQ(sql("PRAGMA integrity_check;"), "ok\n");
         }});
    runHostToTheEnd("advance 86400\nsync\n");
    expectEachReturnedEventUploadedOnce(returned);
}

TEST_F(DAVIntakeKillTest, AContainerMovedAfterAKillKeepsEveryCallThatReturned) {
    const auto returned =
        killHostAfterReturnedCalls([](int64_t n) { return "event level_up n=" + std::to_string(n); }, {.kills = 1});
    // As a restore or a new install location puts it: the same container in another folder.
    container_ = temporaryPath() + "/moved/container";
    fs::create_directories(fs::path(container_).parent_path());
    fs::rename(containerPath(), container_);
    runHostToTheEnd("advance 86400\nsync\n");
    const auto uploaded = uploadedOnce();
    for (int64_t n = 0; n < returned[0]; ++n) ASSERT_TRUE(uploaded.contains(n)) << "event " << n << " is lost";
}

// The calls that change what stands (a property, a reset, the collection switch, a new app ID)
// in a suite of their own: CTest runs a suite's cases in one process, and the kill cases are
// the suite's slowest, so two suites let a small machine run them side by side.
class DAVIntakeStandingCallKillTest : public DAVIntakeKillTest {};

TEST_F(DAVIntakeStandingCallKillTest, EveryUserPropertySetWhoseCallReturnedStandsAfterAKill) {
    const auto returned =
        killHostAfterReturnedCalls([](int64_t n) { return "property sequence " + std::to_string(n); });
    runHostToTheEnd("sync\n");
    // Set in order: what stands is the last run's last returned set, or one after it.
    const std::string stored = sql("SELECT value FROM user_attributes WHERE name = 'sequence';");
    ASSERT_FALSE(stored.empty()) << "no set stands";
    const int64_t value = std::stoll(stored);
    EXPECT_GE(value, returned.back() - 1);
    EXPECT_LT(value, kKills * kCallsPerRun);
}

// The reset is in the log before its call returns: whatever the killed run got to, the next one
// keeps nothing from before it and every call after it, under the reset's new identity.
TEST_F(DAVIntakeStandingCallKillTest, AResetWhoseCallReturnedStandsAfterAKill) {
    const std::string before = installedAndUploaded();
    killAfterEveryHelp("reset", "events 2000 pre\nhelp\nreset\nevents 200 post\nhelp");
    runHostToTheEnd("advance 86400\nsync\n");
    EXPECT_TRUE(uploaded("pre").times.empty()) << uploaded("pre").times.size() << " events from before the reset";
    const auto post = uploaded("post");
    EXPECT_EQ(post.times, eachOnce(200));
    ASSERT_EQ(post.appInstanceIDs.size(), 1u);
    EXPECT_NE(*post.appInstanceIDs.begin(), before) << "the calls after the reset went under the old identity";
}

// Collection turned off and kept so stays off after a kill: the next run starts with it off,
// and the calls made while it was on are all kept, none of those made while it was off.
TEST_F(DAVIntakeStandingCallKillTest, CollectionTurnedOffStaysOffAfterAKill) {
    killAfterEveryHelp("off", "events 2000 pre\nhelp\ncollection off\nevents 200 post\nhelp");
    const std::string printed = runHostToTheEnd("events 100 later\ncollection on\nadvance 86400\nsync\n");
    EXPECT_NE(printed.find("measurement off\n"), std::string::npos) << printed;
    EXPECT_EQ(uploaded("pre").times, eachOnce(2000));
    EXPECT_TRUE(uploaded("post").times.empty());
    EXPECT_TRUE(uploaded("later").times.empty());
}

// A new app ID wipes out the data of the old one once: a kill after the set-up that did it
// does not make the next set-up wipe out again what the new app logged.
TEST_F(DAVIntakeStandingCallKillTest, AWipeOutForANewAppIDStandsAfterAKill) {
    const std::string before = installedAndUploaded();
    killAfterEveryHelp("old-app", "events 2000 pre\nhelp");
    useAppID("1:1234:ios:dcba");
    killAfterEveryHelp("new-app", "events 200 post\nhelp");
    runHostToTheEnd("advance 86400\nsync\n");
    EXPECT_TRUE(uploaded("pre").times.empty()) << uploaded("pre").times.size() << " events of the old app ID";
    const auto post = uploaded("post");
    EXPECT_EQ(post.times, eachOnce(200));
    ASSERT_EQ(post.appInstanceIDs.size(), 1u);
    EXPECT_NE(*post.appInstanceIDs.begin(), before);
}

// A wipe-out killed at each of its steps (the host kills itself there) is finished by the next
// start: nothing stored before it is left or uploaded, and the installation starts over. Each
// step a case of its own, so that a machine runs them side by side.
struct WipeOutKill {
    const char* wipeOut;  // "new app ID" at the set-up, or the app's "reset"
    const char* step;
};
class DAVWipeOutKillTest : public DAVIntakeKillTest, public ::testing::WithParamInterface<WipeOutKill> {};

TEST_P(DAVWipeOutKillTest, AWipeOutKilledAtAnyStepIsFinishedAtTheNextStart) {
    constexpr int kStoredBefore = 200;
    const bool newAppID = std::string(GetParam().wipeOut) == "new app ID";
    const auto run = [&](const std::string& name, const std::string& lines, const std::string& kill = {}) {
        const fs::path input = temporaryPath() + "/" + name + ".in", output = temporaryPath() + "/" + name + ".out";
        EXPECT_TRUE(foundation::FileManager::writeAtomically(input.string(), lines));
        auto host = startHost(input, output, name == "next", kill);
        const auto status = host->waitForExit(kHangSeconds);
        return std::pair(status, contentsOf(output) + contentsOf(temporaryPath() + "/host.err"));
    };
    // Stored, and bundled for an upload that did not go: both the events and the bundles wait.
    auto [status, printed] = run("old", "events " + std::to_string(kStoredBefore) + " pre\nsync\nbundle\n");
    ASSERT_EQ(status, 0) << printed;
    ASSERT_NE(sql("SELECT count(*) FROM raw_events; SELECT count(*) FROM queue;"), "0\n0\n");
    if (newAppID) useAppID("1:1234:ios:dcba");
    std::tie(status, printed) = run("killed", newAppID ? "sync\n" : "reset\nsync\n", GetParam().step);
    ASSERT_EQ(status, 128 + SIGKILL) << "not killed at " << GetParam().step << "\n" << printed;

    std::tie(status, printed) = run("next", "advance 3600\nsync\n");
    ASSERT_EQ(status, 0) << printed;
    EXPECT_TRUE(uploaded("pre").times.empty()) << uploaded("pre").times.size() << " events from before";
    std::set<std::string> appIDs;
    int firstOpens = 0;
    for (const auto& event : uploadedEvents()) {
        appIDs.insert(event.appID);
        firstOpens += event.name == "_f" ? 1 : 0;
    }
    EXPECT_EQ(appIDs, std::set<std::string>{newAppID ? "1:1234:ios:dcba" : kAppID});
    EXPECT_EQ(firstOpens, 1) << "the installation starts over once";
    EXPECT_EQ(sql("SELECT count(*) FROM raw_events; SELECT count(*) FROM queue;"), "0\n0\n");
}

INSTANTIATE_TEST_SUITE_P(
    Steps, DAVWipeOutKillTest,
    ::testing::Values(WipeOutKill{"new app ID", "marked"}, WipeOutKill{"new app ID", "database wiped"},
                      WipeOutKill{"new app ID", "logs removed"}, WipeOutKill{"new app ID", "values cleared"},
                      WipeOutKill{"new app ID", "finishing"}, WipeOutKill{"new app ID", "finished"},
                      WipeOutKill{"reset", "marked"}, WipeOutKill{"reset", "database wiped"},
                      WipeOutKill{"reset", "logs removed"}, WipeOutKill{"reset", "values cleared"},
                      WipeOutKill{"reset", "finishing"}, WipeOutKill{"reset", "finished"}),
    [](const auto& info) {
        std::string name = std::string(info.param.wipeOut) + "_" + info.param.step;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

}  // namespace
}  // namespace vedtest::measurement
