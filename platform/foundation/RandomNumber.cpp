#include "platform/foundation/RandomNumber.h"

#include <pthread.h>

#include <array>
#include <atomic>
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

// Counts the forks the process went through, so that a child never repeats the words its
// parent had taken but not yet used.
std::atomic<uint64_t> forkGeneration{0};

// Words come from the generator a block at a time, per thread: a draw for every monitored
// report (one per stored event while the store is full) would otherwise take the generator's
// lock, its fork check (a system call) and its cipher for four bytes each. A block of 4 KiB
// leaves one generator call per 1,024 draws.
uint32_t secureWord() {
    static const bool watchingForks = [] {
        return pthread_atfork(nullptr, nullptr, [] { forkGeneration.fetch_add(1, std::memory_order_relaxed); }) == 0;
    }();
    constexpr size_t kPooledWords = 1024;
    struct Pool {
        std::array<uint32_t, kPooledWords> words{};
        size_t next = kPooledWords;
        uint64_t generation = 0;
    };
    thread_local Pool pool;
    const uint64_t generation = forkGeneration.load(std::memory_order_relaxed);
    if (pool.next == kPooledWords || pool.generation != generation || !watchingForks) {
        if (!fillSecureRandomBytes(reinterpret_cast<uint8_t*>(pool.words.data()), sizeof pool.words)) {
            pool.next = kPooledWords;
            thread_local std::random_device fallback;  // the generator failed: the system's source
            return fallback();
        }
        pool.next = 0;
        pool.generation = generation;
    }
    return std::exchange(pool.words[pool.next++], 0);  // a word handed out does not stay in memory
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
