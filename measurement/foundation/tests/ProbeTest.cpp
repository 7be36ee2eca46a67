// The measurement probe as a process: debug mode over three launches on one container.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "measurement/foundation/DAVMonitor.h"
#include "measurement/foundation/tests/MeasurementFixture.h"
#include "platform/foundation/UserDefaults.h"
#include "testing/Patience.h"
#include "testing/Program.h"

namespace vedtest::measurement {
namespace {

// Runs the probe as a child process on this test's container, so what one launch stores is there
// for the next launch and for the test.
class MeasurementProbeTest : public MeasurementFixture {
protected:
    struct Run {
        // Stays -1 when the probe has not exited within the time limit, so a hang fails the check
        // for status 0.
        int status = -1;
        std::string errors;
    };

    Run launch(const std::vector<std::string>& launchArguments) {
        std::vector<std::string> arguments{VED_MEASUREMENT_PROBE, "monitor"};
        arguments.insert(arguments.end(), launchArguments.begin(), launchArguments.end());
        const std::string folder = temporaryPath();
        // The environment points the child at the fixture's container and bundle; without it the
        // launches would not share their stored flag with the test.
        Program program(arguments, {{"VED_CONTAINER", containerPath()}, {"VED_BUNDLE", bundlePath()}}, "/dev/null",
                        folder + "/out.txt", folder + "/err.txt");
        Run run;
        run.status = program.waitForExit(vedtest::kHangSeconds).value_or(-1);
        run.errors = contentsOf(folder + "/err.txt");
        return run;
    }

    std::optional<foundation::Value> storedFlag() {
        // The flag was changed by another process, so this one starts afresh before it reads the
        // store.
        relaunch();
        return foundation::UserDefaults::standardUserDefaults()->objectForKey(kDAVPersistedConfigDebugModeKey);
    }
};

TEST_F(MeasurementProbeTest, DebugModeStaysOnAcrossLaunchesUntilAnArgumentSwitchesItOff) {
    Run first = launch({"-ZOROzaredideDebugEnabled"});
    EXPECT_EQ(first.status, 0) << first.errors;
    EXPECT_NE(first.errors.find("debug <ZodAzevazirodo>[I-ZUD024000] Debug mode is on"), std::string::npos)
        << first.errors;
    EXPECT_EQ(storedFlag(), foundation::Value(true));

    // No argument this time: debug mode can only come from the flag the first launch stored.
    Run second = launch({});
    EXPECT_EQ(second.status, 0) << second.errors;
    EXPECT_NE(second.errors.find("I-ZUD024000"), std::string::npos) << second.errors;
    EXPECT_EQ(storedFlag(), foundation::Value(true));

    // The switching-off argument prevails although another debug argument is passed with it, and
    // the stored flag is removed.
    Run third = launch({"-noZOROzaredideDebugEnabled", "-DAVAnalyticsDebugEnabled"});
    EXPECT_EQ(third.status, 0) << third.errors;
    EXPECT_EQ(third.errors.find("I-ZUD024000"), std::string::npos) << third.errors;
    EXPECT_EQ(storedFlag(), std::nullopt);
}

}  // namespace
}  // namespace vedtest::measurement
