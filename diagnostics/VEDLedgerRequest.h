#pragma once
// VEDLedgerRequest: one event file waiting for upload, with the log source and account
// read back from its folder names (the account is absent when its folder name holds a
// malformed escape).

#include <cstdint>
#include <optional>
#include <string>

class VEDLedgerRequest {
public:
    VEDLedgerRequest(int32_t logSource, std::optional<std::string> account, std::string path)
        : logSource_(logSource), account_(std::move(account)), path_(std::move(path)) {}

    int32_t logSource() const { return logSource_; }
    const std::optional<std::string>& account() const { return account_; }
    const std::string& path() const { return path_; }

private:
    const int32_t logSource_;
    const std::optional<std::string> account_;
    const std::string path_;
};
