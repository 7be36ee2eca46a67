/*
 * Checks the library's logging wrapper and its error helpers. A message passes from a level method
 * through formatting to the core logger, where a capture records its level, code, text and
 * service. The remaining checks cover the shared logger instance and the domain, code and user
 * info of the errors.
 */
#include <gtest/gtest.h>

#include <thread>

#include "Vediriri/Core/VEDLogger.h"
#include "Vediriri/InstanceID/VIVUrudorodIZErrors.h"
#include "Vediriri/InstanceID/VIVUrudorodIZLogger.h"
#include "platform/utilities/Logger.h"
#include "testing/AppFixture.h"

namespace {

class InstanceIDLoggerTest : public vedtest::AppFixture {};

TEST_F(InstanceIDLoggerTest, MessageCodesPrintWithAtLeastSixDigits) {
    // Six is a minimum width, not a limit: 3000 is padded to 003000, while 1234567 keeps its seven
    // digits.
    const std::pair<long, const char*> cases[] = {
        {0, "I-IID000000"}, {3000, "I-IID003000"}, {23001, "I-IID023001"}, {1234567, "I-IID1234567"}};
    for (const auto& [code, text] : cases) EXPECT_EQ(VIVUrudorodIZLogger::formatMessageCode(code), text);
}

TEST_F(InstanceIDLoggerTest, EachLevelReachesTheCoreLoggerWithTheServiceTagAndCode) {
    // The debug level lets even the least severe of the five messages through to the capture.
    VEDSetLoggerLevel(VEDLoggerLevelDebug);
    utilities::LoggerCapture capture;
    auto logger = VIVUrudorodIZSharedLogger();
    logger->logFuncDebug(__func__, 23000, "debug %@ %d", "text", 7);
    logger->logFuncInfo(__func__, 22000, "info");
    logger->logFuncNotice(__func__, 3000, "notice");
    logger->logFuncWarning(__func__, 23001, "warning");
    logger->logFuncError(__func__, 18000, "Invalid nil handler.");

    auto entries = capture.entries();
    // Has to stop the test on a mismatch, because the loop below indexes the five expected rows by
    // the number of captured entries.
    ASSERT_EQ(entries.size(), 5u);
    // The numbers fall as severity rises, from 7 for debug to 3 for error. The first row also
    // shows both placeholders filled in.
    const std::tuple<int, const char*, const char*> expected[] = {{7, "I-IID023000", "debug text 7"},
                                                                  {6, "I-IID022000", "info"},
                                                                  {5, "I-IID003000", "notice"},
                                                                  {4, "I-IID023001", "warning"},
                                                                  {3, "I-IID018000", "Invalid nil handler."}};
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].level, std::get<0>(expected[i]));
        EXPECT_EQ(entries[i].messageCode, std::get<1>(expected[i]));
        EXPECT_EQ(entries[i].message, std::get<2>(expected[i]));
        EXPECT_NE(entries[i].service.find("Vediriri/InstanceID"), std::string::npos) << entries[i].service;
        EXPECT_EQ(entries[i].line.find(__func__), std::string::npos) << "the caller's name is not printed";
    }
}

TEST_F(InstanceIDLoggerTest, OneLoggerForEveryThreadAndErrorsOfTheLibrarysDomain) {
    std::shared_ptr<VIVUrudorodIZLogger> other;
    std::thread thread([&] { other = VIVUrudorodIZSharedLogger(); });
    // The join comes before the comparison, so the other thread's write is complete when it is
    // read.
    thread.join();
    EXPECT_EQ(other, VIVUrudorodIZSharedLogger());

    auto error = errorWithVIVUrudorodIZErrorCode(2005);
    EXPECT_EQ(error.domain, "com.vediriri.iid");
    EXPECT_EQ(instanceIDErrorCode(error), 2005);
    EXPECT_TRUE(error.userInfo.empty());
    auto missing = VIVUrudorodIZErrorMissingCheckin();
    EXPECT_EQ(missing.code, 501);
    EXPECT_EQ(missing.userInfo.at("msg"), foundation::Value("Missing device credentials. Retry later."));
}

}  // namespace
