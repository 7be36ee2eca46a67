/*
 * Tracks, for each thread, what it is running and which calls wait for the end of its current
 * block. FrameScope objects link a frame into the thread's chain when built and unlink it when
 * destroyed, so they must be destroyed in reverse order. holds() searches that chain, and through
 * sync links the chains of waiting threads, to tell whether a queue is already held. The main
 * thread is the one bound explicitly, or the process's initial thread until then.
 */
#include "platform/dispatch/detail/ThreadContext.h"

#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <utility>
#include <vector>

#include "platform/dispatch/MainThread.h"
#include "platform/dispatch/Queue.h"

namespace dispatch {
namespace {

thread_local const detail::Frame* topFrame = nullptr;
thread_local std::vector<std::function<void()>> blockEndHooks;

std::atomic<pid_t> boundMainThread{0};

// The recursion reads another thread's frames without a lock, which works only while that thread
// stays blocked in its sync and its frames stay in place.
bool chainHolds(const detail::Frame* frame, const Queue* queue, const Queue* mainQueue) {
    for (; frame; frame = frame->parent) {
        if (frame->queue == queue) return true;
        if (frame->syncCallerIsMainThread && queue == mainQueue) return true;
        if (frame->syncCaller && chainHolds(frame->syncCaller, queue, mainQueue)) return true;
    }
    return false;
}

// The calling thread's ID and the process's, asked of the kernel once per thread: a fork
// gives the child's thread new ones, so a fork makes every thread ask again.
std::atomic<unsigned> forks{0};
[[maybe_unused]] const int forkCounted = pthread_atfork(nullptr, nullptr, [] { forks.fetch_add(1); });

struct Identity {
    pid_t thread = 0;
    pid_t process = 0;
    unsigned fork = ~0u;
};

const Identity& identity() {
    thread_local Identity known;
    const unsigned fork = forks.load(std::memory_order_relaxed);
    // A new thread's cached fork number is ~0u while the counter starts at 0, so its first call
    // fills the cache.
    if (known.fork != fork) known = {gettid(), getpid(), fork};
    return known;
}

}  // namespace

void bindMainThread() { boundMainThread.store(identity().thread); }

bool isMainThread() {
    pid_t bound = boundMainThread.load();
    const Identity& current = identity();
    return current.thread == (bound ? bound : current.process);
}

bool deferToEndOfCurrentBlock(std::function<void()> hook) {
    if (!topFrame) return false;
    blockEndHooks.push_back(std::move(hook));
    return true;
}

namespace detail {

FrameScope::FrameScope(const Queue* queue) : frame_{queue, topFrame, nullptr, false} { topFrame = &frame_; }

FrameScope::FrameScope(const Frame* syncCaller, bool syncCallerIsMainThread)
    : frame_{nullptr, topFrame, syncCaller, syncCallerIsMainThread} {
    topFrame = &frame_;
}

FrameScope::~FrameScope() { topFrame = frame_.parent; }

const Frame* currentFrame() { return topFrame; }

bool holds(const Queue* queue, const Queue* mainQueue) {
    if (queue == mainQueue && isMainThread()) return true;
    return chainHolds(topFrame, queue, mainQueue);
}

void runBlockEndHooks() {
    while (!blockEndHooks.empty()) {
        // The list is emptied before its hooks run, so a hook may defer another without disturbing
        // this loop; the next round runs it.
        auto hooks = std::exchange(blockEndHooks, {});
        for (auto& hook : hooks) hook();
    }
}

BlockEndHooksScope::BlockEndHooksScope() : outer_(std::exchange(blockEndHooks, {})) {}

BlockEndHooksScope::~BlockEndHooksScope() { blockEndHooks = std::move(outer_); }

}  // namespace detail
}  // namespace dispatch
