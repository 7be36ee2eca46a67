// The product classes reachable by name, for code that checks what the store offers.
#include "platform/storekit/SKProduct.h"

#include "platform/runtime/ClassRegistry.h"
#include "platform/runtime/LoadHook.h"

namespace storekit {
namespace {

// Each class object gets its operations before registerClass makes it findable, so a lookup by
// name does not meet a half-filled class. The accessors return the fields by value, so a caller
// gets a copy of a string, price or locale.
const runtime::LoadHook registerProductClasses([] {
    auto product = runtime::Class::make<SKProduct>("SKProduct");
    product->addInstanceMethod<SKProduct, std::string()>("productIdentifier",
                                                         [](SKProduct& self) { return self.productIdentifier; });
    product->addInstanceMethod<SKProduct, std::optional<foundation::DecimalNumber>()>(
        "price", [](SKProduct& self) { return self.price; });
    product->addInstanceMethod<SKProduct, foundation::Locale()>("priceLocale",
                                                                [](SKProduct& self) { return self.priceLocale; });
    product->addInstanceMethod<SKProduct, std::optional<std::string>()>(
        "localizedTitle", [](SKProduct& self) { return self.localizedTitle; });
    product->addInstanceMethod<SKProduct, runtime::Id()>("introductoryPrice", [](SKProduct& self) -> runtime::Id {
        // The field points to a const discount while runtime::Id takes a non-const object, hence
        // the cast. Nothing is copied: the caller shares the product's own discount and must not
        // change it. A product without an offer answers null, as casting an empty pointer gives an
        // empty one.
        return std::const_pointer_cast<SKProductDiscount>(self.introductoryPrice);
    });
    runtime::registerClass(product);

    auto discount = runtime::Class::make<SKProductDiscount>("SKProductDiscount");
    discount->addInstanceMethod<SKProductDiscount, std::optional<foundation::DecimalNumber>()>(
        "price", [](SKProductDiscount& self) { return self.price; });
    // Answered as the plain number instead of the enum, so FreeTrial comes back as 2.
    discount->addInstanceMethod<SKProductDiscount, unsigned long()>(
        "paymentMode", [](SKProductDiscount& self) { return static_cast<unsigned long>(self.paymentMode); });
    runtime::registerClass(discount);
});

}  // namespace
}  // namespace storekit
