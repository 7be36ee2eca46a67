/*
 * Adds the JSON content type only where the caller has set none.
 */
#include "app/Network/ContentType.h"

void setContentTypeIfMissing(foundation::URLRequest& urlRequest) {
    if (!urlRequest.valueForHTTPHeaderField("Content-Type")) urlRequest.setValue("application/json", "Content-Type");
}
