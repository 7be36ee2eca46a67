#pragma once
// Classes that the platform creates by name (the application delegate named to
// UIApplicationMain, a scene delegate named in the scene manifest, a controller named
// in an interface file) are registered with the runtime together with a class
// operation "new" that answers a new instance.

#include <memory>
#include <string>
#include <string_view>

#include "platform/runtime/ClassRegistry.h"

namespace uikit {

inline constexpr const char* kNewInstanceSelector = "new";

// Registers T under the name with its "new" operation; answers the class.
template <class T>
std::shared_ptr<runtime::Class> registerCreatableClass(std::string name) {
    std::shared_ptr<runtime::Class> cls = runtime::Class::make<T>(std::move(name));
    cls->addClassMethod<runtime::Id()>(kNewInstanceSelector, [] { return runtime::Id(std::make_shared<T>()); });
    runtime::registerClass(cls);
    return cls;
}

// A new instance of the class of that name; null when no such class is registered or
// it cannot create instances.
std::shared_ptr<runtime::Object> instantiateClassNamed(std::string_view name);

}  // namespace uikit
