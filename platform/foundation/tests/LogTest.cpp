/*
 * Checks where NSLog lines go: into the newest living LogCapture, whichever thread logs them, or
 * to standard error when there is none.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/foundation/Log.h"

using foundation::LogCapture;
using foundation::NSLog;

TEST(Log, CaptureKeepsLinesWhileItLives) {
    LogCapture capture;
    NSLog("value %d", 1);
    {
        LogCapture inner;  // the newest capture takes the lines
        NSLog("inner");
        EXPECT_EQ(inner.lines(), std::vector<std::string>{"inner"});
    }
    NSLog("value %@", std::string("two"));
    // Once the inner capture is destroyed at the end of its block, lines go to the outer one
    // again, which has no trace of those it missed.
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"value 1", "value two"}));
    EXPECT_TRUE(capture.contains("two"));
    EXPECT_FALSE(capture.contains("inner"));
    capture.clear();
    EXPECT_TRUE(capture.lines().empty());
}

TEST(Log, CaptureIsThreadSafe) {
    LogCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) NSLog("thread %d line %d", t, i);
        });
    }
    // Joining first makes sure that all 4 × 200 lines are logged before they are counted.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(capture.lines().size(), 800u);
}

TEST(Log, WritesToStandardErrorWithoutCapture) {
    testing::internal::CaptureStderr();
    NSLog("to stderr %d", 5);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "to stderr 5\n");
}
