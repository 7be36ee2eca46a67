#pragma once
// JSONParameterEncoder: puts the parameters into the request's body as a pretty-printed
// JSON object ("{}" for an empty dictionary) and gives a request without "Content-Type"
// "application/json". When the parameters cannot be written as JSON, the serialisation
// error is printed and the request keeps no body, its headers untouched.

#include "app/Network/ParameterEncoder.h"

struct JSONParameterEncoder {
    static void encode(foundation::URLRequest& urlRequest, const Parameters& parameters);
};

static_assert(ParameterEncoder<JSONParameterEncoder>);
