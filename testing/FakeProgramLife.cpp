#include "testing/FakeProgramLife.h"

#include <pthread.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <ctime>
#include <iostream>

#include "platform/foundation/FileManager.h"

namespace vedtest {
namespace {

sigset_t stopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

}  // namespace

FakeProgramLife::FakeProgramLife(std::string program, std::string envFile)
    : program_(std::move(program)), envFile_(std::move(envFile)) {
    const sigset_t signals = stopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

FakeProgramLife::~FakeProgramLife() {
    if (wroteEnvFile_) (void)foundation::FileManager::removeItemAtPath(envFile_);
}

bool FakeProgramLife::announceReady(const std::string& environment) {
    if (!envFile_.empty()) {
        foundation::Error error;
        if (!foundation::FileManager::writeAtomically(envFile_, environment, &error)) {
            std::cerr << program_ << ": cannot write " << envFile_ << ": " << error.description() << std::endl;
            return false;
        }
        wroteEnvFile_ = true;
    }
    std::cout << environment << std::flush;
    return true;
}

bool FakeProgramLife::waitForStop(std::optional<double> seconds) {
    const sigset_t signals = stopSignals();
    if (!seconds) {
        int signal = 0;
        return sigwait(&signals, &signal) == 0;
    }
    const double whole = std::floor(*seconds);
    const timespec wait{time_t(whole), long((*seconds - whole) * 1e9)};
    for (;;) {
        if (sigtimedwait(&signals, nullptr, &wait) > 0) return true;
        if (errno != EINTR) return false;
    }
}

int FakeProgramLife::fail(const std::string& message) const {
    std::cerr << program_ << ": " << message << std::endl;
    return 1;
}

}  // namespace vedtest
