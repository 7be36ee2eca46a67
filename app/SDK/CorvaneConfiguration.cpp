// The verification framework sends the customer's answers to the central service whose
// base URL the settings store holds.

#include "app/Network/EndPoint/URLConstants.h"
#include "platform/corvane/CorvaneSDK.h"
#include "platform/runtime/LoadHook.h"

namespace {

const runtime::LoadHook configureCorvane([] {
    corvane::CorvaneSDK::setCentralServiceBaseURLProvider([] { return URLConstants().getKernhausURL(); });
});

}  // namespace
