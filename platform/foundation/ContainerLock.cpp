#include "platform/foundation/ContainerLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include "platform/dispatch/Mutex.h"
#include "platform/foundation/NeverDestroyed.h"

namespace foundation {

namespace {

// The locks this process holds, by resolved root: the descriptor that holds the flock and the
// number of handles on it. Counted here, under the mutex, rather than by the handles' shared
// owner, so that a lock being let go on one thread and taken again on another never meet two
// descriptors on one file (which flock would refuse as if another process held it).
struct HeldLock {
    int descriptor = -1;
    int handles = 0;
};

struct HeldLocks {
    dispatch::Mutex mutex;
    std::map<std::string, HeldLock> held GUARDED_BY(mutex);
};

HeldLocks& heldLocks() {
    static NeverDestroyed<HeldLocks> instance;
    return *instance;
}

std::string systemReason(const std::string& path) { return path + ": " + std::strerror(errno); }

std::string holderOf(int descriptor) {
    char text[32] = {};
    const ssize_t length = pread(descriptor, text, sizeof text - 1, 0);
    std::string pid = length > 0 ? std::string(text, static_cast<size_t>(length)) : std::string();
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
    const bool digits = !pid.empty() && pid.find_first_not_of("0123456789") == std::string::npos;
    return digits ? "process " + pid : "another process";
}

void recordOwner(int descriptor) {
    const std::string pid = std::to_string(getpid()) + "\n";
    // Best effort: the pid only makes another process's message clearer.
    if (ftruncate(descriptor, 0) == 0) (void)!pwrite(descriptor, pid.data(), pid.size(), 0);
}

}  // namespace

std::shared_ptr<ContainerLock> ContainerLock::acquire(const std::string& root, std::string* error, bool* inUse) {
    auto fail = [&](std::string reason, bool held = false) -> std::shared_ptr<ContainerLock> {
        if (error) *error = std::move(reason);
        if (inUse) *inUse = held;
        return nullptr;
    };
    std::error_code code;
    const std::filesystem::path library = std::filesystem::path(root) / "Library";
    std::filesystem::create_directories(library, code);
    if (code) return fail(library.string() + ": " + code.message());
    std::string resolved = std::filesystem::canonical(root, code).string();
    if (code) return fail(root + ": " + code.message());

    HeldLocks& locks = heldLocks();
    dispatch::MutexLock guard(locks.mutex);
    HeldLock& lock = locks.held[resolved];
    if (lock.handles == 0) {
        const std::string path = resolved + "/Library/container.lock";
        const int descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (descriptor < 0) {
            locks.held.erase(resolved);
            return fail(systemReason(path));
        }
        if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
            const int reason = errno;
            std::string message = reason == EWOULDBLOCK
                                      ? "container " + resolved + " is in use by " + holderOf(descriptor)
                                      : path + ": " + std::strerror(reason);
            close(descriptor);
            locks.held.erase(resolved);
            return fail(std::move(message), reason == EWOULDBLOCK);
        }
        recordOwner(descriptor);
        lock.descriptor = descriptor;
    }
    ++lock.handles;
    return std::shared_ptr<ContainerLock>(new ContainerLock(std::move(resolved)));
}

ContainerLock::~ContainerLock() {
    HeldLocks& locks = heldLocks();
    dispatch::MutexLock guard(locks.mutex);
    const auto it = locks.held.find(root_);
    if (it == locks.held.end() || --it->second.handles > 0) return;
    // Closing the last descriptor lets the flock go; the file stays for the next owner.
    close(it->second.descriptor);
    locks.held.erase(it);
}

}  // namespace foundation
