// The upload messages the measurement foundation reaches by class name (events, their
// parameters and user properties), registered at load: the engine's intake and its metadata
// builder make them through the foundation, which cannot link the message library.

#include "measurement/foundation/DAVInterop.h"
#include "measurement/wire/DAVPBEvent.h"
#include "measurement/wire/DAVPBEventParam.h"
#include "measurement/wire/DAVPBUserAttribute.h"

namespace {

template <class Message>
void registerUploadMessageClass(const char* name) {
    std::shared_ptr<runtime::Class> cls = runtime::Class::make<Message>(name);
    cls->addClassMethod<const NANOMessageClass*()>(kDAVMessageClassSelector, [] { return &Message::messageClass(); });
    runtime::registerClass(cls);
}

struct UploadMessageClassesRegistrar {
    UploadMessageClassesRegistrar() {
        registerUploadMessageClass<DAVPBEvent>(kDAVPBEventClassName);
        registerUploadMessageClass<DAVPBEventParam>(kDAVPBEventParamClassName);
        registerUploadMessageClass<DAVPBUserAttribute>(kDAVPBUserAttributeClassName);
    }
};
const UploadMessageClassesRegistrar registeredUploadMessageClasses;

}  // namespace
