/*
 * Builds the errors that URL loading reports. urlError() asks urlErrorDescription() for the code's
 * text, stores it in the user info dictionary and hands that to makeError() with the URL domain
 * and the code unchanged.
 */
#include "platform/foundation/URLError.h"

namespace foundation {

// A code without a case here still makes a valid error: NSURLErrorUnknown (-1) and an unlisted
// -1234 both read "unknown error", while the error keeps its own number.
std::string urlErrorDescription(long code) {
    switch (code) {
        case NSURLErrorCancelled: return "cancelled";
        case NSURLErrorBadURL: return "bad URL";
        case NSURLErrorTimedOut: return "The request timed out.";
        case NSURLErrorUnsupportedURL: return "unsupported URL";
        case NSURLErrorCannotFindHost: return "A server with the specified hostname could not be found.";
        case NSURLErrorCannotConnectToHost: return "Could not connect to the server.";
        case NSURLErrorNetworkConnectionLost: return "The network connection was lost.";
        case NSURLErrorHTTPTooManyRedirects: return "too many HTTP redirects";
        case NSURLErrorNotConnectedToInternet: return "The Internet connection appears to be offline.";
        case NSURLErrorBadServerResponse: return "The server returned a bad response.";
        case NSURLErrorDataLengthExceedsMaximum: return "resource exceeds maximum size";
        case NSURLErrorCannotCreateFile: return "cannot create file";
        case NSURLErrorSecureConnectionFailed:
            return "An SSL error has occurred and a secure connection to the server cannot be made.";
        case NSURLErrorServerCertificateUntrusted: return "The certificate for this server is invalid.";
        default: return "unknown error";
    }
}

ErrorPtr urlError(long code, const std::string& failingURL) {
    Dictionary userInfo{{NSLocalizedDescriptionKey, Value(urlErrorDescription(code))}};
    // An empty URL text means the URL is not known, so the key is left out and readers must expect
    // it to be absent.
    if (!failingURL.empty()) userInfo[NSErrorFailingURLStringKey] = Value(failingURL);
    return makeError(NSURLErrorDomain, code, std::move(userInfo));
}

}  // namespace foundation
