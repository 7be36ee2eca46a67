#pragma once
// Crashing the SDK host at points of its start-up work: it is killed a given time after it
// has set measurement up, so that what it stored must survive a process that never ends well.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <initializer_list>
#include <string>
#include <thread>

#include "testing/Program.h"

namespace vedtest::measurement {

// Starts the host once per delay (runHost answers a started Program whose standard output
// goes to `output`) and kills it that long after it printed "measurement set up".
template <class RunHost>
void killHostAfterSetUp(const RunHost& runHost, const std::string& output, std::initializer_list<double> delays) {
    for (const double delay : delays) {
        auto host = runHost();
        ASSERT_TRUE(host->started());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (contentsOf(output).find("measurement set up") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(delay));
        EXPECT_TRUE(host->signal(SIGKILL)) << delay;
    }
}

}  // namespace vedtest::measurement
