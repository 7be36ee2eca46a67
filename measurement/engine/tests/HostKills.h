#pragma once
// Crashing the SDK host at points of its start-up work: it is killed at a random point after it
// has set measurement up, so that what it stored must survive a process that never ends well.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <random>
#include <string>
#include <thread>

#include "testing/Patience.h"
#include "testing/Program.h"

namespace vedtest::measurement {

// Starts the host `kills` times (runHost answers a started Program whose standard output goes
// to `output`) and kills each once it has printed "measurement set up", at a random point of
// the work after: from at once to as long again as the set-up took, so the kills spread over
// the same work on a fast machine and on a slow one.
template <class RunHost>
void killHostAfterSetUp(const RunHost& runHost, const std::string& output, int kills) {
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    for (int kill = 0; kill < kills; ++kill) {
        const auto started = std::chrono::steady_clock::now();
        auto host = runHost();
        ASSERT_TRUE(host->started());
        ASSERT_TRUE(waitForText(output, "measurement set up", kHangSeconds)) << contentsOf(output);
        const auto setUp = std::chrono::steady_clock::now() - started;
        // Not a wait for anything: where in the work after the set-up the kill lands.
        std::this_thread::sleep_for(setUp * std::uniform_real_distribution<double>(0, 1)(random));
        EXPECT_TRUE(host->signal(SIGKILL, kHangSeconds)) << kill;
    }
}

}  // namespace vedtest::measurement
