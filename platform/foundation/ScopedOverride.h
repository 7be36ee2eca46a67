#pragma once
// foundation::TestSeam<T> and foundation::ScopedOverride<T>: the one shape of a test-only
// override of process-wide behaviour: a value the platform would otherwise find out for
// itself (the container root, the locale, what uname answers) or a failure to inject (a
// keychain status, a failing move).
//
// Contract:
// - The class whose behaviour changes owns the seam and documents it in its own header:
//   a static accessor named for what it overrides, ending in "ForTesting"
//   (`Container::rootForTesting()`), whose comment says what an installed value does.
//   Production code only reads the seam, with value() (or take(), for a failure meant
//   for one call), and behaves as if it were not there while nothing is installed.
// - Tests install a value for a scope only, with a ScopedOverride:
//       const foundation::ScopedOverride root(foundation::Container::rootForTesting(), path);
//   Its end puts back what was installed before it (nothing, or an enclosing override's
//   value), so overrides nest; they end in the reverse order of their making, as scopes
//   do. set() replaces the value an override installed, while it lives.
// - The reset that the seam's module registers with foundation::ResetRegistry clears the
//   seam (clear()), so nothing a test installed outlives the test; an override that ends
//   after a clear puts nothing back. A test may clear a seam too, to see the real
//   behaviour under an override its fixture installed. The seams that the test fixture
//   installs around the registry's resets (the container root, the main bundle) are not
//   cleared by them, and say so.
// - Threads: overrides are made, changed and ended on the test's thread, normally while
//   the code under test is idle; any thread may read a seam at any time, and sees the
//   value installed last. Reading an empty seam takes no lock.
// - A seam is defined at namespace scope in its class's source file: it is initialised
//   before any code runs and never destroyed (background threads may read it while the
//   process exits).

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/dispatch/Mutex.h"
#include "platform/foundation/NeverDestroyed.h"

namespace foundation {

template <typename T>
class TestSeam {
public:
    constexpr TestSeam() = default;
    TestSeam(const TestSeam&) = delete;
    TestSeam& operator=(const TestSeam&) = delete;

    // The installed value, if any.
    std::optional<T> value() const {
        if (!installed_.load(std::memory_order_acquire)) return std::nullopt;
        dispatch::MutexLock lock(mutex_);
        return *value_;
    }
    // The installed value, if any, which is removed: a one-shot failure.
    std::optional<T> take() {
        if (!installed_.load(std::memory_order_acquire)) return std::nullopt;
        dispatch::MutexLock lock(mutex_);
        return replace(std::nullopt);
    }
    // Removes whatever is installed; overrides still alive then put nothing back.
    void clear() {
        dispatch::MutexLock lock(mutex_);
        replace(std::nullopt);
        ++generation_;
    }

private:
    template <typename>
    friend class ScopedOverride;

    // Installs `value` (or nothing) and answers what it replaces.
    std::optional<T> replace(std::optional<T> value) REQUIRES(mutex_) {
        installed_.store(value.has_value(), std::memory_order_release);
        return std::exchange(*value_, std::move(value));
    }

    mutable dispatch::Mutex mutex_;
    std::atomic<bool> installed_{false};
    NeverDestroyed<std::optional<T>> value_ GUARDED_BY(mutex_);
    uint64_t generation_ GUARDED_BY(mutex_) = 0;  // counts clears
};

template <typename T>
class ScopedOverride {
public:
    ScopedOverride(TestSeam<T>& seam, std::type_identity_t<T> value) : seam_(seam) { install(std::move(value)); }
    ~ScopedOverride() {
        dispatch::MutexLock lock(seam_.mutex_);
        if (seam_.generation_ == generation_) seam_.replace(std::move(previous_));
    }
    ScopedOverride(const ScopedOverride&) = delete;
    ScopedOverride& operator=(const ScopedOverride&) = delete;

    // Installs another value in place of this override's; after a clear, the override
    // starts again from the seam as it is now.
    void set(T value) { install(std::move(value)); }

private:
    void install(T value) {
        dispatch::MutexLock lock(seam_.mutex_);
        auto replaced = seam_.replace(std::move(value));
        if (!installed_ || seam_.generation_ != generation_) {
            previous_ = std::move(replaced);
            generation_ = seam_.generation_;
            installed_ = true;
        }
    }

    TestSeam<T>& seam_;
    std::optional<T> previous_;  // what was installed before this override
    uint64_t generation_ = 0;    // the seam's clears when this override installed
    bool installed_ = false;
};

}  // namespace foundation
