/*
 * Runs a client TLS session over a socket through a custom OpenSSL BIO whose reads and writes are
 * non-blocking recv and send calls. makeTlsClient builds the session and attaches a SocketBioState
 * to the BIO. The BIO callbacks record the last errno and the peer's first bytes there, and the
 * error functions read them back after a failed call to tell certificate, socket and protocol
 * failures apart. The OpenSSL error queue is emptied along the way, so one failure's entries do
 * not colour the next.
 */
#include "platform/foundation/detail/TlsClient.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/foundation/CocoaErrors.h"
#include "platform/foundation/OpenSSLLibrary.h"
#include "platform/foundation/Stream.h"

namespace foundation::detail {
namespace {

// How many of the peer's first bytes a failed handshake's error shows.
constexpr size_t kPeerBytesShown = 64;

// What the socket BIO keeps: the descriptor, the errno of its last failed call and the first bytes the peer sent.
struct SocketBioState {
    // Borrowed: freeing the BIO deletes this state but leaves the descriptor open.
    int fd;
    // Set back to 0 by each send or recv that succeeds, including a recv that meets the end of the
    // stream.
    int lastErrno = 0;
    std::string firstBytes;
};

SocketBioState* bioState(BIO* bio) { return static_cast<SocketBioState*>(BIO_get_data(bio)); }

// EINTR counts as well: an interrupted call has failed nothing and only needs repeating.
bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// Sends what the socket takes now. The retry flag makes OpenSSL report "want write" instead of a
// fatal error when the socket is full, so it must be cleared first, or an earlier call's flag
// would hide a real failure.
int socketBioWrite(BIO* bio, const char* data, int length) {
    BIO_clear_retry_flags(bio);
    auto* state = bioState(bio);
    ssize_t sent = ::send(state->fd, data, size_t(length), MSG_NOSIGNAL | MSG_DONTWAIT);
    state->lastErrno = 0;
    if (sent < 0) {
        state->lastErrno = errno;
        if (wouldBlock(errno)) BIO_set_retry_write(bio);
    }
    return int(sent);
}

int socketBioRead(BIO* bio, char* data, int length) {
    BIO_clear_retry_flags(bio);
    auto* state = bioState(bio);
    // MSG_DONTWAIT keeps this call from blocking whatever mode the descriptor itself is in.
    ssize_t received = ::recv(state->fd, data, size_t(length), MSG_DONTWAIT);
    state->lastErrno = 0;
    if (received < 0) {
        state->lastErrno = errno;
        if (wouldBlock(errno)) BIO_set_retry_read(bio);
    } else if (state->firstBytes.size() < kPeerBytesShown) {
        // Tops the sample up to its limit: with 60 bytes held and 10 received, only 4 more are
        // kept.
        state->firstBytes.append(data, std::min(size_t(received), kPeerBytesShown - state->firstBytes.size()));
    }
    return int(received);
}

// Writes go straight to the socket, so a flush has nothing to do, but it must report success
// because OpenSSL flushes during the handshake and stops if that fails. Other control commands
// answer 0, unsupported.
long socketBioControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int socketBioCreate(BIO* bio) {
    // OpenSSL refuses to read or write through a BIO not marked as initialised. The state itself
    // is attached later, in makeTlsClient.
    BIO_set_init(bio, 1);
    return 1;
}

int socketBioDestroy(BIO* bio) {
    delete bioState(bio);
    BIO_set_data(bio, nullptr);
    return 1;
}

const BIO_METHOD* socketBioMethod() {
    // Made once and never freed: sessions on any thread may use it until the process ends.
    static const BIO_METHOD* method = [] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "ved socket");
        BIO_meth_set_write(made, socketBioWrite);
        BIO_meth_set_read(made, socketBioRead);
        BIO_meth_set_ctrl(made, socketBioControl);
        BIO_meth_set_create(made, socketBioCreate);
        BIO_meth_set_destroy(made, socketBioDestroy);
        return made;
    }();
    return method;
}

ErrorPtr failure(long code, std::string description) {
    return std::make_shared<Error>(Error::withDescription(NSOSStatusErrorDomain, code, std::move(description)));
}

// Bytes from the peer as a line may show them: printable ASCII as it is, in quotes, anything else escaped, so no
// control byte reaches a terminal.
std::string quotedBytes(std::string_view bytes) {
    std::string text = "\"";
    // Unsigned, so bytes from 0x80 up stay positive and the shift below gives a digit index of 0
    // to 15.
    for (unsigned char byte : bytes) {
        // Escaping the quote and the backslash keeps the text unambiguous: a bare quote can only
        // be the closing one.
        if (byte == '"' || byte == '\\') {
            text += '\\';
            text += char(byte);
        } else if (byte == '\r') {
            text += "\\r";
        } else if (byte == '\n') {
            text += "\\n";
        } else if (byte >= 0x20 && byte < 0x7f) {
            text += char(byte);
        } else {
            static constexpr char kDigits[] = "0123456789abcdef";
            // Two digits always follow, so byte 0x05 reads \x05.
            text += "\\x";
            text += kDigits[byte >> 4];
            text += kDigits[byte & 0xf];
        }
    }
    return text + "\"";
}

