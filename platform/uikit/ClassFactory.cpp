/*
 * Turns a class name into an object by finding the class in the runtime and invoking its "new"
 * operation.
 */
#include "platform/uikit/ClassFactory.h"

namespace uikit {

std::shared_ptr<runtime::Object> instantiateClassNamed(std::string_view name) {
    auto cls = runtime::classNamed(name);
    if (!cls || !cls->respondsTo(kNewInstanceSelector)) return nullptr;
    return cls->invoke<runtime::Id()>(kNewInstanceSelector);
}

}  // namespace uikit
