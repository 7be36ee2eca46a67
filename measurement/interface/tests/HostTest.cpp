// End to end: events and a user property logged by hand through the SDK host's public
// interface reach the database it leaves in its container, and so do the engine's own
// first open and the update event of a later run with a new app version; a reset of the
// data starts the installation over, and the app going to the background sends what waits.

#include <gtest/gtest.h>

#include <cstdlib>

#include "measurement/database/DAVRawEventsTable.h"
#include "measurement/foundation/DAVFilePaths.h"
#include "measurement/foundation/DAVPersistedConfig.h"
#include "measurement/foundation/DAVValue.h"
#include "measurement/foundation/tests/ParameterText.h"
#include "measurement/interface/tests/InterfaceFixture.h"
#include "testing/FakeMeasurementService.h"
#include "testing/Patience.h"
#include "testing/UnreachableEndpoints.h"

namespace vedtest::measurement {
namespace {

using foundation::Value;

class SdkHostMeasureTest : public InterfaceFixture {
protected:
    // Runs the host on the test's container with those lines as its input; its exit status.
    int runHost(const std::string& lines, const std::vector<std::string>& options = {"--virtual-clock"}) {
        const std::string input = temporaryPath() + "/host.in";
        EXPECT_TRUE(foundation::FileManager::writeAtomically(input, std::string_view(lines)));
        std::vector<std::string> arguments{VED_SDK_HOST, "--bundle",       bundlePath(),
                                           "--measure",  "--hang-seconds", std::to_string(vedtest::kHangSeconds)};
        arguments.insert(arguments.end(), options.begin(), options.end());
        auto environment = unreachableEndpoints();
        environment["VED_CONTAINER"] = containerPath();
        Program host(arguments, environment, input, output(), temporaryPath() + "/host.err");
        return host.waitForExit(vedtest::kHangSeconds).value_or(-1);
    }
    // The stored raw events' parameters (DAVValue objects), in arrival order.
    std::vector<foundation::Dictionary> storedParameters(const std::string& name) {
        auto database = openDatabase();
        EXPECT_TRUE(database);
        std::vector<foundation::Dictionary> found;
        auto rows = database->sqliteStore()->recordsForQuery(
            "SELECT rowid, * FROM raw_events WHERE name = ? ORDER BY rowid", {Value(name)}, nullptr);
        for (const auto& row : rows.value_or(std::vector<foundation::Dictionary>())) {
            if (auto data = DAVRawEventsTable::rawEventDataFromDictionary(&row, nullptr)) {
                found.push_back(data->rawEvent()->parameters());
            }
        }
        return found;
    }

    // `protoc --decode` of the stored event the row condition picks.
    std::string decodedEvent(const std::string& rowCondition) {
        const std::string file = temporaryPath() + "/event.bin", decoded = temporaryPath() + "/event.txt";
        sql("SELECT writefile('" + file + "', data) FROM raw_events WHERE " + rowCondition + ";");
        const std::string command = std::string(PROTOC_EXECUTABLE) + " -I " + MEASUREMENT_SCHEMA_DIR +
                                    " --decode=zodazevazirodo.Event zodazevazirodo.proto < " + file + " > " + decoded;
        EXPECT_EQ(std::system(command.c_str()), 0);
        return contentsOf(decoded);
    }

