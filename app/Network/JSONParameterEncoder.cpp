/*
 * Serialises the parameters before touching the request, so the body and header are set only from
 * a finished text.
 */
#include "app/Network/JSONParameterEncoder.h"

#include "app/Console.h"
#include "app/Network/ContentType.h"
#include "platform/foundation/Error.h"

void JSONParameterEncoder::encode(foundation::URLRequest& urlRequest, const Parameters& parameters) {
    foundation::Error error;
    auto json = foundation::Value(parameters).toJSON(foundation::JSONWriteOptions{.prettyPrinted = true}, &error);
    if (!json) {
        print(error.description());
        // Also drops a body the request already had, so no older content goes out in place of
        // these parameters.
        urlRequest.setHTTPBody(std::nullopt);
        return;
    }
    urlRequest.setHTTPBody(foundation::Data(json->begin(), json->end()));
    setContentTypeIfMissing(urlRequest);
}
