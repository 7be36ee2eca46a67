#pragma once
// vedtest::FakeProgramLife: what every fake program does around its servers, the same way.
// - SIGINT and SIGTERM are taken by the main thread alone: they are blocked from the start,
//   before any server thread exists (threads inherit the mask), and waitForStop() takes them.
// - The environment it prints as ready (NAME=VALUE lines) is in the env file first, written
//   atomically: a reader that finds the file finds all of it, and finds it only once the
//   servers listen.
// - The env file goes when the program stops (the object is destroyed), so a file left
//   from an earlier run never names a dead port (unless that run was killed outright).
// Made and used on the main thread only, one per program.

#include <optional>
#include <string>

namespace vedtest {

class FakeProgramLife {
public:
    // `envFile` may be empty (no env file). Blocks SIGINT and SIGTERM in the calling thread.
    FakeProgramLife(std::string program, std::string envFile);
    ~FakeProgramLife();
    FakeProgramLife(const FakeProgramLife&) = delete;
    FakeProgramLife& operator=(const FakeProgramLife&) = delete;

    // Writes the env file, then prints `environment` on standard output, flushed. False, with
    // the reason on standard error and nothing printed, when the file cannot be written.
    [[nodiscard]] bool announceReady(const std::string& environment);

    // Waits for SIGINT or SIGTERM, up to `seconds` (for ever without): true once one came.
    bool waitForStop(std::optional<double> seconds = std::nullopt);

    // Prints "<program>: <message>" on standard error; answers 1, the status of a fake that
    // cannot start.
    [[nodiscard]] int fail(const std::string& message) const;

private:
    const std::string program_;
    const std::string envFile_;
    bool wroteEnvFile_ = false;
};

}  // namespace vedtest
