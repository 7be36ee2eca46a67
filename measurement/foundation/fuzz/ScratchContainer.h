#pragma once
// What the measurement fuzz targets share: the monitor keeps its health data in the app
// container, so each fuzzer process gets a scratch container of its own (in memory where
// there is such a folder: every report rewrites the file), removed at exit, and each
// input ends by waiting for its reports to be written, so none is still being written
// when the fuzzer exits.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "platform/foundation/Container.h"

namespace measurementfuzz {

inline void useScratchContainer(const char* fuzzerName) {
    const std::filesystem::path scratch = std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                                    : std::filesystem::temp_directory_path();
    static const auto root = scratch / (std::string(fuzzerName) + "-" + std::to_string(getpid()));
    // Installed for the rest of the process: never ends.
    static const auto* installed =
        new foundation::ScopedOverride<std::string>(foundation::Container::rootForTesting(), root.string());
    (void)installed;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    });
}

// A synchronous trip through the monitor's queue (an endless sample period takes nothing).
inline void waitForReports() { (void)DAVMeasurementMonitor()->monitoringDataForDispatchWithSamplePeriod(1e300, 1e300); }

}  // namespace measurementfuzz
