/*
 * Tests that a container's lock keeps other processes out but is shared within one process. Rivals
 * have to be real processes, so one test forks a child that holds the lock and another runs the
 * flock command. The child reports through a pipe before the test goes on, so nothing depends on
 * timing.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/foundation/ContainerLock.h"
#include "testing/TemporaryFolder.h"

using foundation::ContainerLock;

namespace {

// A child process that takes the container's lock, says so through a pipe and holds it until
// killed; its exit status tells whether it got the lock (0) or not (1).
class LockingChild {
public:
    // Returns only when the child has tried for the lock, so locked() is settled from then on.
    explicit LockingChild(const std::string& root) {
        int channel[2];
        if (pipe(channel) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            close(channel[0]);
            const auto lock = ContainerLock::acquire(root);
            const char answer = lock ? 'y' : 'n';
            (void)!write(channel[1], &answer, 1);
            // _exit ends the child without running the exit handlers it inherited from the test
            // program.
            if (!lock) _exit(1);
            // `lock` stays in scope for as long as this loop runs, which keeps the lock held.
            for (;;) pause();
        }
        // With the parent's own write end closed, read() returns 0 if the child dies without
        // answering, instead of waiting forever.
        close(channel[1]);
        char answer = 0;
        locked_ = read(channel[0], &answer, 1) == 1 && answer == 'y';
        close(channel[0]);
    }
    ~LockingChild() { stop(); }
    // Can be called again, as the destructor does after a test's own call: the pid is reset so
    // that no signal goes to a number already given back. Waiting ensures the child is gone before
    // the next acquire.
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    bool locked() const { return locked_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    bool locked_ = false;
};

// Whether a program started now (which shares nothing of this process) could take the lock.
bool freeForAnotherProgram(const std::string& root) {
    // flock fails at once when the lock is taken. The path must be the very file that
    // ContainerLock locks.
    const std::string command = "flock --nonblock '" + root + "/Library/container.lock' true";
    return std::system(command.c_str()) == 0;
}

TEST(ContainerLock, AnotherProcessIsRefusedWithTheHoldersPidUntilItDies) {
    vedtest::TemporaryFolder folder("ved-test-lock");
    const std::string root = folder.path() + "/container";
    // Nothing has made the container folder yet, so the child's acquire has to create it.
    LockingChild holder(root);
    ASSERT_TRUE(holder.locked());

    std::string error;
    EXPECT_EQ(ContainerLock::acquire(root, &error), nullptr);
    // Messages and root() give the resolved path, so the expected text is built from that.
    const std::string resolved = std::filesystem::canonical(root).string();
    EXPECT_EQ(error, "container " + resolved + " is in use by process " + std::to_string(holder.pid()));

    holder.stop();  // the kernel lets a dead owner's lock go
    const auto lock = ContainerLock::acquire(root, &error);
    ASSERT_NE(lock, nullptr) << error;
    EXPECT_EQ(lock->root(), resolved);
}

TEST(ContainerLock, HoldersInOneProcessShareItAndTheLastOneLetsItGo) {
    vedtest::TemporaryFolder folder("ved-test-lock");
    const std::string root = folder.path() + "/container";
    std::filesystem::create_directories(root);
    std::filesystem::create_directory_symlink(root, folder.path() + "/alias");

    auto first = ContainerLock::acquire(root);
    // Reaches the same folder through a symbolic link and a trailing slash, so sharing must go by
    // the resolved folder and not by the spelling.
    auto second = ContainerLock::acquire(folder.path() + "/alias/");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->root(), second->root());

    first.reset();
    EXPECT_FALSE(freeForAnotherProgram(root)) << "one handle still holds it";
    second.reset();
    EXPECT_TRUE(freeForAnotherProgram(root));
}

TEST(ContainerLock, AFolderThatCannotBeMadeIsAnErrorNotALock) {
    vedtest::TemporaryFolder folder("ved-test-lock");
    const std::string file = folder.path() + "/plain-file";
    // A plain file stands where a parent folder would be needed, so the container cannot be
    // created below it.
    std::ofstream(file) << "not a folder";
    std::string error;
    EXPECT_EQ(ContainerLock::acquire(file + "/container", &error), nullptr);
    EXPECT_NE(error.find(file), std::string::npos) << error;
}

}  // namespace
