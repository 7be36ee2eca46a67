#pragma once
// Test support for running the app's programs as processes: a program started with its
// standard streams on files, reading a whole file, and copying one from another process.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/Patience.h"

extern char** environ;

namespace vedtest {

namespace fs = std::filesystem;

inline std::string contentsOf(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Waits until the file holds `text` (a line a program prints once it has come that far) at
// least `count` times; false when it does not within `seconds` of real time.
inline bool waitForText(const fs::path& file, const std::string& text, double seconds, size_t count = 1) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        const std::string contents = contentsOf(file);
        size_t found = 0;
        for (auto at = contents.find(text); at != std::string::npos && found < count;
             at = contents.find(text, at + 1)) {
            ++found;
        }
        if (found >= count) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A program started with its standard streams on files, ended (SIGTERM, then SIGKILL)
// when the object goes. Each wait for the end after a signal is a hang's wait: a sanitized
// program on a loaded machine may take long to exit (its leak check, say).
class Program {
public:
    Program(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
            const fs::path& input, const fs::path& output, const fs::path& errors) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The process's environment, with the variables given in place of its own.
        std::vector<std::string> variables;
        for (char** variable = environ; *variable; ++variable) {
            const std::string text = *variable;
            if (!environment.contains(text.substr(0, text.find('=')))) variables.push_back(text);
        }
        for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);
        std::vector<char*> argv, envp;
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        for (const auto& variable : variables) envp.push_back(const_cast<char*>(variable.c_str()));
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        if (!waitForExit(kHangSeconds)) {
            ::kill(pid_, SIGKILL);
            waitForExit(kHangSeconds);
        }
    }

    bool started() const { return pid_ > 0; }

    // Sends the signal (SIGKILL, say) and waits for the end as waitForExit does.
    std::optional<int> signal(int signalNumber, double seconds = kHangSeconds) {
        if (pid_ <= 0) return std::nullopt;
        ::kill(pid_, signalNumber);
        return waitForExit(seconds);
    }

    // The exit status once the program has ended within the time; nullopt otherwise.
    std::optional<int> waitForExit(double seconds) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }

    // Sends the signal and waits for the program to end; answers whether it ended in time.
    bool kill(int signal, double seconds = kHangSeconds) {
        if (pid_ <= 0) return false;
        ::kill(pid_, signal);
        return waitForExit(seconds).has_value();
    }

private:
    pid_t pid_ = -1;
};

// Copies a file in a process of its own (`cp`), for a test whose process holds a SQLite
// connection to it: closing any descriptor of the file here would drop every lock the
// process holds on it, the connection's included. Answers whether the copy was made.
inline bool copyFileInAnotherProcess(const fs::path& from, const fs::path& to) {
    Program copy({"/bin/cp", from.string(), to.string()}, {}, "/dev/null", "/dev/null", "/dev/null");
    return copy.waitForExit(kHangSeconds) == 0;
}

}  // namespace vedtest
