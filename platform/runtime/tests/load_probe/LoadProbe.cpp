// Linked whole into the runtime tests, which never refer to anything here: the class
// it registers can only exist because the hook ran when the image loaded.
#include "platform/runtime/ClassRegistry.h"
#include "platform/runtime/LoadHook.h"

namespace {

const runtime::LoadHook registerProbe([] {
    auto cls = std::make_shared<runtime::Class>("RuntimeLoadProbe");
    cls->addClassMethod<int()>("answer", [] { return 42; });
    runtime::registerClass(cls);
});

}  // namespace
