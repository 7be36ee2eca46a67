#pragma once
// VIVUrudorodIZResult: what instanceIDWithHandler answers: the instance ID and the default
// registration token. A plain value; copies are independent.

#include <optional>
#include <string>

class VIVUrudorodIZResult {
public:
    const std::optional<std::string>& instanceID() const { return instanceID_; }
    void setInstanceID(std::optional<std::string> instanceID) { instanceID_ = std::move(instanceID); }
    const std::optional<std::string>& token() const { return token_; }
    void setToken(std::optional<std::string> token) { token_ = std::move(token); }

private:
    std::optional<std::string> instanceID_;
    std::optional<std::string> token_;
};
