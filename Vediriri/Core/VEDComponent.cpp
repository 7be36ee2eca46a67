/*
 * Factories that build shared dependencies and components, moving their arguments into the new
 * object, whose fields are const. The short component factory forwards to the full one.
 */
#include "Vediriri/Core/VEDComponent.h"

std::shared_ptr<VEDDependency> VEDDependency::dependencyWithProtocol(runtime::Protocol protocol, bool isRequired) {
    return std::make_shared<VEDDependency>(std::move(protocol), isRequired);
}

std::shared_ptr<VEDComponent> VEDComponent::componentWithProtocol(runtime::Protocol protocol,
                                                                  VEDComponentCreationBlock creationBlock) {
    return componentWithProtocol(std::move(protocol), VEDInstantiationTimingLazy, {}, std::move(creationBlock));
}

std::shared_ptr<VEDComponent> VEDComponent::componentWithProtocol(
    runtime::Protocol protocol, long instantiationTiming, std::vector<std::shared_ptr<VEDDependency>> dependencies,
    VEDComponentCreationBlock creationBlock) {
    // Nothing is checked here: an empty creation block is stored as it is, and
    // VEDComponentContainer answers null for it.
    return std::make_shared<VEDComponent>(std::move(protocol), instantiationTiming, std::move(dependencies),
                                          std::move(creationBlock));
}
