/*
 * Builds the Cocoa-domain errors for failed reads and writes, pairing a fixed user-facing
 * description with the caller's reason as debug text.
 */
#include "platform/foundation/detail/SerialisationError.h"

#include "platform/foundation/CocoaErrors.h"

namespace foundation::detail {

void setReadError(Error* error, const std::string& reason) {
    // A caller that wants no error passes null, and nothing is built.
    if (!error) return;
    *error = Error(NSCocoaErrorDomain, kReadCorruptErrorCode,
                   Dictionary{{NSLocalizedDescriptionKey,
                               Value("The data couldn\u2019t be read because it isn\u2019t in the correct format.")},
                              {NSDebugDescriptionErrorKey, Value(reason)}});
}

// Unlike the read error, the code comes from the caller, since more than one kind of write failure
// shares this description.
void setWriteError(Error* error, long code, const std::string& reason) {
    if (!error) return;
    *error = Error(NSCocoaErrorDomain, code,
                   Dictionary{{NSLocalizedDescriptionKey,
                               Value("The data couldn\u2019t be written because it isn\u2019t in the correct format.")},
                              {NSDebugDescriptionErrorKey, Value(reason)}});
}

}  // namespace foundation::detail
