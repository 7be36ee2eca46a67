#pragma once
// The platform's search-ad attribution client, reached by class name ("ADClient") through
// the runtime registry, so that the app need not link it. Where no such class is
// registered there is no client.
//
// The class and the signatures its operations are registered with:
// - class "sharedClient" runtime::Id(): the client's shared instance;
// - instance "requestAttributionDetailsWithBlock:" void(DAVSearchAdDetailsHandler);
// - instance "lookupAdConversionDetails:" void(DAVSearchAdConversionDetailsHandler);
// - instance "determineAppInstallationAttributionWithCompletionHandler:"
//   void(DAVSearchAdAttributionHandler).
// The client answers when it likes, on a thread of its choosing, at most once per request.

#include <functional>
#include <memory>
#include <optional>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"
#include "platform/time/Date.h"

inline constexpr const char kDAVSearchAdClientClassName[] = "ADClient";
inline constexpr const char kDAVSearchAdClientSharedClientSelector[] = "sharedClient";
inline constexpr const char kDAVSearchAdClientDetailsSelector[] = "requestAttributionDetailsWithBlock:";
inline constexpr const char kDAVSearchAdClientConversionDetailsSelector[] = "lookupAdConversionDetails:";
inline constexpr const char kDAVSearchAdClientAttributionSelector[] =
    "determineAppInstallationAttributionWithCompletionHandler:";

// The attribution details (nothing for none; a dictionary of one entry per details version,
// each a dictionary of "iad-..." keys), or the error of a failed request.
using DAVSearchAdDetailsHandler =
    std::function<void(std::optional<foundation::Dictionary> details, std::shared_ptr<foundation::Error> error)>;
// When the app was bought and when the ad was seen (nothing for unknown).
using DAVSearchAdConversionDetailsHandler =
    std::function<void(std::optional<foundation::Date> purchaseDate, std::optional<foundation::Date> impressionDate)>;
// Whether the installation came from a search ad.
using DAVSearchAdAttributionHandler = std::function<void(bool attributed)>;

// One handler per operation; only the one of the operation asked is ever called.
struct DAVSearchAdClientHandlers {
    DAVSearchAdDetailsHandler details;
    DAVSearchAdConversionDetailsHandler conversionDetails;
    DAVSearchAdAttributionHandler attribution;
};

// The client's shared instance, asked of the class once per process (the first call
// decides, from any thread); null when the class or its "sharedClient" is missing.
runtime::Id DAVSearchAdClientSharedInstance();

// Asks the client through the first of the three operations, in the order above, that its
// class implements with the signature above (an operation registered with another one
// counts as not implemented), and answers whether one was asked. Runs the operation on the
// caller's thread.
[[nodiscard]] bool DAVSearchAdClientRequestAttribution(const runtime::Id& client,
                                                       const DAVSearchAdClientHandlers& handlers);
