#pragma once
// URLParameterEncoder: puts the parameters into the request URL's query, replacing any
// query the URL had, one item per entry (the value's text: a text unchanged, a number in
// decimal, a collection as its description).
//
// Names and values are percent-encoded exactly once ("%" and two upper-case hexadecimal
// digits per byte): values keep only what the URL-host set allows and a query value can
// carry as it is, so "&", "=", "[", "]" and "+" are escaped too ("+" travels as "%2B",
// which a server would otherwise read as a space). An empty dictionary, or a URL that
// cannot be split, leaves the URL unchanged; a request with a URL but without
// "Content-Type" gets "application/json". A request without a URL prints "missingURL" and
// is left unchanged.

#include "app/Network/ParameterEncoder.h"

struct URLParameterEncoder {
    static void encode(foundation::URLRequest& urlRequest, const Parameters& parameters);
};

static_assert(ParameterEncoder<URLParameterEncoder>);
