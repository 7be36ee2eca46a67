#pragma once
// HTTPMethod: the request methods, with their lower-case raw values ("get", "post",
// "put", "delete"); the raw value is what a request carries as its method.

#include <optional>
#include <string_view>

#include "app/RawValue.h"

enum class HTTPMethod { GET, POST, PUT, DELETE };

std::string_view rawValue(HTTPMethod method);
// Exactly the four lower-case texts; "GET" gives nothing.
template <>
std::optional<HTTPMethod> fromRawValue<HTTPMethod>(std::string_view rawValue);
