#pragma once
// The request layer's printed lines, through the app's print().

#include "app/Network/ParameterEncoder.h"
#include "platform/foundation/URLRequest.h"

// "Request:: " and the request's description (its URL).
void printBuiltRequest(const foundation::URLRequest& request);

// The framed summary of a request about to be sent: a line of 30 "#", "URL: " with the
// absolute URL and its query, "Paramters: " with the entries, "Method: " with the
// method, and the 30 "#" again.
void printRequestSummary(const foundation::URLRequest& request, const Parameters& parameters);
