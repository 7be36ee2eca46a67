#pragma once
// One process owns an app container at a time. Two processes on one container would interleave
// their writes to the same logs, databases and preferences, so whatever writes a container's
// files (the SDK's intake log, the app and the tools at start) first takes its lock here.
//
// ContainerLock::acquire(root, &error, &inUse) answers a handle on the lock of the container whose root
// folder is `root` (the folder is created when missing):
// - In one process every holder shares one lock: a second acquire of the same container (by
//   the same path or another path to the same folder) answers another handle at once, and the
//   lock is let go when the last handle is destroyed.
// - When another process holds it, nullptr, and `error` (when given) reads
//   "container <root> is in use by process <pid>" (the pid the holder wrote into the lock file,
//   or "another process" when it cannot be read), and `inUse` (when given) true. acquire
//   never waits for it.
// - When the lock file cannot be made or locked (a folder that cannot be created, a file in
//   the root's place, a read-only file system), nullptr, an error naming the file and the
//   system's reason, and `inUse` false: the container cannot be used, by anyone.
//
// The lock is an flock(2) on "<root>/Library/container.lock", which also holds the owner's pid
// for the message above. The kernel lets it go when the owner dies, however it dies, so a killed
// process leaves no stale lock behind. The descriptor is closed on exec, so a program started by
// the owner does not inherit the lock; a forked child shares its parent's (as it shares its
// memory), which is what a test that forks a worker expects.
//
// Deleting the container while its lock is held (a reinstall in a test) removes the lock file
// with it; the holder keeps its lock on the removed file, and a new process could then take one
// on the new file. Nothing here guards against that: whoever deletes a container in use owns
// the consequences.
//
// Threads: acquire and the handles' destruction may run on any thread.

#include <memory>
#include <string>

namespace foundation {

class ContainerLock {
public:
    [[nodiscard]] static std::shared_ptr<ContainerLock> acquire(const std::string& root, std::string* error = nullptr,
                                                                bool* inUse = nullptr);

    ContainerLock(const ContainerLock&) = delete;
    ContainerLock& operator=(const ContainerLock&) = delete;
    ~ContainerLock();

    // The container's root folder, resolved (no symbolic links, no trailing slash).
    const std::string& root() const { return root_; }

private:
    explicit ContainerLock(std::string root) : root_(std::move(root)) {}
    std::string root_;
};

}  // namespace foundation
