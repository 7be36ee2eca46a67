/*
 * Logs through the VZULog functions and checks what a LoggerCapture records: the text of a line,
 * filtering by level, forced messages, debug mode, output to standard error and reset. The
 * logger's state belongs to the process, so the fixture resets it on both sides of each test. A
 * message passes when its level is loggable or its forced flag is true.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/utilities/Logger.h"
#include "platform/utilities/Testing.h"

namespace {

using namespace utilities;

class Logger : public testing::Test {
protected:
    // The capture is a member, so it already exists when this reset runs and is destroyed only
    // after the reset in TearDown. The reset must therefore leave it recording.
    void SetUp() override { resetForTesting(); }
    void TearDown() override { resetForTesting(); }
    LoggerCapture capture;
};

TEST_F(Logger, WritesOneLineWithVersionLevelTagCodeAndMessage) {
    VZULoggerRegisterVersion("6.5.0");
    VZULogNotice("[Vediriri/Core]", false, "I-COR000002", "Configuring app named %@", std::string("shop"));
    auto entries = capture.entries();
    // Stops the test here if nothing was logged, since indexing an empty vector below would be
    // undefined.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, VZULoggerLevelNotice);
    EXPECT_EQ(entries[0].service, "[Vediriri/Core]");
    EXPECT_EQ(entries[0].messageCode, "I-COR000002");
    EXPECT_EQ(entries[0].message, "Configuring app named shop");
    // MatchesRegex must match the whole line, so extra text at either end fails too. The date and
    // time are matched by shape only.
    EXPECT_THAT(entries[0].line,
                testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:.]+ 6\\.5\\.0 notice "
                                      "\\[Vediriri/Core\\]\\[I-COR000002\\] Configuring app named shop"));
}

TEST_F(Logger, FiltersByLevelUnlessForced) {
    EXPECT_TRUE(VZUIsLoggableLevel(VZULoggerLevelNotice));  // notice at start
    EXPECT_FALSE(VZUIsLoggableLevel(VZULoggerLevelInfo));
    VZULogInfo("[S]", false, "I-SVC000001", "dropped");
    VZULogDebug("[S]", true, "I-SVC000002", "forced");
    VZUSetLoggerLevel(VZULoggerLevelError);
    VZULogWarning("[S]", false, "I-SVC000003", "dropped");
    VZULogError("[S]", false, "I-SVC000004", "kept");
    VZUSetLoggerLevel(2);  // out of range: ignored
    VZUSetLoggerLevel(8);
    EXPECT_EQ(VZULoggerCurrentState().level, VZULoggerLevelError);

    std::vector<std::string> codes;
    for (const auto& entry : capture.entries()) codes.push_back(entry.messageCode);
    // Of the four messages, the forced debug one passes at level notice and the error passes at
    // level error. ElementsAre also checks their order.
    EXPECT_THAT(codes, testing::ElementsAre("I-SVC000002", "I-SVC000004"));
    EXPECT_TRUE(capture.entriesWithCode("I-SVC000002")[0].forced);
}

TEST_F(Logger, DebugModeKeepsTheDebugLevelUntilReset) {
    VZULoggerForceDebug();
    // Leaves debug on, because the forced mode outranks a level set later. Only the reset below
    // ends it.
    VZUSetLoggerLevel(VZULoggerLevelError);
    EXPECT_TRUE(VZUIsLoggableLevel(VZULoggerLevelDebug));
    VZUResetLogger();
    EXPECT_FALSE(VZUIsLoggableLevel(VZULoggerLevelDebug));
    VZUSetLoggerLevel(VZULoggerLevelDebug);
    EXPECT_TRUE(VZUIsLoggableLevel(VZULoggerLevelDebug));
}

TEST_F(Logger, StandardErrorOnlyOnceEnabled) {
    testing::internal::CaptureStderr();
    VZULogError("[S]", false, "I-SVC000001", "quiet");
    VZULoggerEnableSTDERR();
    VZULogError("[S]", false, "I-SVC000002", "loud %d", 7);
    // Ends the redirection begun by CaptureStderr; the two calls must stay paired, as googletest
    // allows one such capture at a time.
    std::string written = testing::internal::GetCapturedStderr();
    EXPECT_THAT(written, testing::Not(testing::HasSubstr("quiet")));
    EXPECT_THAT(written, testing::EndsWith("error [S][I-SVC000002] loud 7\n"));
    EXPECT_EQ(capture.entries().size(), 2u);  // the capture sees both
}

TEST_F(Logger, ResetForgetsVersionAndStartUp) {
    VZULoggerRegisterVersion("6.5.0");
    VZULoggerInitializeASL();
    VZULoggerEnableSTDERR();
    VZUResetLogger();
    auto state = VZULoggerCurrentState();
    EXPECT_EQ(state.version, "");
    EXPECT_FALSE(state.initialized);
    EXPECT_FALSE(state.stderrEnabled);
    VZULogError("[S]", false, "I-SVC000001", "no version");
    // `at(0)` throws if no entry was recorded, which googletest reports as a failure.
    EXPECT_THAT(capture.entries().at(0).line, testing::HasSubstr(" error [S][I-SVC000001] no version"));
    EXPECT_THAT(capture.entries().at(0).line, testing::Not(testing::HasSubstr("6.5.0")));
}

}  // namespace
