#pragma once
// A uniform random integer below a bound (the platform's arc4random_uniform), from the
// secure generator (SecureRandom.h) without modulo bias, or from a source a test installs.
// The generator's words are taken a block at a time, per thread; a forked child takes a
// block of its own. Safe from any thread.

#include <cstdint>
#include <functional>

namespace foundation {

// Uniform in [0, upperBound); 0 when the bound is 0 or 1.
uint32_t randomUniform(uint32_t upperBound);

// A source answers a draw for the bound it is given; answers at or above the bound are
// reduced modulo the bound.
using RandomSource = std::function<uint32_t(uint32_t upperBound)>;

// Draws come from `source` while the object lives; the source that was installed before
// comes back after (none: the secure generator).
class ScopedRandomSource {
public:
    explicit ScopedRandomSource(RandomSource source);
    ~ScopedRandomSource();
    ScopedRandomSource(const ScopedRandomSource&) = delete;
    ScopedRandomSource& operator=(const ScopedRandomSource&) = delete;

private:
    RandomSource previous_;
};

}  // namespace foundation
