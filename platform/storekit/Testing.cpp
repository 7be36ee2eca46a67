// storekit's test reset: the default payment queue without observers and an empty catalogue.
#include "platform/foundation/ResetRegistry.h"
#include "platform/storekit/SKPaymentQueue.h"
#include "platform/storekit/SKProductsRequest.h"

namespace storekit {
namespace {

void resetForTesting() {
    SKPaymentQueue::resetForTesting();
    SKProductCatalogue::resetForTesting();
}

const foundation::ResetRegistry::Registrar registeredStoreKitReset(foundation::ResetRegistry::Layer::StoreKit,
                                                                   &resetForTesting);

}  // namespace
}  // namespace storekit
