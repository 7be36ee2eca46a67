#pragma once
// The errors the Value readers and writers report (domain NSCocoaErrorDomain).

#include <string>

#include "platform/foundation/Error.h"

namespace foundation::detail {

inline constexpr const char* NSDebugDescriptionErrorKey = "NSDebugDescription";
inline constexpr long kReadCorruptErrorCode = 3840;   // unreadable JSON or property list
inline constexpr long kWriteStreamErrorCode = 3851;   // JSON that cannot be written
inline constexpr long kWriteInvalidErrorCode = 3852;  // a value with no property-list form

// Fills `error` (when given) with a read error carrying `reason` as its debug description.
void setReadError(Error* error, const std::string& reason);
void setWriteError(Error* error, long code, const std::string& reason);

}  // namespace foundation::detail
