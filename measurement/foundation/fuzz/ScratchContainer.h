#pragma once
// What the measurement fuzz targets share: the monitor keeps its health data in the app
// container, so each fuzzer process gets a scratch container of its own (in memory where
// there is such a folder: every report rewrites the file; vedtest::useScratchContainerForProcess),
// and each input ends by waiting for its reports to be written, so none is still being
// written when the fuzzer exits.

#include <string>

#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "testing/TemporaryFolder.h"

namespace measurementfuzz {

// Answers the container's folder, where a fuzzer may keep files of its own.
inline const std::string& useScratchContainer(const char* fuzzerName) {
    return vedtest::useScratchContainerForProcess(fuzzerName, vedtest::Medium::memory);
}

// A synchronous trip through the monitor's queue (an endless sample period takes nothing).
inline void waitForReports() { (void)DAVMeasurementMonitor()->monitoringDataForDispatchWithSamplePeriod(1e300, 1e300); }

}  // namespace measurementfuzz
