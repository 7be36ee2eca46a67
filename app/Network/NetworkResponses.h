#pragma once
// NetworkResponses: the messages the request layer hands to its caller (the raw values).

#include <optional>
#include <string_view>

#include "app/RawValue.h"

enum class NetworkResponses { success, authentuicatiionError, badRequest, outdate, failure, noData, unableToDecode };

std::string_view rawValue(NetworkResponses response);
template <>
std::optional<NetworkResponses> fromRawValue<NetworkResponses>(std::string_view rawValue);
