#include "platform/foundation/OpenSSLLibrary.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>

namespace foundation {

void prepareOpenSSL() {
    // The first initialisation decides whether the exit handler is registered; later
    // ones (libcurl's among them) only add what they need.
    static const bool prepared =
        OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_LOAD_CONFIG, nullptr) == 1;
    (void)prepared;
}

namespace {

// Prepared while the program loads as well, so that the set-up normally comes before
// anything else in the process touches OpenSSL.
const struct PreparedAtLoad {
    PreparedAtLoad() { prepareOpenSSL(); }
} preparedAtLoad;

}  // namespace

}  // namespace foundation
