#pragma once
// Databases for the tests of platform/sqlite: a connection that closes itself, the SQL of a
// few statements, and what a killed writer leaves on disk.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace vedtest::sqlite_files {

struct Closer {
    void operator()(sqlite3* connection) const { sqlite3_close(connection); }
};
using Connection = std::unique_ptr<sqlite3, Closer>;

inline Connection open(const std::string& path, const char* vfs = nullptr) {
    sqlite3* connection = nullptr;
    const int result = sqlite3_open_v2(path.c_str(), &connection, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs);
    Connection owned(connection);
    EXPECT_EQ(result, SQLITE_OK) << path;
    return owned;
}

// The first column of every row, one line each; "error: <message>" when a statement fails.
inline std::string query(sqlite3* connection, const std::string& sql) {
    std::string answer;
    char* message = nullptr;
    const int result = sqlite3_exec(
        connection, sql.c_str(),
        [](void* out, int, char** values, char**) {
            *static_cast<std::string*>(out) += std::string(values[0] ? values[0] : "NULL") + "\n";
            return 0;
        },
        &answer, &message);
    if (result != SQLITE_OK) answer = std::string("error: ") + (message ? message : "?");
    sqlite3_free(message);
    return answer;
}

// Runs `write` on a connection of a child process, then `meanwhile` here while the child
// keeps that connection open; the child then dies by SIGKILL, never closing it: what is left
// on disk is what a killed process leaves.
inline void writeAndDie(
    const std::string& path, const std::function<void(sqlite3*)>& write,
    const std::function<void()>& meanwhile = [] {}) {
    int written[2];
    ASSERT_EQ(pipe(written), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(written[0]);
        sqlite3* connection = nullptr;
        if (sqlite3_open_v2(path.c_str(), &connection, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
            SQLITE_OK) {
            _exit(1);
        }
        write(connection);
        if (::write(written[1], "w", 1) != 1) _exit(2);
        for (;;) pause();
    }
    close(written[1]);
    char done = 0;
    const bool wrote = read(written[0], &done, 1) == 1;
    close(written[0]);
    if (wrote) meanwhile();
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(wrote) << "the child did not write, status " << status;
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
}

// Whether another process holds a lock on any of the bytes from `offset` on (`length` of
// them) of the file: asked from a child, as a process never sees its own locks, and as
// closing a descriptor of the file here would drop every lock this process holds on it.
inline bool lockedByAProcess(const std::string& path, off_t offset, off_t length) {
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        const int file = ::open(path.c_str(), O_RDONLY);
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = offset;
        lock.l_len = length;
        if (file < 0 || fcntl(file, F_GETLK, &lock) != 0) _exit(2);
        _exit(lock.l_type == F_UNLCK ? 1 : 0);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline bool exists(const std::string& path) { return std::filesystem::exists(path); }

}  // namespace vedtest::sqlite_files
