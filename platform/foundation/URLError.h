#pragma once
// The platform's URL-loading errors: domain "NSURLErrorDomain", its codes and their
// localized descriptions. An error made by urlError() carries the description and,
// when known, the failing URL's text under NSErrorFailingURLStringKey.

#include <string>

#include "platform/foundation/Error.h"

namespace foundation {

inline constexpr const char* NSURLErrorDomain = "NSURLErrorDomain";
inline constexpr const char* NSErrorFailingURLStringKey = "NSErrorFailingURLStringKey";

enum URLErrorCode : long {
    NSURLErrorUnknown = -1,
    NSURLErrorCancelled = -999,
    NSURLErrorBadURL = -1000,
    NSURLErrorTimedOut = -1001,
    NSURLErrorUnsupportedURL = -1002,
    NSURLErrorCannotFindHost = -1003,
    NSURLErrorCannotConnectToHost = -1004,
    NSURLErrorNetworkConnectionLost = -1005,
    NSURLErrorHTTPTooManyRedirects = -1007,
    NSURLErrorNotConnectedToInternet = -1009,
    NSURLErrorBadServerResponse = -1011,
    NSURLErrorDataLengthExceedsMaximum = -1103,
    NSURLErrorCannotCreateFile = -3000,
    NSURLErrorSecureConnectionFailed = -1200,
    NSURLErrorServerCertificateUntrusted = -1202,
};

// The platform's localized description of a code ("unknown error" for codes it has none for here).
std::string urlErrorDescription(long code);

ErrorPtr urlError(long code, const std::string& failingURL = {});

}  // namespace foundation
