#pragma once
// The one monitor of the process, for the layers below the engine (the engine and what
// stands on it say DAVMeasurement::monitor(), which answers the same object):
// made on the first call, from any thread, with the library version number, and kept
// for the life of the process (a test reset, measurement_foundation::resetForTesting,
// lets the next call make a new one). Never null.

#include <cstdint>
#include <memory>
#include <string_view>

#include "measurement/foundation/DAVMonitor.h"

inline constexpr const char kDAVLibraryVersionString[] = "60004000";

std::shared_ptr<DAVMonitor> DAVMeasurementMonitor();

// The version string less its last three characters, read as a number ("60004000" →
// 60004); 0 when the string is shorter than 4 characters.
int64_t DAVLibraryVersionNumber(std::string_view versionString = kDAVLibraryVersionString);
