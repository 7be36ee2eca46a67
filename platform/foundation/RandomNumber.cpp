#include "platform/foundation/RandomNumber.h"

#include <random>
#include <utility>

#include "platform/dispatch/Mutex.h"
#include "platform/foundation/SecureRandom.h"

namespace foundation {
namespace {

dispatch::Mutex sourceMutex;
RandomSource& installedSource() REQUIRES(sourceMutex) {
    static auto* source = new RandomSource;  // never destroyed: any thread may draw at exit
    return *source;
}

uint32_t secureWord() {
    uint32_t word = 0;
    if (fillSecureRandomBytes(reinterpret_cast<uint8_t*>(&word), sizeof word)) return word;
    thread_local std::random_device fallback;  // the generator failed: the system's source
    return fallback();
}

}  // namespace

uint32_t randomUniform(uint32_t upperBound) {
    if (upperBound < 2) return 0;
    RandomSource source;
    {
        dispatch::MutexLock lock(sourceMutex);
        source = installedSource();
    }
    if (source) return source(upperBound) % upperBound;
    // Words below 2^32 mod bound would make the low answers more likely: draw again.
    const uint32_t minimum = uint32_t(-upperBound) % upperBound;
    while (true) {
        uint32_t word = secureWord();
        if (word >= minimum) return word % upperBound;
    }
}

ScopedRandomSource::ScopedRandomSource(RandomSource source) {
    dispatch::MutexLock lock(sourceMutex);
    previous_ = std::exchange(installedSource(), std::move(source));
}

ScopedRandomSource::~ScopedRandomSource() {
    dispatch::MutexLock lock(sourceMutex);
    installedSource() = std::move(previous_);
}

}  // namespace foundation
