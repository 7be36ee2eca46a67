#pragma once
// Crashing the SDK host within its work: each run is killed as it reports a commit of the
// engine's database, while the work behind that commit goes on, so that what it stored must
// survive a process that never ends well.

#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <string>

#include "testing/Patience.h"
#include "testing/Program.h"

namespace vedtest::measurement {

// What a host's input begins with for killHostAtCommits: it prints "commit" at each commit.
inline constexpr char kReportCommits[] = "report-commits\n";

// Starts the host `kills` times (runHost answers a started Program whose input begins with
// kReportCommits and whose standard output goes to `output`) and kills each run once it has
// reported a random number of commits, from 1 to `mostCommits`, or once `ended()` tells that
// the run has reached the end of its work with fewer (earlier runs did the rest). The kills
// follow the host's own steps, so they land within the work however fast or slow the
// machine is; the first run must have more than `mostCommits` commits ahead of it, so that
// at least that one is killed with work behind it.
template <class RunHost, class Ended>
void killHostAtCommits(const RunHost& runHost, const std::string& output, const Ended& ended, int kills,
                       int mostCommits) {
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    int killedAtACommit = 0;
    for (int kill = 0; kill < kills; ++kill) {
        const auto commits = size_t(std::uniform_int_distribution<int>(1, mostCommits)(random));
        auto host = runHost();
        ASSERT_TRUE(host->started());
        bool atACommit = false;
        const bool reached = waitUntil([&] {
            atACommit = waitForText(output, "commit\n", 0, commits);
            return atACommit || ended();
        });
        ASSERT_TRUE(reached) << "run " << kill << " reported neither " << commits << " commits nor its end\n"
                             << contentsOf(output);
        EXPECT_TRUE(host->signal(SIGKILL, kHangSeconds)) << kill;
        killedAtACommit += atACommit ? 1 : 0;
    }
    EXPECT_GT(killedAtACommit, 0) << "no run was killed within its work";
}

}  // namespace vedtest::measurement