// What the peer sent on the connection, as far as a handshake's error shows it: the bytes TLS read, then those
// still waiting on the socket.
std::string peerBytesText(SocketBioState& state) {
    std::string bytes = state.firstBytes;
    // One byte beyond the limit, so that a longer reply can be told from one of exactly 64 bytes
    // and marked with "...".
    char waiting[kPeerBytesShown + 1];
    // MSG_PEEK leaves the bytes on the socket, so building an error message consumes no input.
    const ssize_t peeked = ::recv(state.fd, waiting, sizeof waiting, MSG_PEEK | MSG_DONTWAIT);
    if (peeked > 0) bytes.append(waiting, size_t(peeked));
    if (bytes.empty()) return "the peer sent nothing";
    const bool more = bytes.size() > kPeerBytesShown;
    if (more) bytes.resize(kPeerBytesShown);
    return "the peer sent " + quotedBytes(bytes) + (more ? "..." : "");
}

// Takes the oldest queued error, which is nearest the cause, and drops the rest. The queue belongs
// to the thread, and leftovers would confuse SSL_get_error after a later call.
std::string openSslErrorText() {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (!code) return "TLS failure";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

}  // namespace

bool isIPAddressLiteral(const std::string& host) {
    // The 16 bytes of an IPv6 address also hold the 4 that inet_pton writes for IPv4.
    in6_addr address;
    return inet_pton(AF_INET, host.c_str(), &address) == 1 || inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

SslPtr makeTlsClient(int fd, const std::string& host, ErrorPtr* error) {
    prepareOpenSSL();
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (!context) {
        *error = failure(errSSLClosedAbort, openSslErrorText());
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    SSL_CTX_set_options(context.get(), SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
    // A write may finish with only part of the data taken, and a retried write may pass the same
    // bytes from another address, so callers need not pin their buffer.
    SSL_CTX_set_mode(context.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_default_verify_paths(context.get());
    // An empty variable counts as unset.
    if (const char* caFile = std::getenv(kTlsCAFileVariable); caFile && *caFile) {
        SSL_CTX_load_verify_locations(context.get(), caFile, nullptr);
    }
    ERR_clear_error();  // a missing system store or CA file only means less trust
    // For a client this makes the handshake itself fail when the certificate does not verify.
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);

    SslPtr ssl(SSL_new(context.get()));  // holds its own reference to the context
    if (!ssl) {
        *error = failure(errSSLClosedAbort, openSslErrorText());
        return nullptr;
    }
    if (isIPAddressLiteral(host)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl.get(), host.c_str());
        // The server name sent above only tells the peer which certificate to offer; this call is
        // what makes verification compare the name.
        SSL_set1_host(ssl.get(), host.c_str());
    }
    BIO* bio = BIO_new(socketBioMethod());
    if (!bio) {
        *error = failure(errSSLClosedAbort, openSslErrorText());
        return nullptr;
    }
    BIO_set_data(bio, new SocketBioState{fd});
    // The session now owns the BIO, and with it the state, so SSL_free releases all three. One BIO
    // serves both directions and needs just one reference.
    SSL_set_bio(ssl.get(), bio, bio);
    // Selects the client role, so the handshake can also be started by a first read or write.
    SSL_set_connect_state(ssl.get());
    return ssl;
}

int tlsSocketErrno(SSL* ssl) {
    // The read BIO is the write BIO too, so this errno covers failed sends as well.
    BIO* bio = SSL_get_rbio(ssl);
    return bio ? bioState(bio)->lastErrno : 0;
}

ErrorPtr tlsError(SSL* ssl, int sslError) {
    // Checked first, because a rejected certificate also surfaces as a general protocol error,
    // which would hide the reason.
    if (SSL_get_verify_result(ssl) != X509_V_OK) {
        std::string reason = X509_verify_cert_error_string(SSL_get_verify_result(ssl));
        ERR_clear_error();
        return failure(errSSLXCertChainInvalid, reason);
    }
    // An end of stream leaves the errno at 0 and so falls through to the general error below.
    if (sslError == SSL_ERROR_SYSCALL && tlsSocketErrno(ssl)) {
        ERR_clear_error();
        return std::make_shared<Error>(posixError(tlsSocketErrno(ssl)));
    }
    return failure(errSSLClosedAbort, openSslErrorText());
}

// Only the general failure gains the peer's bytes; certificate and POSIX errors already name their
// cause. A plain-text server, for example, shows up by the start of its reply.
ErrorPtr tlsHandshakeError(SSL* ssl, int sslError) {
    ErrorPtr error = tlsError(ssl, sslError);
    if (error->domain != NSOSStatusErrorDomain || error->code != errSSLClosedAbort) return error;
    BIO* bio = SSL_get_rbio(ssl);
    const std::string peer = bio ? peerBytesText(*bioState(bio)) : "";
    // The reason comes from the first error's description, since tlsError has already emptied
    // OpenSSL's queue.
    return failure(errSSLClosedAbort,
                   "TLS handshake failed (" + error->localizedDescription() + ")" + (peer.empty() ? "" : "; " + peer));
}

}  // namespace foundation::detail
