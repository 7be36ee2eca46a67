// Decodes arbitrary bytes as a stored event message, rebuilds the event from it and
// encodes it again. Nothing may crash; an event that comes back must encode, and its
// message must give the same event again.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "measurement/foundation/DAVEvent.h"
#include "measurement/foundation/fuzz/Check.h"
#include "measurement/foundation/fuzz/ScratchContainer.h"
#include "measurement/foundation/fuzz/UploadMessageClasses.h"
#include "measurement/wire/DAVPBEvent.h"

using measurementfuzz::check;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    measurementfuzz::useScratchContainer("event-proto-fuzzer");
    measurementfuzz::registerEventMessageClasses();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto stored = DAVPBEvent::initWithBuffer(foundation::Data(data, data + size));
    if (auto event = DAVEvent::initWithEventProto(stored)) {
        auto message = event->protoEvent();
        check(message && message->protoBuffer(), "an event encodes");
        auto again = DAVEvent::initWithEventProto(message);
        check(again && again->name() == event->name() && again->origin() == event->origin() &&
                  again->parameters().size() == event->parameters().size(),
              "the message gives the same event");
    }
    measurementfuzz::waitForReports();
    return 0;
}
