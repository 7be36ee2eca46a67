/*
 * Drives a DAVMonitor made for library version 60004 and checks its two outputs: the console line
 * caught by the log capture, and the sampling string handed out once a day has passed on the
 * virtual clock. Reports pass through a queue, so the tests call settle() before they read either
 * output. The encoders are static and are called directly with single contexts. The shared monitor
 * is checked apart from the one each test makes for itself.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>

#include "measurement/foundation/DAVError.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "measurement/foundation/DAVMonitor.h"
#include "measurement/foundation/tests/MeasurementFixture.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/UserDefaults.h"

namespace vedtest::measurement {
namespace {

// Name and reason are fixed and only the frames vary, because the encoder picks a selector from
// the frames and falls back to the name when none suits.
foundation::Value exceptionContext(std::vector<std::string> frames) {
    return foundation::Value::object(std::make_shared<foundation::Exception>(
        "NSRangeException", "index 5 beyond bounds", foundation::Dictionary{}, std::move(frames)));
}

class MonitorTest : public MeasurementFixture {
protected:
    void SetUp() override {
        // The base goes first: it resets the process state and the clock, so the monitor made next
        // starts from a fresh container.
        MeasurementFixture::SetUp();
        monitor_ = DAVMonitor::create(60004);
    }

    // The record's sampling string once a day has passed (the record then starts over).
    std::optional<std::string> takeAfterADay() {
        settle();  // the record starts when its first report is taken in
        // One second past the 86400-second sample period asked for below, so the record is due. An
        // empty result then means that nothing was kept.
        clock().advance(86401);
        return monitor_->monitoringDataForDispatchWithSamplePeriod(86400, 0);
    }

    std::shared_ptr<DAVMonitor> monitor_;
};

// Printing and keeping are decided separately for each level: 0 is printed only, 2 is kept only, 1
// goes both ways. Levels outside the known range, here 9 and -1, are kept but not printed.
TEST_F(MonitorTest, LevelsDecideWhatIsPrintedAndWhatIsKept) {
    // Without this the level 7 row would print nothing, since the logger refuses debug lines at
    // its starting level.
    utilities::VZUSetLoggerLevel(utilities::VZULoggerLevelDebug);
    struct Case {
        int64_t level;
        bool printed;
        bool kept;
        int loggerLevel;
    };
    // The last column counts only in rows that are printed; the 0 in the others is a filler that
    // is not compared.
    const Case cases[] = {{0, true, false, 3}, {1, true, true, 3},  {2, false, true, 0}, {3, true, false, 4},
                          {4, true, true, 4},  {5, false, true, 0}, {6, true, false, 5}, {7, true, false, 7},
                          {9, false, true, 0}, {-1, false, true, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        log_.clear();
        monitor_->logWithLevel(c.level, 24999, "report");
        settle();
        // The console code is the message code padded to six digits: 24999 becomes I-ZUD024999,
        // and 5 becomes I-ZUD000005.
        auto printed = log_.entriesWithCode("I-ZUD024999");
        // Must stop the test on a mismatch, because printed[0] is read next.
        ASSERT_EQ(printed.size(), c.printed ? 1u : 0u);
        if (c.printed) {
            EXPECT_EQ(printed[0].level, c.loggerLevel);
            EXPECT_EQ(printed[0].forced, c.level == 7);
            EXPECT_EQ(printed[0].service, "<ZodAzevazirodo>");
            EXPECT_EQ(printed[0].message, "report");
        }
        // Runs for the rows that keep nothing too. Taking the record makes it start over, so a
        // report kept in one round can't be counted in the next.
        EXPECT_EQ(takeAfterADay().has_value(), c.kept);
    }
    EXPECT_EQ(DAVMonitor::logLevelDescriptionFromLogLevel(2), "ERROR");
    EXPECT_EQ(DAVMonitor::logLevelDescriptionFromLogLevel(5), "WARNING");
    EXPECT_EQ(DAVMonitor::logLevelDescriptionFromLogLevel(6), "NOTICE");
    EXPECT_EQ(DAVMonitor::logLevelDescriptionFromLogLevel(7), "DEBUG");
    // Level 8 has no name and gives nullopt, not an empty text.
    EXPECT_EQ(DAVMonitor::logLevelDescriptionFromLogLevel(8), std::nullopt);
}

// The logger is left at the level the fixture starts with, so the monitor itself answers that 7 is
// not loggable, and the line is missing from the capture as well.
TEST_F(MonitorTest, LevelSevenReachesTheConsoleOnlyWhileTheLoggerAcceptsDebugLines) {
    EXPECT_FALSE(monitor_->isLoggableLevel(7));
    EXPECT_TRUE(monitor_->isLoggableLevel(6));
    monitor_->logWithLevel(7, 24999, "debug line");
    settle();
    EXPECT_EQ(logged("I-ZUD024999"), 0u);
}

TEST_F(MonitorTest, ConsoleTextShowsContextsPlainOrEncoded) {
    // The middle context is null. Plain text shows it as (nil), encoded text as nothing between
    // its two commas.
    const foundation::Array contexts{foundation::Value("abc"), foundation::Value(), foundation::Value(42)};
    monitor_->logWithLevel(4, 24999, "Upload failed", contexts[0], contexts[1], contexts[2]);
    // Switched with no settle() in between: the first line has to keep its plain form although it
    // may still be queued when the flag changes.
    monitor_->setEncodeContexts(true);
    monitor_->logWithLevel(4, 24999, "Upload failed", contexts[0], contexts[1], contexts[2]);
    settle();
    auto lines = log_.entriesWithCode("I-ZUD024999");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].message, "Upload failed: abc, (nil), 42");
    EXPECT_EQ(lines[1].message, "Upload failed: -, , 42");

    EXPECT_EQ(DAVMonitor::stringWithLogMessage("", 4, {}, false), "(Message was empty)");
    auto error = std::make_shared<foundation::Error>(dav_errorWithCode(2, "Database not open"));
    EXPECT_EQ(DAVMonitor::stringWithLogMessage("m", 4, {foundation::Value::object(error)}, false),
              "m: " + error->description());
    EXPECT_EQ(DAVMonitor::stringWithLogMessage("m", 4, {exceptionContext({})}, false),
              "m: NSRangeException: index 5 beyond bounds");
    // A type with no description of its own falls back to its type name and address. Both vary
    // between builds and runs, hence the pattern.
    struct Opaque {};
    EXPECT_THAT(
        DAVMonitor::stringWithLogMessage("m", 4, {foundation::Value::object(std::make_shared<Opaque>())}, false),
        ::testing::MatchesRegex("m: <.*Opaque 0x[0-9a-f]+>"));
}

// Numbers of one or two digits stay as they are. A longer one becomes the range of all numbers
// with as many digits and the same sign, so 12345 gives 10000...99999. Strings shrink to a dash,
// errors to their domain.
TEST_F(MonitorTest, ContextsArePrivacyEncoded) {
    // The limits have 19 digits, and the range of 19-digit numbers would end at
    // 9999999999999999999, which int64 can't hold. The outer end is therefore cut at the limit
    // itself.
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    struct Case {
        foundation::Value context;
        std::string encoded;
    };
    // 99.9 loses its fraction before its digits are counted, so it stays 99. In the exception rows
    // a DAV frame at index 1 is passed over, while one at index 2 gives its selector or function
    // name without the offset. A frame with too few fields is no match even if it contains DAV,
    // and the exception's name is used.
    const Case cases[] = {
        {foundation::Value(7), "7"},
        {foundation::Value(-99), "-99"},
        {foundation::Value(100), "100...999"},
        {foundation::Value(12345), "10000...99999"},
        {foundation::Value(-250), "-999...-100"},
        {foundation::Value(int64_t(999'999'999'999'999)), "100000000000000...999999999999999"},
        {foundation::Value(int64_t(1'000'000'000'000'000'000)), "1000000000000000000...9223372036854775807"},
        {foundation::Value(kMax), "1000000000000000000...9223372036854775807"},
        {foundation::Value(kMin), "-9223372036854775808...-1000000000000000000"},
        {foundation::Value(99.9), "99"},
        {foundation::Value(true), "1"},
        {foundation::Value("secret"), "-"},
        {foundation::Value(), ""},
        {foundation::Value(foundation::Date(1)), "?"},
        {foundation::Value::object(std::make_shared<foundation::Error>(dav_errorWithCode(2, "x"))), kDAVErrorDomain},
        {exceptionContext({"0 CoreFoundation 0x1 __exceptionPreprocess + 1", "1 App 0x2 -[DAVCaller raise] + 2",
                           "2 App 0x3 -[DAVSomething selector:] + 44", "3 App 0x4 -[DAVOther run] + 9"}),
         "-[DAVSomething selector:]"},
        {exceptionContext({"0 a 0x1 f + 1", "1 a 0x2 g + 2", "2 App 0x3 dav_helper + 1"}), "dav_helper"},
        {exceptionContext({"0 a 0x1 f + 1", "1 a 0x2 g + 2", "2 App 0x3 -[Plain run] + 1", "3 short DAV line"}),
         "NSRangeException"},
        {exceptionContext({"0 a 0x1 f + 1", "1 App 0x2 -[DAVSomething selector:] + 1"}), "NSRangeException"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DAVMonitor::encodedStringWithContextObject(c.context), c.encoded) << c.context.description();
    }
    // The flag only adds a space after each comma. Console text has the space, the sampling string
    // does not.
    EXPECT_EQ(DAVMonitor::encodedStringWithContextArray({foundation::Value("a"), foundation::Value(5)}, true), "-, 5");
    EXPECT_EQ(DAVMonitor::encodedStringWithContextArray({foundation::Value("a"), foundation::Value(5)}, false), "-,5");
    EXPECT_EQ(DAVMonitor::encodedStringWithContextArray({}, false), "");
}

TEST_F(MonitorTest, MessagesArePrintedAsTheyAreUnderTheCurrentTag) {
    monitor_->logWithLevel(4, 27001, "100% done");
    // A text used as a format string would look for arguments that were not passed, so the percent
    // sequences have to come out untouched.
    monitor_->logWithLevel(4, 27001, "%n%s%@");
    monitor_->setLogTag("<custom>");
    monitor_->logWithLevel(0, 5, "tagged");
    settle();
    auto lines = log_.entriesWithCode("I-ZUD027001");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].message, "100% done");
    EXPECT_EQ(lines[1].message, "%n%s%@");
    ASSERT_EQ(logged("I-ZUD000005"), 1u);
    EXPECT_EQ(log_.entriesWithCode("I-ZUD000005")[0].service, "<custom>");
}

// Holds nest: the end of the inner one releases nothing while the outer one lives.
TEST_F(MonitorTest, HeldConsoleLinesAreWrittenInOrderOnceTheLastHoldEnds) {
    // Reads the capture anew at each call, so it can be asked both during a hold and after it.
    auto messages = [this] {
        std::vector<std::string> texts;
        for (const auto& line : log_.entriesWithCode("I-ZUD027001")) texts.push_back(line.message);
        return texts;
    };
    monitor_->logWithLevel(4, 27001, "before");
    // Writes the first line before the hold begins; otherwise it would be held back with the rest
    // and the count of 1 below would fail.
    settle();
    {
        const DAVMonitor::ConsoleHold outer(monitor_);
        monitor_->logWithLevel(4, 27001, "one");
        {
            const DAVMonitor::ConsoleHold inner(monitor_);
            monitor_->logWithLevel(4, 27001, "two");
        }
        // The inner hold is over and the queue has run, yet "one" and "two" must still be waiting
        // for the outer hold.
        settle();
        EXPECT_EQ(messages().size(), 1u) << "only what came before the hold";
        monitor_->logWithLevel(4, 27001, "three");
    }
    settle();
    EXPECT_THAT(messages(), ::testing::ElementsAre("before", "one", "two", "three"));

    // Ended on a thread of the global queues while the monitor queue is idle, the last hold
    // writes the lines itself before it returns: no other thread is woken for them.
    size_t writtenAtTheEnd = 0;
    // sync returns only when the block is done, so the block may capture locals by reference and
    // its result can be read straight after.
    dispatch::Queue::create("test.worker")->sync([&] {
        {
            const DAVMonitor::ConsoleHold hold(monitor_);
            monitor_->logWithLevel(3, 27001, "four");  // logged, not monitored: no health save queued
        }
        // Read after the hold's scope has closed but without settle(), so the line must already be
        // there: four earlier lines and "four" make 5.
        writtenAtTheEnd = messages().size();
    });
    EXPECT_EQ(writtenAtTheEnd, 5u);
}

TEST_F(MonitorTest, HealthContextsCarryTheMonitorContextsOfMeasurementErrors) {
    auto error = std::make_shared<foundation::Error>(dav_errorWithCode(3, "step", "insert,5,A,3"));
    monitor_->logWithLevel(2, 34010, "Failed", foundation::Value("table"), foundation::Value::object(error));
    // 60004 is the version given to create(). The string "table" is encoded as a dash, the error
    // as its domain, and the error's own context text follows as it stands.
    EXPECT_EQ(takeAfterADay(), "1:1E_60004:Failed:-," + std::string(kDAVErrorDomain) + ",insert,5,A,3");
}

// Three things move together: the monitor's level, the logger's level and the stored flag.
TEST_F(MonitorTest, DebugModeSwitchesTheLoggerAndTheStoredFlag) {
    monitor_->setDebugModeEnabled(true);
    EXPECT_TRUE(monitor_->isDebugModeEnabled());
    EXPECT_EQ(monitor_->logLevel(), 7);
    EXPECT_EQ(utilities::VZULoggerCurrentState().level, utilities::VZULoggerLevelDebug);
    EXPECT_EQ(foundation::UserDefaults::standardUserDefaults()->objectForKey(kDAVPersistedConfigDebugModeKey),
              foundation::Value(true));
    settle();
    EXPECT_EQ(logged("I-ZUD024000"), 1u);

    monitor_->setDebugModeEnabled(false);
    EXPECT_FALSE(monitor_->isDebugModeEnabled());
    EXPECT_EQ(monitor_->logLevel(), 6);
    EXPECT_EQ(utilities::VZULoggerCurrentState().level, utilities::VZULoggerLevelNotice);
    // Switching off removes the key instead of storing false, so an absent flag means off.
    EXPECT_EQ(foundation::UserDefaults::standardUserDefaults()->objectForKey(kDAVPersistedConfigDebugModeKey),
              std::nullopt);
    settle();
    EXPECT_EQ(logged("I-ZUD024001"), 0u) << "the logger no longer takes debug lines";
}

TEST_F(MonitorTest, TheSharedMonitorIsMadeOnceWithTheLibraryVersion) {
    EXPECT_EQ(DAVLibraryVersionNumber(), 60004);
    // In both examples the last three digits fall away: 1234 leaves 1, and 123 leaves 0.
    EXPECT_EQ(DAVLibraryVersionNumber("1234"), 1);
    EXPECT_EQ(DAVLibraryVersionNumber("123"), 0);
    auto shared = DAVMeasurementMonitor();
    // Compares pointers, so both calls must return the same object.
    EXPECT_EQ(shared, DAVMeasurementMonitor());
    EXPECT_EQ(shared->libraryVersion(), 60004);
    EXPECT_EQ(shared->logTag(), "<ZodAzevazirodo>");
    EXPECT_FALSE(shared->isDebugModeEnabled());
}

}  // namespace
}  // namespace vedtest::measurement
