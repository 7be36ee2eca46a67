// The SDK host's conditional user properties, read back from the database with `sqlite3`:
// a trigger within its time-out sets the property and logs the triggered event after the
// trigger; past the time to live the next event expires it, its event first.

#include <gtest/gtest.h>

#include "measurement/engine/tests/EngineFixture.h"
#include "testing/Patience.h"
#include "testing/Program.h"
#include "testing/UnreachableEndpoints.h"

namespace vedtest::measurement {
namespace {

class DAVConditionalUserPropertyHostTest : public EngineFixture {
protected:
    // Runs the host on the container with the commands; its exit status.
    int runHost(const std::string& commands) {
        const std::string input = temporaryPath() + "/cup.in";
        EXPECT_TRUE(foundation::FileManager::writeAtomically(input, std::string_view(commands)));
        // Nothing answers the SDK's endpoints: no request leaves the machine, nothing is uploaded.
        auto environment = unreachableEndpoints();
        environment["VED_CONTAINER"] = containerPath();
        Program host({VED_SDK_HOST, "--bundle", bundlePath(), "--measure", "--hang-seconds",
                      std::to_string(vedtest::kHangSeconds), "--virtual-clock"},
                     environment, input, temporaryPath() + "/cup.out", temporaryPath() + "/cup.err");
        const int status = host.waitForExit(vedtest::kHangSeconds).value_or(-1);
        EXPECT_EQ(status, 0) << contentsOf(temporaryPath() + "/cup.out") << contentsOf(temporaryPath() + "/cup.err");
        return status;
    }
};

// The raw events the test's commands make: the host's own first open and sessions left aside.
constexpr const char* kOwnRawEvents =
    "SELECT name FROM raw_events WHERE name NOT IN ('_f', '_s', '_e') ORDER BY rowid;";

TEST_F(DAVConditionalUserPropertyHostTest, TriggeredThenExpiredThroughTheHost) {
    writeInfoPlist({{"CFBundleIdentifier", foundation::Value("com.example.app")}});
    ASSERT_TRUE(foundation::FileManager::writeDictionary(
        bundlePath() + "/VazuruService-Info.plist",
        {{"VAZURU_APP_ID", foundation::Value(kAppID)}, {"VUR_SENDER_ID", foundation::Value("1234")}}));
    ASSERT_EQ(runHost("cup level 5 level_up 60 3600 cup_on cup_late cup_off\n"
                      "event other\n"
                      "event level_up\n"
                      "sync\n"),
              0);
    EXPECT_EQ(sql(kOwnRawEvents), "other\nlevel_up\ncup_on\n");
    EXPECT_EQ(sql("SELECT value FROM user_attributes WHERE name = 'level';"), "5\n");
    EXPECT_EQ(sql("SELECT active FROM conditional_properties WHERE name = 'level';"), "1\n");

    ASSERT_EQ(runHost("advance 3700\nevent tick\nsync\n"), 0);
    EXPECT_EQ(sql(kOwnRawEvents), "other\nlevel_up\ncup_on\ncup_off\ntick\n");
    EXPECT_EQ(sql("SELECT count(*) FROM user_attributes WHERE name = 'level';"
                  "SELECT count(*) FROM conditional_properties;"),
              "0\n0\n");
}

}  // namespace
}  // namespace vedtest::measurement
