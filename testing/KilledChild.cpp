#include "testing/KilledChild.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace vedtest {
namespace {

constexpr int kLongestStartMilliseconds = 20'000;

}  // namespace

bool killChildAtRandom(const std::function<void(const BegunSignal& begun)>& work, std::chrono::microseconds delay) {
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return false;
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDOUT_FILENO);
        dup2(quiet, STDERR_FILENO);
        const int signalEnd = pipeEnds[1];
        work([signalEnd] {
            const char begun = 1;
            (void)!write(signalEnd, &begun, 1);
        });
        _exit(0);
    }
    close(pipeEnds[1]);
    bool begun = false;
    if (child > 0) {
        pollfd waiting{pipeEnds[0], POLLIN, 0};
        char signal = 0;
        begun = poll(&waiting, 1, kLongestStartMilliseconds) == 1 && read(pipeEnds[0], &signal, 1) == 1;
        if (begun) std::this_thread::sleep_for(delay);
        kill(child, SIGKILL);
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    close(pipeEnds[0]);
    return begun;
}

}  // namespace vedtest
