#pragma once
// What the calling thread is running: a chain of frames, one per queue whose block (or
// drain) runs on it, innermost first. A block run for a `sync` also links to the chain of
// the thread that waits for it, since that thread keeps everything it holds while it
// waits: this is how a sync onto a queue held further down a chain of nested syncs is
// recognised.

#include <functional>
#include <vector>

namespace dispatch {
class Queue;
}

namespace dispatch::detail {

struct Frame {
    const Queue* queue = nullptr;       // null for the link of a sync block
    const Frame* parent = nullptr;      // the frame below, on this thread
    const Frame* syncCaller = nullptr;  // a sync block: the waiting thread's innermost frame
    bool syncCallerIsMainThread = false;
};

// Pushes a frame on the calling thread for the scope's lifetime.
class FrameScope {
public:
    explicit FrameScope(const Queue* queue);
    FrameScope(const Frame* syncCaller, bool syncCallerIsMainThread);
    ~FrameScope();
    FrameScope(const FrameScope&) = delete;
    FrameScope& operator=(const FrameScope&) = delete;

private:
    Frame frame_;
};

const Frame* currentFrame();

// Whether `queue` appears in the calling thread's chain (following sync links). The main
// queue is also held by the main thread itself and by blocks that it waits for.
bool holds(const Queue* queue, const Queue* mainQueue);

// Calls queued by deferToEndOfCurrentBlock, run by the queue code after each block.
void runBlockEndHooks();

// Sets the calling thread's pending end-of-block calls aside for the scope's lifetime: a
// block run inside another's (a sync run on the caller's thread) ends before it, with only
// its own calls.
class BlockEndHooksScope {
public:
    BlockEndHooksScope();
    ~BlockEndHooksScope();
    BlockEndHooksScope(const BlockEndHooksScope&) = delete;
    BlockEndHooksScope& operator=(const BlockEndHooksScope&) = delete;

private:
    std::vector<std::function<void()>> outer_;
};

}  // namespace dispatch::detail
