#pragma once
// Errors of the measurement libraries: one domain, kDAVErrorDomain, with integer codes
//   1  invalid argument (nil, empty or wrongly typed input),
//   2  the operation cannot be done on valid input (database not open, unparsable stored
//      data, table full, missing item, failed compression or statement, table columns),
//   3  the SQLite library reported a failure,
//   9, 10, 11  invalid audience, event-filter and property-filter definitions.
// The user info holds the description under NSLocalizedDescriptionKey and the monitor
// context under "DAVMonitorContext", each only when it is not empty.
//
// The checks (DAVAssert...) neither log nor throw: they test, fill the error when an
// out-parameter is given (a null one only suppresses the error) and answer the outcome.
// Everything here is pure and safe from any thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

inline constexpr const char kDAVErrorDomain[] = "com.vazuru.doz.measurement.ErrorDomain";
inline constexpr const char kDAVMonitorContextKey[] = "DAVMonitorContext";

foundation::Error dav_errorWithCode(long code, std::string_view description);
foundation::Error dav_errorWithCode(long code, std::string_view description, std::string_view monitorContext);

void DAVSetError(foundation::Error* error, long code, std::string_view description);
void DAVSetErrorWithMonitorContext(foundation::Error* error, long code, std::string_view description,
                                   std::string_view monitorContext);

[[nodiscard]] bool DAVAssertTrue(bool condition, foundation::Error* error, long code, std::string_view description);
// Passes for a present object: a non-null pointer or shared pointer, an engaged optional.
template <class T>
[[nodiscard]] bool DAVAssertNotNil(const T& object, foundation::Error* error, long code, std::string_view description) {
    return DAVAssertTrue(static_cast<bool>(object), error, code, description);
}
[[nodiscard]] bool DAVAssertNotNull(const void* pointer, foundation::Error* error, long code,
                                    std::string_view description);
// Callers pass a length or a count, so that absent and empty inputs both fail.
[[nodiscard]] bool DAVAssertNotZero(int64_t value, foundation::Error* error, long code, std::string_view description);

// The error as a monitor context: an object reference to a copy of it.
foundation::Value DAVErrorObject(const foundation::Error& error);

// The monitor contexts that errors of kDAVErrorDomain among the objects carry (objects
// holding a foundation::Error), in order, joined by ","; empty when there are none.
std::string DAVMonitorContextString(const foundation::Array& objects);
