#include "testing/FakeProgramLife.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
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
    sigaddset(&signals, SIGHUP);
    return signals;
}

std::string lockFileOf(const std::string& envFile) { return envFile + ".lock"; }

// An flock taken at once on an open descriptor; false when another holder has it.
bool lockNow(int descriptor) {
    int result;
    while ((result = flock(descriptor, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    return result == 0;
}

// The pid written in a lock file, as "process <pid>", or "another fake".
std::string holderOf(int descriptor) {
    char text[32] = {};
    const ssize_t length = pread(descriptor, text, sizeof text - 1, 0);
    const std::string pid(text, length > 0 ? size_t(length) : 0);
    const size_t digits = pid.find_first_not_of("0123456789");
    return digits != 0 && digits != std::string::npos ? "process " + pid.substr(0, digits) : "another fake";
}

// The lock file's descriptor once locked, or -1 with `reason` set. The file a stopping holder
// removes may be the one opened here: after locking it, it must still be the one at the path.
int lockEnvFile(const std::string& path, std::string& reason) {
    for (;;) {
        const int descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (descriptor < 0) {
            reason = "cannot make " + path + ": " + std::strerror(errno);
            return -1;
        }
        if (!lockNow(descriptor)) {
            reason = path.substr(0, path.size() - 5) + " is in use by " + holderOf(descriptor);
            close(descriptor);
            return -1;
        }
        struct stat opened;
        struct stat named;
        if (fstat(descriptor, &opened) == 0 && stat(path.c_str(), &named) == 0 && opened.st_ino == named.st_ino &&
            opened.st_dev == named.st_dev) {
            const std::string pid = std::to_string(getpid()) + "\n";
            if (ftruncate(descriptor, 0) == 0) (void)!pwrite(descriptor, pid.data(), pid.size(), 0);
            return descriptor;
        }
        close(descriptor);  // removed meanwhile: the next owner makes the file again
    }
}

}  // namespace

FakeProgramLife::FakeProgramLife(std::string program, std::string envFile)
    : program_(std::move(program)), envFile_(std::move(envFile)) {
    const sigset_t signals = stopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

FakeProgramLife::~FakeProgramLife() {
    if (wroteEnvFile_) (void)foundation::FileManager::removeItemAtPath(envFile_);
    // Removed while still locked, so that a fake starting meanwhile finds the file gone after locking it.
    if (claimedEnvFile_) (void)unlink(lockFileOf(envFile_).c_str());
    for (int descriptor : claims_) close(descriptor);
}

bool FakeProgramLife::claim(const std::vector<std::string>& folders) {
    std::string reason;
    auto refuse = [this](const std::string& message) {
        (void)fail(message);
        return false;
    };
    if (!envFile_.empty()) {
        const int descriptor = lockEnvFile(lockFileOf(envFile_), reason);
        if (descriptor < 0) return refuse(reason);
        claims_.push_back(descriptor);
        claimedEnvFile_ = true;
    }
    for (const auto& folder : folders) {
        const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (descriptor < 0) return refuse("cannot open " + folder + ": " + std::strerror(errno));
        if (!lockNow(descriptor)) {
            close(descriptor);
            return refuse(folder + " is in use by another fake");
        }
        claims_.push_back(descriptor);
    }
    return true;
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
