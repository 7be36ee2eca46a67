#pragma once
// The platform's advertising-identifier manager, as a double the foundation's wrapper finds by
// name ("ASIdentifierManager"): registered while a ScopedAdvertisingManager lives, its shared
// manager answers with the fields of the FakeAdvertisingManager behind `->`.

#include <memory>

#include "platform/foundation/UUID.h"
#include "platform/runtime/ClassRegistry.h"

namespace vedtest::measurement {

struct FakeAdvertisingManager : runtime::Object {
    bool trackingEnabled = true;
    foundation::UUID identifier{foundation::UUID::Bytes{}};
};

class ScopedAdvertisingManager {
public:
    ScopedAdvertisingManager() {
        class_->addClassMethod<runtime::Id()>("sharedManager", [manager = manager_] { return manager; });
        class_->addInstanceMethod<FakeAdvertisingManager, bool()>(
            "isAdvertisingTrackingEnabled", [](FakeAdvertisingManager& self) { return self.trackingEnabled; });
        class_->addInstanceMethod<FakeAdvertisingManager, foundation::UUID()>(
            "advertisingIdentifier", [](FakeAdvertisingManager& self) { return self.identifier; });
    }

    FakeAdvertisingManager* operator->() const { return manager_.get(); }

private:
    const std::shared_ptr<FakeAdvertisingManager> manager_ = std::make_shared<FakeAdvertisingManager>();
    const runtime::ScopedClass class_{runtime::Class::make<FakeAdvertisingManager>("ASIdentifierManager")};
};

}  // namespace vedtest::measurement
