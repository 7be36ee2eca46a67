/*
 * Registers a runtime class whose one operation finds another class's shared instance by name, so
 * that nothing here depends on the reporter's own type.
 */
#include "measurement/interface/VIZOScreenViewReporter.h"

#include "measurement/foundation/DAVInterop.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/runtime/LoadHook.h"

namespace {

const runtime::LoadHook registerVIZOScreenViewReporter([] {
    auto cls = std::make_shared<runtime::Class>("VIZOScreenViewReporter");
    cls->addClassMethod<runtime::Id()>(kDAVSharedInstanceSelector,
                                       [] { return VIZOScreenViewReporter::sharedInstance(); });
    runtime::registerClass(cls);
});

}  // namespace

runtime::Id VIZOScreenViewReporter::sharedInstance() {
    // Looked up afresh on each call; no answer is kept here.
    return DAVSharedInstanceOfClass(kDAVScreenViewReporterClassName);
}
