#pragma once
// ParameterEncoder: a type whose static encode(urlRequest, parameters) puts a parameter
// dictionary into the request being built (changed in place). Parameters are text keys
// with JSON-like values. The encoders never report a failure to their caller.

#include <concepts>

#include "platform/foundation/URLRequest.h"
#include "platform/foundation/Value.h"

using Parameters = foundation::Dictionary;

template <class Encoder>
concept ParameterEncoder = requires(foundation::URLRequest& urlRequest, const Parameters& parameters) {
    { Encoder::encode(urlRequest, parameters) } -> std::same_as<void>;
};
