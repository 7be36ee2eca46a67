#pragma once
// Databases for the tests of platform/sqlite: a connection that closes itself, the SQL of a
// few statements, and what a killed writer leaves on disk.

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

// Runs `write` on a connection of a child process that then dies by SIGKILL, never closing
// it: what is left on disk is what a killed process leaves.
inline void writeAndDie(const std::string& path, const std::function<void(sqlite3*)>& write) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        sqlite3* connection = nullptr;
        if (sqlite3_open_v2(path.c_str(), &connection, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
            SQLITE_OK) {
            _exit(1);
        }
        write(connection);
        raise(SIGKILL);
        _exit(2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
}

inline bool exists(const std::string& path) { return std::filesystem::exists(path); }

}  // namespace vedtest::sqlite_files
