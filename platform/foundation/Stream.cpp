#include "platform/foundation/Stream.h"

#include "platform/dispatch/Queue.h"
#include "platform/foundation/RunLoop.h"

namespace foundation {
namespace {

bool isOpenStatus(StreamStatus status) {
    return status == StreamStatus::Open || status == StreamStatus::Reading || status == StreamStatus::Writing;
}

}  // namespace

bool Stream::setProperty(const Value&, std::string_view) { return false; }

std::optional<Value> Stream::propertyForKey(std::string_view) const { return std::nullopt; }

void Stream::scheduleInRunLoop(RunLoop& runLoop, std::string_view) {
    if (runLoop_ == &runLoop) return;
    runLoop_ = &runLoop;
    scheduledChanged(true);
}

void Stream::removeFromRunLoop(RunLoop& runLoop, std::string_view) {
    if (runLoop_ != &runLoop) return;
    cancelLaterEvents();
    runLoop_ = nullptr;
    scheduledChanged(false);
}

void Stream::deliver(StreamEvent event) {
    switch (event) {
        case StreamEventOpenCompleted:
            if (status_ != StreamStatus::Opening) return;
            status_ = StreamStatus::Open;
            break;
        case StreamEventErrorOccurred:
            if (status_ == StreamStatus::Closed || status_ == StreamStatus::Error) return;
            status_ = StreamStatus::Error;
            break;
        case StreamEventEndEncountered:
            if (!isOpenStatus(status_) && status_ != StreamStatus::Opening) return;
            status_ = StreamStatus::AtEnd;
            break;
        default:
            if (!isOpenStatus(status_)) return;
            break;
    }
    if (!runLoop_) return;
    auto self = shared_from_this();  // a delegate may drop its last reference in the callback
    if (auto delegate = delegate_.lock()) delegate->stream(*this, event);
}

void Stream::performLater(std::function<void()> block) {
    // The main queue runs in the main run loop's next pass on any clock (a delayed
    // perform would wait for a virtual clock to settle). Streams live on the main loop.
    dispatch::Queue::main()->async([weak = weak_from_this(), generation = laterGeneration_, block = std::move(block)] {
        auto stream = weak.lock();
        if (stream && stream->laterGeneration_ == generation) block();
    });
}

void Stream::deliverLater(StreamEvent event) {
    performLater([this, event] { deliver(event); });
}

void Stream::cancelLaterEvents() { ++laterGeneration_; }

}  // namespace foundation
