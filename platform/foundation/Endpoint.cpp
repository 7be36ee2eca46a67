#include "platform/foundation/Endpoint.h"

#include <cstdlib>

namespace foundation {

// Copies getenv's answer into an owned string, since a later environment change may invalidate the
// pointer.
std::string endpointURL(const char* variable, std::string_view builtIn) {
    const char* value = std::getenv(variable);
    return value && *value ? std::string(value) : std::string(builtIn);
}

}  // namespace foundation
