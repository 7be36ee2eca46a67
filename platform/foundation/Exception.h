#pragma once
// foundation::Exception: programming misuse that the system "raises", with the
// exception's name and reason text, and the call-stack lines its raiser may attach,
// innermost frame first, each "<index> <image> <address> <symbol> + <offset>" (a method
// symbol such as "-[Class selector:]" spans two words). Its description is the reason.

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

namespace foundation {

class Exception : public std::runtime_error {
public:
    Exception(std::string name, std::string reason, Dictionary userInfo = {},
              std::vector<std::string> callStackSymbols = {})
        : std::runtime_error(name + ": " + reason), name_(std::move(name)), reason_(std::move(reason)),
          userInfo_(std::move(userInfo)), callStackSymbols_(std::move(callStackSymbols)) {}

    const std::string& name() const { return name_; }
    const std::string& reason() const { return reason_; }
    const Dictionary& userInfo() const { return userInfo_; }
    const std::vector<std::string>& callStackSymbols() const { return callStackSymbols_; }
    const std::string& description() const { return reason_; }

private:
    std::string name_;
    std::string reason_;
    Dictionary userInfo_;
    std::vector<std::string> callStackSymbols_;
};

inline constexpr const char* NSInvalidArgumentException = "NSInvalidArgumentException";
inline constexpr const char* NSInternalInconsistencyException = "NSInternalInconsistencyException";

}  // namespace foundation
