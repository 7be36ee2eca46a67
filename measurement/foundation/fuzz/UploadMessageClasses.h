#pragma once
// The upload messages that the measurement foundation reaches by class name ("DAVPBEvent",
// "DAVPBEventParam"), registered for a fuzzer's whole run.

#include "measurement/wire/DAVPBEvent.h"
#include "measurement/wire/DAVPBEventParam.h"
#include "platform/runtime/ClassRegistry.h"

namespace measurementfuzz {

template <class Message>
void registerMessageClass(const char* name) {
    std::shared_ptr<runtime::Class> cls = runtime::Class::make<Message>(name);
    cls->addClassMethod<const NANOMessageClass*()>("messageClass", [] { return &Message::messageClass(); });
    runtime::registerClass(cls);
}

inline void registerEventMessageClasses() {
    registerMessageClass<DAVPBEvent>("DAVPBEvent");
    registerMessageClass<DAVPBEventParam>("DAVPBEventParam");
}

}  // namespace measurementfuzz
