#pragma once
// VAVIzeAssociationRegistration: one object per host and key, made on first request by a
// creation block and kept in a registry attached to the host (released with it).
//
// The whole request runs under one process-wide recursive lock, the creation block
// included: other threads wait, a nested request from inside a block for another host
// or key proceeds, and a nested request for the same host and key raises an exception
// named "Reentering registeredObjectWithHost:key:creationBlock: not allowed" with the
// reason "host: <host> key: <key>". That key stays marked, so later requests for it
// raise the same way; a block that raises leaves its key marked too. A block returning
// null leaves the key empty (the next request runs a block again).

#include <functional>
#include <memory>
#include <string>
#include <typeindex>

#include "platform/runtime/Object.h"

class VAVIzeAssociationRegistration {
public:
    // A registered object of another type than T reads as null.
    template <class T>
    static std::shared_ptr<T> registeredObjectWithHost(const runtime::Object& host, const std::string& key,
                                                       const std::function<std::shared_ptr<T>()>& creationBlock) {
        return std::static_pointer_cast<T>(registeredObject(
            host, key, typeid(T), [&creationBlock] { return std::static_pointer_cast<void>(creationBlock()); }));
    }

private:
    static std::shared_ptr<void> registeredObject(const runtime::Object& host, const std::string& key,
                                                  std::type_index type,
                                                  const std::function<std::shared_ptr<void>()>& creationBlock);
};
