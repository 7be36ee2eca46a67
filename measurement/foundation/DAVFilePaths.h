#pragma once
// The measurement files: a suite's preferences file, the measurement database, backup
// exclusion and deletion.
//
// The paths answer "" for an empty name (nothing logged), and "" after monitor code
// 19000 / 19001 at level 1 when the user domain has no Library / Application Support
// folder. Safe from any thread.

#include <string>

#include "platform/foundation/Error.h"

inline constexpr const char kDAVMeasurementApplicationSupportSubdirectory[] = "Vazuru/Measurement";
inline constexpr const char kDAVDatabaseFileName[] = "vazuru-app-measurement.sql";

// <Library>/Preferences/<name>.plist
std::string DAVFilePathForPreferencesName(const std::string& name);
// <Application Support>/Vazuru/Measurement/<name>
std::string DAVFilePathForDatabaseName(const std::string& name);
[[nodiscard]] bool DAVExcludeFilePathFromBackup(const std::string& path, foundation::Error* error);
// An empty path is error 1 "Received empty path for deleting file"; a missing file is
// the file manager's error.
[[nodiscard]] bool DAVDeleteFile(const std::string& path, foundation::Error* error);
