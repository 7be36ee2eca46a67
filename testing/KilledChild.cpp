/*
 * Forks a child that writes one byte into a pipe for each step of its work, while the parent
 * counts those bytes. Once a randomly drawn number has arrived, the parent sleeps a random
 * fraction of the measured step time, kills the child and reaps it. A child that ends early closes
 * the pipe and one that goes silent lets the poll run out; both are killed and reaped too, but
 * answer false.
 */
#include "testing/KilledChild.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

#include "testing/Patience.h"

namespace vedtest {
namespace {

using Clock = std::chrono::steady_clock;

// Reads the child's reports until there are `wanted`; answers the time one step took,
// measured over the last read, or nullopt when the child ended or went silent first.
std::optional<Clock::duration> awaitReports(int reports, int wanted) {
    int received = 0;
    auto lastReport = Clock::now();
    auto step = Clock::duration::zero();
    while (received < wanted) {
        pollfd waiting{reports, POLLIN, 0};
        const int ready = poll(&waiting, 1, int(kHangSeconds * 1000));
        if (ready < 0 && errno == EINTR) continue;
        if (ready != 1) return std::nullopt;
        char signals[64];
        // One read may take several reports at once, so the elapsed time is divided by the bytes
        // read: 3 bytes 6 ms after the last read make a step of 2 ms.
        const ssize_t count = read(reports, signals, sizeof signals);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return std::nullopt;
        const auto now = Clock::now();
        step = (now - lastReport) / count;
        lastReport = now;
        received += int(count);
    }
    return step;
}

}  // namespace

bool killChildAtRandom(const std::function<void(const ProgressSignal& progress)>& work, int leastReports,
                       int mostReports, std::mt19937& random) {
    const int wanted = std::uniform_int_distribution<int>(leastReports, mostReports)(random);
    const double pointInStep = std::uniform_real_distribution<double>(0, 1)(random);
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return false;
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDOUT_FILENO);
        dup2(quiet, STDERR_FILENO);
        const int reports = pipeEnds[1];
        work([reports] {
            const char step = 1;
            (void)!write(reports, &step, 1);
        });
        // Leaves without the exit handlers and stream flushes the child inherited from the test
        // process.
        _exit(0);
    }
    // The parent must drop its own writing end, or read() would not see the end of the pipe when
    // the child dies.
    close(pipeEnds[1]);
    bool reported = false;
    if (child > 0) {
        const auto step = awaitReports(pipeEnds[0], wanted);
        reported = step.has_value();
        // Not a wait for anything: where in the next step the kill lands.
        if (reported) std::this_thread::sleep_for(std::chrono::duration_cast<Clock::duration>(*step * pointInStep));
        kill(child, SIGKILL);
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    close(pipeEnds[0]);
    return reported;
}

}  // namespace vedtest
