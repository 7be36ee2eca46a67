/*
 * Keeps the process's installed clock and tells observers when time changes. There are two kinds
 * of observer: those of one clock, told when that clock is moved, and process-wide ones, told by
 * install(). Observers of a clock do not follow to its successor, so code that must keep up also
 * needs an install observer to register anew. Callbacks run on the changing thread after the locks
 * are released, so they may read the clock or add and remove observers.
 */
#include "platform/time/Clock.h"

#include <chrono>
#include <ctime>

namespace foundation {
namespace {

struct Installed {
    dispatch::Mutex mutex;
    std::shared_ptr<Clock> clock GUARDED_BY(mutex) = std::make_shared<SystemClock>();
    std::vector<Clock::Observer> installObservers GUARDED_BY(mutex);
};

Installed& installed() {
    static Installed* instance = new Installed();  // lives for the process, safe during exit
    return *instance;
}

}  // namespace

uint64_t Clock::addObserver(Observer observer) {
    dispatch::MutexLock lock(observersMutex_);
    observers_.emplace_back(nextToken_, std::move(observer));
    // Returns the token just stored, then steps on. Tokens start at 1 and belong to this clock;
    // another clock hands out the same numbers.
    return nextToken_++;
}

void Clock::removeObserver(uint64_t token) {
    dispatch::MutexLock lock(observersMutex_);
    std::erase_if(observers_, [token](const auto& entry) { return entry.first == token; });
}

// Works on a copy, so an observer removed from another thread meanwhile may still be called once
// after removeObserver returns.
void Clock::notifyObservers() {
    std::vector<Observer> copy;
    {
        dispatch::MutexLock lock(observersMutex_);
        for (auto& entry : observers_) copy.push_back(entry.second);
    }
    for (auto& observer : copy) observer();
}

std::shared_ptr<Clock> Clock::current() {
    auto& state = installed();
    dispatch::MutexLock lock(state.mutex);
    // The caller gets shared ownership, so its clock survives a concurrent install().
    return state.clock;
}

void Clock::install(std::shared_ptr<Clock> clock) {
    auto& state = installed();
    std::vector<Observer> observers;
    {
        dispatch::MutexLock lock(state.mutex);
        state.clock = clock ? std::move(clock) : std::make_shared<SystemClock>();
        // Copied under the lock that swaps the clock: an install observer added later is not told
        // of this change.
        observers = state.installObservers;
    }
    for (auto& observer : observers) observer();
}

void Clock::addInstallObserver(Observer observer) {
    auto& state = installed();
    dispatch::MutexLock lock(state.mutex);
    state.installObservers.push_back(std::move(observer));
}

double SystemClock::now() const {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

double SystemClock::uptime() const {
    using namespace std::chrono;
    // The zero point is arbitrary, so only differences between two readings mean anything.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double SystemClock::bootTime() const {
    timespec boot{};
    clock_gettime(CLOCK_BOOTTIME, &boot);
    // CLOCK_BOOTTIME counts seconds since boot, including time asleep. With a wall time of
    // 1,700,000,000 and 1,000 seconds since boot, the machine booted at 1,699,999,000.
    return now() - (double(boot.tv_sec) + double(boot.tv_nsec) / 1e9);
}

VirtualClock::VirtualClock(double now, double uptime, double bootTime)
    : now_(now), uptime_(uptime), bootTime_(bootTime) {}

double VirtualClock::now() const {
    dispatch::MutexLock lock(mutex_);
    return now_;
}

double VirtualClock::uptime() const {
    dispatch::MutexLock lock(mutex_);
    return uptime_;
}

double VirtualClock::bootTime() const {
    dispatch::MutexLock lock(mutex_);
    return bootTime_;
}

// From the default values, advance(60) gives a wall time of 1,700,000,060 and an uptime of 1,060;
// the boot time stays.
void VirtualClock::advance(double seconds) {
    {
        dispatch::MutexLock lock(mutex_);
        now_ += seconds;
        uptime_ += seconds;
    }
    notifyObservers();
}

void VirtualClock::setNow(double secondsSince1970) {
    {
        dispatch::MutexLock lock(mutex_);
        now_ = secondsSince1970;
    }
    // Called outside the lock, because an observer that reads now() takes the same mutex.
    notifyObservers();
}

void VirtualClock::setBootTime(double secondsSince1970) {
    {
        dispatch::MutexLock lock(mutex_);
        bootTime_ = secondsSince1970;
    }
    notifyObservers();
}

}  // namespace foundation
