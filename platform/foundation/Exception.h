#pragma once
// foundation::Exception: programming misuse that the system "raises", with the
// exception's name and reason text.

#include <stdexcept>
#include <string>

#include "platform/foundation/Value.h"

namespace foundation {

class Exception : public std::runtime_error {
public:
    Exception(std::string name, std::string reason, Dictionary userInfo = {})
        : std::runtime_error(name + ": " + reason), name_(std::move(name)), reason_(std::move(reason)),
          userInfo_(std::move(userInfo)) {}

    const std::string& name() const { return name_; }
    const std::string& reason() const { return reason_; }
    const Dictionary& userInfo() const { return userInfo_; }

private:
    std::string name_;
    std::string reason_;
    Dictionary userInfo_;
};

inline constexpr const char* NSInvalidArgumentException = "NSInvalidArgumentException";
inline constexpr const char* NSInternalInconsistencyException = "NSInternalInconsistencyException";

}  // namespace foundation
