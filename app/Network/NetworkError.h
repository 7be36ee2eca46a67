#pragma once
// NetworkError: the request layer's error texts. Only missingURL is ever produced, and
// only as a printed line (its case name).

#include <optional>
#include <string_view>

#include "app/RawValue.h"

enum class NetworkError { nilParameters, encodingFailed, missingURL };

std::string_view rawValue(NetworkError error);
std::string_view caseName(NetworkError error);  // "nilParameters", "encodingFailed", "missingURL"
template <>
std::optional<NetworkError> fromRawValue<NetworkError>(std::string_view rawValue);
