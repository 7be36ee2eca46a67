#pragma once
// The main thread: the one that owns the main run loop and drains the main queue.
// Until a thread binds itself (the main run loop does when it first runs), it is the
// process's initial thread.

namespace dispatch {

void bindMainThread();
bool isMainThread();

}  // namespace dispatch