    std::string output() const { return temporaryPath() + "/host.out"; }
    // The app instance ID the host left in the persisted state's file.
    static std::string persistedAppInstanceID() {
        auto suite = foundation::FileManager::readDictionary(DAVFilePathForPreferencesName(kDAVPersistedConfigName));
        if (!suite || !suite->count(kDAVPersistedConfigAppInstanceID)) return "(none)";
        return suite->at(kDAVPersistedConfigAppInstanceID).stringOr();
    }
};

TEST_F(SdkHostMeasureTest, EventsAndAPropertyLoggedByHandAreStoredWithTheirMetadata) {
    ASSERT_EQ(runHost("events 50 level_up\nproperty favorite_food pizza\nevent 1bad\n"), 0) << contentsOf(output());
    EXPECT_EQ(contentsOf(output()), "configured\nmeasurement set up\ndone\n");

    auto levels = storedParameters("level_up");
    ASSERT_EQ(levels.size(), 50u);
    for (size_t n = 0; n < levels.size(); ++n) EXPECT_EQ(parameterText(levels[n], "n"), std::to_string(n));
    auto errors = storedParameters("_err");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(parameterText(errors[0], "_err"), "2");
    EXPECT_EQ(parameterText(errors[0], "_ev"), "1bad");
    EXPECT_EQ(sql(std::string("SELECT count(*) FROM raw_events WHERE name NOT IN ") + kEngineStartEvents + ";"),
              "51\n");
    EXPECT_EQ(sql("SELECT count(*) FROM raw_events WHERE metadata_fingerprint NOT IN "
                  "(SELECT metadata_fingerprint FROM raw_events_metadata);"),
              "0\n");
    EXPECT_EQ(sql(std::string("SELECT name, value, origin FROM user_attributes WHERE name NOT IN ") +
                  kEngineStartProperties + ";"),
              "favorite_food|pizza|app\n");
}

// A normal end leaves one whole file: a copy of the database file alone (a backup, a log
// lost) holds every stored event, and the log beside it holds nothing.
TEST_F(SdkHostMeasureTest, AfterANormalEndTheDatabaseFileAloneHoldsEveryStoredEvent) {
    ASSERT_EQ(runHost("events 100 ev\nstored a\n"), 0) << contentsOf(output());
    const std::string database = DAVFilePathForDatabaseName(kDAVDatabaseFileName);
    if (std::filesystem::exists(database + "-wal")) {
        EXPECT_EQ(std::filesystem::file_size(database + "-wal"), 0u);
    }
    const std::string copy = temporaryPath() + "/copy.sql";
    std::filesystem::copy_file(database, copy);
    EXPECT_EQ(sqliteProgram(copy, "SELECT count(*) FROM raw_events WHERE name = 'ev';"), "100\n");
}

TEST_F(SdkHostMeasureTest, AFreshInstallationOpensFirstAndALaterRunWithANewVersionReportsTheUpdate) {
    writeInfoPlist(
        {{"CFBundleIdentifier", Value("com.example.interface")}, {"CFBundleShortVersionString", Value("1.0")}});
    // On a clock that starts years before the real time: the first open is dated on it too.
    ASSERT_EQ(runHost("", {"--virtual-clock", "--clock-start", "1700000000"}), 0) << contentsOf(output());
    EXPECT_EQ(sql("SELECT name, timestamp FROM raw_events ORDER BY rowid;"),
              "_f|1700000000.0\n_s|1700000000.0\n_e|1700000000.0\n");
    EXPECT_EQ(sql("SELECT value FROM user_attributes WHERE name = '_fot';"), "1700002800000\n");

    writeInfoPlist(
        {{"CFBundleIdentifier", Value("com.example.interface")}, {"CFBundleShortVersionString", Value("1.1")}});
    ASSERT_EQ(runHost("", {"--virtual-clock", "--clock-start", "1700000001"}), 0) << contentsOf(output());
    EXPECT_EQ(sql("SELECT count(*) FROM raw_events WHERE name = '_f';"), "1\n");
    ASSERT_EQ(sql("SELECT count(*) FROM raw_events WHERE name = '_au';"), "1\n");
    const std::string update = decodedEvent("name = '_au'");
    const size_t previousVersion = update.find("name: \"_pv\"");
    ASSERT_NE(previousVersion, std::string::npos) << update;
    EXPECT_NE(update.find("string_value: \"1.0\"", previousVersion), std::string::npos) << update;
}

TEST_F(SdkHostMeasureTest, ALineItCannotReadEndsTheHostWithWhatCameBeforeKept) {
    struct Case {
        std::string line;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"events x level_up", {"--virtual-clock"}},
        {"event tagged note=\"no end", {"--virtual-clock"}},
        {"event tagged =5", {"--virtual-clock"}},
        {"advance 1", {}},  // no virtual clock to move
        {"jump", {"--virtual-clock"}},
    };
    int round = 0;
    for (const auto& c : cases) {
        const std::string kept = "kept_" + std::to_string(round++);
        EXPECT_EQ(runHost("event " + kept + " quoted=\"a b\" count=-2 ratio=0.5\n" + c.line + "\n", c.options), 4)
            << c.line << contentsOf(output());
        const std::string errors = contentsOf(temporaryPath() + "/host.err");
        EXPECT_NE(errors.find("sdk-host: cannot read: " + c.line + " ("), std::string::npos) << errors;
        auto stored = storedParameters(kept);
        ASSERT_EQ(stored.size(), 1u) << c.line;
        EXPECT_EQ(parameterText(stored[0], "quoted"), "a b");
        EXPECT_EQ(DAVValueFromObject(stored[0].at("count"))->int64Value(), -2);
        EXPECT_EQ(DAVValueFromObject(stored[0].at("ratio"))->doubleValue(), 0.5);
    }
}

TEST_F(SdkHostMeasureTest, AResetStartsTheInstallationOverWithTheAppIDOfBefore) {
    FakeMeasurementService service;
    ASSERT_TRUE(service.start());
    // The second run starts a virtual second after the first, however long the first took in real
    // time: no upload is due yet, so the first open the reset logs stays in the database.
    auto runAt = [&](long long clockStart, const std::string& lines) {
        return runHost(lines, {"--virtual-clock", "--clock-start", std::to_string(clockStart), "--measurement-url",
                               service.baseURL()});
    };
    constexpr long long kFirstRun = 1'700'000'000;
    ASSERT_EQ(runAt(kFirstRun, "event level_up\n"), 0) << contentsOf(output());
    const std::string before = persistedAppInstanceID();
    ASSERT_NE(before, "(none)");
    const size_t uploadsBefore = service.uploads().size();

    ASSERT_EQ(runAt(kFirstRun + 1, "reset\nsync\n"), 0) << contentsOf(output());
    EXPECT_EQ(service.uploads().size(), uploadsBefore) << contentsOf(output());
    EXPECT_NE(persistedAppInstanceID(), before);
    EXPECT_NE(persistedAppInstanceID(), "(none)");
    EXPECT_EQ(sql("SELECT count(*) FROM raw_events WHERE name = 'level_up';"), "0\n");
    ASSERT_EQ(sql("SELECT count(*) FROM raw_events WHERE name = '_f';"), "1\n");
    const std::string firstOpen = decodedEvent("name = '_f'");
    const size_t previousAppID = firstOpen.find("name: \"_pdoz\"");
    ASSERT_NE(previousAppID, std::string::npos) << firstOpen;
    EXPECT_NE(firstOpen.find(std::string("string_value: \"") + kAppID + "\"", previousAppID), std::string::npos)
        << firstOpen;
}

TEST_F(SdkHostMeasureTest, GoingToTheBackgroundSendsTheWaitingEventsAtOnce) {
    FakeMeasurementService service;
    ASSERT_TRUE(service.start());
    // Virtual time stands still: no upload would be due without the background.
    ASSERT_EQ(runHost("event level_up\nbackground\nsync\nforeground\n",
                      {"--virtual-clock", "--measurement-url", service.baseURL()}),
              0)
        << contentsOf(output());
    const std::string printed = contentsOf(output());
    EXPECT_NE(printed.find("upload 1: 204"), std::string::npos) << printed;
    EXPECT_NE(printed.find(" level_up"), std::string::npos) << printed;
    EXPECT_EQ(service.uploads().size(), 1u);
    EXPECT_EQ(sql("SELECT count(*) FROM raw_events;"), "0\n") << "every event sent";
}

TEST_F(SdkHostMeasureTest, AConfigurationCutOffBeforeItsDeclaredLengthIsPrintedAsAFailedFetch) {
    FakeMeasurementService service;
    ASSERT_TRUE(service.start());
    service.setStandingConfigReply(FakeReply::droppedMidBody(200, std::string(100, 'c'), 10));
    ASSERT_EQ(
        runHost("event level_up\nbackground\nsync\n", {"--virtual-clock", "--measurement-url", service.baseURL()}), 0)
        << contentsOf(output());
    const std::string printed = contentsOf(output());
    EXPECT_NE(printed.find("config 1: error NSURLErrorDomain -1005\n"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("config 1: 200"), std::string::npos) << printed;
}

}  // namespace
}  // namespace vedtest::measurement
