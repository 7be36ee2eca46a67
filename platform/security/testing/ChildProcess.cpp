/*
 * Starts the running executable again with a test filter and a merged environment, then waits for
 * it and answers its exit status. The strings are built first and the pointer arrays for the spawn
 * call point into them, so they must stay alive and unchanged until it returns.
 */
#include "platform/security/testing/ChildProcess.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "testing/CleanEnvironment.h"

extern char** environ;

namespace vedtest {

int runTestsInChildProcess(const std::string& filter, const std::map<std::string, std::string>& environment) {
    char executable[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", executable, sizeof executable - 1);
    if (length <= 0) return -1;
    executable[length] = '\0';

    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        std::string variable(*entry);
        std::string name = variable.substr(0, variable.find('='));
        // A name given in environment replaces the inherited entry; keeping both would leave the
        // name defined twice.
        if (!environment.count(name)) variables.push_back(std::move(variable));
    }
    for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);
    // The child's main keeps them: they are this test's choice, not the shell's.
    variables.push_back(std::string(kChildEnvironmentVariable) + "=1");

    std::string filterArgument = "--gtest_filter=" + filter;
    std::vector<char*> argv = {executable, filterArgument.data(), nullptr};
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);

    pid_t child = 0;
    if (posix_spawn(&child, executable, nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // A child ended by a signal has no exit status and answers -1 as well.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vedtest
