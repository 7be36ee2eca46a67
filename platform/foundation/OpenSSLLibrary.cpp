#include "platform/foundation/OpenSSLLibrary.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>

namespace foundation {

void prepareOpenSSL() {
    // The base set-up before the libraries load (below) has already turned the exit handler
    // off; this one adds the configuration and the TLS library, which need the environment.
    static const bool prepared = OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_LOAD_CONFIG, nullptr) == 1;
    (void)prepared;
}

namespace {

// The first initialisation of the process decides whether OpenSSL registers its exit
// handler, and a shared library may set OpenSSL up from its own load-time constructor (the
// test fakes' web-server library does), before any constructor of the program runs. The
// program's pre-initialisation functions run before every library's, so the base set-up
// happens there, without the configuration: the environment cannot be read yet.
void prepareBeforeTheLibraries(int, char**, char**) { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); }

using PreInitialisation = void (*)(int, char**, char**);
[[gnu::section(".preinit_array"), gnu::used]] const PreInitialisation preparedBeforeTheLibraries =
    prepareBeforeTheLibraries;

// Prepared while the program loads as well, so that the whole set-up normally comes before
// anything else in the process uses OpenSSL.
const struct PreparedAtLoad {
    PreparedAtLoad() { prepareOpenSSL(); }
} preparedAtLoad;

}  // namespace

}  // namespace foundation
