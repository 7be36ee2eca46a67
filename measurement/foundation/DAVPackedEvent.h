#pragma once
// DAVPackedEvent: an event on its way to the engine's worker queue, held in one block of
// bytes (its origin, name, times and parameters) instead of the dozen allocations an event
// takes (a map node and a shared value per parameter), so that a backlog of logged events
// waiting to be stored costs a fraction of the memory.
//
// Packing keeps every field exactly: times and double values bit for bit, 64-bit integers
// and strings as they are. unpack() makes an equal event without validating or normalising
// it again (it was both when it was packed); each call makes a new one. An event holding a
// parameter that is not a measurement value (DAVValue.h) whose contents are of its own kind
// is kept whole instead, and unpack() answers that very event.
//
// Made on one thread and unpacked on another after a hand-off (a queued block); not for use
// from two threads at once.

#include <memory>

class DAVEvent;

class DAVPackedEvent {
public:
    explicit DAVPackedEvent(std::shared_ptr<DAVEvent> event);

    std::shared_ptr<DAVEvent> unpack() const;
    // Whether the event went into bytes (else it is kept whole).
    bool isPackedForTesting() const { return bytes_ != nullptr; }

private:
    std::shared_ptr<const char[]> bytes_;
    std::shared_ptr<DAVEvent> whole_;
};
