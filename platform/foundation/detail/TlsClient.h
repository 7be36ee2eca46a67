#pragma once
// The client side of TLS for the socket stream pair (Stream.h): a non-blocking OpenSSL
// session over a connected socket, with peer verification always on.
//
// Trust: the system's default store plus every certificate in the PEM file named by the
// environment variable VED_TLS_CA_FILE (read when the session is made; a file that cannot
// be read adds nothing). The host must match the peer certificate: a host name by its DNS
// names (and goes out as SNI), an IP address by its IP addresses (TLS allows no SNI for
// it). TLS 1.2 or later, no renegotiation; a peer that closes without close_notify ends
// the stream like one that sends it (frames carry their own lengths).
//
// Socket I/O goes through send/recv with MSG_NOSIGNAL: a peer that resets the connection
// yields an error, never SIGPIPE.

#include <openssl/ssl.h>

#include <memory>
#include <string>

#include "platform/foundation/Error.h"

namespace foundation::detail {

inline constexpr const char* kTlsCAFileVariable = "VED_TLS_CA_FILE";

struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using SslPtr = std::unique_ptr<SSL, SslFree>;

// A session over `fd` (which must outlive it) for `host`, ready for SSL_connect; null
// and `error` filled when OpenSSL cannot make one.
SslPtr makeTlsClient(int fd, const std::string& host, ErrorPtr* error);

// The error of a failed SSL call: an untrusted or mismatched certificate gives
// NSOSStatusErrorDomain errSSLXCertChainInvalid, a failed socket call its POSIX error,
// anything else errSSLClosedAbort.
ErrorPtr tlsError(SSL* ssl, int sslError);

// tlsError for a failed SSL_connect; where that is errSSLClosedAbort (the peer speaks no TLS, or not ours), the
// description reads "TLS handshake failed (<reason>); the peer sent <its first bytes, quoted and escaped>" or
// "...; the peer sent nothing": the bytes TLS read and those still waiting on the socket, at most 64.
ErrorPtr tlsHandshakeError(SSL* ssl, int sslError);

// The errno of the session's last failed socket call (0 for none).
int tlsSocketErrno(SSL* ssl);

bool isIPAddressLiteral(const std::string& host);

}  // namespace foundation::detail
