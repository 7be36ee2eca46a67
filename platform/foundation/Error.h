#pragma once
// foundation::Error: a failure reported as a value (domain, integer code, user info).
// Handed back through an `Error*` out-parameter or as ErrorPtr (null for success) in
// completion handlers. A default-made Error holds none (empty domain); an out-parameter
// holds an error once a callee has filled it, which `if (error)` / isSet() tell.

#include <memory>
#include <string>

#include "platform/foundation/Value.h"

namespace foundation {

inline constexpr const char* NSLocalizedDescriptionKey = "NSLocalizedDescription";
inline constexpr const char* NSLocalizedFailureReasonErrorKey = "NSLocalizedFailureReason";
inline constexpr const char* NSUnderlyingErrorKey = "NSUnderlyingError";

struct Error {
    std::string domain;
    long code = 0;
    Dictionary userInfo;

    Error() = default;
    Error(std::string domain, long code, Dictionary userInfo = {})
        : domain(std::move(domain)), code(code), userInfo(std::move(userInfo)) {}

    // Whether it holds an error: every error has a domain.
    bool isSet() const { return !domain.empty(); }
    explicit operator bool() const { return isSet(); }

    static Error withDescription(std::string domain, long code, std::string description) {
        return Error(std::move(domain), code, Dictionary{{NSLocalizedDescriptionKey, Value(std::move(description))}});
    }

    // The user info's localized description, else
    // "The operation couldn’t be completed. (<domain> error <code>.)".
    std::string localizedDescription() const;
    // "Error Domain=<domain> Code=<code> \"<localizedDescription>\" UserInfo={...}".
    std::string description() const;
};

using ErrorPtr = std::shared_ptr<Error>;

inline ErrorPtr makeError(std::string domain, long code, Dictionary userInfo = {}) {
    return std::make_shared<Error>(std::move(domain), code, std::move(userInfo));
}

}  // namespace foundation
