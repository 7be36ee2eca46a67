#pragma once
// VEDComponentType: how libraries look up the object that provides a protocol in a
// container (null container: null).

#include <memory>

#include "Vediriri/Core/VEDComponentContainer.h"

class VEDComponentType {
public:
    static runtime::Id instanceForProtocol(const runtime::Protocol& protocol,
                                           const std::shared_ptr<VEDComponentContainer>& container) {
        return container ? container->instanceForProtocol(protocol) : nullptr;
    }

    // The same, as the protocol's C++ type (null when the instance does not adopt it).
    template <class P>
    static std::shared_ptr<P> instanceForProtocol(const runtime::Protocol& protocol,
                                                  const std::shared_ptr<VEDComponentContainer>& container) {
        return std::dynamic_pointer_cast<P>(instanceForProtocol(protocol, container));
    }
};
