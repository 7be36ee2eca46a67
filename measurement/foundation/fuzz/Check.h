#pragma once
// The measurement fuzz targets' own invariants: a broken one is a finding, so it stops the
// fuzzer with what broke (libFuzzer keeps the input that did it).

#include <cstdio>
#include <cstdlib>

namespace measurementfuzz {

inline void check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
}

}  // namespace measurementfuzz
