#pragma once
// Small helpers shared by the accessor-layer tests.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "platform/foundation/Value.h"

inline foundation::Data bytes(std::initializer_list<int> values) {
    foundation::Data data;
    for (int v : values) data.push_back(uint8_t(v));
    return data;
}

// An array of values (a braced list in a macro argument would split it).
template <class... Args>
foundation::Array values(const Args&... args) {
    return foundation::Array{foundation::Value(args)...};
}

// What the code under test prints on standard output while `body` runs.
template <class Body>
std::string printedBy(Body&& body) {
    testing::internal::CaptureStdout();
    body();
    return testing::internal::GetCapturedStdout();
}
