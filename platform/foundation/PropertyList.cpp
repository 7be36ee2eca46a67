#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/foundation/detail/SerialisationError.h"

namespace foundation {

std::optional<Value> Value::fromPropertyList(const foundation::Data&, Error* error, PropertyListFormat*) {
    detail::setReadError(error, "Property lists are not readable yet.");
    return std::nullopt;
}

std::optional<foundation::Data> Value::toPropertyList(PropertyListFormat, Error* error) const {
    detail::setWriteError(error, detail::kWriteInvalidErrorCode, "Property lists are not writable yet.");
    return std::nullopt;
}

}  // namespace foundation
