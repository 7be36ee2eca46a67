/*
 * Keeps two texts for each error, a raw value and a case name, in tables that both follow the
 * enumerators' order.
 */
#include "app/Network/NetworkError.h"

namespace {
constexpr std::array<std::string_view, 3> errorRawValues = {"Parameters Null Exceptions", "Parameter Encoding Failure",
                                                            "URL is nil"};
constexpr std::array<std::string_view, 3> caseNames = {"nilParameters", "encodingFailed", "missingURL"};
}  // namespace

std::string_view rawValue(NetworkError error) { return rawvalue::rawValueOf(errorRawValues, error); }

std::string_view caseName(NetworkError error) { return rawvalue::rawValueOf(caseNames, error); }

// Searches the raw values alone: "URL is nil" gives missingURL, while the case name "missingURL"
// is not in that table.
template <>
std::optional<NetworkError> fromRawValue<NetworkError>(std::string_view rawValue) {
    return rawvalue::caseOf<NetworkError>(errorRawValues, rawValue);
}
