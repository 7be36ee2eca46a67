#pragma once
// vedtest::FakeProgramLife: what every fake program does around its servers, the same way.
// - SIGINT, SIGTERM and SIGHUP (a closed terminal) are taken by the main thread alone: they are
//   blocked from the start, before any server thread exists (threads inherit the mask), and
//   waitForStop() takes them, so the program ends the same way, cleaning up, after each.
// - The environment it prints as ready (NAME=VALUE lines) is in the env file first, written
//   atomically: a reader that finds the file finds all of it, and finds it only once the
//   servers listen.
// - The env file goes when the program stops (the object is destroyed), so a file left
//   from an earlier run never names a dead port (unless that run was killed outright).
// - One live fake per env file and per folder it writes in (claim()): a second one would
//   overwrite the first's files, and the first's stop would remove the second's env file.
//   The env file's claim is an flock on "<FILE>.lock" beside it (holding the owner's pid,
//   removed at stop), a folder's an flock on the folder itself; the kernel lets both go
//   when the program dies, however it dies.
// Made and used on the main thread only, one per program.

#include <optional>
#include <string>
#include <vector>

namespace vedtest {

class FakeProgramLife {
public:
    // `envFile` may be empty (no env file). Blocks the stop signals in the calling thread.
    FakeProgramLife(std::string program, std::string envFile);
    ~FakeProgramLife();
    FakeProgramLife(const FakeProgramLife&) = delete;
    FakeProgramLife& operator=(const FakeProgramLife&) = delete;

    // Claims the env file and `folders` for the program's life, before it listens; false, with
    // the reason on standard error ("<path> is in use by process <pid>" when another fake holds
    // one), when one cannot be claimed.
    [[nodiscard]] bool claim(const std::vector<std::string>& folders = {});

    // Writes the env file, then prints `environment` on standard output, flushed. False, with
    // the reason on standard error and nothing printed, when the file cannot be written.
    [[nodiscard]] bool announceReady(const std::string& environment);

    // Waits for a stop signal, up to `seconds` (for ever without): true once one came.
    bool waitForStop(std::optional<double> seconds = std::nullopt);

    // Prints "<program>: <message>" on standard error; answers 1, the status of a fake that
    // cannot start.
    [[nodiscard]] int fail(const std::string& message) const;

private:
    const std::string program_;
    const std::string envFile_;
    bool wroteEnvFile_ = false;
    std::vector<int> claims_;  // the descriptors holding the flocks
    bool claimedEnvFile_ = false;
};

}  // namespace vedtest
