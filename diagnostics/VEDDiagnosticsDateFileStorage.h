#pragma once
// VEDDiagnosticsDateFileStorage: one date kept in a small text file, the seconds since
// 1 January 2001 UTC written "%f". Reading takes the file's leading number (0 when it
// has none); a missing, unreadable, non-UTF-8 or empty file reads as no date. Writes
// are atomic. Thread-safe (every call goes to the file).

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/time/Date.h"

class VEDDiagnosticsDateFileStorage {
public:
    // Null for a missing path.
    static std::shared_ptr<VEDDiagnosticsDateFileStorage> initWithFileURL(const std::optional<std::string>& fileURL);

    // Writes the date (an empty file for no date); answers the write's success.
    bool setDate(const std::optional<foundation::Date>& date, foundation::Error* error = nullptr) const;
    std::optional<foundation::Date> date() const;
    const std::string& fileURL() const { return fileURL_; }

    explicit VEDDiagnosticsDateFileStorage(std::string fileURL) : fileURL_(std::move(fileURL)) {}

private:
    const std::string fileURL_;
};
