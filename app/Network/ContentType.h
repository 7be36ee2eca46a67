#pragma once
// The content type the request encoders give a request that names none.

#include "platform/foundation/URLRequest.h"

// Sets "Content-Type" to "application/json" unless the request has that header already.
void setContentTypeIfMissing(foundation::URLRequest& urlRequest);
