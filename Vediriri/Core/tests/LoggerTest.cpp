/*
 * Checks how the logger decides on debug mode and standard error at start-up, and how levels,
 * analytics debug mode and a reset act on it afterwards. Start-up is tested in forked children,
 * because each launch needs fresh in-memory state while the defaults' files in the test's
 * container carry over from one launch to the next. A child sends its decisions back through a
 * pipe as three characters. The other tests run in the test process itself and read the logger's
 * current state and the captured lines.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Vediriri/Core/VEDConfiguration.h"
#include "Vediriri/Core/tests/CoreFixture.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/utilities/Logger.h"

namespace {

using vedtest::core::CoreFixture;

struct LaunchReport {
    bool debugMode = false;
    bool stderrEnabled = false;
    std::optional<bool> persistedFlag;
};

// Starts the logger in a child process, as a launch of the app with these arguments on
// the test's container, and reports what it decided.
LaunchReport launch(const std::vector<std::string>& arguments) {
    // The child's memory is its own after the fork, so its findings have to travel back through
    // this pipe.
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        foundation::UserDefaults::resetForTesting();  // read the files, as a new process does
        auto arguments0 = arguments;
        // The first argument is the program's name, so the flags under test follow it as in a real
        // launch.
        arguments0.insert(arguments0.begin(), "app");
        const foundation::ScopedOverride launchArguments(foundation::ProcessInfo::argumentsForTesting(), arguments0);
        VEDLoggerInitializeASL();
        auto state = utilities::VZULoggerCurrentState();
        // Read after start-up, so it shows what the logger left in the defaults. An absent key is
        // sent as '-', apart from a stored false, which is sent as '0'.
        auto flag = foundation::UserDefaults::standardUserDefaults()->objectForKey(kVEDPersistedDebugModeKey);
        char report[3] = {state.debugMode ? '1' : '0', state.stderrEnabled ? '1' : '0',
                          !flag               ? '-'
                          : flag->boolValue() ? '1'
                                              : '0'};
        bool written = write(fds[1], report, sizeof report) == sizeof report;
        // _exit skips the exit handlers copied from the test process, and the child never returns
        // into the test runner.
        _exit(written ? 0 : 1);
    }
    // With the parent's write end closed, the read below ends with 0 bytes if the child dies
    // before writing; left open, it would block for good.
    close(fds[1]);
    char report[3] = {};
    EXPECT_EQ(read(fds[0], report, sizeof report), ssize_t(sizeof report));
    close(fds[0]);
    int status = 0;
    // Reaps the child, so that the launches leave no zombies, and gives the status that tells a
    // failed write or a crash from a full report.
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return {report[0] == '1', report[1] == '1',
            report[2] == '-' ? std::nullopt : std::optional<bool>(report[2] == '1')};
}

using FrontEnd = CoreFixture;

class CoreLogger : public CoreFixture {
protected:
    void SetUp() override {
        CoreFixture::SetUp();
        VEDResetLogger();  // the launches below start the logger themselves
    }
};

TEST_F(CoreLogger, DebugModeFromLaunchArgumentsPersistsUntilDisabled) {
    struct Launch {
        std::vector<std::string> arguments;
        bool debugMode;
        std::optional<bool> persistedFlag;
    };
    // The rows run in order on one container, and each starts from the flag left by the row
    // before. Row 2 has no arguments yet expects debug mode, since row 1 stored the flag. In the
    // last row both arguments are given and disabling wins, also removing the flag that the row
    // before stored.
    const Launch launches[] = {
        {{}, false, std::nullopt},
        {{kVEDEnableDebugModeApplicationArgument}, true, true},
        {{}, true, true},  // persisted by the launch before
        {{kVEDDisableDebugModeApplicationArgument}, false, std::nullopt},
        {{}, false, std::nullopt},
        {{kVEDEnableDebugModeApplicationArgument}, true, true},
        {{kVEDEnableDebugModeApplicationArgument, kVEDDisableDebugModeApplicationArgument}, false, std::nullopt},
    };
    int index = 0;
    for (const auto& expected : launches) {
        SCOPED_TRACE("launch " + std::to_string(index++));
        auto report = launch(expected.arguments);
        EXPECT_EQ(report.debugMode, expected.debugMode);
        EXPECT_EQ(report.persistedFlag, expected.persistedFlag);
        EXPECT_FALSE(report.stderrEnabled);
    }
}

TEST_F(CoreLogger, ForceStderrArgumentEnablesStandardError) {
    EXPECT_TRUE(launch({kVEDLoggerForceSDTERRApplicationArgument}).stderrEnabled);
}

TEST_F(CoreLogger, PersistedFlagWrittenByAnotherRunTurnsDebugModeOn) {
    // Written by the parent and found by the child, which has dropped its in-memory defaults and
    // reads the files.
    foundation::UserDefaults::standardUserDefaults()->setBool(true, kVEDPersistedDebugModeKey);
    auto report = launch({});
    EXPECT_TRUE(report.debugMode);
    EXPECT_EQ(report.persistedFlag, true);
}

TEST_F(FrontEnd, AnalyticsDebugModeForcesOnlyAnalyticsLines) {
    // At the error level both debug lines below would be dropped; the analytics mode lets through
    // the one logged for analytics.
    VEDSetLoggerLevel(VEDLoggerLevelError);
    VEDSetAnalyticsDebugMode(true);
    VEDLogDebug(kVEDLoggerAnalytics, "I-ZUD000001", "forced %d", 1);
    VEDLogDebug(kVEDLoggerCore, "I-COR000001", "dropped");
    EXPECT_EQ(messagesWithCode("I-ZUD000001"), std::vector<std::string>{"forced 1"});
    EXPECT_TRUE(messagesWithCode("I-COR000001").empty());

    EXPECT_TRUE(VEDIsLoggableLevel(VEDLoggerLevelDebug, true));
    EXPECT_FALSE(VEDIsLoggableLevel(VEDLoggerLevelDebug, false));
    VEDSetAnalyticsDebugMode(false);
    EXPECT_FALSE(VEDIsLoggableLevel(VEDLoggerLevelDebug, true));
    EXPECT_TRUE(VEDIsLoggableLevel(VEDLoggerLevelError, false));
}

TEST_F(FrontEnd, SetLoggerLevelChecksTheRange) {
    auto configuration = VEDConfiguration::sharedInstance();
    // 2 and 8 lie just outside the accepted range; its ends, 3 and 7, are set further down.
    for (long level : {2L, 8L}) {
        try {
            configuration->setLoggerLevel(level);
            ADD_FAILURE() << "level " << level << " was accepted";
        } catch (const foundation::Exception& exception) {
            EXPECT_STREQ(exception.name().c_str(), foundation::NSInternalInconsistencyException);
            EXPECT_EQ(exception.reason(), "Invalid logger level, " + std::to_string(level));
        }
        EXPECT_EQ(utilities::VZULoggerCurrentState().level, VEDLoggerLevelDebug);  // unchanged
    }
    configuration->setLoggerLevel(3);
    EXPECT_EQ(utilities::VZULoggerCurrentState().level, 3);
    configuration->setLoggerLevel(7);
    EXPECT_EQ(utilities::VZULoggerCurrentState().level, 7);
}

TEST_F(FrontEnd, ResetStartsTheLoggerAgainOnTheNextLine) {
    // The first line logged starts the logger, which is when the version gets into its state.
    VEDLogError(kVEDLoggerCore, "I-COR000007", "App does not exist.");
    EXPECT_EQ(utilities::VZULoggerCurrentState().version, VEDVersionString);
    foundation::UserDefaults::standardUserDefaults()->setBool(true, kVEDPersistedDebugModeKey);
    VEDResetLogger();
    EXPECT_EQ(utilities::VZULoggerCurrentState().version, "");
    // The reset removes the persisted flag too, so debug mode can only come from the launch
    // arguments set next.
    EXPECT_EQ(foundation::UserDefaults::standardUserDefaults()->objectForKey(kVEDPersistedDebugModeKey), std::nullopt);

    const foundation::ScopedOverride launchArguments(foundation::ProcessInfo::argumentsForTesting(),
                                                     {"app", kVEDEnableDebugModeApplicationArgument});
    VEDLogError(kVEDLoggerCore, "I-COR000007", "App does not exist.");
    auto state = utilities::VZULoggerCurrentState();
    EXPECT_EQ(state.version, VEDVersionString);
    EXPECT_TRUE(state.debugMode);  // the arguments were read anew
    auto line = log.entriesWithCode("I-COR000007").back().line;
    EXPECT_THAT(line, testing::HasSubstr("6.5.0 error [Vediriri/Core][I-COR000007] App does not exist."));
}

}  // namespace
