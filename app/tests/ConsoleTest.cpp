/*
 * Checks that `print` writes to standard output while nothing captures it, and that otherwise the
 * newest living ConsoleCapture takes the lines, whichever thread prints them.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "app/Console.h"

namespace {

TEST(Console, PrintsOneLineToStandardOutput) {
    testing::internal::CaptureStdout();
    print("URL:https://cm.test/queue");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "URL:https://cm.test/queue\n");
}

TEST(Console, TheNewestCaptureTakesTheLinesFromAnyThread) {
    ConsoleCapture outer;
    {
        ConsoleCapture inner;
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([] {
                for (int i = 0; i < 100; ++i) print("line");
            });
        }
        for (auto& thread : threads) thread.join();
        // 4 threads times 100 lines. The joins come first, so no thread is still printing.
        EXPECT_EQ(inner.lines().size(), 400u);
    }
    print("after");
    // None of the 400 lines reached the outer capture, which takes over again once the inner one
    // is gone.
    EXPECT_EQ(outer.lines(), std::vector<std::string>{"after"});
    EXPECT_TRUE(outer.contains("aft"));
    outer.clear();
    EXPECT_TRUE(outer.lines().empty());
}

}  // namespace
