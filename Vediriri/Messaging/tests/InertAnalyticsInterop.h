#pragma once
// The part of the analytics connector that messaging never uses, answering as a connector
// without conditional user properties or listeners does; test doubles add the two
// operations messaging calls.

#include "Vediriri/Core/ZOROzaredideInterop.h"

namespace vedtest::messaging {

struct InertAnalyticsInterop : ZOROzaredideInterop {
    void setConditionalUserProperty(const runtime::Id&) override {}
    void clearConditionalUserProperty(const std::string&, const std::string&, const foundation::Dictionary&) override {}
    std::optional<foundation::Array> conditionalUserProperties(const std::string&, const std::string&) override {
        return std::nullopt;
    }
    long maxUserProperties(const std::string&) override { return -1; }
    void registerAnalyticsListener(std::shared_ptr<ZOROzaredideInteropListener>, const std::string&) override {}
    void unregisterAnalyticsListenerWithOrigin(const std::string&) override {}
};

}  // namespace vedtest::messaging
