#pragma once
// The protocols around the component container.
//
// VEDLibrary is adopted by the class side of every library of the SDK: a runtime class
// (reachable by name) that declares the protocol "VEDLibrary", answers
// "componentsToRegister" and may answer "configureWithApp:". VEDLibrary::adopt gives a
// runtime class exactly that shape:
//
//   auto cls = runtime::Class::make<Messaging>("VEDMessaging");
//   VEDLibrary::adopt(*cls, [] { return std::vector{VEDComponent::componentWithProtocol(...)}; },
//                     [](std::shared_ptr<VAVIze> app) { ... });
//
// VEDComponentLifecycleMaintainer is adopted by component instances that want to hear
// that their app is about to be deleted.

#include <functional>
#include <memory>
#include <vector>

#include "Vediriri/Core/VEDComponent.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Protocol.h"

class VAVIze;

struct VEDLibrary {
    static constexpr const char* kProtocolName = "VEDLibrary";
    static constexpr const char* kComponentsToRegisterSelector = "componentsToRegister";
    static constexpr const char* kConfigureWithAppSelector = "configureWithApp:";
    using ComponentsToRegister = std::vector<std::shared_ptr<VEDComponent>>();
    using ConfigureWithApp = void(std::shared_ptr<VAVIze>);

    static runtime::Protocol protocol() { return runtime::Protocol(kProtocolName); }

    static void adopt(runtime::Class& cls, std::function<ComponentsToRegister> componentsToRegister,
                      std::function<ConfigureWithApp> configureWithApp = {}) {
        cls.addProtocol(kProtocolName);
        cls.addClassMethod<ComponentsToRegister>(kComponentsToRegisterSelector, std::move(componentsToRegister));
        if (configureWithApp)
            cls.addClassMethod<ConfigureWithApp>(kConfigureWithAppSelector, std::move(configureWithApp));
    }
};

class VEDComponentLifecycleMaintainer {
public:
    virtual ~VEDComponentLifecycleMaintainer() = default;
    virtual void appWillBeDeleted(std::shared_ptr<VAVIze> app) = 0;

    static runtime::Protocol protocol() {
        return runtime::Protocol::of<VEDComponentLifecycleMaintainer>("VEDComponentLifecycleMaintainer");
    }
};
