#pragma once
// The process's sources of time, replaceable as a whole so that tests run minutes
// of timers in milliseconds.
//
// - now():      wall-clock seconds since 1970 (what Date::now() answers).
// - uptime():   monotonic seconds since an arbitrary start; every delay, timer,
//               retry and back-off is measured on it.
// - bootTime(): wall-clock time at which the machine booted (for uptime figures).
//
// Clock::current() is the installed clock (the system clock unless a test installed
// another). A VirtualClock moves only when told to; both its wall time and its
// uptime advance together. Observers are told after every change of a virtual
// clock, so schedulers waiting on it can wake up.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/dispatch/Mutex.h"

namespace foundation {

class Clock {
public:
    virtual ~Clock() = default;
    virtual double now() const = 0;
    virtual double uptime() const = 0;
    virtual double bootTime() const = 0;
    virtual bool isVirtual() const { return false; }

    // Observers of changes (only a virtual clock ever changes by itself being told).
    using Observer = std::function<void()>;
    uint64_t addObserver(Observer observer);
    void removeObserver(uint64_t token);

    static std::shared_ptr<Clock> current();
    // Installs a clock for the whole process; nullptr restores the system clock.
    static void install(std::shared_ptr<Clock> clock);
    // Observers of the installation of another clock, for the life of the process.
    static void addInstallObserver(Observer observer);

protected:
    void notifyObservers();

private:
    dispatch::Mutex observersMutex_;
    std::vector<std::pair<uint64_t, Observer>> observers_ GUARDED_BY(observersMutex_);
    uint64_t nextToken_ GUARDED_BY(observersMutex_) = 1;
};

class SystemClock final : public Clock {
public:
    double now() const override;
    double uptime() const override;
    double bootTime() const override;
};

class VirtualClock final : public Clock {
public:
    explicit VirtualClock(double now = 1'700'000'000.0, double uptime = 1000.0, double bootTime = 1'699'999'000.0);
    double now() const override;
    double uptime() const override;
    double bootTime() const override;
    bool isVirtual() const override { return true; }

    // Moves wall time and uptime forward together.
    void advance(double seconds);
    // Sets the wall time alone (a user changing the device's clock); uptime stays.
    void setNow(double secondsSince1970);
    void setBootTime(double secondsSince1970);

private:
    mutable dispatch::Mutex mutex_;
    double now_ GUARDED_BY(mutex_);
    double uptime_ GUARDED_BY(mutex_);
    double bootTime_ GUARDED_BY(mutex_);
};

}  // namespace foundation
