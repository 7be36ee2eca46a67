/*
 * Checks how messaging's logger turns a number, a format and arguments into an entry of the core
 * logger. The tests log through the shared logger and read the entries back from the fixture's
 * capture, which relies on the debug level the fixture sets. They also check that threads share
 * one logger.
 */
#include <gtest/gtest.h>

#include <thread>

#include "Vediriri/Messaging/VEDMessagingLogger.h"
#include "Vediriri/Messaging/tests/MessagingFixture.h"

namespace vedtest::messaging {
namespace {

using LoggerTest = MessagingFixture;

TEST_F(LoggerTest, CodesPrintAsSixDigitsAfterTheServicePrefix) {
    // The number is padded with zeros to six digits: 1000 gains two, 11000 gains one.
    const std::pair<long, const char*> cases[] = {{1000, "I-RAZ001000"},  {4000, "I-RAZ004000"},
                                                  {5012, "I-RAZ005012"},  {11000, "I-RAZ011000"},
                                                  {15016, "I-RAZ015016"}, {20003, "I-RAZ020003"}};
    for (const auto& [code, text] : cases) EXPECT_EQ(VEDMessagingLogger::formatMessageCode(code), text);
}

TEST_F(LoggerTest, EachLevelReachesTheCoreLoggerWithTheTagAndTheFormatFilledOnce) {
    auto logger = VEDMessagingSharedLogger();
    logger->logFuncDebug(__func__, 15010, "Version do not match. Received %d, Expecting %d", 39, 40);
    // The argument itself contains "% f" and "%@". If the filled text were used as a format again,
    // these would be read as placeholders with no arguments behind them.
    logger->logFuncInfo(__func__, 5001, "%@", "100% from outside %@");
    logger->logFuncNotice(__func__, 4001, "notice");
    logger->logFuncWarning(__func__, 4002, "warning");
    logger->logFuncError(__func__, 4000, "");
    // Level numbers fall as severity rises, from 7 for debug to 3 for error. The empty format
    // still makes an entry, with an empty message.
    const std::tuple<int, const char*, const char*> expected[] = {
        {7, "I-RAZ015010", "Version do not match. Received 39, Expecting 40"},
        {6, "I-RAZ005001", "100% from outside %@"},
        {5, "I-RAZ004001", "notice"},
        {4, "I-RAZ004002", "warning"},
        {3, "I-RAZ004000", ""}};
    auto entries = log_.entries();
    ASSERT_EQ(entries.size(), std::size(expected));
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].level, std::get<0>(expected[i]));
        EXPECT_EQ(entries[i].messageCode, std::get<1>(expected[i]));
        EXPECT_EQ(entries[i].message, std::get<2>(expected[i]));
        EXPECT_EQ(entries[i].service, kVEDMessagingLoggerService);
        // Here __func__ has the same value as in the calls above, since all of them stand in the
        // same test body.
        EXPECT_EQ(entries[i].line.find(__func__), std::string::npos) << "the caller's name is not printed";
    }
}

// Each thread writes only its own pointer, and both are joined before the pointers are read, so
// the test needs no lock.
TEST_F(LoggerTest, OneLoggerForEveryThread) {
    std::shared_ptr<VEDMessagingLogger> first, second;
    std::thread one([&] { first = VEDMessagingSharedLogger(); });
    std::thread two([&] { second = VEDMessagingSharedLogger(); });
    one.join();
    two.join();
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, VEDMessagingSharedLogger());
}

}  // namespace
}  // namespace vedtest::messaging
