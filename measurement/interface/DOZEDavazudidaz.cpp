/*
 * Registers the class with the runtime, so that a library which knows only its name can reach the
 * engine.
 */
#include "measurement/interface/DOZEDavazudidaz.h"

#include "measurement/foundation/DAVInterop.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/runtime/LoadHook.h"

namespace {

const runtime::LoadHook registerDOZEDavazudidaz([] {
    auto cls = std::make_shared<runtime::Class>("DOZEDavazudidaz");
    cls->addClassMethod<runtime::Id()>(kDAVSharedInstanceSelector,
                                       []() -> runtime::Id { return DOZEDavazudidaz::sharedInstance(); });
    runtime::registerClass(cls);
});

}  // namespace

std::shared_ptr<DAVMeasurement> DOZEDavazudidaz::sharedInstance() {
    // The engine is asked for only after the check passes, so an early caller gets null.
    return DAVMeasurement::hasSharedInstance() ? DAVMeasurement::sharedInstance() : nullptr;
}
