#pragma once
// The process's count of work in flight off the main queue, so that a test pump or the
// front end's `idle` command can tell when nothing more will happen without time passing.
//
// Counted: every block queued or running on a queue other than the main one (from the
// moment it is queued until it returns), and every live Activity (other layers hold one
// while, say, a network request is in flight). A block that blocks in a Semaphore or
// Group wait stops counting while it waits and counts again from the moment it is
// released, so a thread waiting for a deadline does not keep the process busy.
// Not counted: the main queue (its pump drains it), pending `after` deadlines and timers
// (they are deadlines, not work).

#include <cstddef>
#include <cstdint>
#include <functional>

namespace dispatch {

size_t pendingWorkCount();
inline bool isQuiescent() { return pendingWorkCount() == 0; }

// Observers are called on the thread that brought the count to zero, with no lock of
// the tracker held. Keep them short: wake something up. An observer stays for the life of
// the process.
void addQuiescenceObserver(std::function<void()> observer);

// Blocks until the process is quiescent or `seconds` of real time have passed; answers
// whether it is quiescent. Never call it from a counted block (it would wait for itself).
bool waitUntilQuiescent(double seconds);

// Counts as pending work from construction until end() or destruction.
class Activity {
public:
    Activity();
    ~Activity() { end(); }
    Activity(Activity&& other) noexcept : active_(other.active_) { other.active_ = false; }
    Activity& operator=(Activity&& other) noexcept;
    Activity(const Activity&) = delete;
    Activity& operator=(const Activity&) = delete;

    void end();
    bool isActive() const { return active_; }

private:
    bool active_;
};

namespace detail {

void beginWork();
void endWork();

// Marks the calling thread as running a counted block for the scope's lifetime.
class CountedBlockScope {
public:
    explicit CountedBlockScope(bool counted);
    ~CountedBlockScope();
    CountedBlockScope(const CountedBlockScope&) = delete;
    CountedBlockScope& operator=(const CountedBlockScope&) = delete;

private:
    bool previous_;
    bool counted_;
};

// A thread about to block in a wait stops counting its block (answers whether it did).
// Whoever releases it calls beginWork() for it at the moment of release, so no instant
// passes in which the released thread is uncounted; the thread then calls
// endLoan() when it wakes up.
bool lendCurrentBlock();
void endLoan();

}  // namespace detail
}  // namespace dispatch
