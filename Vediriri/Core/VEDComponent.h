#pragma once
// A component that a library class declares for the per-app component container: the
// protocol it provides, when the container creates it, its declared dependencies
// (kept for the library; the container never reads them) and its creation block.
//
// The creation block gets the container and a cacheable flag that starts as NO; it sets
// the flag to YES when the container may keep the object and hand the same one to every
// later request. It may return null.

#include <functional>
#include <memory>
#include <vector>

#include "platform/runtime/Object.h"
#include "platform/runtime/Protocol.h"

class VEDComponentContainer;

enum VEDInstantiationTiming : long {
    VEDInstantiationTimingLazy = 0,
    VEDInstantiationTimingAlwaysEager = 1,
    VEDInstantiationTimingEagerInDefaultApp = 2,  // lazy in other apps' containers
};

using VEDComponentCreationBlock = std::function<runtime::Id(VEDComponentContainer& container, bool* isCacheable)>;

class VEDDependency : public runtime::Object {
public:
    static std::shared_ptr<VEDDependency> dependencyWithProtocol(runtime::Protocol protocol, bool isRequired = true);

    VEDDependency(runtime::Protocol protocol, bool isRequired)
        : isRequired_(isRequired), protocol_(std::move(protocol)) {}

    bool isRequired() const { return isRequired_; }
    const runtime::Protocol& protocol() const { return protocol_; }

private:
    const bool isRequired_;
    const runtime::Protocol protocol_;
};

class VEDComponent : public runtime::Object {
public:
    // Lazy, without dependencies.
    static std::shared_ptr<VEDComponent> componentWithProtocol(runtime::Protocol protocol,
                                                               VEDComponentCreationBlock creationBlock);
    // Any other timing value behaves as lazy.
    static std::shared_ptr<VEDComponent> componentWithProtocol(runtime::Protocol protocol, long instantiationTiming,
                                                               std::vector<std::shared_ptr<VEDDependency>> dependencies,
                                                               VEDComponentCreationBlock creationBlock);

    VEDComponent(runtime::Protocol protocol, long instantiationTiming,
                 std::vector<std::shared_ptr<VEDDependency>> dependencies, VEDComponentCreationBlock creationBlock)
        : protocol_(std::move(protocol)), instantiationTiming_(instantiationTiming),
          dependencies_(std::move(dependencies)), creationBlock_(std::move(creationBlock)) {}

    const runtime::Protocol& protocol() const { return protocol_; }
    long instantiationTiming() const { return instantiationTiming_; }
    const std::vector<std::shared_ptr<VEDDependency>>& dependencies() const { return dependencies_; }
    const VEDComponentCreationBlock& creationBlock() const { return creationBlock_; }

private:
    const runtime::Protocol protocol_;
    const long instantiationTiming_;
    const std::vector<std::shared_ptr<VEDDependency>> dependencies_;
    const VEDComponentCreationBlock creationBlock_;
};
